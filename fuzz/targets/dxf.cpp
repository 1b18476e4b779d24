// ASCII DXF drawings through vector import: pairs, sections, block inserts,
// entity mapping and the profile clean-up, with the default options.
#include <span>

#include "core/vector/svg.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace corvantile;
  const options::VectorOptions defaults;
  (void)svg::import_vector(fuzz::as_text(data, size), core::InputFormat::Dxf, defaults, {});
  return 0;
}
