#pragma once

#include <span>

#include "core/geom/path.h"
#include "core/geom/point.h"

namespace corvantile::geom2d {

// How far a run of segments that replaces a cubic strays from it: the largest
// distance from the cubic (p0, c1, c2, p3) at t = i/32, i = 1…31, to the
// nearest segment of the run, which starts at `run_start` (each further
// segment where the previous one ends). Lines are measured as closed
// segments; arcs radially within their sweep and to their nearer end point
// outside it; a cubic in the run counts as infinitely far. Samples whose
// distance is not a number are skipped (0 when all are).
double cubic_deviation(Point2 p0, Point2 c1, Point2 c2, Point2 p3, Point2 run_start,
                       std::span<const PathSeg> run);

// The distance from `p` to the closed segment from `s` to `e` (to `s` when
// the segment is shorter than 1e-12).
double distance_to_segment(Point2 p, Point2 s, Point2 e);

// The distance from `p` to an arc: radial when p's direction from the centre
// lies within the sweep, else to the nearer of the arc's two end points.
double distance_to_arc(Point2 p, const ArcSeg& a);

}  // namespace corvantile::geom2d
