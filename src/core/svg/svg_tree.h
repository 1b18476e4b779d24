#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/geom/affine2.h"
#include "core/geom/point.h"
#include "core/model/colour.h"

// The render tree of an SVG document: what the SVG reader makes of a file
// once styles, `use` references, viewports, paint servers and text are
// resolved. Groups hold paths, images, text and further groups in document
// order. Coordinates of path data are in the element's own user space; each
// path carries the absolute transform that maps them into the document's
// pixel space (y down, the tree's width × height). They are kept as 64-bit
// floats: in 32 bits, a 10 mm square of a millimetre document came back
// 10.0000003 mm wide after the view box and the unit factor.
namespace corvantile::svg_tree {

using PathPoint = geom2d::Point2;

enum class Verb : std::uint8_t { Move, Line, Quad, Cubic, Close };

// The number of points a verb takes from `PathData::points`.
constexpr int verb_points(Verb v) {
  switch (v) {
    case Verb::Move:
    case Verb::Line:
      return 1;
    case Verb::Quad:
      return 2;
    case Verb::Cubic:
      return 3;
    case Verb::Close:
      return 0;
  }
  return 0;
}

// Path data: a list of verbs and the points they use, in order. Every
// subpath starts with a Move; a Close returns to the subpath's start and the
// next drawing verb after it starts from there (a Move is then inserted by
// the builders, so readers always see a Move first).
struct PathData {
  std::vector<Verb> verbs;
  std::vector<PathPoint> points;

  bool empty() const { return verbs.empty(); }
  void move_to(double x, double y);
  void line_to(double x, double y);
  void quad_to(double x1, double y1, double x, double y);
  void cubic_to(double x1, double y1, double x2, double y2, double x, double y);
  void close();
  // Appends all subpaths of another path.
  void append(const PathData& other);

  friend bool operator==(const PathData&, const PathData&) = default;
};

struct Rect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Paint colours are the model's colour record, so a fill reaches a layer or
// a body without a conversion.
using Color = model::Rgb;

enum class FillRule : std::uint8_t { NonZero, EvenOdd };
enum class PaintKind : std::uint8_t { Color, LinearGradient, RadialGradient, Pattern };
enum class Units : std::uint8_t { UserSpaceOnUse, ObjectBoundingBox };
enum class SpreadMethod : std::uint8_t { Pad, Reflect, Repeat };

struct GradientStop {
  double offset = 0.0;  // 0…1, never below the previous stop's
  Color color;
  double opacity = 1.0;
};

// A gradient with its `href` chain resolved: coordinates and stops come from
// the first element of the chain that has them.
struct Gradient {
  std::string id;
  Units units = Units::ObjectBoundingBox;
  geom2d::Affine2 transform;
  SpreadMethod spread = SpreadMethod::Pad;
  // Linear: x1, y1, x2, y2. Radial: cx, cy, r, fx, fy, fr.
  double coords[6] = {0, 0, 0, 0, 0, 0};
  std::vector<GradientStop> stops;  // two or more (fewer become a colour or none)
};

struct Pattern {
  std::string id;
  Units units = Units::ObjectBoundingBox;
  Units content_units = Units::UserSpaceOnUse;
  geom2d::Affine2 transform;
  Rect rect;
};

// A fill or stroke paint. `color` is meaningful for Color; gradients and
// patterns point to their resolved server.
struct Paint {
  PaintKind kind = PaintKind::Color;
  Color color;
  std::shared_ptr<const Gradient> gradient;
  std::shared_ptr<const Pattern> pattern;
};

struct Fill {
  Paint paint;
  double opacity = 1.0;
  FillRule rule = FillRule::NonZero;
};

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, MiterClip, Round, Bevel };

struct Stroke {
  Paint paint;
  double opacity = 1.0;
  double width = 1.0;  // > 0
  double miter_limit = 4.0;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  // Dash lengths (an even count, all ≥ 0, sum > 0); empty for a solid line.
  std::vector<double> dasharray;
  double dash_offset = 0.0;
};

struct Path {
  std::string id;
  // False when the element is hidden: `visibility` hidden or collapse, it or
  // an ancestor has `display: none`, or it paints nothing (no fill and no
  // stroke).
  bool visible = true;
  std::optional<Fill> fill;
  std::optional<Stroke> stroke;
  PathData data;
  geom2d::Affine2 abs_transform;
};

// A raster (or referenced) image: met, never decoded.
struct Image {
  std::string id;
  bool visible = true;
  Rect view;               // x, y, width, height in user space
  std::string media_type;  // "image/png" …, from a data URI; empty otherwise
  bool external = false;   // the href names something outside the document (never loaded)
  geom2d::Affine2 abs_transform;
};

struct Group;
struct ClipPath;
struct Node;

enum class TextAnchor : std::uint8_t { Start, Middle, End };
enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };

// A run of text of one style within a chunk.
struct TextSpan {
  std::string text;                        // UTF-8, white space already processed
  std::vector<std::string> font_families;  // as named by `font-family`, in order
  double font_size = 16.0;
  std::uint16_t font_weight = 400;
  FontStyle font_style = FontStyle::Normal;
  std::uint16_t font_stretch = 5;  // 1 ultra-condensed … 5 normal … 9 ultra-expanded
  double letter_spacing = 0.0;
  double word_spacing = 0.0;
};

// Text that starts at one absolute position and is anchored as a whole.
struct TextChunk {
  std::optional<double> x;
  std::optional<double> y;
  TextAnchor anchor = TextAnchor::Start;
  std::vector<TextSpan> spans;
};

struct Group {
  std::string id;
  double opacity = 1.0;
  geom2d::Affine2 abs_transform;
  std::shared_ptr<const ClipPath> clip_path;  // not applied by the reader
  bool has_mask = false;                      // masks are flagged only
  std::vector<Node> children;
};

struct ClipPath {
  std::string id;
  // The edge of a nested <svg> or of a <symbol> placed by <use>, which cuts
  // off what overflows it (not a clip-path the document names).
  bool viewport = false;
  Units units = Units::UserSpaceOnUse;
  geom2d::Affine2 transform;
  std::shared_ptr<const ClipPath> clip_path;  // a clip of the clip
  Group root;                                 // the clipping shapes
};

struct Text {
  std::string id;
  bool visible = true;
  geom2d::Affine2 abs_transform;
  std::vector<TextChunk> chunks;
  // The glyph outlines laid out: one path per run of a span set in one font,
  // in user space of the text element (the paths' transforms are absolute).
  Group outlines;
};

struct Node {
  std::variant<Group, Path, Image, Text> item;
};

enum class NodeKind : std::uint8_t { Group, Path, Image, Text };
inline NodeKind node_kind(const Node& n) {
  return static_cast<NodeKind>(n.item.index());
}

struct RenderTree {
  // The document's size in pixels (its width and height, resolved).
  double width = 100.0;
  double height = 100.0;
  std::optional<Rect> view_box;
  Group root;
  // Attributes of the root element as written (qualified name, value), in
  // document order.
  std::vector<std::pair<std::string, std::string>> root_attributes;
  // The chords its outlines make, as the reader counted them against its
  // bound (`svg_read::ReadOptions::max_chords`).
  std::uint64_t chords = 0;
  // Shape and text elements that stand inside <defs> or <symbol> and that
  // nothing draws (no <use> places them); the contents of clip paths, masks
  // and patterns are not counted.
  std::uint64_t unused_shapes = 0;
  // The root element's conditions (systemLanguage, requiredExtensions) rule
  // the whole drawing out: the root group is empty.
  bool root_ruled_out = false;
};

// The number of nodes below and including `g`.
std::size_t count_nodes(const Group& g);

// The path data mapped by `m`; none when a resulting coordinate is not a
// finite number.
std::optional<PathData> transform_path(const PathData& data, const geom2d::Affine2& m);

// The exact bounding box of path data mapped by `m` (curve extrema
// included); none for data without points.
std::optional<Rect> path_bounds(const PathData& data, const geom2d::Affine2& m);

// The chords that flattening makes of path data mapped by `m`, at
// `tolerance` in the mapped space (already floored, as for
// `geom2d::cubic_chord_count`): one per line and per close, a cubic as many
// as that count gives it, a quadratic as many as its cubic. Each move counts
// as one too: it starts an outline of its own.
std::uint64_t chord_count(const PathData& data, const geom2d::Affine2& m, double tolerance);

// Adds `more` chords to `used` unless that would take it past `max`; whether
// it did.
inline bool take_chords(std::uint64_t& used, std::uint64_t max, std::uint64_t more) {
  if (more > max - std::min(used, max)) return false;
  used += more;
  return true;
}

// The two control points of the cubic that draws the quadratic from `from`
// through control `q` to `to`.
struct QuadControls {
  geom2d::Point2 c1;
  geom2d::Point2 c2;
};
inline QuadControls quad_as_cubic(geom2d::Point2 from, geom2d::Point2 q, geom2d::Point2 to) {
  return {from + (2.0 / 3.0) * (q - from), to + (2.0 / 3.0) * (q - to)};
}

// Whether the path data holds at least one Close.
bool has_close(const PathData& data);

}  // namespace corvantile::svg_tree
