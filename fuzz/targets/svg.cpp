// SVG and SVGZ files through the SVG half of vector import: the reader
// (inflate, XML, entities, CSS, `use`, text), the unit rule and the walk
// into raw paths, with the default options. The profile clean-up after it
// reads no bytes and is left out: it would take most of each run.

#include <span>

#include "core/svg/svg_import.h"
#include "fuzz_entry.h"
#include "targets/bytes.h"

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace corvantile;
  const options::VectorOptions defaults;
  (void)svg::read_svg_sketch(fuzz::as_text(data, size), defaults, {});
  return 0;
}
