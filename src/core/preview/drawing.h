#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

// A picture as a list of things to paint, read from SVG text: the subset of
// SVG that preview pictures are made of (svg with viewBox, width and height;
// groups; rect, line, path, polygon, polyline, circle and text; transforms;
// fill, stroke, their opacities, fill-rule, stroke-width, line joins and
// caps, font-size) with presentation attributes inherited through groups.
// Other elements are passed over with their content. The rasteriser paints
// this list; it never sees SVG.
namespace corvantile::drawing {

// x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Affine then(const Affine& outer) const;  // this first, then outer
};

// Straight-alpha colour, channels 0..1; `none` paints nothing.
struct Paint {
  bool none = true;
  double r = 0, g = 0, b = 0, a = 1;
};

enum class OpKind : unsigned char { Move, Line, Curve, Close };
struct PathOp {
  OpKind kind = OpKind::Move;
  // Move and Line use p[0]; Curve uses p[0], p[1] (controls) and p[2].
  std::array<double, 6> p{};
};

enum class LineJoin : unsigned char { Miter, Round, Bevel };
enum class LineCap : unsigned char { Butt, Round, Square };

struct Shape {
  std::vector<PathOp> ops;
  Affine transform;
  Paint fill;
  bool even_odd = false;
  Paint stroke;
  double stroke_width = 1;
  LineJoin join = LineJoin::Miter;
  LineCap cap = LineCap::Butt;
};

struct Text {
  Affine transform;
  double x = 0, y = 0, size = 16;
  Paint fill;
  std::string text;  // UTF-8
};

using Item = std::variant<Shape, Text>;

struct Drawing {
  // The document's own size (its width and height attributes, else its view
  // box's), and the map from user units to that size.
  double width = 0, height = 0;
  Affine view;
  std::vector<Item> items;
};

// Reads SVG text. Fails with SvgParse when the text is not well-formed XML
// or its root is not an svg element.
core::CoreResult<Drawing> parse_drawing(std::string_view svg);

}  // namespace corvantile::drawing
