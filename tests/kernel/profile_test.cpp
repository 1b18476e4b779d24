/*
 * Checks how a sketch profile becomes a polygon and what is then computed from it. profile_points
 * flattens lines, arcs and cubics into points, polygon_area_moment gives a polygon's signed area
 * and first moment, and the loop functions combine outlines with their holes. Orientation runs
 * through all of it: counter-clockwise is positive, and outlines and holes are turned to opposite
 * signs.
 */
#include "kernel/feature/profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel_fixtures.h"

namespace corvantile::feature {
namespace {

using kernel::ArcSeg;
using kernel::CubicSeg;
using kernel::LineSeg;
using kernel::Profile;

// Lies between −π and π, so a point on the negative x axis may read as either end depending on the
// sign of a tiny y.
double angle_of(Point2 p) {
  return std::atan2(p[1], p[0]);
}

TEST(ProfilePoints, SegmentTable) {
  struct Case {
    const char* name;
    Profile profile;
    std::size_t points;
  };
  // Arcs are cut into steps of 5°, so a half circle has 36 steps and 37 points with its start,
  // while a 1° arc still gets 2 steps. The polygon closes implicitly: a last point that returns to
  // the start is dropped, but one 2e-9 away is kept.
  const Case cases[] = {
      {"closed square drops its repeated start", kernel_test::rectangle(0, 0, 1, 1), 4},
      {"end 2e-9 from the start stays",
       Profile{{0, 0}, {LineSeg{{1, 0}}, LineSeg{{1, 1}}, LineSeg{{0, 1}}, LineSeg{{0, 2e-9}}}}, 5},
      {"half circle counter-clockwise", Profile{{1, 0}, {ArcSeg{{0, 1}, {-1, 0}}}}, 37},
      {"half circle clockwise", Profile{{1, 0}, {ArcSeg{{0, -1}, {-1, 0}}}}, 37},
      {"1° arc takes 2 steps",
       Profile{{1, 0},
               {ArcSeg{{std::cos(0.5 * std::numbers::pi / 180), std::sin(0.5 * std::numbers::pi / 180)},
                       {std::cos(std::numbers::pi / 180), std::sin(std::numbers::pi / 180)}}}},
       3},
      {"arc ending at its start is one point", Profile{{1, 0}, {ArcSeg{{0, 1}, {1, 0}}}}, 1},
      {"collinear arc is a straight step", Profile{{0, 0}, {ArcSeg{{1, 0}, {2, 0}}}}, 2},
      {"cubic gives 24 points", Profile{{0, 0}, {CubicSeg{{1, 1}, {2, 1}, {3, 0}}}}, 25},
      {"no segments", Profile{{4, 5}, {}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_points(c.profile).size(), c.points) << c.name;
}

TEST(ProfilePoints, ArcsRunTheWayTheirViaPointSays) {
  const Polygon ccw = profile_points(Profile{{1, 0}, {ArcSeg{{0, 1}, {-1, 0}}}});
  EXPECT_GT(angle_of(ccw[1]), 0);  // first step upward
  // Rounding can put the end just below the x axis, where the angle is −π, so the magnitude is
  // compared.
  EXPECT_NEAR(std::abs(angle_of(ccw.back())), std::numbers::pi, 1e-12);
  const Polygon cw = profile_points(Profile{{1, 0}, {ArcSeg{{0, -1}, {-1, 0}}}});
  EXPECT_LT(angle_of(cw[1]), 0);
  // Three quarters: via beyond the end's short way round.
  const Polygon long_way = profile_points(Profile{{1, 0}, {ArcSeg{{-1, 0}, {0, -1}}}});
  EXPECT_EQ(long_way.size(), 55u);  // 270° in 54 steps
  EXPECT_NEAR(long_way.back()[1], -1, 1e-12);
  const Polygon cubic = profile_points(Profile{{0, 0}, {CubicSeg{{1, 1}, {2, 1}, {3, 0}}}});
  EXPECT_EQ(cubic.back(), (Point2{3, 0}));
}

// The square's centroid is 0.5 from the axis, so the moment is 0.5 times the signed area and
// changes sign with the direction of travel.
TEST(PolygonAreaMoment, SquareBothWaysAndAboutAnAxis) {
  const Polygon ccw{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const Polygon cw{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  auto r = polygon_area_moment(ccw);
  EXPECT_DOUBLE_EQ(r.area, 1);
  EXPECT_DOUBLE_EQ(r.moment, 0.5);
  r = polygon_area_moment(cw);
  EXPECT_DOUBLE_EQ(r.area, -1);
  EXPECT_DOUBLE_EQ(r.moment, -0.5);
  r = polygon_area_moment(ccw, Axis2{{0, 0}, {0, 1}});
  EXPECT_DOUBLE_EQ(r.area, 1);
  EXPECT_DOUBLE_EQ(r.moment, 0.5);
  // Too few points for an area must give zeros, not a division by the area.
  r = polygon_area_moment(Polygon{{3, 3}});
  EXPECT_EQ(r.area, 0);
  EXPECT_EQ(r.moment, 0);
  EXPECT_EQ(polygon_area_moment(Polygon{}).area, 0);
}

TEST(ProfileLoops, NetAreaAndOrientation) {
  using kernel::ProfileLoop;
  // Whatever direction each loop is drawn in, the net area is 100 − 4 = 96 and the polygons come
  // out with the outline positive and the hole negative.
  for (const bool outer_cw : {false, true}) {
    for (const bool hole_cw : {false, true}) {
      const std::vector<ProfileLoop> loops{ProfileLoop{kernel_test::rectangle(0, 0, 10, 10, outer_cw),
                                                       {kernel_test::rectangle(4, 4, 6, 6, hole_cw)}}};
      EXPECT_DOUBLE_EQ(profile_loops_area(loops), 96);
      const auto polys = oriented_loop_polygons(loops);
      ASSERT_EQ(polys.size(), 2u);
      EXPECT_GT(polygon_area_moment(polys[0]).area, 0);
      EXPECT_LT(polygon_area_moment(polys[1]).area, 0);
    }
  }
  EXPECT_EQ(profile_loops_area({}), 0);
  // A zero-area outer is reversed, a zero-area hole is not.
  const Profile flat{{0, 0}, {LineSeg{{1, 0}}}};
  const auto polys = oriented_loop_polygons({ProfileLoop{flat, {flat}}});
  EXPECT_EQ(polys[0], (Polygon{{1, 0}, {0, 0}}));
  EXPECT_EQ(polys[1], (Polygon{{0, 0}, {1, 0}}));
}

}  // namespace
}  // namespace corvantile::feature
