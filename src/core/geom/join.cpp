#include "core/geom/join.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/geom/cell_index.h"
#include "core/geom/point_grid.h"
#include "core/progress.h"

namespace corvantile::geom2d {

namespace {

// Closes an open path of at least two segments whose ends lie within the
// tolerance; returns whether it did.
bool snap_closed(Path2D& p, double tolerance) {
  if (p.closed || p.segs.size() < 2) return false;
  if (!(distance(p.start, path_end(p)) <= tolerance)) return false;
  PathSeg& last = p.segs.back();
  if (LineSeg* l = std::get_if<LineSeg>(&last)) {
    l->to = p.start;
  } else if (CubicSeg* c = std::get_if<CubicSeg>(&last)) {
    c->to = p.start;
  }
  // An arc keeps its geometry: its end stays where it was.
  p.closed = true;
  return true;
}

}  // namespace

JoinResult close_and_join_paths(std::vector<Path2D> paths, double tolerance) {
  JoinResult result;
  for (Path2D& p : paths) {
    if (snap_closed(p, tolerance)) ++result.snapped;
  }
  // The open list, by position in `paths`, in input order.
  std::vector<std::size_t> open_at;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i].closed) open_at.push_back(i);
  }
  const auto open = [&paths, &open_at](std::size_t k) -> Path2D& { return paths[open_at[k]]; };
  const std::size_t n = open_at.size();
  std::vector<std::uint8_t> taken(n, 0);
  if (n >= 2) {
    const double cell = std::isfinite(tolerance) && tolerance > 1e-9 ? tolerance : 1e-9;
    // The candidates near a point are the untaken paths whose start or end
    // lies in the 3 × 3 cells around it. Starts never move and ends only
    // move when a path takes another, so the first positions sit in flat
    // indexes and later ends go into a grid; positions a path has left
    // behind may still be found, but every candidate is measured against its
    // current ends, so they never qualify where the current ones would not.
    geom2d::CellIndex starts(cell);
    geom2d::CellIndex first_ends(cell);
    EndpointGrid later_ends{cell, {}};
    std::vector<Point2> end_of(n);
    starts.reserve(n);
    first_ends.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      end_of[i] = path_end(open(i));
      starts.add(open(i).start.x, open(i).start.y, i);
      first_ends.add(end_of[i].x, end_of[i].y, i);
    }
    starts.build();
    first_ends.build();
    std::vector<std::uint64_t> cand;
    // Many ends on one point make a step long, and a path that takes
    // another stays where it is: the stop is asked for by the candidates
    // looked at.
    progress::WorkTicker ticker;
    std::uint64_t looked = 0;
    const auto gather_ends = [&](Point2 p) {
      first_ends.near(p.x, p.y, [&cand](std::size_t i) { cand.push_back(i); });
      grid_near(later_ends, p, cand);
      looked += cand.size();
    };
    std::size_t c = 0;
    while (c < n) {
      if (progress::loop_tick("snap", c, n) || ticker.spend(std::exchange(looked, 0))) break;
      if (taken[c] != 0) {
        ++c;
        continue;
      }
      const Point2 e = end_of[c];
      cand.clear();
      starts.near(e.x, e.y, [&cand](std::size_t i) { cand.push_back(i); });
      gather_ends(e);
      std::ranges::sort(cand);
      cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
      std::size_t k = n;
      bool reversed = false;
      for (const std::uint64_t idx : cand) {
        const auto j = static_cast<std::size_t>(idx);
        if (j == c || taken[j] != 0 || open(j).layer != open(c).layer) continue;
        if (distance(e, open(j).start) <= tolerance) {
          k = j;
          break;
        }
        if (distance(e, end_of[j]) <= tolerance) {
          k = j;
          reversed = true;
          break;
        }
      }
      if (k == n) {
        ++c;
        continue;
      }
      taken[k] = 1;
      if (reversed) open(k) = reverse_path(open(k));
      std::vector<PathSeg>& segs = open(c).segs;
      std::vector<PathSeg>& more = open(k).segs;
      segs.insert(segs.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      more.clear();
      const Point2 e2 = path_end(open(c));
      end_of[c] = e2;
      grid_insert(later_ends, c, e2);
      // Look back: an earlier chain whose end now meets this one's end gets
      // the chance to take it (reversed).
      cand.clear();
      gather_ends(e2);
      std::size_t back = c;
      for (const std::uint64_t idx : cand) {
        const auto j = static_cast<std::size_t>(idx);
        if (j < back && taken[j] == 0 && open(j).layer == open(c).layer &&
            distance(end_of[j], e2) <= tolerance) {
          back = j;
        }
      }
      c = back;
    }
  }
  // The paths closed before joining first, then the untaken open ones (closed
  // here when their ends now meet), each group in input order.
  result.paths.reserve(paths.size());
  for (Path2D& p : paths) {
    if (p.closed) result.paths.push_back(std::move(p));
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (taken[k] != 0) continue;
    if (snap_closed(open(k), tolerance)) ++result.snapped;
    result.paths.push_back(std::move(open(k)));
  }
  return result;
}

}  // namespace corvantile::geom2d
