/*
 * Joins the conversion steps of the core libraries into the calls of one pipeline, with no state
 * kept here between calls. A drawing is imported to a sketch, which is then written, checked or
 * analysed; a mesh is loaded, prepared and built into an export request, which an encoder then
 * turns into output. Where steps are chained, the first one that fails ends the call and its error
 * is moved on unchanged. Much of the rest hands its arguments straight to one library call, so a
 * change of behaviour there belongs in that library.
 */
#include "pipeline/pipeline.h"

#include <utility>

#include "core/extrude/extrude.h"
#include "core/mesh/mesh_report.h"
#include "core/mesh/prepare.h"
#include "core/mesh_input/mesh_input.h"
#include "core/preview/preview_file.h"
#include "core/preview/preview_input.h"
#include "core/section/mesh_sketch.h"
#include "core/solid/solid.h"
#include "core/step/export_file.h"
#include "core/step/step_child.h"
#include "core/svg/font_faces.h"
#include "core/vector/input_report.h"
#include "core/vector/text_sketch.h"
#include "core/vector/vector.h"

namespace corvantile::pipeline {

// Conversion, validation and analysis all import through here, so the same bytes, kind and options
// give each of them its sketch in the same way.
core::CoreResult<geom2d::VectorSketch> import_vector(std::string_view bytes, core::InputFormat kind,
                                                     const options::VectorOptions& options) {
  return svg::import_vector(bytes, kind, options, {});
}

core::CoreResult<core::ConversionOutput> write_vector(const geom2d::VectorSketch& sketch,
                                                      const options::VectorOptions& options) {
  return vector::write_vector(sketch, options);
}

core::CoreResult<core::ConversionOutput> vector_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                          const options::VectorOptions& options) {
  core::CoreResult<geom2d::VectorSketch> sketch = import_vector(bytes, kind, options);
  if (!sketch) return std::unexpected(std::move(sketch.error()));
  return write_vector(*sketch, options);
}

// Goes through the whole conversion, so a sketch that imports but can't be written fails here as
// well. The output comes back with its content, and the notes on extruding the sketch follow those
// the writer made.
core::CoreResult<core::ConversionOutput> validate_vector(std::string_view bytes, core::InputFormat kind,
                                                         const options::VectorOptions& options) {
  core::CoreResult<geom2d::VectorSketch> sketch = import_vector(bytes, kind, options);
  if (!sketch) return std::unexpected(std::move(sketch.error()));
  core::CoreResult<core::ConversionOutput> out = write_vector(*sketch, options);
  // The error already has this function's return type, so it goes back as it is, without being
  // wrapped again.
  if (!out) return out;
  for (core::Note& n : extrude::extrusion_notes(*sketch, options.flatten_tolerance))
    out->report.notes.push_back(std::move(n));
  return out;
}

// The fonts are viewed through a span, not copied at this level, so the caller keeps them alive
// until the call returns.
core::CoreResult<geom2d::VectorSketch> text_to_sketch(const options::TextOptions& text,
                                                      const options::VectorOptions& options,
                                                      std::span<const svg::FontData> fonts) {
  return vector::text_to_sketch(text, options, fonts);
}

std::vector<std::string> font_families(std::string_view font_bytes) {
  return core::load_font_faces(font_bytes);
}

core::CoreResult<core::ConversionOutput> extrude_and_export(const geom2d::VectorSketch& sketch,
                                                            const options::ExtrudeOptions& extrude,
                                                            double chord_tolerance, bool write) {
  return extrude::extrude_and_export(sketch, extrude, chord_tolerance, write);
}

core::CoreResult<core::InputAnalysis> vector_analysis(std::string_view bytes, core::InputFormat kind,
                                                      const options::VectorOptions& options) {
  core::CoreResult<geom2d::VectorSketch> sketch = import_vector(bytes, kind, options);
  if (!sketch) return std::unexpected(std::move(sketch.error()));
  return vector_analysis(bytes, kind, *sketch, options);
}

// For a caller that already holds the sketch, which saves a second import. Nothing here checks
// that the sketch came from these bytes and this kind, so the caller has to pass ones that belong
// together.
core::InputAnalysis vector_analysis(std::string_view bytes, core::InputFormat kind,
                                    const geom2d::VectorSketch& sketch,
                                    const options::VectorOptions& options) {
  core::InputAnalysis a = svg::vector_input_report(bytes, kind, sketch, options);
  for (core::Note& n : extrude::extrusion_notes(sketch, options.flatten_tolerance)) {
    // One warning makes the analysis unclean for good, while other notes leave it as it was:
    // starting from true, notes with warning false, true, false give true, false, false. The flag
    // is read before the note is moved away on the next step.
    a.clean = a.clean && !n.warning;
    a.report.notes.push_back(std::move(n));
  }
  return a;
}

void read_step_in_helper(const std::atomic<bool>& cancel) {
  step_child::install(cancel);
}

void start_step_reader_ahead() {
  step_child::start_ahead();
}

void wait_for_step_readers() {
  step_child::wait_for_readers();
}

// Being noexcept, an exception that got out of the call below would end the program instead of
// reaching the caller.
void end_step_readers() noexcept {
  step_child::end_readers();
}

core::CoreResult<mesh::LoadedMesh> load_mesh(std::string_view bytes, core::InputFormat kind,
                                             const options::MeshOptions& options) {
  return mesh::load_mesh(bytes, kind, options);
}

std::vector<core::MeshObjectReport> mesh_stats(const mesh::LoadedMesh& loaded) {
  return mesh::mesh_stats(loaded.objects);
}

core::CoreResult<SolidExport> solid_export(const mesh::LoadedMesh& loaded,
                                           const options::MeshOptions& options, bool write) {
  core::CoreResult<mesh::PreparedModel> model = mesh::prepare_mesh(loaded, options);
  if (!model) return std::unexpected(std::move(model.error()));
  // A part whose size suggests another unit is pointed out as its analysis
  // does.
  if (std::optional<core::Note> hint = mesh::unit_hint(loaded))
    model->report.notes.push_back(std::move(*hint));
  // The hint has to be in the report by now, since the model is given away here and its report
  // goes into the build.
  return solid_export(std::move(*model), options, write);
}

// Uses up the prepared model: its bodies and report are moved into the build, so a caller that
// needs them afterwards passes a copy.
core::CoreResult<SolidExport> solid_export(mesh::PreparedModel prepared, const options::MeshOptions& options,
                                           bool write) {
  core::CoreResult<model::ExportRequest> request =
      solid::build_solid_export(std::move(prepared.bodies), std::move(prepared.report), options, write);
  if (!request) return std::unexpected(std::move(request.error()));
  SolidExport out{std::move(*request), std::nullopt};
  // Measured on the request inside the result, because the local one was moved from when the
  // result was made.
  out.step_warning = core::step_size_warning(out.request);
  return out;
}

core::InputAnalysis mesh_analysis(std::vector<core::MeshObjectReport> rows, core::InputFormat kind,
                                  bool unit_stated) {
  return mesh::mesh_report_notes(std::move(rows), kind, unit_stated);
}

core::CoreResult<SplitResult> split_file(std::string_view bytes, core::InputFormat kind,
                                         const options::MeshOptions& options) {
  core::CoreResult<solid::SplitResult> split = solid::split_file(bytes, kind, options);
  if (!split) return std::unexpected(std::move(split.error()));
  // Taken before the loop, which moves the names out of the files; the stems are matched to the
  // files by index.
  const std::vector<std::string> stems = solid::split_file_stems(split->files);
  SplitResult out{std::move(split->report), {}};
  out.parts.reserve(split->files.size());
  for (std::size_t i = 0; i < split->files.size(); ++i) {
    solid::SplitFile& f = split->files[i];
    // A part keeps its own name as long as sanitizing it gives the file's stem, and otherwise
    // takes the stem. If the sanitized name is "lid" and the stem is "lid" too, the name stays as
    // written; with a stem of "lid-2" the part is called "lid-2".
    std::string name = core::sanitize_name(f.name) == stems[i] ? std::move(f.name) : stems[i];
    out.parts.push_back(core::ConversionOutput{std::move(name), std::move(f.content), std::move(f.report)});
  }
  return out;
}

// Unlike the split from bytes, this one passes on the names as the split gave them, without
// comparing them to file stems.
core::CoreResult<SplitResult> split_bodies(mesh::PreparedModel prepared, const options::MeshOptions& options,
                                           bool write) {
  core::CoreResult<solid::SplitResult> split =
      solid::split_solids(std::move(prepared.bodies), std::move(prepared.report), options, write);
  if (!split) return std::unexpected(std::move(split.error()));
  SplitResult out{std::move(split->report), {}};
  out.parts.reserve(split->files.size());
  for (solid::SplitFile& f : split->files) {
    out.parts.push_back(core::ConversionOutput{std::move(f.name), std::move(f.content), std::move(f.report)});
  }
  return out;
}

core::CoreResult<core::ConversionOutput> encode(model::ExportRequest request) {
  return mesh_write::export_job(std::move(request));
}

// The request goes to the STEP writer without a look at its format, so choosing this over `encode`
// is up to the caller.
core::CoreResult<core::ConversionOutput> encode_into(model::ExportRequest request, OutputSink& sink) {
  return step::write_step(std::move(request), sink);
}

// Reads the bodies without taking them, so the same ones can be encoded again, whereas `encode`
// uses up its request.
core::CoreResult<std::vector<std::uint8_t>> encode_bodies(core::MeshFormat format, std::string_view name,
                                                          const std::vector<model::ExportBody>& bodies,
                                                          const options::PrintOptions& plate) {
  return mesh_write::export_bodies(format, name, bodies, {}, plate);
}

// Both the vector and the mesh options are handed on whatever the kind, since no choice between
// them is made here.
core::CoreResult<std::string> render_preview_svg(std::string_view bytes, core::InputFormat kind,
                                                 const options::VectorOptions& vector,
                                                 const options::MeshOptions& mesh,
                                                 const options::PictureOptions& picture) {
  return preview_input::render_preview_svg(bytes, kind, vector, mesh, picture);
}

core::CoreResult<std::string> rasterize_png(std::string_view svg, std::uint32_t pixel_width) {
  return preview::rasterize_png(svg, pixel_width);
}

core::CoreResult<std::string> preview_content(std::string_view svg, const std::filesystem::path& target,
                                              std::uint32_t pixel_width) {
  return preview::preview_content(svg, target, pixel_width);
}

}  // namespace corvantile::pipeline
