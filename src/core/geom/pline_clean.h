#pragma once

// Clean-up of bulge polylines: repeated positions and redundant vertices.

#include "core/geom/polyline.h"

namespace corvantile::pline_clean {

using polyline::BulgePolyline;

// Removes each vertex that repeats the position of the vertex kept before it
// (both coordinates within eps); the kept vertex takes the bulge of the
// segment that now starts at it. A closed polyline also loses a last vertex
// that repeats its first. Returns whether anything was removed.
bool remove_repeated(BulgePolyline& p, double eps);

// Removes repeated positions and then the vertices that are not needed to
// describe the same shape: the joint of two straight segments that continue
// in the same direction (the vertex lies within eps of the line through its
// neighbours), and the joint of two arcs with one centre and radius (within
// eps) and one direction whose combined sweep stays under a half turn (the two
// arcs become one). Closed polylines are cleaned across their start as well
// but keep at least two vertices. Returns whether anything was removed.
bool remove_redundant(BulgePolyline& p, double eps);

}  // namespace corvantile::pline_clean
