#pragma once

// Parallel offset of bulge polylines. Every segment moves sideways by the
// offset distance (lines stay lines, arcs stay arcs about the same centre);
// where the moved segments part at a corner they are joined by an arc about
// the corner, where they overlap they are cut at their crossing. The raw
// curve this gives is cut at its self-intersections, the pieces that come
// closer to the input than the distance are dropped, and the rest is joined
// into the result polylines.

#include <vector>

#include "core/geom/polyline.h"

namespace corvantile::pline_offset {

using polyline::BulgePolyline;

struct OffsetOptions {
  // Positions closer than this are one position; also the slack of the
  // distance test that keeps or drops a piece.
  double pos_eps = 1e-5;
  // Pieces whose ends lie closer than this are joined.
  double slice_join_eps = 1e-4;
  // The input may cross itself: the raw curve is then also cut where it
  // crosses the offset to the other side, which bounds the band around the
  // input's own crossings. Off skips that work for inputs known to be simple.
  bool handle_self_intersections = true;
};

// Offsets a polyline by the signed distance s: positive moves it to the left
// of its direction of travel (into a counter-clockwise loop), negative to the
// right. A closed input gives zero or more closed, simple polylines that keep
// the input's direction (an enclosed gap that the offset closes off comes back
// running the other way, and where the result pinches off at a point, each
// lobe is a loop of its own); pieces that do not close are dropped. An open input
// gives open and closed polylines. Coordinates and s must be finite (else the
// result is empty); s = 0 gives the input without repeated positions.
std::vector<BulgePolyline> parallel_offset(const BulgePolyline& p, double s,
                                           const OffsetOptions& options = {});

}  // namespace corvantile::pline_offset
