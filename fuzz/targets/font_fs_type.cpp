// The embedding permission of a font file: the table directory walk of a
// font or the first font of a collection must stay inside the bytes whatever
// offsets and counts the file declares.

#include "core/svg/font_embed.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = corvantile::fuzz::as_text(data, size);
  (void)corvantile::font_embed::font_fs_type(bytes);
  (void)corvantile::font_embed::font_embedding_restricted(bytes);
  return 0;
}
