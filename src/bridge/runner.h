#pragma once

// The pipeline runner: one import node's conversion run without writing any
// file, packed into a `ShapeDocument` (the run's files and reports, the
// geometry to draw, drawing planes, handles and the input's analysis).
// Everything goes through the memos of the node's shared input, so runs
// over one file with the same reading options reuse what was loaded,
// repaired, prepared and analysed.

#include <expected>
#include <string>
#include <string_view>

#include "bridge/bridge_error.h"
#include "bridge/handles.h"
#include "bridge/preview.h"
#include "bridge/shape_document.h"
#include "core/model/input_analysis.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/section/section.h"
#include "doc/records.h"

namespace corvantile::bridge {

// Runs the view's pipeline over the state's input. Views that do not suit
// the input kind, and the text views, are refused (kind 10) before anything
// is computed. A failing analysis leaves the document's analysis empty.
std::expected<ShapeDocument, BridgeError> run_pipeline(InputRunState& state, doc::NodeView view,
                                                       options::OptionsJson options);

// Every path of the sketch as a polyline, its layers with their colours, its
// bounds (when finite and the sketch has a path) and report.
SketchGeometry sketch_geometry(const geom2d::VectorSketch& sketch);

// The closed paths grouped by layer with the depth each gets (its entry in
// the layer depths, letter case aside, else the default depth); paths whose
// depth is not above zero are left out.
ExtrusionGeometry extrusion_geometry(const geom2d::VectorSketch& sketch,
                                     const options::ExtrudeOptions& settings);

// The path flattened within 0.05 mm, with its segments' first points.
DisplayPolyline display_polyline(const geom2d::Path2D& path);

// The drawing plane across an axis at position p.
SketchPlane plane_frame(options::SectionAxis axis, std::string layer, double p);

ShapeAnalysis analysis_from_report(const core::InputAnalysis& report);

// The final component of `input_name` with its extension replaced by `ext`
// (appended when it has none); "part.{ext}" when there is no file name.
std::string output_file_name(std::string_view input_name, std::string_view ext);

// The extension of the files a view writes under the option set.
std::string_view view_extension(doc::NodeView view, const options::OptionsJson& o);

// The run record of a step that made one output: its contents dropped.
PipelineRun single_run(std::string file_name, doc::NodeView view, core::ConversionOutput output);

}  // namespace corvantile::bridge
