#pragma once

// Small shapes for the polyline and polygon tests.

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "core/geom/polyline.h"

namespace corvantile::geomtest {

using polyline::BulgePolyline;
using polyline::BulgeVertex;
using polyline::Point;

inline BulgePolyline closed(std::initializer_list<BulgeVertex> v) {
  return {v, true};
}
inline BulgePolyline open(std::initializer_list<BulgeVertex> v) {
  return {v, false};
}

// Axis-aligned rectangle, counter-clockwise from its lower left corner.
inline BulgePolyline rect(double x0, double y0, double x1, double y1) {
  return closed({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
}

// Circle of two half-turn arcs, counter-clockwise (clockwise with ccw false).
inline BulgePolyline circle(double cx, double cy, double r, bool ccw = true) {
  const double b = ccw ? 1.0 : -1.0;
  return closed({{cx + r, cy, b}, {cx - r, cy, b}});
}

// Rectangle with corners rounded by quarter arcs of radius r, counter-clockwise.
inline BulgePolyline rounded_rect(double x0, double y0, double x1, double y1, double r) {
  const double q = std::tan(std::numbers::pi / 8.0);
  return closed({{x0 + r, y0, 0},
                 {x1 - r, y0, q},
                 {x1, y0 + r, 0},
                 {x1, y1 - r, q},
                 {x1 - r, y1, 0},
                 {x0 + r, y1, q},
                 {x0, y1 - r, 0},
                 {x0, y0 + r, q}});
}

// A straight-edged loop through the points.
inline BulgePolyline polygon(const std::vector<Point>& pts) {
  BulgePolyline p;
  p.closed = true;
  for (const Point& q : pts) p.vertices.push_back({q.x, q.y, 0.0});
  return p;
}

}  // namespace corvantile::geomtest
