/*
 * Runs the conversion a view asks for and gathers its report, geometry, handles, analysis and
 * planes into one document. run_pipeline refuses an unsuitable view first, then fills the run and
 * the geometry, and only then the handles, because those read bounds or layers back out of the
 * stored geometry. Sketches and extrusions become drawable outlines here, while Solidify and Split
 * get their triangles from mesh_preview. An error from an import, an export or the preview ends
 * the run, whereas a failed analysis does not. The state passed in carries the shared input and
 * the memos.
 */
#include "bridge/runner.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

#include "core/formats.h"
#include "core/geom/flatten.h"
#include "core/util/ascii.h"
#include "doc/command_checks.h"
#include "doc/export.h"
#include "doc/inputs.h"
#include "doc/memo_key_part.h"
#include "doc/profiles.h"
#include "doc/sketch.h"
#include "pipeline/pipeline.h"

namespace corvantile::bridge {

namespace {

using V = doc::NodeView;

// The refusal of a view that does not suit the input, if it does not.
std::optional<std::string_view> view_refusal(V view, bool mesh) {
  // A break means the view suits the input and leads to the empty result at the end. The text
  // views are refused for both kinds of input, so the later switch in run_pipeline has nothing to
  // do for them.
  switch (view) {
    case V::Sketch:
      if (mesh) return "this pipeline takes vector art (SVG, DXF)";
      break;
    case V::Extrude:
      if (mesh) return "extrude takes vector art (SVG, DXF); a mesh is already a solid";
      break;
    case V::Solidify:
      if (!mesh) return "this pipeline takes a mesh (STL, 3MF, OBJ, PLY, glTF)";
      break;
    case V::Split:
      if (!mesh) return "split only applies to meshes; vector art is always one sketch";
      break;
    case V::Section:
      if (!mesh) return "section takes a mesh; vector art is already a sketch";
      break;
    case V::Project:
      if (!mesh) return "project takes a mesh; vector art is already a sketch";
      break;
    case V::TextSketch:
    case V::ExtrudedText:
      return "text pipelines take text, not a file; use a text node";
  }
  return std::nullopt;
}

// The warning flag is worked out before the report is moved: braced initialisers run left to
// right, so reading the notes inside the return would look at a moved-from report.
PipelineReport flagged(core::VectorReport report) {
  const bool warnings = core::any_warning(report.notes);
  return {std::move(report), warnings};
}

// Gives min x, min y, max x, max y, or an empty list. One infinite or NaN side discards the whole
// box, so callers get four usable numbers or none and must check the size before indexing.
std::vector<double> finite_bounds(const geom2d::VectorSketch& sketch) {
  const geom2d::PathBounds& b = sketch.bounds;
  if (sketch.paths.empty() || !std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !std::isfinite(b.max_x) ||
      !std::isfinite(b.max_y)) {
    return {};
  }
  return {b.min_x, b.min_y, b.max_x, b.max_y};
}

// Names are compared exactly and the first match wins. A layer missing from the sketch's table
// gives no colour instead of a default one.
std::optional<LayerColor> layer_color(const geom2d::VectorSketch& sketch, const std::string& name) {
  for (const model::LayerColor& l : sketch.layers) {
    if (l.name == name) return LayerColor{l.red, l.green, l.blue};
  }
  return std::nullopt;
}

// The input's analysis, from the memo or computed and stored; none when it
// fails.
std::shared_ptr<const ShapeAnalysis> input_analysis(InputRunState& state, const options::OptionsJson& o) {
  cache::SharedInput& input = *state.input;
  const bool mesh = command::is_mesh_input(input.input);
  const core::InputFormat kind = input.input;
  // Null data gives an empty view. The view borrows the input's bytes, so it must not outlive
  // them.
  const std::string_view bytes = input.data ? std::string_view(*input.data) : std::string_view();
  std::string key;
  if (mesh) {
    // The key is made from options that passed through the key functions, while the computation
    // below uses the full ones. Whatever those functions drop must not affect the analysis, or a
    // stored result would be returned for options it does not fit.
    const options::MeshOptions k =
        exporting::mesh_key_options(cache::load_key_options(cache::mesh_options(o, input.name)));
    const doc::MeshOptionsPart part(k);
    key = cache::memo_key({part});
  } else {
    const options::VectorOptions k = sketch::sketch_key_options(sketch::vector_options(o));
    const doc::VectorOptionsPart part(k);
    key = cache::memo_key({part});
  }
  // The lambda captures locals by reference, so it must run before this function returns.
  auto made = cache::memoised(state.analysis_memo, std::move(key), [&]() -> doc::DocResult<ShapeAnalysis> {
    if (mesh) {
      auto loaded = cache::repaired_mesh(input, cache::mesh_options(o, input.name));
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      core::InputAnalysis report =
          pipeline::mesh_analysis(pipeline::mesh_stats(**loaded), kind, (*loaded)->unit_stated);
      // The project's words for the options the notes name.
      for (core::Note& note : report.report.notes) note.message = cache::mesh_option_paths(note.message);
      // The notes are reworded before this point, so the memo holds the final messages and a hit
      // needs no further work.
      return analysis_from_report(report);
    }
    auto sketch = sketch::vector_import(input, o);
    if (!sketch) return std::unexpected(std::move(sketch.error()));
    return analysis_from_report(pipeline::vector_analysis(bytes, kind, **sketch, sketch::vector_options(o)));
  });
  // The error is dropped here; the caller sees only a null pointer and leaves the analysis out.
  if (!made) return nullptr;
  return *made;
}

// The run of a split: one file per part, named after the part.
std::expected<PipelineRun, BridgeError> split_run(cache::SharedInput& input, const options::OptionsJson& o) {
  auto prepared = cache::prepared_mesh(input, o);
  if (!prepared) return fail(std::move(prepared.error()));
  const options::MeshOptions m = cache::mesh_options(o, input.name);
  auto split = pipeline::split_bodies(cache::prepared_parts(**prepared), m, /*write=*/false);
  if (!split) return fail(std::move(split.error()));
  const std::string_view ext = core::format_row(m.format).extension;
  PipelineRun run;
  run.pipeline = static_cast<std::uint8_t>(V::Split);
  // The run starts with the split's own warnings and each part can only raise the flag: a quiet
  // split whose second part warns still ends as true. The notes must be read here, before the
  // split's report is moved below.
  run.has_warnings = core::any_warning(split->report.notes);
  for (core::ConversionOutput& part : split->parts) {
    PipelineReport report = flagged(std::move(part.report));
    run.has_warnings = run.has_warnings || report.has_warnings;
    // Built before part.name is moved into the record, which keeps the unsanitised name beside the
    // file name.
    std::string file_name = core::sanitize_name(part.name) + "." + std::string(ext);
    run.files.push_back({std::move(file_name), std::move(part.name), {}, std::move(report)});
  }
  run.report = flagged(std::move(split->report));
  return run;
}

}  // namespace

// Section and Project share the sketch format with the sketch views, although they start from a
// mesh; they have no format choice of their own here.
std::string_view view_extension(doc::NodeView view, const options::OptionsJson& o) {
  switch (view) {
    case V::Solidify:
    case V::Split:
      return core::format_row(o.mesh_to_solid.format).extension;
    case V::Extrude:
    case V::ExtrudedText:
      return core::format_row(o.extrude.format).extension;
    case V::Sketch:
    case V::Section:
    case V::Project:
    case V::TextSketch:
      break;
  }
  return core::format_row(o.sketch.format).extension;
}

// With "dxf", "art/logo.v2.svg" becomes "logo.v2.dxf", as only the last dot counts; "art/logo/"
// becomes "logo.dxf", and "///" is stripped to nothing and becomes "part.dxf".
std::string output_file_name(std::string_view input_name, std::string_view ext) {
  while (!input_name.empty() && (input_name.back() == '/' || input_name.back() == '\\')) {
    input_name.remove_suffix(1);
  }
  const std::size_t slash = input_name.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? input_name : input_name.substr(slash + 1);
  if (file.empty() || file == "." || file == "..") return "part." + std::string(ext);
  // A dot in first place does not start an extension, so ".svg" keeps its whole name and becomes
  // ".svg.dxf".
  const std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
  return std::string(file) + "." + std::string(ext);
}

PipelineRun single_run(std::string file_name, doc::NodeView view, core::ConversionOutput output) {
  output.data.clear();
  return single_file_results(static_cast<std::uint8_t>(view), std::move(file_name), std::move(output));
}

// Points are stored as flat pairs but segments count whole points, so a segment whose first point
// is 3 begins at points[6] and points[7].
DisplayPolyline display_polyline(const geom2d::Path2D& path) {
  const geom2d::FlatPath flat = geom2d::flatten_path(path, 0.05);
  DisplayPolyline out;
  out.points.reserve(2 * flat.points.size());
  for (const geom2d::Point2& p : flat.points) out.points.insert(out.points.end(), {p.x, p.y});
  out.segments.reserve(flat.segments.size());
  for (const geom2d::FlatSegment& s : flat.segments) {
    // The kind is passed on as a bare number, so the flattener's kinds must stay in the order
    // line, arc, spline that PolylineSegment expects.
    out.segments.push_back({static_cast<std::uint32_t>(s.first), static_cast<std::uint8_t>(s.kind)});
  }
  out.closed = path.closed;
  out.layer = path.layer;
  out.id = path.id;
  return out;
}

SketchGeometry sketch_geometry(const geom2d::VectorSketch& sketch) {
  SketchGeometry g;
  g.polylines.reserve(sketch.paths.size());
  for (const geom2d::Path2D& path : sketch.paths) {
    g.polylines.push_back(display_polyline(path));
    bool seen = false;
    // Layers are listed in the order the paths first use them, and one that no path uses is left
    // out.
    for (const SketchLayer& l : g.layers) seen = seen || l.name == path.layer;
    if (!seen) g.layers.push_back({path.layer, layer_color(sketch, path.layer)});
  }
  g.bounds_mm = finite_bounds(sketch);
  g.report = flagged(sketch.report);
  return g;
}

ExtrusionGeometry extrusion_geometry(const geom2d::VectorSketch& sketch,
                                     const options::ExtrudeOptions& settings) {
  ExtrusionGeometry g;
  for (const geom2d::Path2D& path : sketch.paths) {
    if (!path.closed) continue;
    // The first entry that matches the layer wins. With a default of 5 and an entry "Cut" of 0, a
    // closed path on "cut" gets 0 and is skipped, while one on "Body" gets 5.
    double depth = settings.depth;
    for (const options::LayerDepth& entry : settings.layer_depths) {
      if (ascii::iequals(entry.layer, path.layer)) {
        depth = entry.depth;
        break;
      }
    }
    // Written as a negation so that a NaN depth is skipped too.
    if (!(depth > 0.0)) continue;
    // Looked up afresh for each path, because push_back can move the layers and leave an older
    // pointer dangling. Grouping is case-sensitive although the depth lookup is not, so "Cut" and
    // "cut" form two layers of equal depth.
    ExtrudedLayer* layer = nullptr;
    for (ExtrudedLayer& l : g.layers) {
      if (l.name == path.layer) layer = &l;
    }
    if (layer == nullptr) {
      g.layers.push_back({path.layer, layer_color(sketch, path.layer), depth, {}});
      layer = &g.layers.back();
    }
    layer->outlines.push_back(display_polyline(path));
  }
  // The bounds are those of the whole sketch, including paths skipped above.
  g.bounds_mm = finite_bounds(sketch);
  g.report = flagged(sketch.report);
  return g;
}

// In each case u cross v points along the positive axis, which keeps the frames right-handed. For
// axis Y at 12, u is Z and v is X, so the drawing point (3, 4) lies at (4, 12, 3).
SketchPlane plane_frame(options::SectionAxis axis, std::string layer, double p) {
  SketchPlane out;
  out.layer = std::move(layer);
  switch (axis) {
    case options::SectionAxis::X:
      out.origin_mm = {p, 0.0, 0.0};
      out.u = {0.0, 1.0, 0.0};
      out.v = {0.0, 0.0, 1.0};
      break;
    case options::SectionAxis::Y:
      out.origin_mm = {0.0, p, 0.0};
      out.u = {0.0, 0.0, 1.0};
      out.v = {1.0, 0.0, 0.0};
      break;
    case options::SectionAxis::Z:
      out.origin_mm = {0.0, 0.0, p};
      out.u = {1.0, 0.0, 0.0};
      out.v = {0.0, 1.0, 0.0};
      break;
  }
  return out;
}

ShapeAnalysis analysis_from_report(const core::InputAnalysis& report) {
  ShapeAnalysis out;
  out.kind = report.kind;
  out.size_mm = report.size_mm;
  out.clean = report.clean;
  out.report = flagged(report.report);
  out.vector = report.vector;
  // A mesh report with no rows still sets parts, to an empty list, which stays distinct from the
  // absent parts of vector art.
  if (report.mesh) {
    std::vector<PartSummary> parts;
    parts.reserve(report.mesh->size());
    for (const core::MeshObjectReport& row : *report.mesh) {
      // Filled by position: the order must follow PartSummary, where swapping two neighbouring
      // counts would still compile.
      parts.push_back({row.id, row.name, row.triangles, row.shells, row.open_edges, row.nonmanifold_edges,
                       row.watertight, row.color, row.size_mm, row.volume_mm3});
    }
    out.parts = std::move(parts);
  }
  return out;
}

std::expected<ShapeDocument, BridgeError> run_pipeline(InputRunState& state, doc::NodeView view,
                                                       options::OptionsJson o) {
  cache::SharedInput& input = *state.input;
  const bool mesh = command::is_mesh_input(input.input);
  if (const auto refusal = view_refusal(view, mesh))
    return fail(doc::DocError::unsupported(std::string(*refusal)));
  const std::string file_name = output_file_name(input.name, view_extension(view, o));

  ShapeDocument doc;
  // The run and the geometry.
  switch (view) {
    case V::Sketch:
    case V::Section:
    case V::Project: {
      auto sketch = sketch::import_sketch(input, view, o);
      if (!sketch) return fail(std::move(sketch.error()));
      auto output = pipeline::write_vector(
          **sketch, view == V::Sketch ? sketch::vector_options(o) : sketch::outline_options(o));
      if (!output) return fail(std::move(output.error()));
      doc.run = single_run(file_name, view, std::move(*output));
      doc.geometry = sketch_geometry(**sketch);
      break;
    }
    case V::Extrude: {
      auto sketch = sketch::vector_import(input, o);
      if (!sketch) return fail(std::move(sketch.error()));
      // One settings object serves both the export and the drawn geometry, so the depths shown are
      // the depths converted.
      const options::ExtrudeOptions settings =
          command::extrude_options_named(o, doc::file_stem_or_part(input.name));
      auto output =
          pipeline::extrude_and_export(**sketch, settings, sketch::vector_options(o).flatten_tolerance,
                                       /*write=*/false);
      if (!output) return fail(std::move(output.error()));
      doc.run = single_run(file_name, view, std::move(*output));
      doc.geometry = extrusion_geometry(**sketch, settings);
      break;
    }
    case V::Solidify: {
      auto prepared = cache::prepared_mesh(input, o);
      if (!prepared) return fail(std::move(prepared.error()));
      auto request =
          pipeline::solid_export(cache::prepared_parts(**prepared), cache::mesh_options(o, input.name),
                                 /*write=*/false);
      if (!request) return fail(std::move(request.error()));
      auto output = pipeline::encode(std::move(request->request));
      if (!output) return fail(std::move(output.error()));
      doc.run = single_run(file_name, view, std::move(*output));
      break;
    }
    case V::Split: {
      auto run = split_run(input, o);
      // split_run already returns a BridgeError, so it is passed on without going through fail.
      if (!run) return std::unexpected(std::move(run.error()));
      doc.run = std::move(*run);
      break;
    }
    case V::TextSketch:
    case V::ExtrudedText:
      break;
  }
  if (view == V::Solidify || view == V::Split) {
    auto geometry = mesh_preview(state, o);
    if (!geometry) return std::unexpected(std::move(geometry.error()));
    doc.geometry = std::move(*geometry);
  }

  // The handles.
  if (view == V::Sketch) {
    // The sketch is imported again with its canvas origin, since canvas_point needs the bounds
    // before placement. Only the copy is changed; o keeps the chosen origin mode, which is passed
    // along too.
    options::OptionsJson canvas = o;
    canvas.sketch.origin = options::CanvasOrigin::Canvas;
    auto art = sketch::vector_import(input, canvas);
    if (!art) return fail(std::move(art.error()));
    doc.handles = sketch_handles(std::get<SketchGeometry>(doc.geometry).bounds_mm, o,
                                 canvas_point(o.sketch.origin, (*art)->bounds));
  } else if (view == V::Extrude) {
    doc.handles = extrude_handles(std::get<ExtrusionGeometry>(doc.geometry).layers, o.extrude.layer_depths);
  }

  if (auto analysis = input_analysis(state, o)) doc.analysis = *analysis;

  // The planes.
  static constexpr const char* kAxisLetters[] = {"X", "Y", "Z"};
  // The letter is picked by the axis's numeric value, so SectionAxis must stay in the order X, Y,
  // Z. Project gets a single plane through zero, such as "OUTLINE_Z".
  if (view == V::Project) {
    doc.planes.push_back(
        plane_frame(o.section.axis,
                    std::string("OUTLINE_") + kAxisLetters[static_cast<std::size_t>(o.section.axis)], 0.0));
  } else if (view == V::Section) {
    // Makes one plane per position in the order given; an empty list gives no planes.
    for (const double p : o.section.at) {
      doc.planes.push_back(plane_frame(o.section.axis, section::section_layer_name(o.section.axis, p), p));
    }
  }
  return doc;
}

}  // namespace corvantile::bridge
