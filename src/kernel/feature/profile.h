#pragma once

#include <array>
#include <optional>
#include <vector>

#include "kernel/records.h"

// Profile outlines sampled into polygons: the areas and axis moments that
// predict a feature's volume, and the oriented polygons of faceted fallbacks.
namespace corvantile::feature {

using kernel::Point2;
// An ordered point list, closed implicitly (the first point not repeated).
using Polygon = std::vector<Point2>;

// A line through `point` along `dir` (any non-zero length) in the plane.
struct Axis2 {
  Point2 point{};
  Point2 dir{};
};

// The outline's points: `start`, then a line's end, 24 points per cubic
// (the last its end), an arc in equal steps of at most 5° (at least 2, the
// last on the circle at the end angle; a collinear arc is a step to its end).
// A last point within 1e-9 mm of the first is dropped.
Polygon profile_points(const kernel::Profile& profile);

struct AreaMoment {
  double area = 0.0;
  double moment = 0.0;
};
// Signed area (positive counter-clockwise) and first moment: the integral of
// x over the region, or with an axis of the distance across it (positive on
// the side the axis direction has on its right). Fewer than two points give 0.
AreaMoment polygon_area_moment(const Polygon& polygon, const std::optional<Axis2>& axis = std::nullopt);

// Sum over the loops of |outer area| minus the |area| of each hole.
double profile_loops_area(const std::vector<kernel::ProfileLoop>& loops);

// Per loop its outer polygon counter-clockwise, then its holes clockwise.
std::vector<Polygon> oriented_loop_polygons(const std::vector<kernel::ProfileLoop>& loops);

}  // namespace corvantile::feature
