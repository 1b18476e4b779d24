#include "core/geom/region_nesting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/geom/box_grid.h"
#include "core/geom/flatten.h"

namespace corvantile::geom2d {

namespace {

struct LoopBox {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
};

LoopBox box_of(const std::vector<Point2>& loop) {
  LoopBox b;
  for (const Point2& p : loop) {
    // NaN fails every comparison and so never widens the box.
    if (p.x < b.min_x) b.min_x = p.x;
    if (p.x > b.max_x) b.max_x = p.x;
    if (p.y < b.min_y) b.min_y = p.y;
    if (p.y > b.max_y) b.max_y = p.y;
  }
  return b;
}

// +1 for a counter-clockwise loop (or one of zero area), -1 for a clockwise
// one, NaN when the area is not a number; +1 for fewer than three points.
double orientation(const std::vector<Point2>& loop) {
  if (loop.size() < 3) return 1.0;
  double twice_area = 0.0;
  for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
    twice_area += loop[j].x * loop[i].y - loop[i].x * loop[j].y;
  }
  if (std::isnan(twice_area)) return twice_area;
  return std::signbit(twice_area) ? -1.0 : 1.0;
}

// Even-odd test of `p` against the loop, behind a box filter whose x sides
// get a small slack.
// How far the containment test's box filter reaches beyond a loop's x sides.
double slack_of(const LoopBox& box) {
  return (std::max(std::abs(box.min_x), std::abs(box.max_x)) + 1.0) * 1e-9;
}

bool contains(const std::vector<Point2>& loop, const LoopBox& box, Point2 p) {
  if (loop.size() < 3) return false;
  const double slack = slack_of(box);
  if (!(p.x <= box.max_x + slack && p.y >= box.min_y && p.y < box.max_y && p.x >= box.min_x - slack)) {
    return false;
  }
  bool inside = false;
  for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
    const Point2 a = loop[i];
    const Point2 b = loop[j];
    if ((p.y < a.y) != (p.y < b.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

// A point this close (mm) to a loop's outline says nothing about whether
// the loop it belongs to lies inside that one.
constexpr double kOnOutline = 1e-6;

bool near_outline(const std::vector<Point2>& loop, Point2 p) {
  for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
    const Point2 a = loop[j];
    const Point2 d = loop[i] - a;
    const double len2 = dot(d, d);
    const double t = len2 > 0.0 ? std::clamp(dot(p - a, d) / len2, 0.0, 1.0) : 0.0;
    if (distance(a + t * d, p) <= kOnOutline) return true;
  }
  return false;
}

// Whether loop `k` lies inside loop `m`: the even-odd test of k's first point
// or, when that point lies on m's outline (loops drawn against each other),
// of k's first vertex that does not; the first point when none is clear.
bool lies_inside(const std::vector<Point2>& k, const std::vector<Point2>& m, const LoopBox& box) {
  if (m.size() < 3 || !near_outline(m, k.front())) return contains(m, box, k.front());
  for (const Point2& p : k) {
    if (!near_outline(m, p)) return contains(m, box, p);
  }
  return contains(m, box, k.front());
}

}  // namespace

LoopNesting nest_profiles(std::span<const std::reference_wrapper<const Path2D>> paths, double tolerance) {
  const std::size_t n = paths.size();
  LoopNesting out;
  out.loops.reserve(n);
  std::vector<LoopBox> boxes;
  std::vector<double> sides;
  boxes.reserve(n);
  sides.reserve(n);
  for (const Path2D& path : paths) {
    std::vector<Point2> loop = flatten_path(path, tolerance).points;
    if (loop.size() > 1) {
      const Point2 d = loop.back() - loop.front();
      if (std::sqrt(dot(d, d)) <= 1e-9) loop.pop_back();
    }
    boxes.push_back(box_of(loop));
    sides.push_back(orientation(loop));
    out.loops.push_back(std::move(loop));
  }
  const auto inside = [&](std::size_t m, std::size_t k) {
    return lies_inside(out.loops[k], out.loops[m], boxes[m]);
  };

  // Which loops may contain a point: a grid over the boxes that the
  // containment test accepts (x sides widened by the test's slack).
  std::vector<std::optional<plines::Box>> grid_boxes(n);
  for (std::size_t i = 0; i < n; ++i) {
    const LoopBox& b = boxes[i];
    if (out.loops[i].size() < 3 || !(b.min_x <= b.max_x && b.min_y <= b.max_y)) continue;
    const double slack = slack_of(b);
    grid_boxes[i] = plines::Box{b.min_x - slack, b.min_y, b.max_x + slack, b.max_y};
  }
  const plines::BoxGrid grid = plines::build_box_grid(grid_boxes);
  std::vector<std::uint32_t> candidates;
  // Calls visit(m) for every loop m other than `self` that contains it, in
  // input order. A loop inside m has its first point in m's box.
  const auto for_containers = [&](std::size_t self, auto&& visit) {
    const Point2 p = out.loops[self].front();
    plines::query_box_grid(grid, p.x, p.y, p.x, p.y, candidates);
    for (const std::uint32_t m : candidates) {
      if (m != self && inside(m, self)) visit(m);
    }
  };

  // Boundaries under the non-zero rule of each fill group.
  std::vector<bool> kept(n, true);
  for (std::size_t l = 0; l < n; ++l) {
    const std::optional<std::uint64_t>& group = paths[l].get().group;
    if (!group || out.loops[l].size() < 3) continue;
    double w = 0.0;
    for_containers(l, [&](std::size_t m) {
      if (paths[m].get().group == group) w += sides[m];
    });
    kept[l] = (w != 0.0) != (w + sides[l] != 0.0);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept[i]) out.dropped.push_back(i);
  }

  // Depth among the kept loops and the first container one level up.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> depth(n, 0);
  std::vector<std::vector<std::size_t>> containers(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (!kept[k] || out.loops[k].empty()) continue;
    for_containers(k, [&](std::size_t m) {
      if (kept[m]) containers[k].push_back(m);
    });
    depth[k] = containers[k].size();
  }
  std::vector<std::size_t> parent_of(n, kNone);
  for (std::size_t k = 0; k < n; ++k) {
    if (!kept[k]) continue;
    if (depth[k] % 2 == 0) {
      out.regions.push_back({k, {}});
      continue;
    }
    std::size_t parent = kNone;
    for (const std::size_t m : containers[k]) {
      if (depth[m] + 1 == depth[k]) {
        parent = m;
        break;
      }
    }
    // The parent has even depth, so it opens a region, perhaps later in the
    // input than the hole.
    if (parent == kNone) {
      out.unplaced.push_back(k);
    } else {
      parent_of[k] = parent;
    }
  }
  // Holes in ascending order, each under its parent's region.
  std::vector<std::size_t> region_index(n, kNone);
  for (std::size_t r = 0; r < out.regions.size(); ++r) region_index[out.regions[r].outer] = r;
  for (std::size_t k = 0; k < n; ++k) {
    if (parent_of[k] != kNone) out.regions[region_index[parent_of[k]]].holes.push_back(k);
  }
  return out;
}

}  // namespace corvantile::geom2d
