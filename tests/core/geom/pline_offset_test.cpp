#include "core/geom/pline_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/geom/pline_distance.h"
#include "core/geom/pline_intersect.h"
#include "core/util/math_constants.h"
#include "fixtures.h"

namespace corvantile::pline_offset {
namespace {

using geomtest::circle;
using geomtest::closed;
using geomtest::open;
using geomtest::polygon;
using geomtest::rect;
using polyline::Point;

const double kQuarter = std::tan(kPi / 8.0);

// Where a gap 1 wide meets a wall, an offset of 0.75 leaves a bump between
// the arcs about the gap's two corners: 2 · (0.75 · 0.5 − ∫₀^0.5 √(0.75² − u²) du).
const double kBump = 2.0 * (0.375 - 0.5 * (0.5 * std::sqrt(0.3125) + 0.5625 * std::asin(2.0 / 3.0)));

std::string dump(const std::vector<BulgePolyline>& loops) {
  std::ostringstream out;
  out.precision(17);
  for (const BulgePolyline& p : loops) {
    out << (p.closed ? "closed" : "open") << " area " << polyline::signed_area(p) << ":";
    for (const auto& v : p.vertices) out << " (" << v.x << ", " << v.y << ", " << v.bulge << ")";
    out << "\n";
  }
  return out.str();
}

// Every result is simple and keeps exactly the distance |s| from the input:
// sampled points of it lie |s| away within 1e-9.
void expect_clean_offset(const BulgePolyline& input, double s, const std::vector<BulgePolyline>& loops) {
  const pline_distance::SegmentDistance near(input);
  for (const BulgePolyline& p : loops) {
    EXPECT_TRUE(pline_intersect::find_self_intersections(p, 1e-7).empty()) << dump({p});
    const std::size_t n = polyline::segment_count(p);
    for (std::size_t i = 0; i < n; ++i) {
      const polyline::Segment seg = polyline::segment(p, i);
      for (const double t : {0.0, 0.25, 0.5, 0.75}) {
        const auto c = near.closest(polyline::point_at(seg, t));
        ASSERT_TRUE(c);
        EXPECT_NEAR(c->distance, std::abs(s), 1e-9) << "segment " << i << " t " << t << "\n" << dump({p});
      }
    }
  }
}

// The arc segments of a polyline: centre and radius.
std::vector<polyline::Arc> arcs_of(const BulgePolyline& p) {
  std::vector<polyline::Arc> out;
  for (std::size_t i = 0; i < polyline::segment_count(p); ++i) {
    const polyline::Segment seg = polyline::segment(p, i);
    if (!seg.straight()) out.push_back(polyline::arc_of(seg));
  }
  return out;
}

TEST(ParallelOffset, RectangleGrowsWithQuarterArcs) {
  const BulgePolyline r = rect(0, 0, 10, 4);
  const auto out = parallel_offset(r, -1.0);
  ASSERT_EQ(out.size(), 1u) << dump(out);
  const BulgePolyline& p = out[0];
  EXPECT_TRUE(p.closed);
  ASSERT_EQ(p.vertices.size(), 8u) << dump(out);
  EXPECT_NEAR(polyline::signed_area(p), 12.0 * 6.0 - (4.0 - kPi), 1e-12 * 72);
  const auto arcs = arcs_of(p);
  ASSERT_EQ(arcs.size(), 4u);
  const Point corners[] = {{10, 0}, {10, 4}, {0, 4}, {0, 0}};
  for (const auto& arc : arcs) {
    EXPECT_NEAR(arc.radius, 1.0, 1e-12);
    EXPECT_NEAR(arc.sweep, kPi / 2, 1e-12);
    bool at_corner = false;
    for (const Point c : corners) at_corner = at_corner || polyline::distance(arc.center, c) < 1e-12;
    EXPECT_TRUE(at_corner);
  }
  for (const auto& v : p.vertices) {
    if (v.bulge != 0.0) {
      EXPECT_NEAR(v.bulge, kQuarter, 1e-15);
    }
  }
  expect_clean_offset(r, -1.0, out);
}

TEST(ParallelOffset, RectangleShrinksWithSharpCorners) {
  const auto out = parallel_offset(rect(0, 0, 10, 4), 1.0);
  ASSERT_EQ(out.size(), 1u) << dump(out);
  EXPECT_EQ(out[0], rect(1, 1, 9, 3)) << dump(out);
}

TEST(ParallelOffset, ShrinkingPastTheInradiusGivesNothing) {
  for (const double s : {2.0, 2.5, 100.0}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(parallel_offset(rect(0, 0, 10, 4), s).empty()) << dump(parallel_offset(rect(0, 0, 10, 4), s));
  }
  for (const double s : {5.0, 6.0, 11.0}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(parallel_offset(circle(0, 0, 5), s).empty()) << dump(parallel_offset(circle(0, 0, 5), s));
  }
}

TEST(ParallelOffset, FarFromTheOriginNothingOverflows) {
  // At 1e15 the pinch search's grid numbers reach the end of a 64-bit
  // integer; the offset answers whatever it can without leaving its range.
  for (const double x : {1e15, -1e15, 1e300}) {
    SCOPED_TRACE(x);
    for (const double s : {-1.0, 1.0}) (void)parallel_offset(circle(x, 0, 5), s);
  }
}

TEST(ParallelOffset, CirclesStayCircles) {
  struct Case {
    double s;
    bool ccw;
    double radius;
  };
  const Case cases[] = {{-1.0, true, 6.0}, {1.0, true, 4.0},   {4.99, true, 0.01},
                        {1.0, false, 6.0}, {-1.0, false, 4.0}, {-1000.0, true, 1005.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + (c.ccw ? " ccw" : " cw"));
    const BulgePolyline in = circle(3, -2, 5, c.ccw);
    const auto out = parallel_offset(in, c.s);
    ASSERT_EQ(out.size(), 1u) << dump(out);
    ASSERT_EQ(out[0].vertices.size(), 2u) << dump(out);
    for (const auto& arc : arcs_of(out[0])) {
      EXPECT_NEAR(arc.radius, c.radius, 1e-12 * c.radius);
      EXPECT_NEAR(arc.center.x, 3.0, 1e-12 * c.radius);
      EXPECT_NEAR(arc.center.y, -2.0, 1e-12 * c.radius);
    }
    const double area = kPi * c.radius * c.radius;
    EXPECT_NEAR(polyline::signed_area(out[0]), c.ccw ? area : -area, 1e-12 * area);
  }
}

TEST(ParallelOffset, LShapeOutwardKeepsTheInnerCornerSharp) {
  const BulgePolyline l = polygon({{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}});
  const auto out = parallel_offset(l, -0.5);
  ASSERT_EQ(out.size(), 1u) << dump(out);
  // Five convex corners rounded, the inner corner cut sharp at (1.5, 1.5).
  EXPECT_EQ(arcs_of(out[0]).size(), 5u) << dump(out);
  bool sharp = false;
  for (const auto& v : out[0].vertices) sharp = sharp || (v.x == 1.5 && v.y == 1.5);
  EXPECT_TRUE(sharp) << dump(out);
  // Area: the L (7), the edges pushed out (perimeter 16 · 0.5), the convex
  // corners (five quarter discs, 5π/16), less the overlap at the inner corner
  // (a square 0.5 × 0.5 counted twice).
  EXPECT_NEAR(polyline::signed_area(out[0]), 7.0 + 8.0 + 5.0 * kPi / 16.0 - 0.25, 1e-12 * 20);
  expect_clean_offset(l, -0.5, out);
}

TEST(ParallelOffset, LShapeInwardRoundsTheInnerCorner) {
  const BulgePolyline l = polygon({{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}});
  const auto out = parallel_offset(l, 0.25);
  ASSERT_EQ(out.size(), 1u) << dump(out);
  const auto arcs = arcs_of(out[0]);
  ASSERT_EQ(arcs.size(), 1u) << dump(out);
  EXPECT_NEAR(arcs[0].center.x, 1.0, 1e-12);
  EXPECT_NEAR(arcs[0].center.y, 1.0, 1e-12);
  EXPECT_NEAR(arcs[0].radius, 0.25, 1e-12);
  EXPECT_LT(arcs[0].sweep, 0.0);  // turns clockwise around the inner corner
  // 3.5 × 0.5 + 0.5 × 3.5 − 0.5 × 0.5 overlap, with the corner square 0.25 ×
  // 0.25 at (1, 1) replaced by a quarter disc.
  EXPECT_NEAR(polyline::signed_area(out[0]), 1.75 + 1.75 - 0.25 + 0.0625 - kPi * 0.0625 / 4.0, 1e-12 * 4);
  expect_clean_offset(l, 0.25, out);
}

// Two 4 × 4 squares joined by a neck 1 wide and 2 long.
BulgePolyline two_squares_and_a_neck() {
  return polygon({{0, 0},
                  {4, 0},
                  {4, 1.5},
                  {6, 1.5},
                  {6, 0},
                  {10, 0},
                  {10, 4},
                  {6, 4},
                  {6, 2.5},
                  {4, 2.5},
                  {4, 4},
                  {0, 4}});
}

TEST(ParallelOffset, ThinNeckSplitsIntoTwoLoops) {
  const BulgePolyline dumbbell = two_squares_and_a_neck();
  const auto out = parallel_offset(dumbbell, 0.75);
  ASSERT_EQ(out.size(), 2u) << dump(out);
  for (const BulgePolyline& p : out) {
    EXPECT_TRUE(p.closed);
    // 2.5 × 2.5, with a bump where the neck left the square, bounded by
    // arcs about the neck's corners.
    EXPECT_NEAR(polyline::signed_area(p), 2.5 * 2.5 + kBump, 1e-12 * 10) << dump(out);
    EXPECT_EQ(arcs_of(p).size(), 2u);
  }
  expect_clean_offset(dumbbell, 0.75, out);
  // A smaller inset keeps the neck: one loop.
  const auto kept = parallel_offset(dumbbell, 0.25);
  ASSERT_EQ(kept.size(), 1u) << dump(kept);
  expect_clean_offset(dumbbell, 0.25, kept);
}

TEST(ParallelOffset, NecksThatCollapseToALineOrAPointSplitTheResult) {
  struct Case {
    std::string name;
    BulgePolyline in;
    double s;
    double area_each;
  };
  const Case cases[] = {
      // The neck 1 wide collapses to its centre line: no zero-width bridge.
      // Each square 3 × 3 keeps a bump where the neck left it: 0.5 × 1 less
      // two quarter discs of radius 0.5 about the neck's corners.
      {"neck of exactly twice the distance", two_squares_and_a_neck(), 0.5, 9.0 + 0.5 - kPi / 8.0},
      // Four unit cells in steps: the inset pinches at one point and comes
      // back as two loops (squares 0.5 × 0.5 less a quarter disc of radius
      // 0.5), not as a figure eight.
      {"pinch at a point", polygon({{0, 0}, {2, 0}, {2, 1}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}),
       0.5, 0.25 - kPi / 16.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = parallel_offset(c.in, c.s);
    ASSERT_EQ(out.size(), 2u) << dump(out);
    for (const BulgePolyline& p : out) EXPECT_NEAR(polyline::signed_area(p), c.area_each, 1e-12) << dump(out);
    expect_clean_offset(c.in, c.s, out);
  }
}

TEST(ParallelOffset, ClosingAMouthLeavesAHoleRunningTheOtherWay) {
  // A square with a 5 × 6 cavity reached through a mouth 1 wide; growing by
  // 0.75 closes the mouth and leaves the shrunk cavity as a hole.
  const BulgePolyline bottle = polygon({{0, 0},
                                        {10, 0},
                                        {10, 10},
                                        {0, 10},
                                        {0, 5.5},
                                        {3, 5.5},
                                        {3, 8},
                                        {8, 8},
                                        {8, 2},
                                        {3, 2},
                                        {3, 4.5},
                                        {0, 4.5}});
  const auto out = parallel_offset(bottle, -0.75);
  ASSERT_EQ(out.size(), 2u) << dump(out);
  const double a0 = polyline::signed_area(out[0]);
  const double a1 = polyline::signed_area(out[1]);
  const double outer = std::max(a0, a1);
  const double hole = std::min(a0, a1);
  // The outer outline has rounded corners and a notch where the mouth was;
  // the hole is the cavity less 0.75 all round, with a bump where the mouth
  // entered it.
  EXPECT_NEAR(outer, 11.5 * 11.5 - (4.0 - kPi) * 0.75 * 0.75 - kBump, 1e-12 * 132);
  EXPECT_NEAR(hole, -(3.5 * 4.5 + kBump), 1e-12 * 16);
  expect_clean_offset(bottle, -0.75, out);

  // A mouth wider than twice the distance stays open: one loop.
  const auto open_mouth = parallel_offset(bottle, -0.4);
  ASSERT_EQ(open_mouth.size(), 1u) << dump(open_mouth);
  expect_clean_offset(bottle, -0.4, open_mouth);
}

TEST(ParallelOffset, OpenPolylines) {
  {
    SCOPED_TRACE("line");
    const auto out = parallel_offset(open({{0, 0, 0}, {10, 0, 0}}), 1.0);
    ASSERT_EQ(out.size(), 1u) << dump(out);
    EXPECT_EQ(out[0], open({{0, 1, 0}, {10, 1, 0}}));
  }
  {
    SCOPED_TRACE("corner, inside");
    const BulgePolyline in = open({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    const auto out = parallel_offset(in, 1.0);
    ASSERT_EQ(out.size(), 1u) << dump(out);
    EXPECT_EQ(out[0], open({{0, 1, 0}, {9, 1, 0}, {9, 10, 0}}));
  }
  {
    SCOPED_TRACE("corner, outside");
    const BulgePolyline in = open({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    const auto out = parallel_offset(in, -1.0);
    ASSERT_EQ(out.size(), 1u) << dump(out);
    EXPECT_EQ(out[0], open({{0, -1, 0}, {10, -1, kQuarter}, {11, 0, 0}, {11, 10, 0}}));
  }
  {
    SCOPED_TRACE("hairpin: the inside of a narrow U is cut off at the end caps");
    const BulgePolyline in = open({{0, 0, 0}, {10, 0, 0}, {10, 1, 0}, {0, 1, 0}});
    const auto out = parallel_offset(in, 1.0);
    expect_clean_offset(in, 1.0, out);
    for (const auto& p : out) {
      EXPECT_FALSE(p.closed);
    }
  }
}

TEST(ParallelOffset, SelfCrossingInputKeepsTheDistance) {
  const BulgePolyline bowtie = closed({{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}});
  for (const double s : {-1.0, 1.0}) {
    SCOPED_TRACE(s);
    const auto out = parallel_offset(bowtie, s);
    EXPECT_FALSE(out.empty());
    expect_clean_offset(bowtie, s, out);
  }
}

TEST(ParallelOffset, DegenerateInput) {
  EXPECT_TRUE(parallel_offset(BulgePolyline{}, 1.0).empty());
  EXPECT_TRUE(parallel_offset(closed({{1, 1, 0}}), 1.0).empty());
  EXPECT_TRUE(parallel_offset(closed({{1, 1, 0}, {1, 1 + 1e-7, 0}}), 1.0).empty());
  EXPECT_TRUE(parallel_offset(rect(0, 0, 1, 1), std::nan("")).empty());
  EXPECT_TRUE(parallel_offset(rect(0, 0, 1, 1), INFINITY).empty());
  EXPECT_TRUE(parallel_offset(closed({{0, 0, 0}, {NAN, 1, 0}, {1, 1, 0}}), 1.0).empty());
  const auto same = parallel_offset(rect(0, 0, 1, 1), 0.0);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0], rect(0, 0, 1, 1));
}

}  // namespace
}  // namespace corvantile::pline_offset
