// What the STEP import checks itself before the bytes go to OpenCASCADE:
// the text check, the opening of the exchange structure, the length unit
// and the product name. (OpenCASCADE's own parser is not fuzzed here.)

#include "core/step/step_read.h"
#include "core/util/utf8.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace corvantile;
  const std::string_view text = fuzz::as_text(data, size);
  if (!utf8::is_valid(text) || !text.starts_with("ISO-10303-21")) return 0;
  (void)step_read::detect_length_unit(text);
  (void)step_read::product_name(text);
  return 0;
}
