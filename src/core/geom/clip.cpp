/*
 * Combines two lists of closed paths by union, difference or intersection. The operands first go
 * as bulge polylines through a region boolean that can keep arcs; if that yields no result, they
 * are flattened to point loops, oriented by nesting depth and overlaid as polygons. The loop steps
 * pass their vectors by value and move the points along. Loops are closed implicitly: the last
 * point joins the first without being repeated.
 */
#include "core/geom/clip.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/geom/box_grid.h"
#include "core/geom/flatten.h"
#include "core/geom/plines.h"
#include "core/geom/region_boolean.h"

namespace corvantile::clip {

namespace {

using polyline::Point;

// Shoelace sum, positive for counter-clockwise loops: (0,0), (2,0), (2,2), (0,2) sums to 8 and
// gives 4, and the reverse order gives -4.
double loop_area(const PointLoop& l) {
  const std::size_t n = l.size();
  if (n < 3) return 0.0;
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const Point& a = l[k];
    const Point& b = l[(k + 1) % n];
    s += a.x * b.y - b.x * a.y;
  }
  return s / 2.0;
}

// Whether a ray from p towards +x crosses the loop's edges an odd number of
// times.
bool ray_inside(const PointLoop& loop, Point p) {
  bool inside = false;
  const std::size_t n = loop.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Point& a = loop[k];
    const Point& b = loop[(k + n - 1) % n];
    // The height test is half-open, so a vertex level with p is not counted twice where the loop
    // passes through it. Horizontal edges fail it, which keeps the division from meeting b.y ==
    // a.y.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

polyclip::ClipOp overlay_rule(BooleanOp op) {
  switch (op) {
    case BooleanOp::Union:
      return polyclip::ClipOp::Union;
    case BooleanOp::Subtract:
      return polyclip::ClipOp::Difference;
    case BooleanOp::Intersect:
      break;
  }
  return polyclip::ClipOp::Intersection;
}

}  // namespace

// The loop must not be empty. Its n points become n segments: n - 1 lines to the later points,
// then the closing line.
Path2D polygon_path(const PointLoop& loop, const std::string& layer) {
  Path2D p;
  p.layer = layer;
  p.closed = true;
  p.start = {loop.front().x, loop.front().y};
  p.segs.reserve(loop.size());
  for (std::size_t k = 1; k < loop.size(); ++k) p.segs.emplace_back(geom2d::LineSeg{{loop[k].x, loop[k].y}});
  p.segs.emplace_back(geom2d::LineSeg{p.start});
  return p;
}

std::vector<PointLoop> merge_group_loops(std::vector<GroupLoop> loops) {
  std::vector<PointLoop> out;
  std::vector<std::uint64_t> handled;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    if (!loops[i].group) {
      out.push_back(std::move(loops[i].points));
      continue;
    }
    const std::uint64_t g = *loops[i].group;
    // The first loop of a group has already taken all its members, whose points are moved out, so
    // later ones must be skipped.
    if (std::ranges::find(handled, g) != handled.end()) continue;
    handled.push_back(g);
    std::vector<PointLoop> members;
    for (std::size_t j = i; j < loops.size(); ++j) {
      if (loops[j].group == g) members.push_back(std::move(loops[j].points));
    }
    // A lone loop skips the overlay and keeps its points exactly as they were.
    if (members.size() == 1) {
      out.push_back(std::move(members.front()));
      continue;
    }
    auto merged = polyclip::overlay_loops(members, {}, polyclip::ClipOp::Union, polyclip::FillRule::NonZero);
    if (!merged) {
      // Coordinates the clipper refuses: keep the loops as they were.
      for (PointLoop& m : members) out.push_back(std::move(m));
      continue;
    }
    for (PointLoop& l : *merged) {
      if (l.size() > 2) out.push_back(std::move(l));
    }
  }
  return out;
}

std::vector<PointLoop> orient_loops_by_depth(std::vector<PointLoop> loops) {
  const std::size_t n = loops.size();
  // Only loops whose box holds a point can contain it (left of a loop the ray
  // crosses it an even number of times), so a box grid narrows the tests.
  // Boxes are grown a little so that rounding in the crossing test cannot
  // matter; loops with a coordinate that is not finite are always tested.
  std::vector<std::optional<plines::Box>> boxes(n);
  // Indices of loops that cannot be given a usable box. Empty loops are in neither list, as they
  // contain nothing.
  std::vector<std::size_t> unboxed;
  for (std::size_t j = 0; j < n; ++j) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    plines::Box b{inf, inf, -inf, -inf};
    bool finite = !loops[j].empty();
    for (const Point& p : loops[j]) {
      finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
      b = {std::min(b.min_x, p.x), std::min(b.min_y, p.y), std::max(b.max_x, p.x), std::max(b.max_y, p.y)};
    }
    if (!finite) {
      if (!loops[j].empty()) unboxed.push_back(j);
      continue;
    }
    // The margin grows with the coordinates, as rounding errors do: at 1000 it is about 1e-6.
    const double slack =
        1e-9 * (1.0 + std::max({std::abs(b.min_x), std::abs(b.min_y), std::abs(b.max_x), std::abs(b.max_y)}));
    boxes[j] = plines::Box{b.min_x - slack, b.min_y - slack, b.max_x + slack, b.max_y + slack};
  }
  const plines::BoxGrid grid = plines::build_box_grid(boxes);
  std::vector<std::uint64_t> depth(n, 0);
  std::vector<std::uint32_t> cand;
  for (std::size_t i = 0; i < n; ++i) {
    if (loops[i].empty()) continue;
    // One point stands for the whole loop, so the depth is meaningful only where loops do not
    // cross one another.
    const Point p = loops[i].front();
    const auto test = [&](std::size_t j) {
      if (j != i && ray_inside(loops[j], p)) ++depth[i];
    };
    plines::query_box_grid(grid, p.x, p.y, p.x, p.y, cand);
    for (const std::uint32_t j : cand) {
      // Only present boxes are indexed by the grid, so each candidate has a value here. The test
      // after it drops boxes that merely share a cell with p.
      const plines::Box& b = *boxes[j];
      if (b.min_x <= p.x && p.x <= b.max_x && b.min_y <= p.y && p.y <= b.max_y) test(j);
    }
    for (const std::size_t j : unboxed) test(j);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double area = loop_area(loops[i]);
    // An outline at depth 0 must have positive area, a hole at depth 1 must not, and an island in
    // that hole at depth 2 must again.
    const bool keep = depth[i] % 2 == 0 ? area > 0.0 : !(area > 0.0);
    if (!keep) std::ranges::reverse(loops[i]);
  }
  return loops;
}

std::vector<PointLoop> closed_oriented_loops(std::span<const Path2D> paths, double tolerance) {
  std::vector<GroupLoop> loops;
  for (const Path2D& p : paths) {
    if (!p.closed) continue;
    const std::vector<geom2d::Point2> pts = geom2d::flatten_path(p, tolerance).points;
    std::size_t count = pts.size();
    // A square flattened to five points, the last on the first, counts as four; the repeat would
    // add an edge of almost no length.
    if (count >= 2 && std::hypot(pts.back().x - pts.front().x, pts.back().y - pts.front().y) <= 1e-9) --count;
    if (count <= 2) continue;
    GroupLoop l;
    l.points.reserve(count);
    for (std::size_t k = 0; k < count; ++k) l.points.push_back({pts[k].x, pts[k].y});
    loops.push_back(std::move(l));
  }
  // Depth is counted after merging, because a union can change which loops exist and what contains
  // what.
  return orient_loops_by_depth(merge_group_loops(std::move(loops)));
}

std::vector<Path2D> boolean_paths(std::span<const Path2D> a, std::span<const Path2D> b, BooleanOp op,
                                  double tolerance) {
  const std::vector<polyline::BulgePolyline> sets[] = {plines::paths_to_polylines(a, tolerance).polylines,
                                                       plines::paths_to_polylines(b, tolerance).polylines};
  const int code = static_cast<int>(op);
  // The rule holds its own copy of the operation code and decides from the inside flags of the
  // sets. Their order, a then b, matters for Subtract.
  const auto rule = [code](std::span<const bool> inside) { return plines::keep_boolean_op(code, inside); };
  std::vector<Path2D> out;
  // This tests whether a result exists, not whether it has loops: an empty one is returned as the
  // answer and does not start the polygon route.
  if (auto loops = plines::region_boolean(sets, rule)) {
    out.reserve(loops->size());
    for (const polyline::BulgePolyline& l : *loops) out.push_back(plines::polyline_to_path(l, "0"));
    return out;
  }
  const std::vector<PointLoop> la = closed_oriented_loops(a, tolerance);
  const std::vector<PointLoop> lb = closed_oriented_loops(b, tolerance);
  // The non-zero rule relies on the orientation set above: a point in a hole has winding 1 - 1 = 0
  // and counts as empty.
  auto shapes = polyclip::overlay_loops(la, lb, overlay_rule(op), polyclip::FillRule::NonZero);
  // If the overlay gives no result either, the caller gets an empty list, just as for operands
  // that leave no area.
  if (!shapes) return out;
  for (const PointLoop& l : *shapes) {
    if (l.size() > 2) out.push_back(polygon_path(l, "0"));
  }
  return out;
}

}  // namespace corvantile::clip
