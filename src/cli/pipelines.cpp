#include "cli/pipelines.h"

#include "cli/driver.h"

namespace corvantile::pipelines {

cli_error::Result<output::ExportOutput> vector_to_sketch(std::string_view, core::InputFormat kind,
                                                         const options::VectorOptions&) {
  return std::unexpected(driver::not_available(kind == core::InputFormat::Dxf ? "DXF import" : "SVG import"));
}

}  // namespace corvantile::pipelines
