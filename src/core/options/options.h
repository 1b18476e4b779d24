#pragma once

// The option set of a run or a project node, `OptionsJson`, and its seven
// groups with their defaults. The pipelines read these records; their JSON
// form is in core/options/options_json.h.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/formats.h"

namespace corvantile::options {

// ---- enumerations ---------------------------------------------------------
// Each is stored as its code; `Spellings<E>::names` lists the JSON spelling
// of every code, in code order.

template <typename E>
struct Spellings;

// How unitless SVG coordinates are read.
enum class VectorUnit : std::uint8_t { Auto, Css, Mm, In };
// Curve output of a sketch.
enum class CurveMode : std::uint8_t { Auto, Spline, Polyline, Arcs };
// Where (0,0) lands in a sketch.
enum class CanvasOrigin : std::uint8_t { Canvas, Min, Center };
// What happens to stroked SVG paths.
enum class StrokeMode : std::uint8_t { Centerline, ToPath, Drop };
// How elements are put on layers.
enum class LayerSource : std::uint8_t { None, Id, Color };
// DXF version of a written sketch.
enum class DxfVersion : std::uint8_t { R12, R2000 };
// Unit of a mesh file's coordinates.
enum class LengthUnit : std::uint8_t { Auto, Mm, Cm, M, In };
// Which axis is up in a mesh file.
enum class UpAxis : std::uint8_t { Auto, Z, Y };
// Where a converted mesh is moved before it is written.
enum class OriginMode : std::uint8_t { Keep, Min, Center, BottomCenter };
// Line alignment of multi-line text.
enum class TextAlign : std::uint8_t { Left, Center, Right };
// Unit of the size labels of a picture.
enum class SizeUnit : std::uint8_t { Mm, In };
// The direction from which a picture shows a mesh.
enum class PictureView : std::uint8_t { Iso, Top, Bottom, Front, Back, Left, Right };
// What is behind a picture.
enum class Background : std::uint8_t { Light, Dark, Transparent };
// The axis perpendicular to section planes.
enum class SectionAxis : std::uint8_t { X, Y, Z };

template <>
struct Spellings<VectorUnit> {
  static constexpr std::array<std::string_view, 4> names{"auto", "css", "mm", "in"};
};
template <>
struct Spellings<CurveMode> {
  static constexpr std::array<std::string_view, 4> names{"auto", "spline", "polyline", "arcs"};
};
template <>
struct Spellings<CanvasOrigin> {
  static constexpr std::array<std::string_view, 3> names{"canvas", "min", "center"};
};
template <>
struct Spellings<StrokeMode> {
  static constexpr std::array<std::string_view, 3> names{"centerline", "to-path", "drop"};
};
template <>
struct Spellings<LayerSource> {
  static constexpr std::array<std::string_view, 3> names{"none", "id", "color"};
};
template <>
struct Spellings<DxfVersion> {
  static constexpr std::array<std::string_view, 2> names{"r12", "r2000"};
};
template <>
struct Spellings<core::VectorFormat> {
  static constexpr auto names = core::format_names<core::FormatKind::Sketch>();
};
template <>
struct Spellings<LengthUnit> {
  static constexpr std::array<std::string_view, 5> names{"auto", "mm", "cm", "m", "in"};
};
template <>
struct Spellings<UpAxis> {
  static constexpr std::array<std::string_view, 3> names{"auto", "z", "y"};
};
template <>
struct Spellings<OriginMode> {
  static constexpr std::array<std::string_view, 4> names{"keep", "min", "center", "bottom-center"};
};
template <>
struct Spellings<core::MeshFormat> {
  static constexpr auto names = core::format_names<core::FormatKind::Solid>();
};
template <>
struct Spellings<TextAlign> {
  static constexpr std::array<std::string_view, 3> names{"left", "center", "right"};
};
template <>
struct Spellings<SizeUnit> {
  static constexpr std::array<std::string_view, 2> names{"mm", "in"};
};
template <>
struct Spellings<PictureView> {
  static constexpr std::array<std::string_view, 7> names{"iso",  "top",  "bottom", "front",
                                                         "back", "left", "right"};
};
template <>
struct Spellings<Background> {
  static constexpr std::array<std::string_view, 3> names{"light", "dark", "transparent"};
};
template <>
struct Spellings<SectionAxis> {
  static constexpr std::array<std::string_view, 3> names{"x", "y", "z"};
};

template <typename E>
concept Spelled = requires {
  Spellings<E>::names;
};

// The JSON spelling of a code; empty for a value outside the enumeration.
template <Spelled E>
constexpr std::string_view spelling(E e) {
  const auto& names = Spellings<E>::names;
  auto i = static_cast<std::size_t>(e);
  return i < names.size() ? names[i] : std::string_view{};
}

// ---- groups ---------------------------------------------------------------

// The `sketch` group: every setting of a vector-art conversion.
struct VectorOptions {
  VectorUnit units = VectorUnit::Auto;
  double scale = 1.0;
  std::optional<double> width;   // mm
  std::optional<double> height;  // mm
  bool mirror = false;
  CurveMode curves = CurveMode::Auto;
  CanvasOrigin origin = CanvasOrigin::Canvas;
  double tolerance = 0.01;          // mm
  double flatten_tolerance = 0.05;  // mm
  bool close_paths = true;
  bool delete_duplicates = true;
  bool simplify = true;
  bool include_hidden = false;
  bool closed_only = false;
  double close_gaps = 0.0;  // mm, 0 is off
  bool union_ = false;      // key "union"
  double offset = 0.0;      // mm, signed
  StrokeMode strokes = StrokeMode::Centerline;
  std::vector<std::string> select;
  std::vector<std::string> exclude;
  std::optional<std::string> font;
  std::optional<std::string> font_dir;
  bool join_profiles = true;
  std::string layer = "0";
  LayerSource layer_by = LayerSource::None;
  DxfVersion dxf_version = DxfVersion::R2000;
  std::optional<std::string> name;
  core::VectorFormat format = core::VectorFormat::Dxf;

  bool operator==(const VectorOptions&) const = default;
};

// The `mesh_to_solid` group: every setting of a mesh conversion.
struct MeshOptions {
  LengthUnit units = LengthUnit::Auto;
  double scale = 1.0;
  UpAxis up = UpAxis::Auto;
  OriginMode origin = OriginMode::Keep;
  std::optional<std::string> object;
  double merge_distance = 0.001;     // mm
  double step_tolerance = 0.05;      // mm
  double coplanar_angle = 0.5;       // degrees
  double coplanar_distance = 0.005;  // mm
  bool merge_coplanar = true;
  bool simplify_edges = true;
  bool fix_normals = true;
  double decimate = 1.0;          // fraction of triangles kept
  double decimate_crease = 30.0;  // degrees
  double min_wall = 0.0;          // mm, 0 is off
  bool repair = false;
  std::uint32_t repair_max_hole = 128;  // edges
  bool prismatic = false;
  bool surface_body = false;
  std::string name = "part";
  core::MeshFormat format = core::MeshFormat::Step;

  bool operator==(const MeshOptions&) const = default;
};

// The `text` group: what text to set and how.
struct TextOptions {
  std::string text;
  std::optional<std::string> font;
  double size_mm = 10.0;
  TextAlign align = TextAlign::Left;
  double letter_spacing = 0.0;  // mm
  double line_spacing = 1.2;    // multiple of the size

  bool operator==(const TextOptions&) const = default;
};

// One per-layer depth of an extrusion; JSON form [layer, depth].
struct LayerDepth {
  std::string layer;
  double depth = 0.0;  // mm

  bool operator==(const LayerDepth&) const = default;
};

// The `extrude` group: how closed profiles become solids.
struct ExtrudeOptions {
  double depth = 3.0;  // mm
  std::vector<LayerDepth> layer_depths;
  std::string name = "part";
  core::MeshFormat format = core::MeshFormat::Step;

  bool operator==(const ExtrudeOptions&) const = default;
};

// The `section` group: where a mesh is cut by parallel planes.
struct SectionOptions {
  SectionAxis axis = SectionAxis::Z;
  std::vector<double> at{0.0};  // mm along the axis

  bool operator==(const SectionOptions&) const = default;
};

// The `picture` group: what a preview picture shows.
struct PictureOptions {
  bool size = true;
  SizeUnit units = SizeUnit::Mm;
  bool summary = true;
  bool legend = true;
  bool axes = true;
  bool edges = false;
  PictureView view = PictureView::Iso;
  Background background = Background::Light;
  double width = 1200.0;  // pixels of a PNG picture

  bool operator==(const PictureOptions&) const = default;
};

// The `print` group: build-plate layout and facet tolerance.
struct PrintOptions {
  bool arrange = false;
  double plate_width = 256.0;    // mm
  double plate_depth = 256.0;    // mm
  double spacing = 5.0;          // mm
  double mesh_tolerance = 0.05;  // mm

  bool operator==(const PrintOptions&) const = default;
};

// ---- the option set -------------------------------------------------------

struct OptionsJson {
  std::optional<std::string> name;
  VectorOptions sketch;
  MeshOptions mesh_to_solid;
  TextOptions text;
  ExtrudeOptions extrude;
  SectionOptions section;
  PictureOptions picture;
  PrintOptions print;

  bool operator==(const OptionsJson&) const = default;
};

// No name, every group at its defaults.
OptionsJson default_options();

// The problem of an option set holding a number that its JSON form could
// not carry back (infinite or not a number), naming the first such field by
// its dotted key in declaration order: "extrude.depth must be a finite
// number, not inf", "section.at[1] …", "extrude.layer_depths[0] …"; none
// when every number is finite. Whoever builds an option set in code checks
// it before storing it.
std::optional<std::string> non_finite_problem(const OptionsJson& options);

}  // namespace corvantile::options
