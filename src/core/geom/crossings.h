#pragma once

#include <cstdint>
#include <span>

#include "core/geom/path.h"
#include "core/geom/point.h"

// Helpers of crossing resolution: point-in-loop tests and the oriented pieces
// a split path is traced from.
namespace corvantile::crossings {

using geom2d::PathSeg;
using geom2d::Point2;

// The signed winding number of `p` against the closed polygon `loop` (the
// edge from the last point back to the first included): counter-clockwise
// loops count +1 around an inside point, clockwise ones -1. An empty loop
// gives 0.
std::int32_t winding_number(std::span<const Point2> loop, Point2 p);

// A segment with its start point and the unit directions in which it leaves
// its start and reaches its end.
struct BoundaryPiece {
  PathSeg seg;
  Point2 start;
  Point2 start_dir;
  Point2 end_dir;
};

// The piece of `seg` starting at `start`; both directions come from the
// segment flattened alone at `tolerance` (first and last chords, each divided
// by its length, a length below 1e-300 counting as 1e-300).
BoundaryPiece boundary_piece(const PathSeg& seg, Point2 start, double tolerance);

}  // namespace corvantile::crossings
