/*
 * Tests two ways of turning cubic curves into arcs. fit_cubic_with_biarcs approximates any cubic
 * by lines and arcs within a tolerance, while cubics_to_arcs swaps a cubic for one arc only where
 * it is already circular and passes other segments through. The fitting tests check that the
 * pieces join up, with expect_chained, and how far they stray, with cubic_deviation. The
 * recognition tests check the kind of each segment and the counter in the report.
 */
#include "core/geom/curve_fit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/geom/biarc.h"
#include "core/geom/deviation.h"
#include "core/util/math_constants.h"

namespace corvantile::geom2d {
namespace {

// Control distance of a cubic quarter circle.
constexpr double kKappa = 0.5522847498307936;

// Starts at depth 0, which the piece count in the zero tolerance test depends on.
std::vector<PathSeg> fit(Point2 p0, Point2 c1, Point2 c2, Point2 p3, double tol) {
  std::vector<PathSeg> out;
  fit_cubic_with_biarcs(p0, c1, c2, p3, tol, 0, out);
  return out;
}

// Every piece starts where the previous one ends, and the last ends at p3.
void expect_chained(const std::vector<PathSeg>& segs, Point2 p0, Point2 p3) {
  Point2 cur = p0;
  for (const PathSeg& s : segs) {
    // Only an arc carries a start of its own that could disagree with the previous end. A line
    // stores just its end point.
    if (const ArcSeg* a = std::get_if<ArcSeg>(&s)) {
      const Point2 from = arc_point(*a, a->start_angle);
      EXPECT_NEAR(from.x, cur.x, 1e-9);
      EXPECT_NEAR(from.y, cur.y, 1e-9);
    }
    cur = segment_end(s);
  }
  EXPECT_NEAR(cur.x, p3.x, 1e-9);
  EXPECT_NEAR(cur.y, p3.y, 1e-9);
}

TEST(FitCubicWithBiarcs, StraightAndDegenerate) {
  EXPECT_EQ(fit({0, 0}, {1, 0}, {2, 0}, {3, 0}, 0.01), (std::vector<PathSeg>{LineSeg{{3, 0}}}));
  // Four equal points still give one line of zero length, not an empty list, so the path has a
  // segment that ends at p3.
  EXPECT_EQ(fit({1, 1}, {1, 1}, {1, 1}, {1, 1}, 0.01), (std::vector<PathSeg>{LineSeg{{1, 1}}}));
}

TEST(FitCubicWithBiarcs, QuarterCircleBecomesTwoArcs) {
  const Point2 p0{10, 0}, c1{10, 10 * kKappa}, c2{10 * kKappa, 10}, p3{0, 10};
  const std::vector<PathSeg> out = fit(p0, c1, c2, p3, 0.01);
  // One biarc, which is two arcs, is enough without a split: this cubic strays only about 0.003
  // from the true circle of radius 10.
  ASSERT_EQ(out.size(), 2U);
  for (const PathSeg& s : out) {
    const ArcSeg& a = std::get<ArcSeg>(s);
    EXPECT_TRUE(a.ccw);
    EXPECT_NEAR(a.radius, 10, 0.01);
  }
  expect_chained(out, p0, p3);
  // A tighter bound than the 0.01 that was asked for, so the fit has to keep some margin.
  EXPECT_LE(cubic_deviation(p0, c1, c2, p3, p0, out), 0.008);
}

TEST(FitCubicWithBiarcs, SCurveTurnsBothWays) {
  // Leaves and arrives heading up and to the right but runs downwards in the middle, so it turns
  // clockwise first and then counter-clockwise. No single arc can do both.
  const Point2 p0{0, 0}, c1{5, 5}, c2{5, -5}, p3{10, 0};
  const std::vector<PathSeg> out = fit(p0, c1, c2, p3, 0.05);
  expect_chained(out, p0, p3);
  bool ccw = false, cw = false;
  for (const PathSeg& s : out) {
    // The conditional picks one of the two variables to assign to, not a value.
    if (const ArcSeg* a = std::get_if<ArcSeg>(&s)) (a->ccw ? ccw : cw) = true;
  }
  EXPECT_TRUE(ccw);
  EXPECT_TRUE(cw);
}

TEST(FitCubicWithBiarcs, TangentFallbacksAndClosedCubic) {
  // c1 = p0: the start tangent runs towards c2; c2 = p3: the end tangent
  // comes from c1. A cubic that starts and ends at one point is split.
  for (const auto& [p0, c1, c2, p3] : {std::array<Point2, 4>{{{0, 0}, {0, 0}, {5, 5}, {10, 0}}},
                                       std::array<Point2, 4>{{{0, 0}, {5, 5}, {10, 0}, {10, 0}}},
                                       std::array<Point2, 4>{{{0, 0}, {10, 10}, {-10, 10}, {0, 0}}}}) {
    const std::vector<PathSeg> out = fit(p0, c1, c2, p3, 0.01);
    ASSERT_FALSE(out.empty());
    expect_chained(out, p0, p3);
    EXPECT_LE(cubic_deviation(p0, c1, c2, p3, p0, out), 0.008 + 1e-12);
  }
}

TEST(FitCubicWithBiarcs, NoArcSweepsMoreThanThreeQuarterTurns) {
  // A loop-shaped cubic that a wide arc would follow closely.
  const std::vector<PathSeg> out = fit({0, 0}, {20, 15}, {-20, 15}, {0.5, 0}, 0.5);
  for (const PathSeg& s : out) {
    if (const ArcSeg* a = std::get_if<ArcSeg>(&s)) {
      // The absolute value makes the limit of 270 degrees hold for either direction, with a little
      // room for rounding.
      EXPECT_LE(std::abs(arc_sweep(*a)), 3 * kPi / 2 + 1e-12);
    }
  }
}

TEST(FitCubicWithBiarcs, ZeroToleranceEndsInLinesAtDepth14) {
  const std::vector<PathSeg> out = fit({0, 0}, {0, 10}, {10, 10}, {10, 0}, 0.0);
  // At tolerance 0 each piece is halved until the depth limit, which gives 2^14 = 16384 pieces.
  // Changing the limit changes this count.
  EXPECT_EQ(out.size(), 1U << 14);
  for (const PathSeg& s : out) EXPECT_TRUE(std::holds_alternative<LineSeg>(s));
}

Path2D one_cubic(Point2 p0, CubicSeg c) {
  Path2D p;
  p.start = p0;
  p.segs.emplace_back(c);
  return p;
}

TEST(CubicsToArcs, QuarterCircle) {
  const CubicSeg quarter{{10, 10 * kKappa}, {10 * kKappa, 10}, {0, 10}};
  core::VectorReport report;
  const std::vector<PathSeg> out = cubics_to_arcs(one_cubic({10, 0}, quarter), 0.01, report);
  ASSERT_EQ(out.size(), 1U);
  const ArcSeg& a = std::get<ArcSeg>(out[0]);
  // The cubic itself is off the circle by up to about 0.003, so bounds of 1e-9 demand the exact
  // circle through its ends, not one averaged along the curve.
  EXPECT_NEAR(a.center.x, 0, 1e-9);
  EXPECT_NEAR(a.center.y, 0, 1e-9);
  EXPECT_NEAR(a.radius, 10, 1e-9);
  EXPECT_NEAR(a.start_angle, 0, 1e-12);
  EXPECT_NEAR(a.end_angle, kPi / 2, 1e-12);
  EXPECT_TRUE(a.ccw);
  // Checked before the clockwise call below, which is handed the same report.
  EXPECT_EQ(report.arcs_recognized, 1U);

  // Clockwise the other way round.
  const CubicSeg back{{10 * kKappa, 10}, {10, 10 * kKappa}, {10, 0}};
  const std::vector<PathSeg> cw = cubics_to_arcs(one_cubic({0, 10}, back), 0.01, report);
  EXPECT_FALSE(std::get<ArcSeg>(cw[0]).ccw);

  // A radius below 2 × tolerance stays a cubic; so does a straight cubic.
  core::VectorReport none;
  // The same quarter that became an arc at 0.01: its radius 10 is below 2 × 5.1 = 10.2.
  EXPECT_TRUE(std::holds_alternative<CubicSeg>(cubics_to_arcs(one_cubic({10, 0}, quarter), 5.1, none)[0]));
  EXPECT_TRUE(std::holds_alternative<CubicSeg>(
      cubics_to_arcs(one_cubic({0, 0}, CubicSeg{{1, 0}, {2, 0}, {3, 0}}), 0.01, none)[0]));
  // A cubic that is not circular stays.
  EXPECT_TRUE(std::holds_alternative<CubicSeg>(
      cubics_to_arcs(one_cubic({0, 0}, CubicSeg{{0, 10}, {10, 10}, {10, 0}}), 0.01, none)[0]));
  // The three calls above share this report, so a cubic wrongly counted in one of them shows here.
  EXPECT_EQ(none.arcs_recognized, 0U);
}

TEST(CubicsToArcs, CircleOfFourCubicsKeepsOtherSegments) {
  Path2D circle;
  circle.start = {5, 0};
  const double k = 5 * kKappa;
  circle.segs.emplace_back(CubicSeg{{5, k}, {k, 5}, {0, 5}});
  circle.segs.emplace_back(CubicSeg{{-k, 5}, {-5, k}, {-5, 0}});
  circle.segs.emplace_back(LineSeg{{-5, -1}});
  // A quarter circle about (0, -1) instead of the origin, because the line before it moved the
  // path down by 1.
  circle.segs.emplace_back(CubicSeg{{-5, -1 - k}, {-k, -6}, {0, -6}});
  core::VectorReport report;
  const std::vector<PathSeg> out = cubics_to_arcs(circle, 0.01, report);
  // One segment out for each one in: the first two arcs share a centre and radius but are not
  // merged.
  ASSERT_EQ(out.size(), 4U);
  EXPECT_TRUE(std::holds_alternative<ArcSeg>(out[0]));
  EXPECT_TRUE(std::holds_alternative<ArcSeg>(out[1]));
  // The line must come through unchanged and in its old place between the arcs.
  EXPECT_EQ(out[2], circle.segs[2]);
  EXPECT_TRUE(std::holds_alternative<ArcSeg>(out[3]));
  EXPECT_EQ(report.arcs_recognized, 3U);
}

}  // namespace
}  // namespace corvantile::geom2d
