// Option sets in JSON: the whole set and each group, read from a value tree
// and from a buffered value; a set that reads must write and read back equal.

#include "core/options/options_json.h"

#include <cstdio>
#include <cstdlib>

#include "doc/options_set.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace corvantile::options;
  const Json value = Json::parse(corvantile::fuzz::as_text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  const auto set = options_from_value(value);
  (void)options_from_content(BufferedValue(value));
  if (set) {
    const auto again = options_from_value(options_to_value(*set));
    if (!again || !(*again == *set)) {
      std::fprintf(stderr, "option set does not read back as written: %s\n",
                   options_to_value(*set).dump().c_str());
      std::abort();
    }
  }
  (void)read_part<VectorOptions>(value);
  (void)read_part<VectorOptions>(BufferedValue(value));
  (void)read_part<MeshOptions>(value);
  (void)read_part<MeshOptions>(BufferedValue(value));
  (void)read_part<TextOptions>(value);
  (void)read_part<ExtrudeOptions>(value);
  (void)read_part<SectionOptions>(value);
  (void)read_part<PictureOptions>(value);
  (void)read_part<PrintOptions>(BufferedValue(value));
  (void)read_part<std::vector<LayerDepth>>(value);
  (void)read_part<std::vector<LayerDepth>>(BufferedValue(value));
  return 0;
}
