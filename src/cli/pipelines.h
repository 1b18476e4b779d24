#pragma once

// The conversion pipelines as the command line calls them, one function per
// step the driver takes: the seam between the command line's records and the
// core library's subsystems.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "cli/conversion_job.h"
#include "cli/output.h"
#include "cli/report_json.h"
#include "core/formats.h"
#include "core/geom/sketch.h"
#include "core/mesh/mesh.h"
#include "core/options/options.h"
#include "core/solid/export_records.h"

namespace corvantile::pipelines {

using Path = std::filesystem::path;

// ---- vector art ------------------------------------------------------------------

// SVG or DXF read, cleaned and written as a sketch in the options' format.
cli_error::Result<output::ExportOutput> vector_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                         const options::VectorOptions& options);

// SVG or DXF read and cleaned into a sketch.
cli_error::Result<geom2d::VectorSketch> import_vector(std::string_view bytes, core::InputFormat kind,
                                                      const options::VectorOptions& options);

// The closed profiles of a sketch extruded layer by layer into a solid in
// the extrusion options' format (encoded when `write` is set), curves
// flattened within `chord_tolerance` mm.
cli_error::Result<output::ExportOutput> extrude_and_export(const geom2d::VectorSketch& sketch,
                                                           const options::ExtrudeOptions& extrude,
                                                           double chord_tolerance, bool write);

// A sketch written in the options' format.
cli_error::Result<output::ExportOutput> write_vector(const geom2d::VectorSketch& sketch,
                                                     const options::VectorOptions& options);

// The analysis of vector art by `analyze`.
cli_error::Result<report_json::InputAnalysis> vector_analysis(std::string_view bytes, core::InputFormat kind,
                                                              const options::VectorOptions& options);

// ---- meshes ----------------------------------------------------------------------

cli_error::Result<mesh::LoadedMesh> load_mesh(std::string_view bytes, core::InputFormat kind,
                                              const options::MeshOptions& options);

// The export request of a loaded mesh (prepared bodies in the options'
// format; nothing encoded later when `write` is clear) and the large-STEP
// warning, when it applies.
struct SolidExport {
  step::ExportRequest request;
  std::optional<std::string> step_warning;
};
cli_error::Result<SolidExport> solid_export(const mesh::LoadedMesh& loaded,
                                            const options::MeshOptions& options, bool write);

// The analysis of a loaded mesh by `analyze`, from its statistics rows.
cli_error::Result<report_json::InputAnalysis> mesh_analysis(const std::vector<core::MeshObjectReport>& rows,
                                                            core::InputFormat kind);

// One output per separate part, encoded in the options' format.
struct SplitResult {
  core::VectorReport report;
  std::vector<output::ExportOutput> parts;
};
cli_error::Result<SplitResult> split_file(std::string_view bytes, core::InputFormat kind,
                                          const options::MeshOptions& options);

// Planar sections of a mesh, and its silhouette along an axis, as sketches.
cli_error::Result<output::ExportOutput> sections_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                           const options::MeshOptions& mesh,
                                                           const options::SectionOptions& section,
                                                           const options::VectorOptions& sketch);
cli_error::Result<output::ExportOutput> outline_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                          const options::MeshOptions& mesh,
                                                          options::SectionAxis axis,
                                                          const options::VectorOptions& sketch);

// ---- pictures ----------------------------------------------------------------------

// The preview picture of an input as SVG text.
cli_error::Result<std::string> render_preview_svg(std::string_view bytes, core::InputFormat kind,
                                                  const args::VectorArgs& vector, const args::MeshArgs& mesh,
                                                  const args::Common& common, const Path& input,
                                                  const conversion_job::PictureSettings& picture);
cli_error::Result<std::string> rasterize_png(std::string_view svg, unsigned pixel_width);
// Writes the picture (PNG when the path says png), honouring overwrite and
// dry run.
cli_error::Result<void> write_preview_file(std::string_view svg, const Path& path, unsigned pixel_width,
                                           bool overwrite, bool dry_run);

}  // namespace corvantile::pipelines
