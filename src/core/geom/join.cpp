#include "core/geom/join.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/geom/point_grid.h"
#include "core/progress.h"

namespace corvantile::geom2d {

namespace {

double distance(Point2 a, Point2 b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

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
  std::vector<Path2D> open;
  for (Path2D& p : paths) {
    if (p.closed) {
      result.paths.push_back(std::move(p));
    } else {
      open.push_back(std::move(p));
    }
  }
  const std::size_t n = open.size();
  std::vector<std::uint8_t> taken(n, 0);
  if (n >= 2) {
    const double cell = std::isfinite(tolerance) && tolerance > 1e-9 ? tolerance : 1e-9;
    EndpointGrid starts{cell, {}};
    EndpointGrid ends{cell, {}};
    for (std::size_t i = 0; i < n; ++i) {
      grid_insert(starts, i, open[i].start);
      grid_insert(ends, i, path_end(open[i]));
    }
    std::vector<std::uint64_t> cand;
    std::size_t c = 0;
    while (c < n) {
      if (progress::loop_tick("snap", c, n)) break;
      if (taken[c] != 0) {
        ++c;
        continue;
      }
      const Point2 e = path_end(open[c]);
      cand.clear();
      grid_near(starts, e, cand);
      grid_near(ends, e, cand);
      if (cand.size() >= 2) {
        std::ranges::sort(cand);
        cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
      }
      std::size_t k = n;
      bool reversed = false;
      for (const std::uint64_t idx : cand) {
        const auto j = static_cast<std::size_t>(idx);
        if (j == c || taken[j] != 0 || open[j].layer != open[c].layer) continue;
        if (distance(e, open[j].start) <= tolerance) {
          k = j;
          break;
        }
        if (distance(e, path_end(open[j])) <= tolerance) {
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
      grid_remove(starts, k, open[k].start);
      grid_remove(ends, k, path_end(open[k]));
      if (reversed) open[k] = reverse_path(open[k]);
      grid_remove(ends, c, e);
      std::vector<PathSeg>& segs = open[c].segs;
      std::vector<PathSeg>& more = open[k].segs;
      segs.insert(segs.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      more.clear();
      const Point2 e2 = path_end(open[c]);
      grid_insert(ends, c, e2);
      // Look back: an earlier chain whose end now meets this one's end gets
      // the chance to take it (reversed).
      cand.clear();
      grid_near(ends, e2, cand);
      std::size_t back = c;
      for (const std::uint64_t idx : cand) {
        const auto j = static_cast<std::size_t>(idx);
        if (j < back && taken[j] == 0 && open[j].layer == open[c].layer &&
            distance(path_end(open[j]), e2) <= tolerance) {
          back = j;
        }
      }
      c = back;
    }
  }
  std::vector<Path2D> rest;
  rest.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (taken[i] != 0) continue;
    if (snap_closed(open[i], tolerance)) ++result.snapped;
    rest.push_back(std::move(open[i]));
  }
  result.paths.insert(result.paths.end(), std::make_move_iterator(rest.begin()),
                      std::make_move_iterator(rest.end()));
  return result;
}

}  // namespace corvantile::geom2d
