/*
 * Checks how segments and polylines meet, against positions and counts worked out by hand. The
 * tests go from one pair of segments, through two polylines, to one polyline against itself, and
 * the same tolerance is passed to every call. Hits are compared by index, so their order is part
 * of what is checked. Positions must match far more closely than that tolerance, so it decides
 * whether two pieces touch but does not excuse an inexact point.
 */
#include "core/geom/pline_intersect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures.h"

namespace corvantile::pline_intersect {
namespace {

using geomtest::circle;
using geomtest::closed;
using geomtest::open;
using geomtest::rect;

// The near-miss cases are built around this value: a gap of 5e-6 is half of it and must count as
// touching, 2e-5 is twice it and must not. Changing it means choosing those coordinates anew.
constexpr double kEps = 1e-5;

// For a point hit both ends hold the same position, because the comparison loop checks start and
// end whatever the kind of hit.
struct Want {
  Point start;
  Point end;
  bool overlap;
};

// Point hit.
Want at(double x, double y) {
  return {{x, y}, {x, y}, false};
}
// Overlapping stretch.
Want stretch(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y1}, true};
}

TEST(IntersectSegments, Table) {
  // Half the chord that the line y = 0.5 cuts from the unit circle: x² = 1 − 0.5² = 0.75. By
  // symmetry it is also the height of the circle at x = 0.5.
  const double s3 = std::sqrt(0.75);
  struct Case {
    std::string name;
    Segment a;
    Segment b;
    std::vector<Want> want;
  };
  // The third value is the bulge, the tangent of a quarter of the sweep, positive for
  // counter-clockwise. So 1.0 is a half turn, tan(π/8) a quarter turn and 0 a straight line.
  const Segment upper{{1, 0}, {-1, 0}, 1.0};  // unit circle, upper half, counter-clockwise
  const Segment right{{0, -1}, {0, 1}, 1.0};  // unit circle, right half
  const Segment lower{{-1, 0}, {1, 0}, 1.0};  // unit circle, lower half
  // Expected hits are listed in the order met along a, and a stretch runs in a's direction even
  // when b runs against it. Swapping the arguments of the secant case therefore swaps its two
  // points. In the tangent case within tolerance the line lies at 1 + 5e-6 and the circle's top at
  // 1, and the expected point is halfway, at 1 + 2.5e-6.
  const Case cases[] = {
      // line – line
      {"crossing", {{0, 0}, {2, 2}, 0}, {{0, 2}, {2, 0}, 0}, {at(1, 1)}},
      {"end to end", {{0, 0}, {1, 0}, 0}, {{1, 0}, {1, 1}, 0}, {at(1, 0)}},
      {"end on interior", {{0, 0}, {2, 0}, 0}, {{1, 0}, {1, 1}, 0}, {at(1, 0)}},
      {"end within tolerance", {{0, 0}, {2, 0}, 0}, {{1, 5e-6}, {1, 1}, 0}, {at(1, 5e-6)}},
      {"just out of tolerance", {{0, 0}, {2, 0}, 0}, {{1, 2e-5}, {1, 1}, 0}, {}},
      {"shallow touch at an end", {{0, 0}, {10, 0}, 0}, {{10, 5e-6}, {20, 1e-3}, 0}, {at(10, 0)}},
      {"collinear overlap", {{0, 0}, {3, 0}, 0}, {{1, 0}, {5, 0}, 0}, {stretch(1, 0, 3, 0)}},
      {"collinear overlap, other direction", {{0, 0}, {3, 0}, 0}, {{5, 0}, {1, 0}, 0}, {stretch(1, 0, 3, 0)}},
      {"collinear containing", {{1, 1}, {2, 2}, 0}, {{0, 0}, {5, 5}, 0}, {stretch(1, 1, 2, 2)}},
      {"collinear end to end", {{0, 0}, {1, 0}, 0}, {{1, 0}, {2, 0}, 0}, {at(1, 0)}},
      {"collinear apart", {{0, 0}, {1, 0}, 0}, {{1.5, 0}, {2, 0}, 0}, {}},
      {"parallel", {{0, 0}, {1, 0}, 0}, {{0, 1}, {1, 1}, 0}, {}},
      {"apart", {{0, 0}, {1, 0}, 0}, {{2, -1}, {2, 1}, 0}, {}},
      // line – arc
      {"secant", {{-2, 0.5}, {2, 0.5}, 0}, upper, {at(-s3, 0.5), at(s3, 0.5)}},
      {"secant, arc first", upper, {{-2, 0.5}, {2, 0.5}, 0}, {at(s3, 0.5), at(-s3, 0.5)}},
      {"secant, one point on the sweep", {{0.5, -2}, {0.5, 2}, 0}, upper, {at(0.5, s3)}},
      {"tangent", {{-2, 1}, {2, 1}, 0}, upper, {at(0, 1)}},
      {"tangent within tolerance", {{-2, 1 + 5e-6}, {2, 1 + 5e-6}, 0}, upper, {at(0, 1 + 2.5e-6)}},
      {"passes above", {{-2, 1.1}, {2, 1.1}, 0}, upper, {}},
      {"crosses the circle off the sweep", {{-2, -0.5}, {2, -0.5}, 0}, upper, {}},
      {"line ends on the arc", {{0, 0}, {0, 1}, 0}, upper, {at(0, 1)}},
      {"chord of the arc", {{1, 0}, {-1, 0}, 0}, upper, {at(1, 0), at(-1, 0)}},
      // arc – arc
      {"two circles, one point on both sweeps", upper, {{2, 0}, {0, 0}, 1.0}, {at(0.5, s3)}},
      {"external tangent", right, {{2, 1}, {2, -1}, 1.0}, {at(1, 0)}},
      {"internal tangent", right, {{0.5, -0.5}, {0.5, 0.5}, 1.0}, {at(1, 0)}},
      {"same circle overlap", upper, {{0, 1}, {0, -1}, 1.0}, {stretch(0, 1, -1, 0)}},
      {"same circle overlap, other direction", upper, {{0, -1}, {0, 1}, -1.0}, {stretch(0, 1, -1, 0)}},
      {"same circle, a within b",
       {{0, 1}, {-1, 0}, std::tan(std::numbers::pi / 8)},
       upper,
       {stretch(0, 1, -1, 0)}},
      {"same circle touching at both ends", upper, lower, {at(1, 0), at(-1, 0)}},
      {"same circle apart",
       {{1, 0}, {0, 1}, std::tan(std::numbers::pi / 8)},
       {{-1, 0}, {0, -1}, std::tan(std::numbers::pi / 8)},
       {}},
      {"concentric", upper, {{2, 0}, {-2, 0}, 1.0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SegmentHits hits = intersect_segments(c.a, c.b, kEps);
    // The loop below indexes both lists by the same k, so a wrong count has to stop here. An
    // ASSERT leaves the whole test function, so the cases after a failing one are not run.
    ASSERT_EQ(hits.count, c.want.size());
    for (std::size_t k = 0; k < hits.count; ++k) {
      EXPECT_EQ(hits.hit[k].overlap, c.want[k].overlap);
      EXPECT_NEAR(hits.hit[k].start.x, c.want[k].start.x, 1e-9);
      EXPECT_NEAR(hits.hit[k].start.y, c.want[k].start.y, 1e-9);
      EXPECT_NEAR(hits.hit[k].end.x, c.want[k].end.x, 1e-9);
      EXPECT_NEAR(hits.hit[k].end.y, c.want[k].end.y, 1e-9);
    }
  }
}

TEST(IntersectSegments, TwoCirclesCrossingTwice) {
  // The right half of the unit circle and the left half of the unit circle
  // about (0.5, 0); they meet where x = 0.25.
  const Segment a{{0, -1}, {0, 1}, 1.0};
  // Runs counter-clockwise from the top, through (-0.5, 0), to the bottom. The crossings at x =
  // 0.25 lie on both sweeps, since a covers x from 0 to 1 and b covers x from -0.5 to 0.5.
  const Segment b{{0.5, 1}, {0.5, -1}, 1.0};
  const SegmentHits hits = intersect_segments(a, b, kEps);
  ASSERT_EQ(hits.count, 2u);
  // Height of the unit circle at x = 0.25, where x² = 0.0625.
  const double y = std::sqrt(1 - 0.0625);
  EXPECT_FALSE(hits.hit[0].overlap);
  EXPECT_NEAR(hits.hit[0].start.x, 0.25, 1e-12);
  EXPECT_NEAR(hits.hit[0].start.y, -y, 1e-12);  // first along a, which starts at the bottom
  EXPECT_NEAR(hits.hit[1].start.x, 0.25, 1e-12);
  EXPECT_NEAR(hits.hit[1].start.y, y, 1e-12);
}

TEST(FindIntersections, SquaresAndCircles) {
  {
    SCOPED_TRACE("overlapping squares");
    const Intersections ix = find_intersections(rect(0, 0, 2, 2), rect(1, 1, 3, 3), kEps);
    ASSERT_EQ(ix.points.size(), 2u);
    EXPECT_TRUE(ix.overlaps.empty());
    EXPECT_EQ(ix.points[0].seg_a, 1u);  // right edge of a, bottom edge of b
    EXPECT_EQ(ix.points[0].seg_b, 0u);
    EXPECT_EQ(ix.points[0].point, (Point{2, 1}));
    // Top edge of a, left edge of b: y = 2 meets x = 1.
    EXPECT_EQ(ix.points[1].seg_a, 2u);
    EXPECT_EQ(ix.points[1].seg_b, 3u);
    EXPECT_EQ(ix.points[1].point, (Point{1, 2}));
  }
  {
    SCOPED_TRACE("identical squares");
    const Intersections ix = find_intersections(rect(0, 0, 2, 2), rect(0, 0, 2, 2), kEps);
    EXPECT_TRUE(ix.points.empty());  // the corners are ends of the stretches
    ASSERT_EQ(ix.overlaps.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(ix.overlaps[k].seg_a, k);
      EXPECT_EQ(ix.overlaps[k].seg_b, k);
    }
  }
  {
    SCOPED_TRACE("a vertex touching an edge is reported once");
    const Intersections ix =
        find_intersections(closed({{0, 0, 0}, {4, 0, 0}, {2, 2, 0}}), rect(1, 2, 3, 3), kEps);
    // The triangle's segments 1 and 2 both touch the bottom edge of the square at (2, 2), so
    // testing each pair on its own would find the point twice.
    ASSERT_EQ(ix.points.size(), 1u);
    EXPECT_EQ(ix.points[0].seg_a, 2u);  // the segment starting at (2, 2)
    EXPECT_EQ(ix.points[0].seg_b, 0u);
    EXPECT_EQ(ix.points[0].point, (Point{2, 2}));
  }
  {
    SCOPED_TRACE("circle across a square");
    const Intersections ix = find_intersections(circle(0, 0, 1), rect(0, -2, 4, 2), kEps);
    ASSERT_EQ(ix.points.size(), 2u);
    EXPECT_EQ(ix.points[0].point, (Point{0, 1}));   // upper arc meets the left edge
    EXPECT_EQ(ix.points[1].point, (Point{0, -1}));  // lower arc
  }
  {
    SCOPED_TRACE("concentric circles on one circle, shifted start");
    const Intersections ix = find_intersections(circle(0, 0, 1), closed({{0, 1, 1}, {0, -1, 1}}), kEps);
    EXPECT_TRUE(ix.points.empty());
    // Each half circle of one shares a quarter with each half circle of the other, 2 × 2 = 4. The
    // points where the quarters join are ends of stretches and so do not appear as points.
    EXPECT_EQ(ix.overlaps.size(), 4u);
  }
  EXPECT_TRUE(find_intersections(rect(0, 0, 1, 1), rect(5, 5, 6, 6), kEps).empty());
  // A single vertex makes no segment, so nothing is found even though it lies on a corner of the
  // square.
  EXPECT_TRUE(find_intersections(open({{0, 0, 0}}), rect(0, 0, 1, 1), kEps).empty());
}

TEST(FindSelfIntersections, Table) {
  struct Case {
    std::string name;
    BulgePolyline p;
    std::size_t points;
    std::size_t overlaps;
  };
  // Neighbouring segments meet at their common vertex without that counting, hence zero for the
  // square, yet they do count when one folds back over the other. In the last case the arc from
  // (0, 1) to (0, 0) has its centre at (2/3, 0.5) and radius 5/6. It meets y = 0 and y = 1 at x =
  // 0, the shared vertices, and again at x = 4/3, which gives the two points.
  const Case cases[] = {
      {"square", rect(0, 0, 1, 1), 0, 0},
      {"circle", circle(0, 0, 1), 0, 0},
      {"bow tie", closed({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}}), 1, 0},
      {"figure eight through a vertex",
       closed({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 0}, {0, 2, 0}}), 1, 0},
      {"fold back", open({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}), 0, 1},
      {"open, end touches the start segment", open({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 0, 0}}), 1, 0},
      {"arc crossing a line of the same loop", closed({{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, -3}}), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Intersections ix = find_self_intersections(c.p, kEps);
    EXPECT_EQ(ix.points.size(), c.points);
    EXPECT_EQ(ix.overlaps.size(), c.overlaps);
    // The lower segment index comes first, so one crossing cannot also appear with its two
    // segments swapped.
    for (const auto& h : ix.points) EXPECT_LT(h.seg_a, h.seg_b);
  }
}

}  // namespace
}  // namespace corvantile::pline_intersect
