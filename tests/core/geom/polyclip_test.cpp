/*
 * Runs small polygons through clipping, uniting and offsetting and compares the results with
 * counts and areas worked out by hand. Outer loops are expected back counter-clockwise with
 * positive area and holes clockwise with negative area, so adding up the loop areas gives the
 * filled area without treating holes apart. Calls return either a value or an error, and the
 * refusal cases check the kind of that error.
 */
#include "core/geom/polyclip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/util/math_constants.h"

namespace corvantile::polyclip {
namespace {

// With x0 < x1 and y0 < y1 the corners run counter-clockwise, so the area is positive. The first
// corner is not repeated at the end.
PointLoop square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Works on its own copy, so the caller's loop keeps its order. Reversing the points flips the sign
// of the area.
PointLoop reversed(PointLoop l) {
  std::reverse(l.begin(), l.end());
  return l;
}

double total_area(const std::vector<Shape>& shapes) {
  double a = 0.0;
  for (const Shape& s : shapes) {
    a += loop_area(s.outer);
    for (const PointLoop& h : s.holes) a += loop_area(h);
  }
  return a;
}

TEST(Polyclip, OverlayTable) {
  struct Case {
    std::string name;
    std::vector<PointLoop> subject;
    std::vector<PointLoop> clip;
    ClipOp op;
    FillRule rule;
    std::size_t shapes;
    std::size_t holes;
    double area;
  };
  // a and b share the unit square from (1, 1) to (2, 2). Hence the union is 4 + 4 - 1 = 7, the
  // difference 4 - 1 = 3, and the xor 7 - 1 = 6, in two shapes that meet only at corners.
  const PointLoop a = square(0, 0, 2, 2);
  const PointLoop b = square(1, 1, 3, 3);
  const PointLoop big = square(0, 0, 4, 4);
  const PointLoop small = square(1, 1, 3, 3);
  // The non-zero rule fills where the loop directions do not add up to 0. Two nested loops running
  // the same way give 1 + 1 = 2 inside: filled (16), but empty under even-odd (16 - 4 = 12). With
  // the inner loop reversed the sum is 1 - 1 = 0, a hole, and an island in it brings the sum back
  // to 1, so 16 - 4 + 1 = 13.
  const Case cases[] = {
      {"union", {a}, {b}, ClipOp::Union, FillRule::NonZero, 1, 0, 7.0},
      {"difference", {a}, {b}, ClipOp::Difference, FillRule::NonZero, 1, 0, 3.0},
      {"intersection", {a}, {b}, ClipOp::Intersection, FillRule::NonZero, 1, 0, 1.0},
      {"xor", {a}, {b}, ClipOp::Xor, FillRule::NonZero, 2, 0, 6.0},
      {"hole cut out", {big}, {small}, ClipOp::Difference, FillRule::NonZero, 1, 1, 12.0},
      {"disjoint intersection",
       {a},
       {square(5, 5, 6, 6)},
       ClipOp::Intersection,
       FillRule::NonZero,
       0,
       0,
       0.0},
      {"subject alone merges", {a, b}, {}, ClipOp::Union, FillRule::NonZero, 1, 0, 7.0},
      {"nested, same direction, non-zero", {big, small}, {}, ClipOp::Union, FillRule::NonZero, 1, 0, 16.0},
      {"nested, same direction, even-odd", {big, small}, {}, ClipOp::Union, FillRule::EvenOdd, 1, 1, 12.0},
      {"nested, opposite directions, non-zero",
       {big, reversed(small)},
       {},
       ClipOp::Union,
       FillRule::NonZero,
       1,
       1,
       12.0},
      {"clockwise input comes back counter-clockwise",
       {reversed(a)},
       {},
       ClipOp::Union,
       FillRule::NonZero,
       1,
       0,
       4.0},
      {"island in a hole",
       {big, reversed(small), square(1.5, 1.5, 2.5, 2.5)},
       {},
       ClipOp::Union,
       FillRule::NonZero,
       2,
       1,
       13.0},
      {"loops under three points take no part",
       {a, {{9, 9}, {10, 10}}},
       {},
       ClipOp::Union,
       FillRule::NonZero,
       1,
       0,
       4.0},
      {"nothing in", {}, {}, ClipOp::Union, FillRule::NonZero, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shapes = overlay(c.subject, c.clip, c.op, c.rule);
    ASSERT_TRUE(shapes) << shapes.error().message;
    EXPECT_EQ(shapes->size(), c.shapes);
    std::size_t holes = 0;
    for (const Shape& s : *shapes) {
      EXPECT_GT(loop_area(s.outer), 0.0);
      for (const PointLoop& h : s.holes) EXPECT_LT(loop_area(h), 0.0);
      holes += s.holes.size();
    }
    EXPECT_EQ(holes, c.holes);
    EXPECT_NEAR(total_area(*shapes), c.area, 1e-8);
  }
}

TEST(Polyclip, IslandComesAfterTheShapeWithItsHole) {
  const std::vector<PointLoop> subject{square(0, 0, 4, 4), reversed(square(1, 1, 3, 3)),
                                       square(1.5, 1.5, 2.5, 2.5)};
  // The winding sums are 1 in the ring, 0 in the hole and 1 in the island, so non-zero and
  // even-odd fill the same areas and the rule can be left to its default.
  const auto shapes = overlay(subject, {}, ClipOp::Union);
  ASSERT_TRUE(shapes);
  ASSERT_EQ(shapes->size(), 2u);
  EXPECT_NEAR(loop_area((*shapes)[0].outer), 16.0, 1e-8);
  ASSERT_EQ((*shapes)[0].holes.size(), 1u);
  EXPECT_NEAR(loop_area((*shapes)[1].outer), 1.0, 1e-8);
  const auto loops = overlay_loops(subject, {}, ClipOp::Union);
  ASSERT_TRUE(loops);
  ASSERT_EQ(loops->size(), 3u);
  EXPECT_NEAR(loop_area((*loops)[1]), -4.0, 1e-8);  // the hole follows its outer contour
}

TEST(Polyclip, FanOfThinTrianglesUnitesIntoOneDisc) {
  for (const int n : {64, 512, 2048}) {
    std::vector<PointLoop> fan;
    // Neighbouring triangles compute their shared spoke from the same expression, so its points
    // match exactly. The last spoke ends at 2π, whose sine is not exactly 0 in doubles, so the fan
    // closes only to within rounding and the overlay has to absorb the difference.
    for (int i = 0; i < n; ++i) {
      const double a0 = 2 * kPi * i / n;
      const double a1 = 2 * kPi * (i + 1) / n;
      fan.push_back({{0, 0}, {10 * std::cos(a0), 10 * std::sin(a0)}, {10 * std::cos(a1), 10 * std::sin(a1)}});
    }
    const auto shapes = overlay(fan, {}, ClipOp::Union);
    ASSERT_TRUE(shapes);
    ASSERT_EQ(shapes->size(), 1u) << n;
    EXPECT_TRUE((*shapes)[0].holes.empty()) << n;
    // The area of the regular n-gon, n triangles of ½ · 10² · sin(2π / n), and not of the circle:
    // 313.65 for n = 64 against 314.16.
    EXPECT_NEAR(total_area(*shapes), 50 * n * std::sin(2 * kPi / n), 1e-9) << n;
  }
}

// Neighbours first, then partial unions: the same area as one overlay, the
// holes kept, and loops that are apart stay apart.
TEST(Polyclip, UnionOfManyLoops) {
  // An annulus of 4 × 600 triangles (radii 5 and 10) beside a 60 × 60 grid
  // of unit squares, each split in two triangles, and one square apart.
  std::vector<PointLoop> loops;
  const int n = 600;
  for (int i = 0; i < n; ++i) {
    const double a0 = 2 * kPi * i / n;
    const double a1 = 2 * kPi * (i + 1) / n;
    const Point i0{5 * std::cos(a0), 5 * std::sin(a0)}, i1{5 * std::cos(a1), 5 * std::sin(a1)};
    const Point o0{10 * std::cos(a0), 10 * std::sin(a0)}, o1{10 * std::cos(a1), 10 * std::sin(a1)};
    loops.push_back({i0, o0, o1});
    loops.push_back({i0, o1, i1});
  }
  for (int x = 0; x < 60; ++x) {
    for (int y = 0; y < 60; ++y) {
      loops.push_back({{20.0 + x, y + 0.0}, {21.0 + x, y + 0.0}, {21.0 + x, y + 1.0}});
      loops.push_back({{20.0 + x, y + 0.0}, {21.0 + x, y + 1.0}, {20.0 + x, y + 1.0}});
    }
  }
  loops.push_back(square(100, 100, 101, 101));
  const auto united = union_loops(loops);
  ASSERT_TRUE(united);
  // The ring's outline, the ring's hole, the grid's outline and the lone square. A triangle left
  // unmerged would raise the count.
  ASSERT_EQ(united->size(), 4u);
  int holes = 0;
  double area = 0;
  for (const PointLoop& l : *united) {
    holes += loop_area(l) < 0;
    area += loop_area(l);
  }
  EXPECT_EQ(holes, 1);
  // Both circles are 600-gons, so the ring is a difference of polygon areas, ½ n sin(2π / n) (10²
  // - 5²). The true annulus is larger by about 0.004, far outside the tolerance.
  const double ring = 0.5 * n * std::sin(2 * kPi / n) * (100 - 25);
  EXPECT_NEAR(area, ring + 3600 + 1, 1e-9);
  const auto once = overlay(loops, {}, ClipOp::Union);
  ASSERT_TRUE(once);
  EXPECT_NEAR(total_area(*once), area, 1e-9);

  EXPECT_TRUE(union_loops({})->empty());
  const std::vector<PointLoop> bad{{{0, 0}, {1, 0}, {std::numeric_limits<double>::quiet_NaN(), 1}}};
  EXPECT_FALSE(union_loops(bad));
}

// Whether a loop passes no point twice and no two of its edges cross or
// overlap (edges meet only at their shared corner).
bool simple_ring(const PointLoop& l) {
  const std::size_t n = l.size();
  if (n < 3) return false;
  // The side of the line a-b on which c lies: 1 for left, -1 for right, 0 for in line. There is no
  // tolerance, so 0 needs a computed product of exactly zero.
  const auto orient = [](Point a, Point b, Point c) {
    const double v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return (v > 0) - (v < 0);
  };
  // Only a bounding box test. It tells whether p is on the edge once orient has found the three
  // points in line, which is why the calls below check for 0 first.
  const auto on = [](Point a, Point b, Point p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (l[i].x == l[j].x && l[i].y == l[j].y) return false;
      // Neighbouring edges share a corner and would fail the touch test below. The last edge ends
      // at corner 0, so it is the first edge's neighbour too.
      const bool next = j == i + 1 || (i == 0 && j == n - 1);
      if (next) continue;
      const Point a = l[i], b = l[(i + 1) % n], c = l[j], d = l[(j + 1) % n];
      const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
      // Each edge has the other's ends on different sides, so they meet. Edges in one line give
      // four zeros and pass here; the next test catches them: for (0, 0)-(2, 0) and (1, 0)-(3, 0),
      // the point (1, 0) lies within the first edge.
      if (o1 != o2 && o3 != o4) return false;
      if ((o1 == 0 && on(a, b, c)) || (o2 == 0 && on(a, b, d)) || (o3 == 0 && on(c, d, a)) ||
          (o4 == 0 && on(c, d, b)))
        return false;
    }
  }
  return true;
}

TEST(Polyclip, UnionLoopsAreSimpleRings) {
  // A square less a diamond whose lowest corner touches the square's bottom
  // edge, given as its left and right halves: one area whose boundary
  // passes (2, 0) twice, as its outline and as its hole's.
  const std::vector<PointLoop> halves{{{0, 0}, {2, 0}, {1, 2}, {2, 3}, {2, 4}, {0, 4}},
                                      {{2, 0}, {4, 0}, {4, 4}, {2, 4}, {2, 3}, {3, 2}}};
  const auto united = union_loops(halves);
  ASSERT_TRUE(united);
  // A single loop through (2, 0) twice could have the same area, so the count and the ring test
  // are what tell the two forms apart.
  ASSERT_EQ(united->size(), 2u);
  double area = 0;
  for (const PointLoop& l : *united) {
    EXPECT_TRUE(simple_ring(l));
    area += loop_area(l);
  }
  EXPECT_NEAR(area, 16 - 3, 1e-12);
}

TEST(Polyclip, KeepsPrecisionFarFromTheOrigin) {
  const double x = 1e7;
  const auto shapes = overlay(std::vector<PointLoop>{square(x, x, x + 2, x + 2)},
                              std::vector<PointLoop>{square(x + 1, x + 1, x + 3, x + 3)}, ClipOp::Union);
  ASSERT_TRUE(shapes);
  ASSERT_EQ(shapes->size(), 1u);
  EXPECT_NEAR(total_area(*shapes), 7.0, 1e-8);
  // The comparison is exact: taking x away must leave whole numbers, so a corner off by one double
  // step, about 1.9e-9 here, would fail.
  for (const Point& p : (*shapes)[0].outer) {
    // Corners come back on the input's values: the grid is centred on the
    // input and a grid step (extent 3 / 2^53) is below a double's step at 1e7.
    EXPECT_EQ(p.x - x, std::round(p.x - x));
    EXPECT_EQ(p.y - x, std::round(p.y - x));
  }
}

TEST(Polyclip, RefusesNonFiniteAndHugeCoordinates) {
  struct Case {
    std::string name;
    double bad;
    ClipErrorKind kind;
  };
  // 2^500 is about 3.3e150, so 1e200 lies beyond the limit and the 1e150 used further down lies
  // within it.
  const Case cases[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN(), ClipErrorKind::NonFiniteCoordinate},
      {"infinity", std::numeric_limits<double>::infinity(), ClipErrorKind::NonFiniteCoordinate},
      {"beyond 2^500", 1e200, ClipErrorKind::CoordinateTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PointLoop> in{{{0, 0}, {c.bad, 0}, {1, 1}}};
    const auto shapes = overlay(in, {}, ClipOp::Union);
    ASSERT_FALSE(shapes);
    EXPECT_EQ(shapes.error().kind, c.kind);
    EXPECT_FALSE(shapes.error().message.empty());
    const auto clipped = overlay(std::vector<PointLoop>{square(0, 0, 1, 1)}, in, ClipOp::Difference);
    ASSERT_FALSE(clipped);
    EXPECT_EQ(clipped.error().kind, c.kind);
    const auto grown = offset_shapes(std::vector{Shape{in[0], {}}}, 1.0);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().kind, c.kind);
  }
  const auto shapes =
      overlay(std::vector<PointLoop>{{{0, 0}, {1e150, 0}, {1e150, 1e150}}}, {}, ClipOp::Union);
  ASSERT_TRUE(shapes);  // large but within 2^500
  EXPECT_EQ(shapes->size(), 1u);
  EXPECT_EQ(polyclip::offset_shapes(std::vector{Shape{square(0, 0, 1, 1), {}}}, std::nan("")).error().kind,
            ClipErrorKind::NonFiniteCoordinate);
  EXPECT_EQ(overlay(std::vector<PointLoop>{{{0, 0}, {1e200, 0}, {1, 1}}}, {}, ClipOp::Union).error().message,
            "polygon coordinate 1e200 is beyond the supported magnitude 2^500");
}

TEST(Polyclip, OffsetWithRoundJoinsInAngularSteps) {
  const std::vector<Shape> sq{{square(0, 0, 10, 10), {}}};
  const auto grown = offset_shapes(sq, 1.0, 0.1);
  ASSERT_TRUE(grown);
  ASSERT_EQ(grown->size(), 1u);
  const PointLoop& out = (*grown)[0].outer;
  EXPECT_GT(loop_area(out), 0.0);
  // 100 + 4 · 10 + π, less what the chords of the rounded corners cut off
  // (Δ² / 6 of their area for steps of Δ = 0.1).
  EXPECT_NEAR(loop_area(out), 140.0 + kPi - kPi * 0.01 / 6, 2e-4);
  // No step of a rounded corner turns by more than 0.1 radian, and a corner
  // takes about (π/2) / 0.1 steps.
  std::size_t corner_points = 0;
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = out[(i + n - 1) % n], b = out[i], c = out[(i + 1) % n];
    // The signed angle between the edges into and out of b, 0 where the outline runs straight on.
    // A negative value would mean an inward corner.
    const double turn = std::atan2(polyline::cross(b - a, c - b), polyline::dot(b - a, c - b));
    EXPECT_LE(turn, 0.1 + 1e-6);
    EXPECT_GE(turn, 0.0);
    // Points strictly beyond the square in both axes. The arc ends are level with a side and stay
    // out unless rounding moves them, so 16 steps per corner count as 15 points, within the bounds
    // of 14 to 17.
    if ((b.x < 0 || b.x > 10) && (b.y < 0 || b.y > 10)) ++corner_points;
  }
  EXPECT_GE(corner_points, 4u * 14u);
  EXPECT_LE(corner_points, 4u * 17u);

  // Shrinking: the hole grows, corners stay sharp.
  const std::vector<Shape> ring{{square(0, 0, 10, 10), {reversed(square(4, 4, 6, 6))}}};
  // The angular step is left to its default; the hole's expected area below holds for steps of
  // 0.1.
  const auto shrunk = offset_shapes(ring, -1.0);
  ASSERT_TRUE(shrunk);
  ASSERT_EQ(shrunk->size(), 1u);
  ASSERT_EQ((*shrunk)[0].holes.size(), 1u);
  EXPECT_NEAR(loop_area((*shrunk)[0].outer), 64.0, 1e-6);
  // The 2 × 2 hole grown by 1: 4 + 8 + π, less the corner chords.
  EXPECT_NEAR(loop_area((*shrunk)[0].holes[0]), -(12.0 + kPi - kPi * 0.01 / 6), 2e-4);
  // Shrinking past the inradius leaves nothing; d = 0 merges.
  const auto gone = offset_shapes(sq, -5.5);
  // The square's inradius is 5, so at -5.5 opposite sides have passed each other. That is a
  // success with no shapes, not an error.
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
  const auto same = offset_shapes(sq, 0.0);
  ASSERT_TRUE(same);
  EXPECT_NEAR(total_area(*same), 100.0, 1e-8);
}

}  // namespace
}  // namespace corvantile::polyclip
