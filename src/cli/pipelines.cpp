#include "cli/pipelines.h"

#include "cli/driver.h"
#include "core/mesh/mesh_notes.h"
#include "core/mesh/prepare.h"
#include "core/solid/solid.h"
#include "core/vector/svg.h"
#include "core/vector/vector.h"

namespace corvantile::pipelines {

namespace {

template <typename T>
cli_error::Result<T> not_yet(std::string what) {
  return std::unexpected(driver::not_available(std::move(what)));
}

}  // namespace

cli_error::Result<geom2d::VectorSketch> import_vector(std::string_view bytes, core::InputFormat kind,
                                                      const options::VectorOptions& options) {
  core::CoreResult<geom2d::VectorSketch> sketch = svg::import_vector(bytes, kind, options, {});
  if (!sketch) return std::unexpected(cli_error::Error::core(std::move(sketch.error())));
  return std::move(*sketch);
}

cli_error::Result<output::ExportOutput> write_vector(const geom2d::VectorSketch& sketch,
                                                     const options::VectorOptions& options) {
  core::CoreResult<vector::VectorOutput> out = vector::write_vector(sketch, options);
  if (!out) return std::unexpected(cli_error::Error::core(std::move(out.error())));
  return std::move(*out);
}

cli_error::Result<output::ExportOutput> vector_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                         const options::VectorOptions& options) {
  cli_error::Result<geom2d::VectorSketch> sketch = import_vector(bytes, kind, options);
  if (!sketch) return std::unexpected(std::move(sketch.error()));
  return write_vector(*sketch, options);
}

cli_error::Result<output::ExportOutput> extrude_and_export(const geom2d::VectorSketch&,
                                                           const options::ExtrudeOptions&, double, bool) {
  return not_yet<output::ExportOutput>("extrusions");
}

cli_error::Result<report_json::InputAnalysis> vector_analysis(std::string_view, core::InputFormat,
                                                              const options::VectorOptions&) {
  return not_yet<report_json::InputAnalysis>("analyses of vector art");
}

cli_error::Result<mesh::LoadedMesh> load_mesh(std::string_view bytes, core::InputFormat kind,
                                              const options::MeshOptions& options) {
  core::CoreResult<mesh::LoadedMesh> loaded = mesh::load_mesh(bytes, kind, options);
  if (!loaded) return std::unexpected(cli_error::Error::core(std::move(loaded.error())));
  return std::move(*loaded);
}

cli_error::Result<SolidExport> solid_export(const mesh::LoadedMesh& loaded,
                                            const options::MeshOptions& options, bool write) {
  core::CoreResult<mesh::PreparedModel> model = mesh::prepare_mesh(loaded, options);
  if (!model) return std::unexpected(cli_error::Error::core(std::move(model.error())));
  SolidExport out{
      solid::build_solid_export(std::move(model->bodies), std::move(model->report), options, write),
      std::nullopt};
  out.step_warning = core::step_size_warning(out.request);
  return out;
}

cli_error::Result<report_json::InputAnalysis> mesh_analysis(const std::vector<core::MeshObjectReport>& rows,
                                                            core::InputFormat kind) {
  mesh::MeshAnalysis found = mesh::mesh_report_notes(rows);
  report_json::InputAnalysis out;
  out.kind = kind;
  out.size_mm.assign(found.size_mm.begin(), found.size_mm.end());
  out.clean = found.clean;
  out.report = std::move(found.report);
  out.mesh = rows;
  return out;
}

cli_error::Result<SplitResult> split_file(std::string_view bytes, core::InputFormat kind,
                                          const options::MeshOptions& options) {
  core::CoreResult<solid::SplitResult> split = solid::split_file(bytes, kind, options);
  if (!split) return std::unexpected(cli_error::Error::core(std::move(split.error())));
  // The files are named after their bodies; two names that clean up alike
  // take the unique stem instead, so no part's file replaces another's.
  const std::vector<std::string> stems = solid::split_file_stems(split->files);
  SplitResult out{std::move(split->report), {}};
  out.parts.reserve(split->files.size());
  for (std::size_t i = 0; i < split->files.size(); ++i) {
    solid::SplitFile& f = split->files[i];
    std::string name = core::sanitize_name(f.name) == stems[i] ? std::move(f.name) : stems[i];
    out.parts.push_back(output::ExportOutput{std::move(name), std::move(f.content), std::move(f.report)});
  }
  return out;
}

cli_error::Result<output::ExportOutput> sections_to_sketch(std::string_view, core::InputFormat,
                                                           const options::MeshOptions&,
                                                           const options::SectionOptions&,
                                                           const options::VectorOptions&) {
  return not_yet<output::ExportOutput>("sections");
}

cli_error::Result<output::ExportOutput> outline_to_sketch(std::string_view, core::InputFormat,
                                                          const options::MeshOptions&, options::SectionAxis,
                                                          const options::VectorOptions&) {
  return not_yet<output::ExportOutput>("silhouettes");
}

cli_error::Result<std::string> render_preview_svg(std::string_view, core::InputFormat,
                                                  const args::VectorArgs&, const args::MeshArgs&,
                                                  const args::Common&, const Path&,
                                                  const conversion_job::PictureSettings&) {
  return not_yet<std::string>("preview pictures");
}

cli_error::Result<std::string> rasterize_png(std::string_view, unsigned) {
  return not_yet<std::string>("PNG pictures");
}

cli_error::Result<void> write_preview_file(std::string_view, const Path&, unsigned, bool, bool) {
  return not_yet<void>("preview pictures");
}

}  // namespace corvantile::pipelines
