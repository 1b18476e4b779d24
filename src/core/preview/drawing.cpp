/*
 * Flattens a parsed SVG tree into a plain list of shapes. read_drawing parses the text, then
 * add_group walks the tree depth first, multiplying opacities on the way down, and add_path turns
 * each visible path into one or two shapes. The list is in document order, which is the painting
 * order: later shapes cover earlier ones.
 */
#include "core/preview/drawing.h"

#include <utility>

#include "core/svg/font_db.h"
#include "core/svg/path_stroke.h"
#include "core/svg/svg_read.h"

namespace corvantile::drawing {

namespace {

// An empty result means that this fill or stroke is not painted. Opacities multiply: 0.5 passed in
// and a first stop at 0.5 give an alpha of 0.25.
std::optional<Paint> paint_of(const svg_tree::Paint& p, double opacity) {
  svg_tree::Color c = p.color;
  if (p.kind == svg_tree::PaintKind::LinearGradient || p.kind == svg_tree::PaintKind::RadialGradient) {
    if (!p.gradient || p.gradient->stops.empty()) return std::nullopt;
    c = p.gradient->stops.front().color;
    opacity *= p.gradient->stops.front().opacity;
  } else if (p.kind == svg_tree::PaintKind::Pattern) {
    return std::nullopt;
  }
  return Paint{c.r / 255.0, c.g / 255.0, c.b / 255.0, opacity};
}

void add_path(const svg_tree::Path& path, double opacity, std::vector<Shape>& out) {
  if (!path.visible || path.data.empty()) return;
  Shape s;
  s.transform = path.abs_transform;
  if (path.fill) {
    s.fill = paint_of(path.fill->paint, path.fill->opacity * opacity);
    s.even_odd = path.fill->rule == svg_tree::FillRule::EvenOdd;
  }
  if (path.stroke) {
    s.stroke = paint_of(path.stroke->paint, path.stroke->opacity * opacity);
    s.stroke_width = path.stroke->width;
    s.join = path.stroke->join;
    s.cap = path.stroke->cap;
    s.miter_limit = path.stroke->miter_limit;
  }
  // Reached with neither when, for example, the only paint was a pattern.
  if (!s.fill && !s.stroke) return;
  // `s.stroke` is set only inside the branch that found path.stroke, so the dereference is valid.
  // If no dashed path comes back, the code falls through and the stroke is drawn solid.
  if (s.stroke && !path.stroke->dasharray.empty()) {
    // Dashes are their own path: the fill keeps the whole outline.
    if (auto dashed = path_stroke::dash_path(path.data, path.stroke->dasharray, path.stroke->dash_offset)) {
      // Copied while the stroke is still set, since `s` loses it below. The fill is pushed before
      // the dashes so that they are painted over it.
      Shape dash = s;
      dash.fill.reset();
      dash.data = std::move(*dashed);
      s.stroke.reset();
      if (s.fill) {
        s.data = path.data;
        out.push_back(std::move(s));
      }
      out.push_back(std::move(dash));
      return;
    }
  }
  s.data = path.data;
  out.push_back(std::move(s));
}

void add_group(const svg_tree::Group& g, double opacity, std::vector<Shape>& out, int depth) {
  // Bounds the recursion on deeply nested input; whatever lies deeper is left out without an
  // error. Text outlines count as a level too.
  if (depth > 1024) return;
  const double o = opacity * g.opacity;
  for (const svg_tree::Node& n : g.children) {
    switch (svg_tree::node_kind(n)) {
      case svg_tree::NodeKind::Group:
        add_group(std::get<svg_tree::Group>(n.item), o, out, depth + 1);
        break;
      case svg_tree::NodeKind::Path:
        add_path(std::get<svg_tree::Path>(n.item), o, out);
        break;
      case svg_tree::NodeKind::Text: {
        const auto& t = std::get<svg_tree::Text>(n.item);
        if (t.visible) add_group(t.outlines, o, out, depth + 1);
        break;
      }
      case svg_tree::NodeKind::Image:
        break;
    }
  }
}

}  // namespace

core::CoreResult<Drawing> read_drawing(std::string_view svg) {
  svg_read::ReadOptions options;
  options.fonts = font_db::system_fonts();
  auto tree = svg_read::read_svg(svg, options);
  if (!tree) return std::unexpected(core::CoreError::svg_parse(tree.error()));
  Drawing d;
  d.width = tree->width;
  d.height = tree->height;
  add_group(tree->root, 1.0, d.shapes, 0);
  return d;
}

}  // namespace corvantile::drawing
