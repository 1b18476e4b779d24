#pragma once

// What the conversion runner hands a front end for one shape: the analysis
// of its input, the run with its output files, the geometry to draw (a
// sketch, extruded layers or a triangle mesh), the drawing planes and the
// adjustable parameters; and the one JSON form of it, with camelCase keys,
// every key present and absent values as null.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/pipeline_run.h"
#include "core/formats.h"
#include "core/model/colour.h"
#include "core/model/input_analysis.h"
#include "core/report.h"
#include "core/util/json.h"

namespace corvantile::bridge {

using LayerColor = model::Rgb;

// The face number of an edge side that borders no second face, and of a
// triangle that belongs to no face.
inline constexpr std::uint32_t kNoFace = 0xFFFFFFFFu;

// One object of a mesh input.
struct PartSummary {
  std::string id;
  std::string name;
  std::uint64_t triangles = 0;
  std::uint64_t shells = 0;
  std::uint64_t open_edges = 0;
  std::uint64_t nonmanifold_edges = 0;
  bool watertight = false;
  std::optional<std::string> color;  // "#RRGGBB"
  std::array<double, 3> size_mm{};
  double volume_mm3 = 0.0;
};

// What the input is.
struct ShapeAnalysis {
  core::InputFormat kind = core::InputFormat::Svg;
  std::vector<double> size_mm;
  bool clean = true;
  PipelineReport report;
  std::optional<core::VectorAnalysis> vector;     // vector art
  std::optional<std::vector<PartSummary>> parts;  // meshes
};

// How consecutive points of a polyline are joined: 0 line, 1 arc, 2 spline.
struct PolylineSegment {
  std::uint32_t start_point = 0;  // counted in points
  std::uint8_t kind = 0;
};

struct DisplayPolyline {
  std::vector<double> points;  // flat x, y pairs
  std::vector<PolylineSegment> segments;
  bool closed = false;
  std::string layer;
  std::string id;
};

struct SketchLayer {
  std::string name;
  std::optional<LayerColor> color;
};

struct SketchGeometry {
  std::vector<DisplayPolyline> polylines;
  std::vector<SketchLayer> layers;
  std::vector<double> bounds_mm;
  PipelineReport report;
};

struct ExtrudedLayer {
  std::string name;
  std::optional<LayerColor> color;
  double depth_mm = 0.0;
  std::vector<DisplayPolyline> outlines;
};

struct ExtrusionGeometry {
  std::vector<ExtrudedLayer> layers;
  std::vector<double> bounds_mm;
  PipelineReport report;
};

struct MeshBodyRange {
  std::string name;
  std::optional<LayerColor> color;
  std::uint32_t index_start = 0;
  std::uint32_t index_count = 0;
};

// Per-face columns, one row per face. Kinds: 0 plane, 1 cylinder.
struct FaceTable {
  std::vector<std::uint32_t> body;
  std::vector<std::uint8_t> kind;
  std::vector<double> normal_or_axis;  // three per face
  std::vector<double> origin;          // three per face
  std::vector<double> radius_mm;
  std::vector<double> area_mm2;
};

// Face outline segments, one row per segment.
struct EdgeTable {
  std::vector<float> points;         // six per segment: start x, y, z, end x, y, z
  std::vector<std::uint32_t> faces;  // two per segment; kNoFace for a rim
  std::vector<std::uint32_t> loop_id;
};

struct MeshGeometry {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<std::uint32_t> indices;
  std::vector<MeshBodyRange> bodies;
  std::vector<double> bounds_mm;
  PipelineReport report;
  std::vector<std::uint32_t> triangle_face;
  FaceTable faces;
  EdgeTable edges;
};

using ShapeGeometry = std::variant<SketchGeometry, ExtrusionGeometry, MeshGeometry>;

struct SketchPlane {
  std::string layer;
  std::array<double, 3> origin_mm{};
  std::array<double, 3> u{};
  std::array<double, 3> v{};
};

enum class HandleKind : std::uint8_t { Linear, SnapPoint, Toggle };

struct SnapChoice {
  std::vector<double> point_mm;
  std::string value;
  std::string label;
};

// An adjustable parameter: one dotted option key, where to draw it and how
// dragging along its axis changes the value.
struct ParameterHandle {
  std::string id;
  HandleKind kind = HandleKind::Linear;
  std::vector<double> anchor_mm;
  std::vector<double> axis;
  std::string option_path;
  std::optional<std::string> key;
  double value = 0.0;
  double scale = 0.0;
  std::optional<double> min;
  std::optional<double> max;
  double step = 0.0;
  std::optional<std::string> choice;
  std::vector<SnapChoice> snaps;
  std::string label;
};

struct ShapeDocument {
  std::optional<ShapeAnalysis> analysis;
  PipelineRun run;
  ShapeGeometry geometry;
  std::vector<SketchPlane> planes;
  std::vector<ParameterHandle> handles;
};

// The size of a node's solid where it stands, millimetres.
struct MeasureInfo {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
  std::array<double, 3> size{};
  double volume_mm3 = 0.0;
  double area_mm2 = 0.0;
};

// Only tests call it: they compare whole documents in their JSON form.
// The camelCase JSON values. Numbers that are not finite become null; 32-bit
// floats are widened; enumerations are written by name; file contents as
// lists of byte values.
json::Value serialize_shape_document(const ShapeDocument& doc);
json::Value serialize_shape_analysis(const ShapeAnalysis& analysis);
json::Value serialize_pipeline_run(const PipelineRun& run);
json::Value serialize_report(const PipelineReport& report);
json::Value serialize_measure_info(const MeasureInfo& info);

}  // namespace corvantile::bridge
