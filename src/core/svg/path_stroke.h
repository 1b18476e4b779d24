#pragma once

#include <optional>
#include <span>

#include "core/svg/svg_tree.h"

// Stroking of path data: dashing, and the outline of a stroke with its
// joins and caps. Lines stay lines and curves stay cubics (the offsets of
// curves are fitted cubics; round joins and caps are cubic arcs), so the
// outline is exact up to a small tolerance rather than a polygon.
namespace corvantile::path_stroke {

struct StrokeStyle {
  double width = 1.0;
  double miter_limit = 4.0;
  svg_tree::LineCap cap = svg_tree::LineCap::Butt;
  svg_tree::LineJoin join = svg_tree::LineJoin::Miter;
};

// Whether a dash array makes a pattern: an even number of finite lengths,
// none negative, with a positive sum.
bool is_valid_dash(std::span<const double> dasharray);

// The dashes of a path: every "on" stretch of the pattern, started `offset`
// into the pattern, as its own open subpath (a dash that runs through the
// start of a closed subpath is joined into one). None when the pattern is
// not valid or would cut the path into more than a million dashes.
std::optional<svg_tree::PathData> dash_path(const svg_tree::PathData& path, std::span<const double> dasharray,
                                            double offset);

// The outline of the stroke of `path`, as closed subpaths to be filled with
// the non-zero rule: an open subpath gives one contour (one side, the end
// cap, the other side back, the start cap), a closed subpath two (outer and
// inner). Curves of the outline keep within 0.01 / resolution_scale (and
// within 1 % of the width) of the true offset. A zero-length subpath gives a
// dot with round or square caps. None when the width is not positive or a
// coordinate is not finite; an empty result when nothing is stroked.
std::optional<svg_tree::PathData> stroke_path(const svg_tree::PathData& path, const StrokeStyle& style,
                                              double resolution_scale = 1.0);

}  // namespace corvantile::path_stroke
