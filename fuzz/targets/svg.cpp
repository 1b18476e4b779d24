// SVG and SVGZ files through vector import: the reader, the walk and the
// profile clean-up, with the default options.
#include <span>

#include "core/vector/svg.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace corvantile;
  const options::VectorOptions defaults;
  (void)svg::import_vector(fuzz::as_text(data, size), core::InputFormat::Svg, defaults, {});
  return 0;
}
