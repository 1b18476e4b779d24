#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Ear-clipping triangulation of a polygon with holes.
//
// The polygon is one flat list of points: the outer ring first, then each
// hole, every ring implicitly closed. Holes are bridged into the outer ring
// (right to left from their leftmost points), then ears are cut off. When no
// ear is left the ring is cleaned of repeated and collinear points, then
// small local self-crossings are cut away, and as a last resort the ring is
// split along a diagonal that stays inside it and both halves are done on
// their own. Rings of more than 80 points look for blocking points through a
// z-order index, which changes the speed, not the result.
//
// Collinear and repeated points may end up in no triangle; the triangles
// still cover the area inside the outer ring and outside the holes, whatever
// the orientation of the rings. The output is deterministic.
namespace corvantile::earcut {

// Triangles as point numbers, three per triangle, counter-clockwise (y up).
// `coords` holds x and y of every point in order; `hole_starts` the number
// of the first point of each ring after the first, ascending. Rings of fewer
// than three points take no part. Coordinates must be finite.
std::vector<std::uint32_t> triangulate(std::span<const double> coords,
                                       std::span<const std::uint32_t> hole_starts);

}  // namespace corvantile::earcut
