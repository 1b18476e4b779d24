/*
 * Connects the command line to the core library, one thin function per conversion step. Each one
 * calls its subsystem, turns a core error into a cli_error and moves the result out, so callers
 * deal with a single error type. The vector functions build on import_vector, and a mesh goes from
 * load_mesh to solid_export, whose request can then be encoded and written elsewhere. Splitting,
 * sections, outlines and previews start again from the input's bytes. No state is kept between
 * calls, and only write_preview_file writes a file.
 */
#include "cli/pipelines.h"

#include "cli/arg_options.h"
#include "core/extrude/extrude.h"
#include "core/mesh/mesh_report.h"
#include "core/mesh/prepare.h"
#include "core/preview/preview_file.h"
#include "core/preview/preview_input.h"
#include "core/section/mesh_sketch.h"
#include "core/solid/solid.h"
#include "core/vector/input_report.h"
#include "core/vector/svg.h"
#include "core/vector/vector.h"

namespace corvantile::pipelines {

namespace {

template <typename T>
cli_error::Result<T> from_core(core::CoreResult<T> r) {
  // Takes the result by value so that both the error and the value can be moved out, which spares
  // copying large outputs.
  if (!r) return std::unexpected(cli_error::Error::core(std::move(r.error())));
  return std::move(*r);
}

options::PictureOptions picture_options(const conversion_job::PictureSettings& p) {
  options::PictureOptions o;
  o.size = p.show_size;
  // The casts go through the number, so both enums must give the same value to the same choice.
  // The compiler won't notice if one is reordered or extended alone; the same holds for `view` and
  // `background` below.
  o.units = static_cast<options::SizeUnit>(static_cast<std::uint8_t>(p.size_units));
  o.summary = p.show_summary;
  o.legend = p.show_legend;
  o.axes = p.show_axes;
  o.edges = p.edges;
  o.view = static_cast<options::PictureView>(static_cast<std::uint8_t>(p.view));
  o.background = static_cast<options::Background>(static_cast<std::uint8_t>(p.background));
  o.width = p.width;
  return o;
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
  // One set of options steers both the import and the writing, so the sketch is written under the
  // settings it was read with.
  cli_error::Result<geom2d::VectorSketch> sketch = import_vector(bytes, kind, options);
  if (!sketch) return std::unexpected(std::move(sketch.error()));
  return write_vector(*sketch, options);
}

cli_error::Result<output::ExportOutput> extrude_and_export(const geom2d::VectorSketch& sketch,
                                                           const options::ExtrudeOptions& extrude,
                                                           double chord_tolerance, bool write) {
  return from_core(extrude::extrude_and_export(sketch, extrude, chord_tolerance, write));
}

cli_error::Result<report_json::InputAnalysis> vector_analysis(std::string_view bytes, core::InputFormat kind,
                                                              const options::VectorOptions& options) {
  cli_error::Result<geom2d::VectorSketch> sketch = import_vector(bytes, kind, options);
  if (!sketch) return std::unexpected(std::move(sketch.error()));
  // The report gets the source bytes as well as the imported sketch, so input that fails to import
  // yields its import error and no analysis.
  return svg::vector_input_report(bytes, kind, *sketch, options);
}

cli_error::Result<mesh::LoadedMesh> load_mesh(std::string_view bytes, core::InputFormat kind,
                                              const options::MeshOptions& options) {
  core::CoreResult<mesh::LoadedMesh> loaded = mesh::load_mesh(bytes, kind, options);
  if (!loaded) return std::unexpected(cli_error::Error::core(std::move(loaded.error())));
  return std::move(*loaded);
}

cli_error::Result<SolidExport> solid_export(const mesh::LoadedMesh& loaded,
                                            const options::MeshOptions& options, bool write) {
  // The loaded mesh is taken as const and the prepared bodies come back as a separate model. That
  // model can be moved from below, and the caller may use `loaded` again.
  core::CoreResult<mesh::PreparedModel> model = mesh::prepare_mesh(loaded, options);
  if (!model) return std::unexpected(cli_error::Error::core(std::move(model.error())));
  SolidExport out{
      solid::build_solid_export(std::move(model->bodies), std::move(model->report), options, write),
      std::nullopt};
  // Worked out from the finished request, so it has to come after `out` has been built; until then
  // the warning is empty.
  out.step_warning = core::step_size_warning(out.request);
  return out;
}

cli_error::Result<report_json::InputAnalysis> mesh_analysis(const std::vector<core::MeshObjectReport>& rows,
                                                            core::InputFormat kind) {
  // Needs only the statistics rows, so neither the mesh nor the file's bytes have to be at hand.
  return mesh::mesh_report_notes(rows, kind);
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
    // A name that cleans up to exactly its stem is kept in its original spelling; otherwise the
    // part takes the stem. The name is moved only after the comparison has read it.
    std::string name = core::sanitize_name(f.name) == stems[i] ? std::move(f.name) : stems[i];
    out.parts.push_back(output::ExportOutput{std::move(name), std::move(f.content), std::move(f.report)});
  }
  return out;
}

cli_error::Result<output::ExportOutput> sections_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                           const options::MeshOptions& mesh,
                                                           const options::SectionOptions& section,
                                                           const options::VectorOptions& sketch) {
  // Starts from the file's bytes, not from a LoadedMesh, so load_mesh need not run first. The mesh
  // options govern the reading and the sketch options the written result.
  return from_core(mesh_sketch::sections_to_sketch(bytes, kind, mesh, section, sketch));
}

cli_error::Result<output::ExportOutput> outline_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                          const options::MeshOptions& mesh,
                                                          options::SectionAxis axis,
                                                          const options::VectorOptions& sketch) {
  return from_core(mesh_sketch::outline_to_sketch(bytes, kind, mesh, axis, sketch));
}

cli_error::Result<std::string> render_preview_svg(std::string_view bytes, core::InputFormat kind,
                                                  const args::VectorArgs& vector, const args::MeshArgs& mesh,
                                                  const args::Common& common, const Path& input,
                                                  const conversion_job::PictureSettings& picture) {
  // Both option sets are built whatever the input kind is, since the renderer takes the two side
  // by side along with `kind`.
  return from_core(preview_input::render_preview_svg(
      bytes, kind, arg_options::sketch_options_from_args(vector, common),
      arg_options::mesh_options_from_args(mesh, input, common), picture_options(picture)));
}

cli_error::Result<std::string> rasterize_png(std::string_view svg, unsigned pixel_width) {
  return from_core(preview::rasterize_png(svg, pixel_width));
}

cli_error::Result<void> write_preview_file(std::string_view svg, const Path& path, unsigned pixel_width,
                                           bool overwrite, bool dry_run) {
  // The content is made before the dry-run check, so a dry run still reports a picture that can't
  // be produced. It doesn't look at the target, though, so an existing file raises no error there.
  cli_error::Result<std::string> content = from_core(preview::preview_content(svg, path, pixel_width));
  if (!content) return std::unexpected(std::move(content.error()));
  if (dry_run) return {};
  // The string lives until write_file returns, which keeps the view passed to it valid. An
  // existing target without overwrite is refused there.
  return output::write_file(path, *content, overwrite);
}

}  // namespace corvantile::pipelines
