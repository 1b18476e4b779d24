#include "core/geom/simplify.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace corvantile::geom2d {

namespace {

// The distances the exact farthest-point search may measure per point of a
// call (plus a few thousand, so that short polylines are always exact).
// Balanced splits cost about log2(n) a point, a spiral about two a turn; it
// takes splits that keep falling next to an end (zigzags, spirals of more
// than about 60 turns) to go past.
constexpr std::uint64_t kDpDistancesPerPoint = 128;
constexpr std::uint64_t kDpBaseDistances = 4096;
// Once that work is spent, a run longer than this many index steps is cut
// into consecutive runs of at most this length, whose ends are kept.
constexpr std::size_t kDpCutLength = 64;

// A run of the search: the points strictly between `a` and `b` are open.
struct DpRun {
  std::size_t a = 0;
  std::size_t b = 0;
};

}  // namespace

std::uint64_t douglas_peucker(std::span<const Point2> points, std::size_t first, std::size_t last,
                              double tolerance, std::span<std::uint8_t> keep) {
  if (last >= points.size() || last >= keep.size()) return 0;
  // An explicit stack instead of recursion: a spiral can nest as deep as it
  // has points. Within the budget each run is independent of the others, so
  // the order in which runs are taken does not change the flags, and the
  // result is the plain recursion's. Splits that keep falling next to an end
  // make the plain search quadratic (a zigzag of n points measures n²/2
  // distances), so once the budget is spent each long run taken is searched
  // once and then cut at fixed steps on both sides of its farthest point:
  // every cut end is kept and each short run is searched exactly, which
  // costs at most kDpCutLength / 2 distances a point. The flags may then
  // differ from the plain search's, but every point left out still lies
  // within `tolerance` of the line through the kept points either side.
  const std::uint64_t span_points = last > first ? last - first + 1 : 0;
  const std::uint64_t budget = kDpBaseDistances + kDpDistancesPerPoint * span_points;
  std::uint64_t measured = 0;
  std::vector<DpRun> runs;
  const auto cut = [&runs, &keep](std::size_t a, std::size_t b) {
    // Pushed from the back so that the runs are taken front to back.
    std::size_t hi = b;
    while (hi - a > kDpCutLength) {
      const std::size_t lo = a + (hi - a - 1) / kDpCutLength * kDpCutLength;
      keep[lo] = 1;
      runs.push_back({lo, hi});
      hi = lo;
    }
    runs.push_back({a, hi});
  };
  runs.push_back({first, last});
  while (!runs.empty()) {
    const auto [a, b] = runs.back();
    runs.pop_back();
    if (b <= a + 1) continue;
    const Point2 pa = points[a];
    const Point2 ab = points[b] - pa;
    const double len2 = dot(ab, ab);
    const bool short_chord = len2 < 1e-18;
    const double len = std::sqrt(len2);
    double best = 0.0;
    std::size_t best_i = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      const Point2 ap = points[i] - pa;
      const double d = short_chord ? std::sqrt(dot(ap, ap)) : std::abs(cross(ab, ap)) / len;
      if (d > best) {
        best = d;
        best_i = i;
      }
    }
    const bool spent = measured >= budget;
    measured += b - a - 1;
    if (!(best > tolerance) || best_i == a) continue;
    keep[best_i] = 1;
    if (spent && b - a > kDpCutLength) {
      cut(best_i, b);
      cut(a, best_i);
      continue;
    }
    runs.push_back({best_i, b});
    runs.push_back({a, best_i});
  }
  return measured;
}

}  // namespace corvantile::geom2d

namespace corvantile::geom2d {

namespace {

bool is_line(const PathSeg& s) {
  return std::holds_alternative<LineSeg>(s);
}

}  // namespace

std::uint64_t remove_micro_segments(Path2D& path, double tolerance) {
  const std::size_t min_count = path.closed ? 3 : 2;
  std::vector<PathSeg>& in = path.segs;
  const std::size_t n = in.size();
  if (n < min_count) return 0;
  // The kept segments are compacted into `out` as the scan goes; the segment
  // count the rules see is what is kept so far plus what is still ahead.
  std::vector<PathSeg> out;
  out.reserve(n);
  std::uint64_t removed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const LineSeg* line = std::get_if<LineSeg>(&in[i]);
    const std::size_t count = out.size() + (n - i);
    if (line == nullptr || count < min_count) {
      out.push_back(std::move(in[i]));
      continue;
    }
    const Point2 from = out.empty() ? path.start : segment_end(out.back());
    const Point2 p = line->to;
    if (distance(from, p) > tolerance) {
      out.push_back(std::move(in[i]));
      continue;
    }
    if (i + 1 == n) {
      // The last segment: an open path just loses it; a closed one moves the
      // line before it onto its end, or keeps it.
      if (!path.closed) {
        ++removed;
      } else if (!out.empty() && is_line(out.back())) {
        std::get<LineSeg>(out.back()).to = p;
        ++removed;
      } else {
        out.push_back(std::move(in[i]));
      }
      continue;
    }
    if (is_line(in[i + 1])) {
      // The next line now starts where this one started.
      ++removed;
      continue;
    }
    // A curve follows, which must not move.
    if (!out.empty()) {
      if (is_line(out.back())) {
        std::get<LineSeg>(out.back()).to = p;
        ++removed;
      } else {
        out.push_back(std::move(in[i]));
      }
    } else if (!path.closed) {
      path.start = p;
      ++removed;
    } else if (is_line(in[n - 1])) {
      // The first segment of a closed path: the start moves, and with it the
      // end of the closing line.
      path.start = p;
      std::get<LineSeg>(in[n - 1]).to = p;
      ++removed;
    } else {
      out.push_back(std::move(in[i]));
    }
  }
  path.segs = std::move(out);
  return removed;
}

namespace {

// Removes nearly collinear corners of a closed outline (at least four
// points), never going below three. Each round removes the first qualifying
// point in list order. Removing a point changes only its two neighbours, so
// instead of rescanning from the front the scan resumes at the point before
// the removed one (and looks at the first point again when the last one went,
// since the first point's cyclic neighbour changed): the same points go.
void remove_collinear_corners(std::vector<Point2>& pts, double tolerance) {
  const std::size_t m = pts.size();
  std::vector<std::size_t> next(m), prev(m);
  for (std::size_t i = 0; i < m; ++i) {
    next[i] = i + 1 == m ? 0 : i + 1;
    prev[i] = i == 0 ? m - 1 : i - 1;
  }
  const auto qualifies = [&](std::size_t i) {
    const Point2 a = pts[prev[i]];
    const Point2 b = pts[next[i]];
    const Point2 ab = b - a;
    const double len2 = dot(ab, ab);
    const double d = len2 < 1e-18 ? distance(pts[i], a) : std::abs(cross(ab, pts[i] - a)) / std::sqrt(len2);
    return d <= tolerance;
  };
  std::size_t head = 0;
  std::size_t count = m;
  std::size_t cur = head;
  std::vector<std::uint8_t> gone(m, 0);
  while (count > 3) {
    std::size_t found = m;
    for (std::size_t node = cur;; node = next[node]) {
      if (qualifies(node)) {
        found = node;
        break;
      }
      if (next[node] == head) break;
    }
    if (found == m) break;
    const std::size_t p = prev[found];
    const std::size_t nx = next[found];
    const bool was_head = found == head;
    const bool was_last = nx == head;
    next[p] = nx;
    prev[nx] = p;
    gone[found] = 1;
    --count;
    if (was_head) {
      head = nx;
      cur = head;
    } else if (was_last) {
      cur = count > 3 && qualifies(head) ? head : p;
    } else {
      cur = p;
    }
  }
  std::size_t w = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (gone[i] == 0) pts[w++] = pts[i];
  }
  pts.resize(w);
}

}  // namespace

SimplifiedPoints simplify_points(std::span<const Point2> points, double tolerance, bool closed) {
  const double near = 0.1 * tolerance;
  std::vector<Point2> f;
  f.reserve(points.size());
  for (const Point2& p : points) {
    if (f.empty() || distance(p, f.back()) > near) f.push_back(p);
  }
  if (closed && f.size() > 2 && !(distance(f.front(), f.back()) > near)) f.pop_back();
  const auto result = [&points](std::vector<Point2> kept) {
    const std::uint64_t removed = points.size() - kept.size();
    return SimplifiedPoints{std::move(kept), removed};
  };
  if (f.size() <= 2) return result(std::move(f));

  const std::size_t last = f.size() - 1;
  std::vector<std::uint8_t> keep(f.size(), 0);
  keep[0] = 1;
  keep[last] = 1;
  if (closed) {
    std::size_t s = 0;
    double best = -1.0;
    for (std::size_t i = 0; i <= last; ++i) {
      const double d = distance(f[i], f[0]);
      if (d >= best) {
        best = d;
        s = i;
      }
    }
    keep[s] = 1;
    douglas_peucker(f, 0, s, tolerance, keep);
    douglas_peucker(f, s, last, tolerance, keep);
  } else {
    douglas_peucker(f, 0, last, tolerance, keep);
  }
  std::vector<Point2> kept;
  for (std::size_t i = 0; i <= last; ++i) {
    if (keep[i] != 0) kept.push_back(f[i]);
  }
  if (closed && kept.size() >= 4) remove_collinear_corners(kept, tolerance);
  return result(std::move(kept));
}

void simplify_run_into_lines(double tolerance, std::span<const Point2> run, std::vector<PathSeg>& segs,
                             std::uint64_t& removed) {
  if (run.size() < 2) return;
  SimplifiedPoints r = simplify_points(run, tolerance, false);
  removed += r.removed;
  if (r.points.size() < 2) return;
  for (std::size_t i = 1; i < r.points.size(); ++i) segs.emplace_back(LineSeg{r.points[i]});
}

std::uint64_t simplify_path(Path2D& path, double tolerance) {
  const bool all_lines = std::ranges::all_of(path.segs, is_line);
  if (all_lines) {
    const std::vector<Point2> vertices = path_vertices(path);
    SimplifiedPoints r = simplify_points(vertices, tolerance, path.closed);
    path.segs.clear();
    if (r.points.size() < 2) return r.removed;
    path.start = r.points[0];
    path.segs.reserve(r.points.size());
    for (std::size_t i = 1; i < r.points.size(); ++i) path.segs.emplace_back(LineSeg{r.points[i]});
    if (path.closed) path.segs.emplace_back(LineSeg{r.points[0]});
    return r.removed;
  }
  std::vector<PathSeg> out;
  out.reserve(path.segs.size());
  std::vector<Point2> run{path.start};
  std::uint64_t removed = 0;
  for (PathSeg& s : path.segs) {
    if (const LineSeg* l = std::get_if<LineSeg>(&s)) {
      run.push_back(l->to);
      continue;
    }
    simplify_run_into_lines(tolerance, run, out, removed);
    run.assign(1, segment_end(s));
    out.push_back(std::move(s));
  }
  simplify_run_into_lines(tolerance, run, out, removed);
  path.segs = std::move(out);
  return removed;
}

}  // namespace corvantile::geom2d
