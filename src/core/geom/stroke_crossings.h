#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/polyclip.h"

// The stroke-crossing step of the SVG element walk: a stroke outline whose
// edges cross each other (loops at sharp inner joins, tight curves) is
// replaced by the union of its area.
namespace corvantile::clip {

using polyclip::PointLoop;

// One edge of a point loop: from point `index` to the next one, the last
// edge closing the loop.
struct LoopEdge {
  polyline::Point a;
  polyline::Point b;
  std::size_t loop = 0;
  std::size_t index = 0;
};

// The edges of the loops, loop by loop and point by point (closing edges
// included).
std::vector<LoopEdge> loop_edges(std::span<const PointLoop> loops);

struct StrokeCrossings {
  std::vector<geom2d::Path2D> paths;
  bool merged = false;
};

// The stroke outline paths flattened at `tolerance` into closed loops; when
// no two edges cross properly (touching, collinear and shared end points do
// not count), the paths come back unchanged (curves kept). Otherwise their
// union under the non-zero rule, as closed polygon paths with the id and
// layer of the first path and no fill group, and `merged` set. When the
// polygon library refuses the loops (coordinates not finite), the paths come
// back unchanged.
StrokeCrossings resolve_stroke_crossings(std::vector<geom2d::Path2D> paths, double tolerance);

}  // namespace corvantile::clip
