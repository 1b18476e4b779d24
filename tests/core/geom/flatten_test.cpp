/*
 * Checks that flatten_path turns a path of lines, arcs and cubics into points plus one FlatSegment
 * per path segment, holding its kind and the index of its first point. Neighbouring segments share
 * a point, so a segment of n chords adds n points after the start. Chord counts are compared with
 * fixed numbers, and accuracy is measured separately by sampling the true curve against the
 * polyline. Later tests cover the joints between kinds, arcs with extreme angles, path_vertices
 * and the starting point of integer rings.
 */
#include "core/geom/flatten.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../nonfinite.h"
#include "core/geom/deviation.h"
#include "core/util/math_constants.h"

namespace corvantile::geom2d {
namespace {

using testing::kNaN;

// The start is stored as given, not taken from the segment, so for an arc the caller passes the
// point at its first angle: (10, 0) for radius 10 about the origin at angle 0.
Path2D one_segment(Point2 start, PathSeg seg) {
  Path2D p;
  p.start = start;
  p.segs.push_back(seg);
  return p;
}

// Evaluates the curve by its Bernstein weights, apart from the code under test. At t = 0.5 the
// weights are 1/8, 3/8, 3/8 and 1/8.
Point2 bezier(Point2 p0, const CubicSeg& c, double t) {
  const double w = 1 - t;
  return w * w * w * p0 + 3 * w * w * t * c.c1 + 3 * w * t * t * c.c2 + t * t * t * c.to;
}

// The largest distance from densely sampled points of the true curve to the
// polyline.
template <typename CurvePoint>
double deviation_from_polyline(const std::vector<Point2>& poly, CurvePoint curve) {
  double worst = 0;
  for (int i = 0; i <= 4000; ++i) {
    const Point2 q = curve(i / 4000.0);
    double best = std::numeric_limits<double>::infinity();
    // Writing k + 1 < size keeps the unsigned index from wrapping on an empty list. With fewer
    // than two points there is no chord, best stays infinite and the tolerance checks fail.
    for (std::size_t k = 0; k + 1 < poly.size(); ++k)
      best = std::min(best, distance_to_segment(q, poly[k], poly[k + 1]));
    worst = std::max(worst, best);
  }
  return worst;
}

// A path without segments still yields its start as a single point.
TEST(Flatten, LinesAndEmptyPaths) {
  Path2D empty;
  empty.start = {3, 4};
  const FlatPath e = flatten_path(empty, 0.05);
  EXPECT_EQ(e.points, (std::vector<Point2>{{3, 4}}));
  EXPECT_TRUE(e.segments.empty());
  EXPECT_EQ(path_vertices(empty), (std::vector<Point2>{{3, 4}}));

  Path2D lines;
  lines.segs = {LineSeg{{10, 0}}, LineSeg{{10, 5}}};
  const FlatPath f = flatten_path(lines, 0.05);
  EXPECT_EQ(f.points, (std::vector<Point2>{{0, 0}, {10, 0}, {10, 5}}));
  EXPECT_EQ(f.segments, (std::vector<FlatSegment>{{0, FlatKind::Line}, {1, FlatKind::Line}}));
}

// A chord spanning angle s strays r(1 - cos(s/2)) from its arc. For the quarter arc of radius 10,
// 8 chords give 0.048, within 0.05, while 7 would give 0.063. For the cubic with L=100, the larger
// second difference of the control points is 100, and sqrt(0.75 * 100 / 0.05) = 38.7 rounds up to
// 39. The caps are 512 chords for an arc and 256 for a cubic.
TEST(Flatten, ChordCountTable) {
  struct Case {
    const char* name;
    Point2 start;
    PathSeg seg;
    double tolerance;
    std::size_t chords;
  };
  const Case cases[] = {
      {"ccw quarter arc r10", {10, 0}, ArcSeg{{0, 0}, 10, 0, kPi / 2, true}, 0.05, 8},
      {"cw three-quarter arc r10", {10, 0}, ArcSeg{{0, 0}, 10, 0, kPi / 2, false}, 0.05, 24},
      {"full circle capped", {1000, 0}, ArcSeg{{0, 0}, 1000, 0, 0, true}, 0.0001, 512},
      {"radius under tolerance", {0.04, 0}, ArcSeg{{0, 0}, 0.04, 0, kPi, true}, 0.05, 1},
      {"straight cubic", {0, 0}, CubicSeg{{1, 0}, {2, 0}, {3, 0}}, 0.05, 1},
      {"cubic L=100", {0, 0}, CubicSeg{{0, 50}, {0, 0}, {0, 0}}, 0.05, 39},
      {"cubic capped", {0, 0}, CubicSeg{{0, 50}, {0, 0}, {0, 0}}, 1e-9, 256},
      // A non-positive or NaN tolerance uses the floor: the finest setting
      // gives the finest polyline, never one chord per circle.
      {"circle at tolerance 0", {10, 0}, ArcSeg{{0, 0}, 10, 0, 0, true}, 0.0, 512},
      {"circle at negative tolerance", {10, 0}, ArcSeg{{0, 0}, 10, 0, 0, true}, -1.0, 512},
      {"circle at NaN tolerance", {10, 0}, ArcSeg{{0, 0}, 10, 0, 0, true}, kNaN, 512},
      {"cubic at tolerance 0", {0, 0}, CubicSeg{{0, 100}, {0, 0}, {0, 0}}, 0.0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlatPath f = flatten_path(one_segment(c.start, c.seg), c.tolerance);
    EXPECT_EQ(f.points.size(), c.chords + 1);
    ASSERT_EQ(f.segments.size(), 1u);
    EXPECT_EQ(f.segments[0].first, 0u);
  }
}

TEST(Flatten, ArcsStayWithinTheTolerance) {
  struct Case {
    double radius, a0, a1;
    bool ccw;
    double tolerance;
  };
  // Equal start and end angles mean a full turn, in the direction ccw gives.
  const Case cases[] = {
      {10, 0, kPi / 2, true, 0.05}, {10, 0.3, 0.3, false, 0.05}, {250, -1, 2, true, 0.01},
      {3, 2, -2, false, 0.001},     {1, 0, kPi, true, 0.5},      {50, 1, 1, true, 1e-4},
  };
  for (const Case& c : cases) {
    const ArcSeg arc{{2, -1}, c.radius, c.a0, c.a1, c.ccw};
    const Point2 start = arc_point(arc, c.a0);
    const FlatPath f = flatten_path(one_segment(start, arc), c.tolerance);
    // The sweep is signed, negative for clockwise, so a0 + sweep * t follows the arc either way,
    // while the chord angle below needs its absolute value.
    const double sweep = arc_sweep(arc);
    // Every point lies on the circle, and the chords stay within the
    // tolerance of the arc (or of the finest polyline the cap allows).
    for (const Point2& p : f.points) EXPECT_NEAR(std::hypot(p.x - 2, p.y + 1), c.radius, 1e-9);
    const double chords = static_cast<double>(f.points.size() - 1);
    // The second term matters when the cap is reached: radius 50 at 1e-4 would need about 1571
    // chords, and the 512 allowed leave about 9.4e-4.
    const double allowed = std::max(c.tolerance, c.radius * (1 - std::cos(std::abs(sweep) / chords / 2)));
    EXPECT_LE(deviation_from_polyline(f.points, [&](double t) { return arc_point(arc, c.a0 + sweep * t); }),
              allowed + 1e-9)
        << c.radius << " " << c.tolerance;
    EXPECT_LT(chords, 513);
  }
}

TEST(Flatten, CubicsStayWithinTheTolerance) {
  struct Case {
    Point2 p0;
    CubicSeg c;
    double tolerance;
  };
  // None of these curves reaches the 256-chord cap, so the tolerance itself is the limit.
  const Case cases[] = {
      {{0, 0}, {{0, 10}, {10, 10}, {10, 0}}, 0.05},
      {{0, 0}, {{30, 40}, {-30, 40}, {5, 0}}, 0.01},
      {{-5, 2}, {{100, -50}, {-100, 80}, {20, 20}}, 0.1},
      {{0, 0}, {{1, 1}, {2, -1}, {3, 0}}, 0.001},
  };
  for (const Case& c : cases) {
    const FlatPath f = flatten_path(one_segment(c.p0, c.c), c.tolerance);
    ASSERT_EQ(f.segments, (std::vector<FlatSegment>{{0, FlatKind::Cubic}}));
    // The end point must match exactly, with no rounding from evaluating the curve at t = 1.
    EXPECT_EQ(f.points.back(), c.c.to);
    EXPECT_LE(deviation_from_polyline(f.points, [&](double t) { return bezier(c.p0, c.c, t); }), c.tolerance);
  }
}

TEST(Flatten, SegmentIndexOverMixedKinds) {
  Path2D p;
  p.start = {0, 0};
  p.segs = {LineSeg{{10, 0}}, ArcSeg{{10, 10}, 10, -kPi / 2, 0, true}, CubicSeg{{20, 20}, {10, 30}, {0, 20}},
            LineSeg{{0, 0}}};
  const FlatPath f = flatten_path(p, 0.05);
  ASSERT_EQ(f.segments.size(), 4u);
  EXPECT_EQ(f.segments[0], (FlatSegment{0, FlatKind::Line}));
  EXPECT_EQ(f.segments[1], (FlatSegment{1, FlatKind::Arc}));
  EXPECT_EQ(f.segments[2].kind, FlatKind::Cubic);
  EXPECT_EQ(f.segments[3].kind, FlatKind::Line);
  // Each segment begins where the previous one's points end, and each ends
  // on the segment's own end point.
  const std::vector<Point2> v = path_vertices(p);
  for (std::size_t k = 0; k < 4; ++k) {
    // The last segment has no successor, so its end is the final point.
    const std::size_t next = k + 1 < 4 ? f.segments[k + 1].first : f.points.size() - 1;
    EXPECT_GT(next, f.segments[k].first);
    EXPECT_NEAR(f.points[next].x, v[k + 1].x, 1e-9);
    EXPECT_NEAR(f.points[next].y, v[k + 1].y, 1e-9);
  }
  // The line's end, point 1, is also the arc's start. Its 8 chords then put the cubic's start at
  // point 9.
  EXPECT_EQ(f.segments[2].first, 1 + arc_chord_count(10, kPi / 2, 0.05));
  // The cubic starts where the arc ends: its count and points use that point.
  const CubicSeg& c = std::get<CubicSeg>(p.segs[2]);
  const std::uint64_t n = cubic_chord_count(v[2], c.c1, c.c2, c.to, 0.05);
  EXPECT_EQ(f.segments[3].first - f.segments[2].first, n);
  // Chords are evenly spaced in t, so the first point after the cubic's start lies at t = 1/n.
  const Point2 q = bezier(v[2], c, 1.0 / static_cast<double>(n));
  EXPECT_NEAR(f.points[f.segments[2].first + 1].x, q.x, 1e-12);
  EXPECT_NEAR(f.points[f.segments[2].first + 1].y, q.y, 1e-12);
}

TEST(Flatten, ArcsWithUnusableAnglesEndAtOnce) {
  // Huge finite differences are capped; non-finite ones give one chord to
  // the end point instead of looping for ever.
  const FlatPath huge = flatten_path(one_segment({1, 0}, ArcSeg{{0, 0}, 1, 0, -1e300, true}), 0.05);
  EXPECT_LE(huge.points.size(), 513u);
  const FlatPath nan_end = flatten_path(one_segment({1, 0}, ArcSeg{{0, 0}, 1, 0, kNaN, true}), 0.05);
  EXPECT_EQ(nan_end.points.size(), 2u);
  // The last point depends on the end angle alone, so a NaN start angle still ends at (0, 1).
  const FlatPath nan_start = flatten_path(one_segment({1, 0}, ArcSeg{{0, 0}, 1, kNaN, kPi / 2, false}), 0.05);
  ASSERT_EQ(nan_start.points.size(), 2u);
  EXPECT_NEAR(nan_start.points[1].y, 1.0, 1e-12);
  // Both angles are finite, but their difference of 2e308 overflows to infinity.
  const FlatPath overflow = flatten_path(one_segment({1, 0}, ArcSeg{{0, 0}, 1, -1e308, 1e308, true}), 0.05);
  EXPECT_EQ(overflow.points.size(), 2u);
}

// The start (5, 5) is deliberately off the arc's circle: it is returned unchanged, and the arc's
// end still comes from centre, radius and end angle, giving (0, 2).
TEST(Flatten, PathVerticesUseArcEndAngles) {
  Path2D p;
  p.start = {5, 5};
  p.segs = {ArcSeg{{0, 0}, 2, 0, kPi / 2, true}, CubicSeg{{1, 1}, {2, 2}, {3, 4}}};
  const std::vector<Point2> v = path_vertices(p);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], (Point2{5, 5}));
  EXPECT_NEAR(v[1].x, 0, 1e-12);
  EXPECT_NEAR(v[1].y, 2, 1e-12);
  EXPECT_EQ(v[2], (Point2{3, 4}));
}

// The ring is rotated, never reversed, to begin at its smallest point by x, then y. If that point
// occurs twice, the earlier occurrence wins: the second case starts (0, 0), (9, 9), although
// starting at the later one would give a smaller sequence. The INT64 extremes need direct
// comparison, since subtracting them would overflow.
TEST(Flatten, CanonicalRingStart) {
  struct Case {
    std::vector<IPoint2> in, out;
  };
  const Case cases[] = {
      {{{3, 1}, {1, 2}, {1, 0}, {2, 5}}, {{1, 0}, {2, 5}, {3, 1}, {1, 2}}},
      {{{5, 5}, {0, 0}, {9, 9}, {0, 0}, {1, 1}}, {{0, 0}, {9, 9}, {0, 0}, {1, 1}, {5, 5}}},
      {{{7, 7}}, {{7, 7}}},
      {{}, {}},
      {{{INT64_MAX, 0}, {INT64_MIN, 5}, {INT64_MIN, -5}}, {{INT64_MIN, -5}, {INT64_MAX, 0}, {INT64_MIN, 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_ring_start(c.in), c.out);
}

}  // namespace
}  // namespace corvantile::geom2d
