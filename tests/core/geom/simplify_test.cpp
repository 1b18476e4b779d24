/*
 * Checks path and point simplification, size fitting, path scaling and number formatting with
 * tables of hand-worked cases and with slower reference versions written out here. The outline
 * reference repeats the near-duplicate and corner steps in plain form but calls the tested
 * Douglas-Peucker search, which has a plain recursive counterpart of its own. Two generators, a
 * ladder and a spiral, supply shapes that are costly for that plain search, and the number of
 * distances measured is held to a linear bound. Random input comes from fixed starting states, so
 * a failing trial can be repeated.
 */
#include "core/geom/simplify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "../nonfinite.h"
#include "core/geom/size_fit.h"
#include "core/util/math_constants.h"

namespace corvantile::geom2d {
namespace {

using testing::kInf;
using testing::kNaN;

// A segment holds no starting point: it begins where the one before it ends, or at `start`.
// `closed` only sets the flag and adds no closing line, so a case that needs one lists it.
Path2D path_of(Point2 start, std::vector<PathSeg> segs, bool closed = false) {
  Path2D p;
  p.start = start;
  p.segs = std::move(segs);
  p.closed = closed;
  return p;
}

// Ends at (3, 0), so a line from there to (3.005, 0) is 0.005 long, half the limit used in the
// cases below.
const CubicSeg kCubic{{1, 1}, {2, 1}, {3, 0}};

TEST(RemoveMicroSegments, Rules) {
  struct Case {
    const char* name;
    Path2D in;
    std::uint64_t removed;
    // Checked as well as the segments, because dropping a short first line before a curve moves
    // the start of the path.
    Point2 start;
    std::vector<PathSeg> segs;
  };
  // The short lines are 0.005 long against a limit of 0.01. One can go only if a neighbouring line
  // or the start can take up the gap; between two cubics nothing can, so it stays. In the closed
  // merge case the line to (0, 0.005) is stretched to (0, 0), which keeps the outline closed. When
  // the start of a closed path moves to (0.005, 0), the end of the closing line has to move with
  // it.
  const Case cases[] = {
      {"open, short last line goes",
       path_of({0, 0}, {LineSeg{{1, 0}}, LineSeg{{1.005, 0}}}),
       1,
       {0, 0},
       {LineSeg{{1, 0}}}},
      {"open, a single short line stays",
       path_of({0, 0}, {LineSeg{{0.005, 0}}}),
       0,
       {0, 0},
       {LineSeg{{0.005, 0}}}},
      {"closed, short last line merges into the line before",
       path_of({0, 0}, {LineSeg{{1, 0}}, LineSeg{{0, 1}}, LineSeg{{0, 0.005}}, LineSeg{{0, 0}}}, true),
       1,
       {0, 0},
       {LineSeg{{1, 0}}, LineSeg{{0, 1}}, LineSeg{{0, 0}}}},
      {"closed with two segments keeps them",
       path_of({0, 0}, {LineSeg{{1, 0}}, LineSeg{{0.005, 0}}}, true),
       0,
       {0, 0},
       {LineSeg{{1, 0}}, LineSeg{{0.005, 0}}}},
      {"closed, short last line after a curve stays",
       path_of({0, 0}, {LineSeg{{1, 0}}, kCubic, LineSeg{{3.005, 0}}}, true),
       0,
       {0, 0},
       {LineSeg{{1, 0}}, kCubic, LineSeg{{3.005, 0}}}},
      {"short line before a line: the next line takes over",
       path_of({0, 0}, {LineSeg{{0.005, 0}}, LineSeg{{1, 0}}, LineSeg{{2, 0}}}),
       1,
       {0, 0},
       {LineSeg{{1, 0}}, LineSeg{{2, 0}}}},
      {"short line between two cubics stays",
       path_of({-3, 0}, {CubicSeg{{-2, 1}, {-1, 1}, {0, 0}}, LineSeg{{0.005, 0}}, kCubic}),
       0,
       {-3, 0},
       {CubicSeg{{-2, 1}, {-1, 1}, {0, 0}}, LineSeg{{0.005, 0}}, kCubic}},
      {"short line after a line and before a curve moves that line's end",
       path_of({-1, 0}, {LineSeg{{0, 0}}, LineSeg{{0.005, 0}}, kCubic}),
       1,
       {-1, 0},
       {LineSeg{{0.005, 0}}, kCubic}},
      {"open, short first line before a curve moves the start",
       path_of({0, 0}, {LineSeg{{0.005, 0}}, kCubic}),
       1,
       {0.005, 0},
       {kCubic}},
      {"closed, short first line before a curve moves the start and the closing line",
       path_of({0, 0}, {LineSeg{{0.005, 0}}, kCubic, LineSeg{{3, 3}}, LineSeg{{0, 0}}}, true),
       1,
       {0.005, 0},
       {kCubic, LineSeg{{3, 3}}, LineSeg{{0.005, 0}}}},
      {"NaN length counts as short",
       path_of({0, 0}, {LineSeg{{1, 0}}, LineSeg{{kNaN, 0}}, LineSeg{{2, 0}}}),
       1,
       {0, 0},
       {LineSeg{{1, 0}}, LineSeg{{2, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is edited in place, so each case works on a copy of its constant input.
    Path2D p = c.in;
    EXPECT_EQ(remove_micro_segments(p, 0.01), c.removed);
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.segs, c.segs);
  }
}

TEST(RemoveMicroSegments, LongTracedPolylineKeepsItsEnds) {
  // Many tiny steps: every second one is short; the scan stays linear.
  Path2D p;
  p.start = {0, 0};
  double x = 0;
  for (int i = 0; i < 200000; ++i) {
    // Even steps are 0.001 long and odd ones 1.0, so half of the 200000 lines fall under the limit
    // of 0.01.
    x += i % 2 == 0 ? 0.001 : 1.0;
    p.segs.emplace_back(LineSeg{{x, 0}});
  }
  EXPECT_EQ(remove_micro_segments(p, 0.01), 100000U);
  EXPECT_EQ(p.segs.size(), 100000U);
  // An exact comparison holds because the last line (i = 199999) is a long one and keeps its own
  // end point; only where it begins changes.
  EXPECT_EQ(std::get<LineSeg>(p.segs.back()).to.x, x);
}

TEST(SimplifyPoints, Table) {
  struct Case {
    const char* name;
    std::vector<Point2> in;
    bool closed;
    std::vector<Point2> out;
  };
  // With a tolerance of 0.01, points no more than 0.001 apart count as duplicates. In the 0.005
  // sliver the farthest point from the first is (10, 0.005); (10, 0) lies about 0.005 from the
  // line to it and goes, and with three points left corner removal stops. In the 0.001 sliver (10,
  // 0.001) duplicates (10, 0), then (0, 0.001) duplicates the first point, leaving two.
  const Case cases[] = {
      {"near duplicates go first", {{0, 0}, {0.0005, 0}, {1, 0}}, false, {{0, 0}, {1, 0}}},
      {"open collinear run", {{0, 0}, {1, 0.001}, {2, 0}}, false, {{0, 0}, {2, 0}}},
      {"closed square with a point on a side",
       {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}},
       true,
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"closed repeat of the first point is dropped",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
       true,
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"closed sliver keeps three points",
       {{0, 0}, {10, 0}, {10, 0.005}, {0, 0.005}},
       true,
       {{0, 0}, {10, 0.005}, {0, 0.005}}},
      {"closed sliver thinner than the near-duplicate distance collapses to two",
       {{0, 0}, {10, 0}, {10, 0.001}, {0, 0.001}},
       true,
       {{0, 0}, {10, 0}}},
      {"two points stay", {{0, 0}, {3, 0}}, true, {{0, 0}, {3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimplifiedPoints r = simplify_points(c.in, 0.01, c.closed);
    EXPECT_EQ(r.points, c.out);
    // The count covers every loss, near duplicates and the closing repeat included, not just
    // points dropped by the search.
    EXPECT_EQ(r.removed, c.in.size() - c.out.size());
  }
}

// The plain form of the closed-outline simplification: near duplicates,
// Douglas-Peucker from the first and the farthest point, then corner removal
// that rescans from the front after every removal.
std::vector<Point2> reference_closed(const std::vector<Point2>& in, double tol) {
  std::vector<Point2> f;
  for (const Point2& p : in) {
    // Measured from the last point kept, not from the previous input point, so a long run of tiny
    // steps still yields a point whenever it has moved far enough.
    if (f.empty() || std::hypot(p.x - f.back().x, p.y - f.back().y) > 0.1 * tol) f.push_back(p);
  }
  // The last point is also a neighbour of the first on a closed outline, so a repeat of the first
  // goes here.
  if (f.size() > 2 && !(std::hypot(f[0].x - f.back().x, f[0].y - f.back().y) > 0.1 * tol)) f.pop_back();
  if (f.size() <= 2) return f;
  std::vector<std::uint8_t> keep(f.size(), 0);
  const std::size_t last = f.size() - 1;
  std::size_t s = 0;
  double best = -1;
  for (std::size_t i = 0; i <= last; ++i) {
    const double d = std::hypot(f[i].x - f[0].x, f[i].y - f[0].y);
    // On a tie the later point wins. Changing this to a strict comparison would move the split and
    // could change which points are kept.
    if (d >= best) best = d, s = i;
  }
  // The search marks only points strictly inside its range, so the ends of both ranges are marked
  // here. The edge from the last point back to the first is in neither range; corner removal deals
  // with it afterwards.
  keep[0] = keep[last] = keep[s] = 1;
  douglas_peucker(f, 0, s, tol, keep);
  douglas_peucker(f, s, last, tol, keep);
  std::vector<Point2> k;
  for (std::size_t i = 0; i <= last; ++i)
    if (keep[i]) k.push_back(f[i]);
  bool again = k.size() >= 4;
  while (again && k.size() > 3) {
    again = false;
    const std::size_t m = k.size();
    for (std::size_t i = 0; i < m; ++i) {
      const Point2 a = k[(i + m - 1) % m], b = k[(i + 1) % m], p = k[i];
      const Point2 ab = b - a;
      const double l2 = dot(ab, ab);
      // When the two neighbours (nearly) coincide there is no line to measure from, and dividing
      // by its length would blow up, so the distance to one of them is used.
      const double d =
          l2 < 1e-18 ? std::hypot(p.x - a.x, p.y - a.y) : std::abs(cross(ab, p - a)) / std::sqrt(l2);
      if (d <= tol) {
        k.erase(k.begin() + static_cast<std::ptrdiff_t>(i));
        again = true;
        // The removal shifts the indexes and gives two points a new neighbour, so `m` and the scan
        // position no longer hold. Each restart follows the loss of one point, so the loop ends at
        // three points at the latest.
        break;
      }
    }
  }
  return k;
}

TEST(SimplifyPoints, CornerRemovalMatchesRestartingScan) {
  // Noisy closed outlines, small ones included so that the cyclic ends and
  // the three-point floor are reached often.
  std::uint64_t state = 99;
  // The state wraps modulo 2⁶⁴. Shifting by 11 leaves 53 bits, which a double holds exactly, and
  // the divisor is 2⁵³, so results lie in [0, 1).
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int trial = 0; trial < 300; ++trial) {
    // Gives 4 to 63 points. Four is the smallest outline from which corner removal may take a
    // point.
    const int n = 4 + static_cast<int>(next() * 60);
    std::vector<Point2> pts;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * kPi * i / n;
      const double r = 10 + next() * 0.3;
      pts.push_back({r * std::cos(a), r * std::sin(a)});
    }
    // Tolerances run from 0.01 to 0.51, below and above the 0.3 of noise in the radius, so some
    // trials keep much of the noise and others flatten it.
    const double tol = 0.01 + next() * 0.5;
    SCOPED_TRACE(trial);
    EXPECT_EQ(simplify_points(pts, tol, true).points, reference_closed(pts, tol));
  }
}

// A ladder: from (0, y) up to (1, y + 1) and back to (0, y + 1) for each
// rung, each stroke cut into `steps` equal steps. The farthest point of
// every run lies one stroke after its first point, so the plain search
// measures about n² / (2 × steps) distances.
std::vector<Point2> zigzag_ladder(int rungs, int steps) {
  // The result has 1 + 2 × rungs × steps points: both 10000 rungs of one step and 2500 rungs of
  // four give 20001.
  std::vector<Point2> pts{{0, 0}};
  for (int r = 0; r < rungs; ++r) {
    for (int s = 1; s <= steps; ++s) {
      const double t = static_cast<double>(s) / steps;
      pts.push_back({t, r + t});
    }
    for (int s = 1; s <= steps; ++s) pts.push_back({1.0 - static_cast<double>(s) / steps, r + 1.0});
  }
  return pts;
}

// A spiral of `turns` turns and `n` points, from the outside in.
std::vector<Point2> inward_spiral(int turns, int n) {
  std::vector<Point2> pts;
  for (int i = 0; i < n; ++i) {
    // Falls from 1 to 1 / n, so the centre itself is not reached. Neighbouring turns lie 10 /
    // turns apart, which is 0.05 for 200 turns.
    const double u = 1.0 - static_cast<double>(i) / n;
    const double a = 2 * kPi * turns * u;
    pts.push_back({10 * u * std::cos(a), 10 * u * std::sin(a)});
  }
  return pts;
}

// The index of the first point left out that lies farther than `tol` from
// the line through the kept points either side (from the earlier one when
// the two coincide); the point count when every such point is close.
std::size_t first_stray_point(const std::vector<Point2>& pts, const std::vector<std::uint8_t>& keep,
                              double tol) {
  // The first point is taken as kept whatever its mark. The last one must be marked, or the points
  // after the last mark go unchecked.
  std::size_t a = 0;
  for (std::size_t b = 1; b < pts.size(); ++b) {
    if (keep[b] == 0) continue;
    const Point2 ab = pts[b] - pts[a];
    const double len2 = dot(ab, ab);
    for (std::size_t i = a + 1; i < b; ++i) {
      const Point2 ap = pts[i] - pts[a];
      const double d = len2 < 1e-18 ? std::sqrt(dot(ap, ap)) : std::abs(cross(ab, ap)) / std::sqrt(len2);
      // Written as a negation so that a NaN distance counts as stray.
      if (!(d <= tol)) return i;
    }
    a = b;
  }
  return pts.size();
}

// Shapes whose splits keep falling near an end of their run (the plain
// search measures 1.6 × 10⁷ to 2 × 10⁸ distances on these): the work stays
// linear in the point count, every point left out stays within the
// tolerance, straight strokes still go, and simplify_points keeps the ends
// and the same points.
TEST(DouglasPeucker, SplitsNearAnEndStayLinear) {
  const std::vector<Point2> ladder = zigzag_ladder(2500, 4);
  struct Case {
    const char* name;
    std::vector<Point2> pts;
    double tol;
    std::size_t most_kept;
  };
  // The limits 20001 and 40000 equal the point counts and so leave the number kept open. The
  // straight-stroke ladder has 5000 strokes and so 5001 corners; its limit of 20001 / 3 = 6667
  // leaves room for some extra points but not for keeping every step. Reversing it puts the splits
  // near the other end of each run.
  const Case cases[] = {
      {"ladder, every corner kept", zigzag_ladder(10000, 1), 0.01, 20001},
      {"ladder of straight strokes", ladder, 0.01, ladder.size() / 3},
      {"the same ladder backwards", {ladder.rbegin(), ladder.rend()}, 0.01, ladder.size() / 3},
      {"spiral of 200 turns", inward_spiral(200, 40000), 1e-4, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.pts.size();
    std::vector<std::uint8_t> keep(n, 0);
    // The search leaves the ends of its range to the caller. Both must be set for the stray check
    // to cover the whole line and for the count to match simplify_points.
    keep.front() = keep.back() = 1;
    const std::uint64_t measured = douglas_peucker(c.pts, 0, n - 1, c.tol, keep);
    // For 20001 points the bound is 3244258 distances, well below what the plain search needs on
    // these shapes.
    EXPECT_LE(measured, 162 * n + 4096);
    EXPECT_EQ(first_stray_point(c.pts, keep, c.tol), n);
    const auto kept = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1));
    EXPECT_LE(kept, c.most_kept);
    const SimplifiedPoints r = simplify_points(c.pts, c.tol, false);
    // The sizes can agree only because neighbouring points here lie farther apart than the
    // near-duplicate distance, so that step removes nothing. A mismatch stops the test before the
    // ends are read.
    ASSERT_EQ(r.points.size(), kept);
    EXPECT_EQ(r.points.front(), c.pts.front());
    EXPECT_EQ(r.points.back(), c.pts.back());
  }
}

// The plain recursive form of the search.
void plain_douglas_peucker(const std::vector<Point2>& pts, std::size_t a, std::size_t b, double tol,
                           std::vector<std::uint8_t>& keep) {
  if (b <= a + 1) return;
  const Point2 ab = pts[b] - pts[a];
  const double len2 = dot(ab, ab);
  double best = 0.0;
  std::size_t best_i = a;
  for (std::size_t i = a + 1; i < b; ++i) {
    const Point2 ap = pts[i] - pts[a];
    const double d = len2 < 1e-18 ? std::sqrt(dot(ap, ap)) : std::abs(cross(ab, ap)) / std::sqrt(len2);
    // A strict comparison keeps the first of several equally far points. The exact match demanded
    // below depends on this choice.
    if (d > best) best = d, best_i = i;
  }
  // A point exactly at the tolerance is dropped. `best_i` still equals `a` when no distance was
  // above zero; recursing then would repeat the same range for ever.
  if (!(best > tol) || best_i == a) return;
  keep[best_i] = 1;
  plain_douglas_peucker(pts, a, best_i, tol, keep);
  plain_douglas_peucker(pts, best_i, b, tol, keep);
}

// Drawings as they come (traced outlines, hand-drawn strokes, a spiral of 40
// turns, a short zigzag) keep exactly the points of the plain search.
TEST(DouglasPeucker, OrdinaryShapesKeepThePlainResult) {
  std::uint64_t state = 7;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  std::vector<Point2> traced;
  for (int i = 0; i <= 6000; ++i) {
    const double a = 2 * kPi * i / 6000;
    const double r = 50 + 3 * std::sin(7 * a) + 0.2 * next();
    traced.push_back({r * std::cos(a), r * std::sin(a)});
  }
  std::vector<Point2> stroke{{0, 0}};
  // Braced initialisers are evaluated left to right, so x takes its random number before y with
  // every compiler and the stroke stays the same.
  for (int i = 0; i < 20000; ++i) stroke.push_back(stroke.back() + Point2{next() - 0.5, next() - 0.5});
  std::vector<Point2> wave;
  for (int i = 0; i <= 20000; ++i) wave.push_back({i * 0.01, std::sin(i * 0.003) + 0.001 * next()});
  struct Case {
    const char* name;
    std::vector<Point2> pts;
    double tol;
  };
  const Case cases[] = {
      {"traced outline", traced, 0.05},
      {"traced outline, fine tolerance", traced, 1e-6},
      {"hand-drawn stroke", stroke, 0.5},
      {"noisy wave", wave, 0.005},
      {"spiral of 40 turns", inward_spiral(40, 20000), 1e-3},
      {"short ladder", zigzag_ladder(30, 1), 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.pts.size();
    // Neither vector has its ends marked beforehand, so equality also shows that the search leaves
    // the end marks alone.
    std::vector<std::uint8_t> plain(n, 0);
    plain_douglas_peucker(c.pts, 0, n - 1, c.tol, plain);
    std::vector<std::uint8_t> keep(n, 0);
    douglas_peucker(c.pts, 0, n - 1, c.tol, keep);
    EXPECT_EQ(keep, plain);
  }
}

// The start and four line ends make five points, the last repeating the first. That repeat is
// dropped and counted, and the closing line is written again, so the count is 1 although the
// segments are unchanged.
TEST(SimplifyPath, ClosedSquareReportsItsRepeat) {
  Path2D sq = path_of({0, 0}, {LineSeg{{10, 0}}, LineSeg{{10, 10}}, LineSeg{{0, 10}}, LineSeg{{0, 0}}}, true);
  EXPECT_EQ(simplify_path(sq, 0.01), 1U);
  EXPECT_EQ(sq.segs,
            (std::vector<PathSeg>{LineSeg{{10, 0}}, LineSeg{{10, 10}}, LineSeg{{0, 10}}, LineSeg{{0, 0}}}));
}

TEST(SimplifyPath, LineRunsBetweenCurvesAreThinned) {
  // Runs from (5, 0) to (6, 1). The second run of lines therefore starts at (6, 1), and (6, 3)
  // lies on its way to (6, 5); one point goes from each run, which makes the 2 expected below.
  const ArcSeg arc{{5, 1}, 1, -kPi / 2, 0, true};
  Path2D p = path_of({0, 0}, {LineSeg{{2, 0.001}}, LineSeg{{5, 0}}, arc, LineSeg{{6, 3}}, LineSeg{{6, 5}}});
  EXPECT_EQ(simplify_path(p, 0.01), 2U);
  EXPECT_EQ(p.start, (Point2{0, 0}));
  ASSERT_EQ(p.segs.size(), 3U);
  EXPECT_EQ(p.segs[0], PathSeg(LineSeg{{5, 0}}));
  EXPECT_EQ(p.segs[1], PathSeg(arc));
  EXPECT_EQ(p.segs[2], PathSeg(LineSeg{{6, 5}}));
}

TEST(SimplifyPath, CollapsedPolylineLosesItsSegments) {
  // All the points lie within 0.001 of the start, so only the start survives, and a single point
  // makes no segment.
  Path2D p = path_of({0, 0}, {LineSeg{{0.0001, 0}}, LineSeg{{0.0002, 0}}});
  simplify_path(p, 0.01);
  EXPECT_TRUE(p.segs.empty());
  EXPECT_EQ(p.start, (Point2{0, 0}));
}

TEST(FitScale, Table) {
  // Extents are 20 by 10, so a width of 100 gives 100 / 20 = 5 and a height of 20 gives 20 / 10 =
  // 2. The vertical line has no width to divide by: a wanted width alone gives no factor, while a
  // wanted height still does.
  const std::vector<Path2D> box{path_of({0, 0}, {LineSeg{{20, 10}}})};
  const std::vector<Path2D> vertical{path_of({3, 0}, {LineSeg{{3, 10}}})};
  const std::optional<double> none;
  EXPECT_EQ(fit_scale(box, 100.0, none, 0.05), 5.0);
  EXPECT_EQ(fit_scale(box, none, 50.0, 0.05), 5.0);
  EXPECT_EQ(fit_scale(box, 100.0, 20.0, 0.05), 2.0);  // the smaller factor
  EXPECT_EQ(fit_scale(vertical, 100.0, none, 0.05), std::nullopt);
  EXPECT_EQ(fit_scale(vertical, 100.0, 20.0, 0.05), 2.0);
  EXPECT_EQ(fit_scale({}, 100.0, none, 0.05), std::nullopt);
  EXPECT_EQ(fit_scale(box, none, none, 0.05), std::nullopt);
}

TEST(ScaleTranslatePath, ArcsFollowTheirEndPoints) {
  const ArcSeg arc{{1, 0}, 1, kPi, kPi / 2, false};  // from (0,0) clockwise to (1,1)
  // A negative factor flips both axes, which is a half turn and not a mirror image: the arc stays
  // clockwise, its radius takes the absolute value and its angles must turn by π. With -2, (0, 0)
  // goes to (10, -4) and (1, 1) to (8, -6).
  for (const double s : {2.0, -2.0, -0.5}) {
    SCOPED_TRACE(s);
    Path2D p = path_of({0, 0}, {arc, LineSeg{{3, 1}}});
    scale_translate_path(p, s, 10, -4);
    const ArcSeg& a = std::get<ArcSeg>(p.segs[0]);
    EXPECT_DOUBLE_EQ(a.radius, std::abs(s));
    EXPECT_FALSE(a.ccw);
    const Point2 from = arc_point(a, a.start_angle);
    const Point2 to = arc_point(a, a.end_angle);
    // Compared with the moved start of the path, so an arc whose angles were not turned along with
    // it would show up as a gap.
    EXPECT_NEAR(from.x, p.start.x, 1e-12);
    EXPECT_NEAR(from.y, p.start.y, 1e-12);
    EXPECT_NEAR(to.x, s * 1 + 10, 1e-12);
    EXPECT_NEAR(to.y, s * 1 - 4, 1e-12);
    EXPECT_EQ(std::get<LineSeg>(p.segs[1]).to, (Point2{s * 3 + 10, s - 4}));
  }
}

TEST(FormatMm, Table) {
  // At most four decimals, with trailing zeros dropped only after the point, so 100 keeps its own.
  // A negative value that rounds to zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {2.5, "2.5"},     {10, "10"},         {100, "100"},  {0.125, "0.125"}, {1.23456, "1.2346"},
      {-0.00001, "-0"}, {0.0001, "0.0001"}, {kNaN, "NaN"}, {kInf, "inf"},    {-kInf, "-inf"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_mm(v), text) << v;
}

}  // namespace
}  // namespace corvantile::geom2d
