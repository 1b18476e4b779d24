#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geom/affine2.h"
#include "core/svg/svg_tree.h"

// A picture as a list of filled and stroked paths in the document's pixel
// space (y down), read from SVG text by the SVG reader with the system's
// fonts, text laid out into glyph outlines. The rasteriser paints this list;
// it never sees SVG.
namespace corvantile::drawing {

// Straight-alpha colour, channels 0..1.
struct Paint {
  double r = 0, g = 0, b = 0, a = 1;
};

struct Shape {
  svg_tree::PathData data;
  // From the path's own coordinates to the document's pixels.
  geom2d::Affine2 transform;
  std::optional<Paint> fill;
  bool even_odd = false;
  std::optional<Paint> stroke;
  double stroke_width = 1;
  svg_tree::LineJoin join = svg_tree::LineJoin::Miter;
  svg_tree::LineCap cap = svg_tree::LineCap::Butt;
  double miter_limit = 4;
};

struct Drawing {
  // The document's own size in pixels.
  double width = 0, height = 0;
  std::vector<Shape> shapes;
};

// Reads SVG text into paintable shapes: visible paths with their fill and
// stroke (dashes laid out, group opacity multiplied in; a gradient or a
// pattern paints as the colour of its first stop, or not at all), and the
// glyph outlines of text. Clip paths and masks are not applied; images are
// left out. Fails with SvgParse carrying the reader's message.
core::CoreResult<Drawing> read_drawing(std::string_view svg);

}  // namespace corvantile::drawing
