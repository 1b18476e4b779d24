#pragma once

// The conversions as functions over the option records: each reads an
// input's bytes, prepares it, builds the result and encodes it, and answers
// with the core library's result. Whoever runs conversions (the command
// line, the document, the conversion runner) calls them here.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_write.h"
#include "core/mesh/prepare.h"
#include "core/model/export_records.h"
#include "core/model/input_analysis.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/report.h"
#include "core/section/mesh_sketch.h"
#include "core/step/step_text.h"
#include "core/vector/svg.h"

namespace corvantile::pipeline {

// ---- vector art ------------------------------------------------------------------

// SVG or DXF read and cleaned into a sketch.
core::CoreResult<geom2d::VectorSketch> import_vector(std::string_view bytes, core::InputFormat kind,
                                                     const options::VectorOptions& options);

// A sketch written in the options' format.
core::CoreResult<core::ConversionOutput> write_vector(const geom2d::VectorSketch& sketch,
                                                      const options::VectorOptions& options);

// SVG or DXF read, cleaned and written as a sketch in the options' format.
core::CoreResult<core::ConversionOutput> vector_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                          const options::VectorOptions& options);

// vector_to_sketch as `validate` runs it: the sketch's report also says
// what extruding its closed profiles would combine or refuse
// (extrude::extrusion_notes, curves at the options' chord tolerance).
core::CoreResult<core::ConversionOutput> validate_vector(std::string_view bytes, core::InputFormat kind,
                                                         const options::VectorOptions& options);

// Text set in a font as a sketch (`fonts` are font files' bytes that come
// before the installed fonts).
core::CoreResult<geom2d::VectorSketch> text_to_sketch(const options::TextOptions& text,
                                                      const options::VectorOptions& options,
                                                      std::span<const svg::FontData> fonts);

// The family names of the faces of a font file (see svg/font_faces.h).
std::vector<std::string> font_families(std::string_view font_bytes);

// The closed profiles of a sketch extruded layer by layer into a solid in
// the extrusion options' format (encoded when `write` is set), curves
// flattened within `chord_tolerance` mm.
core::CoreResult<core::ConversionOutput> extrude_and_export(const geom2d::VectorSketch& sketch,
                                                            const options::ExtrudeOptions& extrude,
                                                            double chord_tolerance, bool write);

// The analysis of vector art by `analyze`, what extruding it would combine
// or refuse included (as validate_vector says it).
core::CoreResult<core::InputAnalysis> vector_analysis(std::string_view bytes, core::InputFormat kind,
                                                      const options::VectorOptions& options);
// The same of art already read into `sketch` with these options.
core::InputAnalysis vector_analysis(std::string_view bytes, core::InputFormat kind,
                                    const geom2d::VectorSketch& sketch,
                                    const options::VectorOptions& options);

// ---- meshes ----------------------------------------------------------------------

// From now on every STEP file is read in the helper program beside this one
// (core/step/step_child.h), so that a file that crashes the modelling
// library ends that process and not this one; a read while `cancel` is set
// (the program's Ctrl-C flag, which must outlive every read) ends cancelled.
void read_step_in_helper(const std::atomic<bool>& cancel);
// Starts the helper for the next STEP read now, before the file is at hand
// (core/step/step_child.h); nothing when STEP is not read in the helper.
void start_step_reader_ahead();
// Waits for the helpers whose answers were taken while they were still
// ending; the program calls it before it exits.
void wait_for_step_readers();
// Ends the helpers at work on a file now; safe in a signal handler (a
// program that a signal ends at once calls it first).
void end_step_readers() noexcept;

// Any mesh input, STEP among them, loaded: read, scaled, welded, repaired on
// request.
core::CoreResult<mesh::LoadedMesh> load_mesh(std::string_view bytes, core::InputFormat kind,
                                             const options::MeshOptions& options);

// One statistics row per object of a loaded mesh.
std::vector<core::MeshObjectReport> mesh_stats(const mesh::LoadedMesh& loaded);

// The export request of a loaded mesh (prepared bodies in the options'
// format; nothing encoded later when `write` is clear) and the large-STEP
// warning, when it applies.
struct SolidExport {
  model::ExportRequest request;
  std::optional<std::string> step_warning;
};
core::CoreResult<SolidExport> solid_export(const mesh::LoadedMesh& loaded,
                                           const options::MeshOptions& options, bool write);
// The same of bodies already prepared with these options. Fails when a body
// makes no valid solid (see solid::build_solid_export).
core::CoreResult<SolidExport> solid_export(mesh::PreparedModel prepared, const options::MeshOptions& options,
                                           bool write);

// The analysis of a loaded mesh by `analyze`, from its statistics rows.
// `unit_stated`: the mesh is in the unit its file states, so no other is
// guessed at.
core::InputAnalysis mesh_analysis(std::vector<core::MeshObjectReport> rows, core::InputFormat kind,
                                  bool unit_stated);

// One output per separate part, encoded in the options' format. The
// outputs are named after their bodies; two names that clean up alike take
// the unique stem instead, so no part's file replaces another's.
struct SplitResult {
  core::VectorReport report;
  std::vector<core::ConversionOutput> parts;
};
core::CoreResult<SplitResult> split_file(std::string_view bytes, core::InputFormat kind,
                                         const options::MeshOptions& options);
// One output per body already prepared with these options, each named after
// its body (encoded when `write` is set).
core::CoreResult<SplitResult> split_bodies(mesh::PreparedModel prepared, const options::MeshOptions& options,
                                           bool write);

// Planar sections of a mesh, and its silhouette along an axis, as sketches.
using mesh_sketch::outline_to_sketch;
using mesh_sketch::sections_to_sketch;

// ---- encoding ----------------------------------------------------------------------

// The output file of an export request, in memory: its bytes (none when
// its write flag is clear), name and report. The only encoder of requests.
core::CoreResult<core::ConversionOutput> encode(model::ExportRequest request);

// Where `encode_into` writes: text handed over in pieces, then flushed.
using OutputSink = step::OutputSink;

// The same request written into the sink while it is encoded (STEP in
// pieces, a mesh format whole): the outcome without bytes, the sink's first
// error, or the encoder's (see step::write_step). The bytes equal those
// `encode` gives.
core::CoreResult<core::ConversionOutput> encode_into(model::ExportRequest request, OutputSink& sink);

// Bodies encoded under one product name in a solid or mesh format: STEP, or
// the mesh-shaped bodies as parts of a mesh file laid out on `plate`'s
// build plates.
core::CoreResult<std::vector<std::uint8_t>> encode_bodies(core::MeshFormat format, std::string_view name,
                                                          const std::vector<model::ExportBody>& bodies,
                                                          const options::PrintOptions& plate);

// Where parts go on the build plates (what an arranged 3MF holds).
using mesh_write::layout_plate;
using mesh_write::PlateLayout;

// ---- pictures ----------------------------------------------------------------------

// The preview picture of an input as SVG text.
core::CoreResult<std::string> render_preview_svg(std::string_view bytes, core::InputFormat kind,
                                                 const options::VectorOptions& vector,
                                                 const options::MeshOptions& mesh,
                                                 const options::PictureOptions& picture);
// The picture as PNG bytes, `pixel_width` wide.
core::CoreResult<std::string> rasterize_png(std::string_view svg, std::uint32_t pixel_width);
// The bytes a picture file gets: PNG when the path says png, else the SVG.
core::CoreResult<std::string> preview_content(std::string_view svg, const std::filesystem::path& target,
                                              std::uint32_t pixel_width);

}  // namespace corvantile::pipeline
