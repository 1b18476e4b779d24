/*
 * Replaces paths that cross themselves or one another with the outlines of their union, and hands
 * them back unchanged when nothing crosses. Each path is flattened to a point loop, the edges of
 * all loops are tested together, and a single proper crossing sends every loop through one
 * non-zero union. The resulting contours are straight-line closed paths, so arcs and curves
 * survive only when no union is made or it fails.
 */
#include "core/geom/stroke_crossings.h"

#include <algorithm>
#include <cmath>

#include "core/geom/flatten.h"

namespace corvantile::clip {

namespace {

using polyline::Point;

double orient(Point a, Point b, Point p) {
  return polyline::cross(b - a, p - a);
}

// Zero is opposite to nothing, so an edge that merely touches another, or runs along it, does not
// count as crossing.
bool opposite(double u, double v) {
  return (u > 0.0 && v < 0.0) || (u < 0.0 && v > 0.0);
}

bool cross_properly(const LoopEdge& e, const LoopEdge& f) {
  if (e.a == f.a || e.a == f.b || e.b == f.a || e.b == f.b) return false;
  return opposite(orient(f.a, f.b, e.a), orient(f.a, f.b, e.b)) &&
         opposite(orient(e.a, e.b, f.a), orient(e.a, e.b, f.b));
}

// Whether any two edges cross properly. Edges are swept by their x extent,
// so only pairs whose extents overlap are tested; the answer is the one of
// testing every pair.
bool any_proper_crossing(std::vector<LoopEdge> edges) {
  auto min_x = [](const LoopEdge& e) { return std::min(e.a.x, e.b.x); };
  auto max_x = [](const LoopEdge& e) { return std::max(e.a.x, e.b.x); };
  std::sort(edges.begin(), edges.end(),
            [&](const LoopEdge& p, const LoopEdge& q) { return min_x(p) < min_x(q); });
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const double right = max_x(edges[i]);
    // The sort lets the scan stop at the first edge starting beyond `right`: for an edge spanning
    // x 0 to 5, one starting at 6 ends it.
    for (std::size_t j = i + 1; j < edges.size() && min_x(edges[j]) <= right; ++j) {
      if (cross_properly(edges[i], edges[j])) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<LoopEdge> loop_edges(std::span<const PointLoop> loops) {
  std::vector<LoopEdge> out;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const PointLoop& loop = loops[l];
    for (std::size_t i = 0; i < loop.size(); ++i) {
      // The modulo closes the loop: three points give edges 0-1, 1-2 and 2-0.
      out.push_back({loop[i], loop[(i + 1) % loop.size()], l, i});
    }
  }
  return out;
}

StrokeCrossings resolve_stroke_crossings(std::vector<geom2d::Path2D> paths, double tolerance) {
  std::vector<PointLoop> loops;
  loops.reserve(paths.size());
  for (const geom2d::Path2D& p : paths) {
    const geom2d::FlatPath flat = geom2d::flatten_path(p, tolerance);
    PointLoop loop;
    loop.reserve(flat.points.size());
    for (const geom2d::Point2& q : flat.points) loop.push_back({q.x, q.y});
    // A repeated closing point would add a near-zero edge, since loop_edges already wraps round.
    if (loop.size() >= 2 &&
        std::hypot(loop.back().x - loop.front().x, loop.back().y - loop.front().y) <= 1e-9) {
      loop.pop_back();
    }
    loops.push_back(std::move(loop));
  }
  StrokeCrossings out;
  if (paths.empty() || !any_proper_crossing(loop_edges(loops))) {
    out.paths = std::move(paths);
    return out;
  }
  auto united = polyclip::overlay_loops(loops, {}, polyclip::ClipOp::Union, polyclip::FillRule::NonZero);
  if (!united) {
    out.paths = std::move(paths);
    return out;
  }
  for (const PointLoop& contour : *united) {
    if (contour.size() <= 2) continue;
    geom2d::Path2D p;
    // All contours take the first path's id and layer, whichever paths they came from.
    p.id = paths.front().id;
    p.layer = paths.front().layer;
    p.start = {contour.front().x, contour.front().y};
    for (std::size_t i = 1; i < contour.size(); ++i)
      p.segs.push_back(geom2d::LineSeg{{contour[i].x, contour[i].y}});
    p.segs.push_back(geom2d::LineSeg{p.start});
    p.closed = true;
    out.paths.push_back(std::move(p));
  }
  out.merged = true;
  return out;
}

}  // namespace corvantile::clip
