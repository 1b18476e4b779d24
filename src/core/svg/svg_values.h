#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/geom/affine2.h"
#include "core/svg/svg_tree.h"

// Readers of SVG attribute and property values: numbers, lengths, colours,
// transforms, path data, view boxes and aspect-ratio rules. Each reader takes
// the whole value text; a malformed value gives nothing (or, for path data,
// what was read before the fault, as SVG renders it).
namespace corvantile::svg_values {

// XML white space.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
std::string_view trim(std::string_view s);

// A cursor over a value text.
struct Scanner {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos >= text.size(); }
  char peek() const { return at_end() ? '\0' : text[pos]; }
  void skip_spaces();
  // White space, then at most one comma, then white space.
  void skip_comma_spaces();
  // An SVG number (sign, digits, fraction, exponent); the cursor stays put on
  // failure. An exponent is only taken when digits follow it, so "2em" reads 2.
  std::optional<double> number();
  // A path-data flag: a single '0' or '1'.
  std::optional<bool> flag();
  bool consume(char c);
  // Consumes `word` when the text continues with it (ASCII case-insensitive).
  bool consume_word(std::string_view word);
};

// A whole text that is exactly one number (white space around allowed).
std::optional<double> parse_number(std::string_view s);

// A number list separated by white space and/or commas; nothing when any
// item is not a number.
std::optional<std::vector<double>> parse_number_list(std::string_view s);

enum class LengthUnit : std::uint8_t { None, Px, Mm, Cm, In, Pt, Pc, Q, Em, Ex, Percent };

struct Length {
  double value = 0.0;
  LengthUnit unit = LengthUnit::None;
};

// A length: a number and an optional unit (ASCII case-insensitive).
std::optional<Length> parse_length(std::string_view s);
// Lengths separated by white space and/or commas.
std::optional<std::vector<Length>> parse_length_list(std::string_view s);

// What a length needs to become user units (pixels).
struct LengthContext {
  double dpi = 96.0;
  double font_size = 16.0;
  double percent_base = 100.0;  // the viewport size that 100% means
};

// The length in user units. Em is the font size, ex half of it.
double to_user_units(const Length& l, const LengthContext& ctx);

// A colour with its alpha (0…1).
struct ColorValue {
  svg_tree::Color color;
  double alpha = 1.0;
};

// A CSS colour: named colours, "transparent", #rgb, #rgba, #rrggbb,
// #rrggbbaa, rgb(), rgba(), hsl(), hsla(). A trailing ICC colour is ignored.
// "currentColor" is not a colour here (the caller resolves it).
std::optional<ColorValue> parse_color(std::string_view s);

// A transform list; nothing when malformed.
std::optional<geom2d::Affine2> parse_transform(std::string_view s);

// The box that percentages of the CSS `transform` and `transform-origin`
// properties refer to (its origin is the user space's), with what their
// other lengths need.
struct ReferenceBox {
  double width = 100.0;
  double height = 100.0;
  double dpi = 96.0;
  double font_size = 16.0;
};

// The CSS `transform` property: "none" (also "initial" and "unset"), or
// transform functions separated by white space: matrix, translate,
// translateX, translateY, scale, scaleX, scaleY, rotate, skew, skewX and
// skewY, names ASCII case-insensitive, arguments separated by commas or
// white space. Translations take lengths (a bare number is pixels, as in the
// attribute) and percentages of the box; scales take numbers or
// percentages; angles take deg, grad, rad or turn (a bare number is
// degrees). Nothing when malformed. The result may hold numbers that are not
// finite.
std::optional<geom2d::Affine2> parse_css_transform(std::string_view s, const ReferenceBox& box);

// The CSS `transform-origin` property: one, two or three values, x and y
// each a length, a percentage of the box or a keyword (left, center and
// right for x, top, center and bottom for y; two keywords in either order),
// and a z length that a plane drawing ignores. A single value gives x (or y
// for top and bottom), the other one centred. The point is in user space.
// Nothing when malformed.
std::optional<geom2d::Point2> parse_transform_origin(std::string_view s, const ReferenceBox& box);

// Path data. Arcs become cubic Béziers; relative commands absolute; H and V
// lines; S and T reflected controls. Parsing stops at the first error and
// keeps what came before it.
svg_tree::PathData parse_path_data(std::string_view s);

// Appends the cubics of an SVG elliptical arc from (x0, y0) to (x, y) with
// radii rx, ry, x-axis rotation in degrees and the two flags (SVG's endpoint
// form, radii enlarged when too small; zero radii give a line; equal end
// points give nothing).
void append_arc(svg_tree::PathData& out, double x0, double y0, double rx, double ry, double rotation_deg,
                bool large_arc, bool sweep, double x, double y);

// A view box "min-x min-y width height"; nothing when malformed or when
// width or height is not positive.
std::optional<svg_tree::Rect> parse_view_box(std::string_view s);

enum class Align : std::uint8_t {
  None,
  XMinYMin,
  XMidYMin,
  XMaxYMin,
  XMinYMid,
  XMidYMid,
  XMaxYMid,
  XMinYMax,
  XMidYMax,
  XMaxYMax
};

struct AspectRatio {
  Align align = Align::XMidYMid;
  bool slice = false;
};

// preserveAspectRatio; the default (xMidYMid meet) when malformed.
AspectRatio parse_aspect_ratio(std::string_view s);

// The map from a view box onto a viewport of the given size at the origin.
geom2d::Affine2 view_box_transform(const svg_tree::Rect& view_box, const AspectRatio& ar, double width,
                                   double height);

}  // namespace corvantile::svg_values
