#pragma once

#include <cstdint>
#include <vector>

#include "core/geom/path.h"

namespace corvantile::geom2d {

// Replaces the cubic (p0, c1, c2, p3) by lines and circular arcs that stay
// within 0.8 × `tolerance` of it (measured at 31 points): one line where the
// cubic is straight enough, else a biarc (two arcs meeting with a common
// tangent that keep the cubic's end tangents, no arc sweeping more than
// 3π/2), else the same for both halves of the cubic, down to `depth` 14,
// where a line to the end is appended. Appends segments from p0 to p3 in
// curve order (at most 2^15); callers pass depth 0.
void fit_cubic_with_biarcs(Point2 p0, Point2 c1, Point2 c2, Point2 p3, double tolerance, std::uint32_t depth,
                           std::vector<PathSeg>& out);

}  // namespace corvantile::geom2d
