/*
 * Picks the writer for the requested format; the compressed form is the SVG writer's finished
 * output packed afterwards, so both SVG forms share one writer and its notes.
 */
#include "core/vector/vector.h"

#include <string>
#include <string_view>

#include "core/io/deflate.h"
#include "core/vector/dxf.h"
#include "core/vector/svg_write.h"

namespace corvantile::vector {

core::CoreResult<VectorOutput> write_vector(const geom2d::VectorSketch& sketch,
                                            const options::VectorOptions& options) {
  switch (options.format) {
    case core::VectorFormat::Dxf:
      return dxf::write_dxf(sketch, options);
    case core::VectorFormat::Svg:
      return svg_write::write_svg(sketch, options);
    case core::VectorFormat::Svgz:
      break;
  }
  VectorOutput out = svg_write::write_svg(sketch, options);
  // The view borrows the bytes of `out.data`, so these may be replaced only once the compressed
  // copy in `gz` is complete.
  const std::string_view svg(reinterpret_cast<const char*>(out.data.data()), out.data.size());
  std::expected<std::string, std::string> gz = deflate::gzip_member(svg, 6);
  if (!gz) return std::unexpected(core::CoreError::io("gzip write: " + gz.error()));
  out.data.assign(gz->begin(), gz->end());
  return out;
}

}  // namespace corvantile::vector
