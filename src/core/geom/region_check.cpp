/*
 * Reports which paths of a nesting are faulty, grouped by the faults they share, and builds the
 * combined outlines of a set of paths. The check first marks single paths that are unplaced,
 * enclose no area or meet themselves. It then tests pairs whose boxes meet and joins the two paths
 * of a faulty pair, so a group can hold a whole chain of paths that run into each other. The
 * outlines come from plines::region_outlines; when a separation is asked for, they get shared
 * vertices where they touch before crossings::separate_touching runs on them.
 */
#include "core/geom/region_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/geom/box_grid.h"
#include "core/geom/crossings.h"
#include "core/geom/offset_profiles.h"
#include "core/geom/pline_intersect.h"
#include "core/geom/plines.h"

namespace corvantile::geom2d {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Points closer than this (mm) to a path count as on it when judging which
// side of it another path lies.
constexpr double kSideEps = 10 * kRegionMeet;
// A loop whose points all lie within this (mm) of its first has no extent.
constexpr double kNoExtent = 1e-5;

// The negated comparison makes a NaN distance count as extent. An empty loop gives false, because
// the lambda that reads front() never runs.
bool has_extent(const std::vector<Point2>& loop) {
  return std::ranges::any_of(loop, [&](Point2 p) { return !(distance(p, loop.front()) <= kNoExtent); });
}

// Groups of indices joined pairwise.
class Groups {
 public:
  explicit Groups(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
  // Each step points i at its grandparent and moves there, which shortens the chain for later
  // lookups.
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    // The lower root wins, so a group's root is its lowest index: joining 5 with 2 and then 5 with
    // 1 makes 1 the root of all three.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

// Splits the straight segments of the loops at every vertex of theirs
// (their own or another's) that lies on a segment's inside, within
// kRegionMeet, so that loops that touch there share a vertex. The vertex
// is taken as it is.
void share_touching_vertices(std::vector<Path2D>& loops) {
  std::vector<Point2> vertices;
  std::vector<std::optional<plines::Box>> boxes;
  for (const Path2D& l : loops) {
    for (const PathSeg& s : l.segs) {
      const Point2 p = segment_end(s);
      vertices.push_back(p);
      // Boxes and vertices are filled in step, so a grid candidate k is also the index into
      // vertices.
      boxes.push_back(plines::Box{p.x, p.y, p.x, p.y});
    }
  }
  const plines::BoxGrid grid = plines::build_box_grid(boxes);
  std::vector<std::uint32_t> candidates;
  std::vector<std::pair<double, Point2>> cuts;
  for (Path2D& l : loops) {
    std::vector<PathSeg> segs;
    segs.reserve(l.segs.size());
    Point2 from = l.start;
    for (const PathSeg& s : l.segs) {
      const Point2 to = segment_end(s);
      if (std::holds_alternative<LineSeg>(s)) {
        const PathBounds b = PathBounds{std::min(from.x, to.x), std::min(from.y, to.y),
                                        std::max(from.x, to.x), std::max(from.y, to.y)}
                                 .grown(kRegionMeet);
        plines::query_box_grid(grid, b.min_x, b.min_y, b.max_x, b.max_y, candidates);
        const Point2 d = to - from;
        const double len2 = dot(d, d);
        cuts.clear();
        for (const std::uint32_t k : candidates) {
          const Point2 p = vertices[k];
          // A zero-length segment would divide by zero below. Vertices at either end, the
          // segment's own among them, are already shared and need no cut.
          if (!(len2 > 0.0) || distance(p, from) <= kRegionMeet || distance(p, to) <= kRegionMeet) continue;
          // Fraction along the segment of the foot of p: from (0, 0) to (10, 0), a vertex at (4,
          // 0) gives 40 / 100 = 0.4.
          const double t = dot(p - from, d) / len2;
          if (t > 0.0 && t < 1.0 && distance(from + t * d, p) <= kRegionMeet) cuts.emplace_back(t, p);
        }
        std::ranges::sort(cuts, [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& [t, p] : cuts) {
          // Loops that share a vertex each list it, so equal neighbours in the sorted cuts are
          // added once.
          if (segs.empty() || segment_end(segs.back()) != p) segs.emplace_back(LineSeg{p});
        }
      }
      // The original segment closes the run of cuts; a line now starts at the last cut, and other
      // segment kinds pass through unsplit.
      segs.push_back(s);
      from = to;
    }
    l.segs = std::move(segs);
  }
}

}  // namespace

std::vector<std::vector<std::uint64_t>> faulty_path_groups(
    std::span<const std::reference_wrapper<const Path2D>> paths, const LoopNesting& nesting,
    double tolerance) {
  const std::size_t n = paths.size();
  // The region each path bounds (as outline or hole); kNone when the nesting
  // set it aside.
  std::vector<std::size_t> region(n, kNone);
  for (std::size_t r = 0; r < nesting.regions.size(); ++r) {
    region[nesting.regions[r].outer] = r;
    for (const std::uint64_t h : nesting.regions[r].holes) region[h] = r;
  }
  std::vector<std::uint8_t> fault(n, 0);
  for (const std::uint64_t u : nesting.unplaced) fault[u] = 1;

  std::vector<std::optional<polyline::BulgePolyline>> lines(n);
  std::vector<std::optional<plines::Box>> boxes(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= nesting.loops.size() || !has_extent(nesting.loops[i])) continue;
    lines[i] = plines::closed_polyline(paths[i].get(), tolerance);
    if (!lines[i]) {
      // Extent without area: a stretch there and back.
      if (region[i] != kNone) fault[i] = 1;
      continue;
    }
    if (!pline_intersect::find_self_intersections(*lines[i], kRegionMeet).empty()) fault[i] = 1;
    if (const std::optional<polyline::Box> b = polyline::bounding_box(*lines[i])) {
      // A box is set only where lines[i] is, so the pair test below can read the line of a path
      // that has a box.
      boxes[i] = b->grown(kRegionMeet);
    }
  }

  Groups groups(n);
  const auto side_by_side = [&](std::size_t i, std::size_t j) {
    // Paths of one region, such as an outline and its hole, get no exemption when they meet. Paths
    // of different regions may touch if each lies outside the other; both directions are asked
    // because an enclosing path is outside the one it encloses.
    if (region[i] == kNone || region[j] == kNone || region[i] == region[j]) return false;
    return plines::side_of(*lines[i], *lines[j], kSideEps) == plines::Side::Outside &&
           plines::side_of(*lines[j], *lines[i], kSideEps) == plines::Side::Outside;
  };
  const plines::BoxGrid grid = plines::build_box_grid(boxes);
  std::vector<std::uint32_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    if (!boxes[i]) continue;
    const plines::Box& b = *boxes[i];
    plines::query_box_grid(grid, b.min_x, b.min_y, b.max_x, b.max_y, candidates);
    for (const std::uint32_t jj : candidates) {
      const std::size_t j = jj;
      // Takes each pair once and skips the path itself.
      if (j <= i) continue;
      const plines::Box& c = *boxes[j];
      if (c.max_x < b.min_x || b.max_x < c.min_x || c.max_y < b.min_y || b.max_y < c.min_y) continue;
      if (pline_intersect::find_intersections(*lines[i], *lines[j], kRegionMeet).empty()) continue;
      if (side_by_side(i, j)) continue;
      fault[i] = fault[j] = 1;
      groups.join(i, j);
    }
  }

  std::vector<std::vector<std::uint64_t>> out;
  std::vector<std::size_t> slot(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    if (fault[i] == 0) continue;
    const std::size_t root = groups.find(i);
    // Paths are visited in ascending order, so groups come out by their lowest member: faults 1, 3
    // and 4 with 1 and 4 joined give {1, 4}, {3}.
    if (slot[root] == kNone) {
      slot[root] = out.size();
      out.emplace_back();
    }
    out[slot[root]].push_back(i);
  }
  return out;
}

std::optional<std::vector<Path2D>> combined_outlines(std::span<const Path2D> paths, const std::string& layer,
                                                     double flatten_tolerance, double tolerance,
                                                     double separation, bool keep_arcs) {
  std::optional<std::vector<Path2D>> loops =
      plines::region_outlines(paths, layer, flatten_tolerance, tolerance, keep_arcs);
  if (loops && separation > 0.0) {
    share_touching_vertices(*loops);
    crossings::separate_touching(*loops, separation);
  }
  return loops;
}

}  // namespace corvantile::geom2d
