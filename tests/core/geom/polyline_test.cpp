/*
 * Checks the geometry of polylines whose segments are lines or circular arcs, from single segments
 * up to whole outlines. An arc is stored as one number, the bulge, beside its start vertex, and
 * the tests confirm that centres, lengths, boxes, areas and winding numbers follow from it without
 * flattening the arc. Expected values come from closed formulas, so the tolerances can stay near
 * rounding error.
 */
#include "core/geom/polyline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/util/math_constants.h"
#include "fixtures.h"

namespace corvantile::polyline {
namespace {

using geomtest::circle;
using geomtest::closed;
using geomtest::open;
using geomtest::rect;
using geomtest::rounded_rect;

void expect_point(Point got, Point want, double tol = 1e-12) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

TEST(PolylineSegment, ArcGeometryFromBulge) {
  struct Case {
    std::string name;
    Segment seg;
    Point center;
    double radius;
    double start_angle;
    double sweep;
  };
  // A bulge is the tangent of a quarter of the sweep, positive for counter-clockwise. A quarter
  // turn (π/2) gives tan(π/8), about 0.414, a half turn tan(π/4) = 1, and three quarters
  // tan(3π/8), about 2.414.
  const double q = std::tan(kPi / 8.0);
  const Case cases[] = {
      {"ccw half turn", {{1, 0}, {-1, 0}, 1.0}, {0, 0}, 1.0, 0.0, kPi},
      {"cw half turn", {{1, 0}, {-1, 0}, -1.0}, {0, 0}, 1.0, 0.0, -kPi},
      {"ccw quarter", {{2, 0}, {0, 2}, q}, {0, 0}, 2.0, 0.0, kPi / 2},
      {"cw quarter", {{0, 2}, {2, 0}, -q}, {0, 0}, 2.0, kPi / 2, -kPi / 2},
      {"three quarters", {{1, 0}, {0, -1}, std::tan(3 * kPi / 8)}, {0, 0}, 1.0, 0.0, 1.5 * kPi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Arc arc = arc_of(c.seg);
    expect_point(arc.center, c.center);
    EXPECT_NEAR(arc.radius, c.radius, 1e-12);
    EXPECT_NEAR(arc.start_angle, c.start_angle, 1e-12);
    EXPECT_NEAR(arc.sweep, c.sweep, 1e-12);
    EXPECT_NEAR(segment_length(c.seg), c.radius * std::abs(c.sweep), 1e-12);
  }
}

TEST(PolylineSegment, TangentsMidpointAndParameters) {
  const Segment half{{1, 0}, {-1, 0}, 1.0};  // through (0, 1)
  expect_point(start_tangent(half), {0, 1});
  expect_point(end_tangent(half), {0, -1});
  expect_point(segment_midpoint(half), {0, 1});
  expect_point(point_at(half, 0.5), {0, 1});
  // On an arc the parameter depends on the angle alone, so a point far off the arc still has one:
  // (0, 5) lies at 90° of the 180° sweep, hence 0.5.
  EXPECT_NEAR(param_of(half, {0, 5}), 0.5, 1e-12);
  EXPECT_EQ(param_of(half, {1, -0.1}), 0.0);  // outside the sweep, nearer the start
  EXPECT_EQ(param_of(half, {-1, -0.1}), 1.0);
  // Half of the half turn sweeps π/2, so its bulge is tan(π/8) and not half of 1. Taking the whole
  // range must give the bulge back exactly.
  EXPECT_NEAR(sub_bulge(half, 0.0, 0.5), std::tan(kPi / 8.0), 1e-15);
  EXPECT_EQ(sub_bulge(half, 0.0, 1.0), 1.0);

  const Segment line{{0, 0}, {4, 0}, 0.0};
  expect_point(start_tangent(line), {1, 0});
  // On a line the point is projected at right angles, x = 1 of 4, and a point before the start is
  // clamped to 0.
  EXPECT_NEAR(param_of(line, {1, 3}), 0.25, 1e-15);
  EXPECT_EQ(param_of(line, {-1, 0}), 0.0);
  expect_point(point_at(line, 0.75), {3, 0});
  EXPECT_EQ(sub_bulge(line, 0.2, 0.4), 0.0);
}

TEST(PolylineBox, ArcsIncludeTheirExtremes) {
  // Both half circles share the chord on y = 0, and only the sign of the bulge decides whether the
  // box reaches up to 1 or down to -1.
  EXPECT_EQ(segment_box({{1, 0}, {-1, 0}, 1.0}), (Box{-1, 0, 1, 1}));
  EXPECT_EQ(segment_box({{1, 0}, {-1, 0}, -1.0}), (Box{-1, -1, 1, 0}));
  EXPECT_EQ(bounding_box(circle(2, 3, 1)), (Box{1, 2, 3, 4}));
  EXPECT_EQ(bounding_box(rect(0, 0, 4, 2)), (Box{0, 0, 4, 2}));
  EXPECT_FALSE(bounding_box(open({{1, 1, 0}})));
  EXPECT_FALSE(bounding_box(BulgePolyline{}));
  // An open polyline's last bulge plays no part.
  EXPECT_EQ(bounding_box(open({{0, 0, 0}, {1, 0, 1}})), (Box{0, 0, 1, 0}));
}

TEST(PolylineArea, ArcsAreExact) {
  struct Case {
    std::string name;
    BulgePolyline p;
    double area;
  };
  const double r = 2.5;
  // A rounded corner loses r² - πr²/4, so four lose (4 - π)r². The bite is a clockwise half disc
  // of radius 1, area π/2, taken from the 2 × 2 square. The tiny arc has chord 1 and bulge 1e-4,
  // so its radius is (1 + 1e-8) / 4e-4, about 2500, and it adds ½r²(θ - sin θ) with θ = 4
  // atan(1e-4).
  const Case cases[] = {
      {"ccw circle", circle(0, 0, r), kPi * r * r},
      {"cw circle", circle(0, 0, r, false), -kPi * r * r},
      {"circle far from the origin", circle(1e6, -2e6, r), kPi * r * r},
      {"rounded rectangle", rounded_rect(0, 0, 10, 6, 1.5), 60.0 - (4.0 - kPi) * 1.5 * 1.5},
      {"reversed rounded rectangle", reversed(rounded_rect(0, 0, 10, 6, 1.5)),
       -(60.0 - (4.0 - kPi) * 1.5 * 1.5)},
      {"square", rect(0, 0, 3, 3), 9.0},
      {"square with a bite", closed({{0, 0, 0}, {2, 0, 0}, {2, 2, -1}, {0, 2, 0}}), 4.0 - kPi / 2},
      {"tiny arcs", closed({{0, 0, 1e-4}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}),
       1.0 +
           0.5 * std::pow(1 * (1 + 1e-8) / 4e-4, 2) * (4 * std::atan(1e-4) - std::sin(4 * std::atan(1e-4)))},
      {"open", open({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}), 0.0},
      {"one vertex", closed({{1, 1, 1}}), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = signed_area(c.p);
    // The tolerance below is relative to the expected area, so rows that expect 0 are compared
    // exactly.
    if (c.area == 0.0) {
      EXPECT_EQ(got, 0.0);
    } else {
      EXPECT_NEAR(got, c.area, 1e-12 * std::abs(c.area));
    }
  }
}

TEST(PolylineWinding, InsideOutsideAndArcRegions) {
  struct Case {
    std::string name;
    BulgePolyline p;
    Point pt;
    int winding;
  };
  // The lower left corner arc has its centre at (2, 2) and radius 2: (0.2, 0.2) is about 2.55 away
  // and so cut off, while (0.7, 0.7) is about 1.84 away and inside, though both lie in the
  // corner's square.
  const BulgePolyline rr = rounded_rect(0, 0, 10, 6, 2);
  const BulgePolyline bite = closed({{0, 0, 0}, {2, 0, 0}, {2, 2, -1}, {0, 2, 0}});  // top edge dips to y = 1
  const Case cases[] = {
      {"circle centre", circle(0, 0, 1), {0, 0}, 1},
      {"circle near the arc", circle(0, 0, 1), {0.0, 0.999}, 1},
      {"circle on the chord line", circle(0, 0, 1), {0.5, 0.0}, 1},
      {"outside the circle", circle(0, 0, 1), {0.8, 0.8}, 0},
      {"cw circle", circle(0, 0, 1, false), {0.1, -0.2}, -1},
      {"rounded corner cut away", rr, {0.2, 0.2}, 0},
      {"inside near the corner arc", rr, {0.7, 0.7}, 1},
      {"on a corner arc's chord", rr, {9, 1}, 1},
      {"rounded rectangle middle", rr, {5, 3}, 1},
      {"inside the bite", bite, {1.0, 1.5}, 0},
      {"below the bite", bite, {1.0, 0.9}, 1},
      {"far away", rr, {100, 3}, 0},
      {"open polyline", open({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}), {1.5, 0.5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(winding_number(c.p, c.pt), c.winding);
  }
}

TEST(PolylineReverse, MovesAndNegatesBulges) {
  // A vertex holds the bulge of the segment that leaves it, so reversing has to move bulges to
  // other vertices as well as negate them.
  const BulgePolyline p = closed({{0, 0, 0.5}, {4, 0, 0}, {4, 3, -0.25}});
  const BulgePolyline r = reversed(p);
  // Vertices reversed; each segment keeps its arc, run backwards.
  EXPECT_EQ(r, closed({{4, 3, 0}, {4, 0, -0.5}, {0, 0, 0.25}}));
  EXPECT_EQ(reversed(r), p);
  EXPECT_NEAR(signed_area(r), -signed_area(p), 1e-12);

  // The last bulge, 0.7, belongs to no segment of an open polyline and comes back as 0. Reversing
  // twice would therefore not restore o, so only the lengths are compared.
  const BulgePolyline o = open({{0, 0, 1}, {2, 0, 0.5}, {3, 0, 0.7}});
  EXPECT_EQ(reversed(o), open({{3, 0, -0.5}, {2, 0, -1}, {0, 0, 0}}));
  EXPECT_NEAR(path_length(reversed(o)), path_length(o), 1e-12);
}

}  // namespace
}  // namespace corvantile::polyline
