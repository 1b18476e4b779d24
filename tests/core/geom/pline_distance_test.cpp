/*
 * Checks the nearest point on a single segment, the nearest segment of a whole polyline, and an
 * index that answers the same question. Hand-worked cases fix the single-segment geometry, and the
 * plain scan then serves as the reference for the index on a random closed polyline. The index
 * must match both the distance and the chosen segment, and its yes-or-no query must flip right at
 * that distance.
 */
#include "core/geom/pline_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "fixtures.h"

namespace corvantile::pline_distance {
namespace {

using geomtest::circle;
using geomtest::open;
using geomtest::rounded_rect;

TEST(ClosestOnSegment, LinesAndArcs) {
  struct Case {
    std::string name;
    Segment seg;
    Point p;
    Point closest;
    double distance;
  };
  // A bulge of 1 is a counter-clockwise half turn, so this arc passes through (0, 1).
  const Segment upper{{1, 0}, {-1, 0}, 1.0};  // unit circle, upper half
  // Off a line's ends the nearest point is the end itself. On an arc the point is projected along
  // the radius, so (0.3, 0.4) goes to (0.6, 0.8), but (2, -1) projects below the sweep and falls
  // back to the end (1, 0). From the centre all points are equally near, and the start is
  // expected.
  const Case cases[] = {
      {"line interior", {{0, 0}, {4, 0}, 0}, {1, 2}, {1, 0}, 2.0},
      {"line before the start", {{0, 0}, {4, 0}, 0}, {-3, 4}, {0, 0}, 5.0},
      {"line past the end", {{0, 0}, {4, 0}, 0}, {5, 0}, {4, 0}, 1.0},
      {"zero-length line", {{1, 1}, {1, 1}, 0}, {4, 5}, {1, 1}, 5.0},
      {"arc, outside the circle", upper, {0, 3}, {0, 1}, 2.0},
      {"arc, inside the circle", upper, {0.3, 0.4}, {0.6, 0.8}, 0.5},
      {"arc, beyond its sweep", upper, {2, -1}, {1, 0}, std::sqrt(2.0)},
      {"arc, centre", upper, {0, 0}, {1, 0}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Point got = closest_on_segment(c.seg, c.p);
    EXPECT_NEAR(got.x, c.closest.x, 1e-12);
    EXPECT_NEAR(got.y, c.closest.y, 1e-12);
    EXPECT_NEAR(distance_to_segment(c.seg, c.p), c.distance, 1e-12);
  }
}

TEST(ClosestPoint, PolylinesAndTheIndexAgree) {
  {
    const auto c = closest_point(rounded_rect(0, 0, 10, 6, 2), {11, 7});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->segment, 3u);  // the top right corner arc
    // The corner arc has its centre at (8, 4) and radius 2; the query is 3 away on both axes,
    // giving √18 - 2.
    EXPECT_NEAR(c->distance, std::hypot(3.0, 3.0) - 2.0, 1e-12);
  }
  EXPECT_FALSE(closest_point(BulgePolyline{}, {0, 0}));
  const auto single = closest_point(open({{2, 2, 0}}), {5, 6});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->distance, 5.0);

  // The indexed search gives the same distance as the scan, and the first
  // segment on ties.
  std::mt19937_64 gen(3);
  auto u = [&gen](double lo, double hi) {
    // The top 53 bits scaled by 2^-53 give a fraction in [0, 1) without rounding, and the same
    // sequence with every standard library.
    return lo + (hi - lo) * static_cast<double>(gen() >> 11) * 0x1.0p-53;
  };
  BulgePolyline p;
  p.closed = true;
  for (int k = 0; k < 400; ++k) {
    const double a = 2 * 3.141592653589793 * k / 400;
    const double r = 10 + u(-1, 1);
    // Roughly three in ten segments become arcs, bulging to either side, so the index has to bound
    // both kinds.
    p.vertices.push_back({r * std::cos(a), r * std::sin(a), u(0, 1) < 0.3 ? u(-0.5, 0.5) : 0.0});
  }
  const SegmentDistance index(p);
  for (int i = 0; i < 300; ++i) {
    const Point q{u(-15, 15), u(-15, 15)};
    const auto scan = closest_point(p, q);
    const auto fast = index.closest(q);
    ASSERT_TRUE(scan && fast);
    // Exact equality is intended: the index may skip segments, but must not compute a different
    // distance.
    EXPECT_EQ(fast->distance, scan->distance);
    EXPECT_EQ(fast->segment, scan->segment);
    // The added 1e-12 keeps the limit above the distance even if the latter is zero.
    EXPECT_EQ(index.any_closer_than(q, scan->distance * 1.0001 + 1e-12), true);
    EXPECT_EQ(index.any_closer_than(q, scan->distance * (1.0 - 1e-9)), false);
  }
  // The centre is exactly 1 from the circle, so the limits lie just either side of the answer.
  const SegmentDistance c(circle(0, 0, 1));
  EXPECT_TRUE(c.any_closer_than({0, 0}, 1.0 + 1e-9));
  EXPECT_FALSE(c.any_closer_than({0, 0}, 1.0 - 1e-9));
}

}  // namespace
}  // namespace corvantile::pline_distance
