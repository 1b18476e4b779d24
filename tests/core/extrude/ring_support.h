#pragma once

// Rings of points for the cap and triangulation tests.

#include <algorithm>
#include <vector>

#include "core/geom/point.h"

namespace corvantile::extrude_test {

// An axis-aligned rectangle from (x0, y0), counter-clockwise (clockwise with
// ccw false).
inline std::vector<geom2d::Point2> rect(double x0, double y0, double x1, double y1, bool ccw = true) {
  std::vector<geom2d::Point2> r{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

}  // namespace corvantile::extrude_test
