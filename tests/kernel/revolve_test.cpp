/*
 * Checks turning sketch profiles about an axis, by revolve_profile, which gives exact solids for
 * the shapes tabled here, and by revolve_profile_faceted, which gives meshes. Most tests go
 * through the revolve helper, which picks the path and also tessellates the result, so bounds and
 * signed volumes can be read the same way from either. Exact volumes are compared with Pappus's
 * rule, area times the path of the centroid. Faceted ones are compared with the polygonal volume
 * for the step count of revolve_segments. The last tests cover the helpers for the widest radius
 * and for building a wire.
 */
#include "kernel/feature/revolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/util/math_constants.h"
#include "kernel/lib/checks.h"
#include "kernel_fixtures.h"

namespace corvantile::feature {
namespace {

using kernel::ArcSeg;
using kernel::LineSeg;
using kernel::Profile;
using kernel::ProfileLoop;
using kernel_test::rectangle;
const kernel::PlaneFrame kXY{};
// Used in pairs as two points on the axis: kOrigin with kYTip is the y axis pointing up, kOrigin
// with kXTip the x axis pointing right.
const Point2 kOrigin{0, 0}, kYTip{0, 1}, kXTip{1, 0};

// The tube: a 1 × 1 rectangle from x 1 to 2, turned about the sketch's y axis.
std::vector<ProfileLoop> tube() {
  // Area 1 with its centroid at x 1.5, so the first moment is 1.5 and a full turn holds 2π·1.5 =
  // 3π. The widest radius, 2, gives 16 steps at 0.05.
  return {ProfileLoop{rectangle(1, 0, 2, 1), {}}};
}

// The first case breaks three rules at once, with no loops, equal axis points and a NaN angle, and
// so pins that the missing loops are reported first. The rest break one rule each. An angle of
// 1e-6 is still refused, while 2e-6 proceeds in a later test.
TEST(RevolveProfile, MessagesInOrder) {
  struct Case {
    const char* name;
    std::vector<ProfileLoop> loops;
    Point2 a, b;
    double angle;
    const char* message;
  };
  const char* angle = "a revolution turns between 0 and 360°";
  const Case cases[] = {
      {"no loops beats coincident axis points",
       {},
       kOrigin,
       kOrigin,
       std::nan(""),
       "nothing to revolve: the profile has no closed shapes"},
      {"axis points 5e-10 apart", tube(), {0, 0}, {0, 5e-10}, 360, "the axis needs two different points"},
      {"zero angle", tube(), kOrigin, kYTip, 0, angle},
      {"1e-6", tube(), kOrigin, kYTip, 1e-6, angle},
      {"360.0001", tube(), kOrigin, kYTip, 360.0001, angle},
      {"NaN", tube(), kOrigin, kYTip, std::nan(""), angle},
      {"crossing rectangle",
       {ProfileLoop{rectangle(-1, 0, 1, 1), {}}},
       kOrigin,
       kYTip,
       360,
       "the profile crosses the axis: keep it on one side"},
      {"regions on both sides",
       {ProfileLoop{rectangle(1, 0, 2, 1), {}}, ProfileLoop{rectangle(-2, 0, -1, 1), {}}},
       kOrigin,
       kYTip,
       90,
       "the profile crosses the axis: keep it on one side"},
      {"outline on the axis",
       {ProfileLoop{Profile{{0, 0}, {LineSeg{{0, 1}}}}, {}}},
       kOrigin,
       kYTip,
       360,
       "the profile has no area"},
      {"hole fills the outline",
       {ProfileLoop{rectangle(1, 0, 2, 1), {rectangle(1, 0, 2, 1)}}},
       kOrigin,
       kYTip,
       360,
       "the profile has no area"},
  };
  // The faceted path alone takes the same inputs.
  for (const Case& c : cases) {
    const auto r = revolve_profile(c.loops, kXY, c.a, c.b, c.angle, 0.05);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), solid_error::SolidError::refused("revolve", c.message)) << c.name;
    const auto faceted = revolve_profile_faceted(c.loops, kXY, c.a, c.b, c.angle, 0.05);
    ASSERT_FALSE(faceted) << c.name;
    // Both paths must refuse with the same error, so a caller gets the same message whichever one
    // it takes.
    EXPECT_EQ(faceted.error(), r.error()) << c.name;
  }
}

// A revolved body with its tessellation at 0.05, kept together so that a test can check the
// topology on one and the extents on the other.
struct Built {
  lib::BuiltBody body;
  lib::BodyMesh mesh;
};

Built revolve(bool exact, const std::vector<ProfileLoop>& loops, Point2 a, Point2 b, double angle) {
  auto r = exact ? revolve_profile(loops, kXY, a, b, angle, 0.05)
                 : revolve_profile_faceted(loops, kXY, a, b, angle, 0.05);
  EXPECT_TRUE(r) << r.error();
  // Has to come before the return, which moves the body out of r.
  lib::BodyMesh mesh = lib::tessellate_body(r->body, 0.05);
  return {std::move(*r), std::move(mesh)};
}

TEST(RevolveProfile, TubeIsExactWithItsPappusVolume) {
  const Built t = revolve(true, tube(), kOrigin, kYTip, 360);
  EXPECT_EQ(t.body.kind, lib::BuildKind::exact);
  const auto& solid = std::get<brep::Solid>(t.body.body);
  EXPECT_TRUE(brep::is_valid(solid));
  // Pappus: area 1 times the centroid's path of 2π·1.5.
  EXPECT_NEAR(brep::exact_volume(solid), 3 * kPi, 1e-9);  // 9.4248
  EXPECT_TRUE(lib::is_closed_solid(t.body.body));
  const auto b = kernel_test::bounds(t.mesh);
  EXPECT_NEAR(b.max.x, 2, 0.01);
  EXPECT_NEAR(b.max.y, 1, 1e-9);
  EXPECT_NEAR(b.min.z, -2, 0.01);
}

TEST(RevolveProfile, ExactShapesTable) {
  // A circle of radius 1 about (3, 0), drawn as two arcs, with a square
  // hole; a cubic-sided region; a partial turn; a profile touching the axis.
  const Profile circle{{4, 0}, {ArcSeg{{3, 1}, {2, 0}}, ArcSeg{{3, -1}, {4, 0}}}};
  const Profile cubic{{1, 0}, {LineSeg{{2, 0}}, kernel::CubicSeg{{3, 1}, {1.5, 2}, {2, 3}}, LineSeg{{1, 3}}}};
  struct Case {
    const char* name;
    std::vector<ProfileLoop> loops;
    Point2 a, b;
    double angle;
    double volume;
  };
  // The path of a centroid at radius 3. The square hole is centred on the circle's own centre, so
  // the same factor applies to the net area π − 0.25.
  const double ring = 2 * kPi * 3;
  const Case cases[] = {
      {"torus", {ProfileLoop{circle, {}}}, kOrigin, kYTip, 360, ring * kPi},
      {"torus with a square hole",
       {ProfileLoop{circle, {rectangle(2.75, -0.25, 3.25, 0.25, true)}}},
       kOrigin,
       kYTip,
       360,
       ring * (kPi - 0.25)},
      {"quarter tube", tube(), kOrigin, kYTip, 90, 3 * kPi / 4},
      {"-270° tube", tube(), kOrigin, kYTip, -270, 9 * kPi / 4},
      {"touching the axis", {ProfileLoop{rectangle(0, 0, 1, 1), {}}}, kOrigin, kYTip, 360, kPi},
      {"cubic side", {ProfileLoop{cubic, {}}}, kOrigin, kYTip, 180, -1},
  };
  for (const Case& c : cases) {
    const Built t = revolve(true, c.loops, c.a, c.b, c.angle);
    EXPECT_EQ(t.body.kind, lib::BuildKind::exact) << c.name;
    const auto& solid = std::get<brep::Solid>(t.body.body);
    EXPECT_TRUE(brep::is_valid(solid)) << c.name;
    EXPECT_TRUE(lib::is_closed_solid(t.body.body)) << c.name;
    // The cubic case carries −1 because no expected volume is given for it; its validity and
    // closedness are still checked.
    if (c.volume > 0) {
      EXPECT_NEAR(brep::exact_volume(solid), c.volume, 1e-6 * c.volume) << c.name;
    }
  }
}

// The limits apply to the angle's magnitude: a full turn either way is allowed, and 2e-6 is just
// above the smallest angle refused. The build kind is left open here, and just a closed solid is
// required.
TEST(RevolveProfile, AnglesAtTheEdgesOfTheRangeProceed) {
  for (const double angle : {2e-6, 360.0, -360.0}) {
    const auto r = revolve_profile(tube(), kXY, kOrigin, kYTip, angle, 0.05);
    ASSERT_TRUE(r) << angle << ": " << r.error();
    EXPECT_TRUE(lib::is_closed_solid(r->body)) << angle;
  }
}

// A partial or holed faceted revolution holds n·sin(θ/n) times the first
// moment of its polygons, n from the widest radius at 0.05 mm.
TEST(RevolveProfile, FacetedSolidsHoldTheirPolygonalVolume) {
  struct Case {
    const char* name;
    std::vector<ProfileLoop> loops;
    double angle;
    double radius;
    // Steps over the angle actually turned, not over a full circle: the quarter tube also gets 16,
    // each of 5.625°.
    int n;
    double moment;
  };
  // The slab's outline has area 40 and its hole area 4, both centred at radius 15, so the net
  // moment is 600 − 60 = 540.
  const Case cases[] = {
      {"quarter tube", tube(), 90, 2, 16, 1.5},
      {"three quarters the other way", tube(), -270, 2, 16, 1.5},
      {"holed slab",
       {ProfileLoop{rectangle(10, 0, 20, 4), {rectangle(14, 1, 16, 3, true)}}},
       360,
       20,
       45,
       15.0 * 40 - 15.0 * 4},
  };
  for (const Case& c : cases) {
    // Stops early if the step count has changed, since the volume expected below would then be
    // wrong for a reason unrelated to the mesh.
    ASSERT_EQ(revolve_segments(c.radius, 0.05), c.n);
    const Built t = revolve(false, c.loops, kOrigin, kYTip, c.angle);
    EXPECT_TRUE(kernel_test::edge_balanced(t.mesh)) << c.name;
    // The sign of the angle is dropped because a turn the other way holds the same positive
    // volume. The quarter tube gives 16·sin(5.625°)·1.5, about 2.352, against the round 2.356.
    const double want = c.n * std::sin(std::abs(c.angle) * kPi / 180 / c.n) * c.moment;
    EXPECT_NEAR(lib::signed_volume(t.mesh), want, 1e-9 * want) << c.name;
  }
}

TEST(RevolveProfile, FacetedTubeHoldsItsPolygonalVolume) {
  const Built t = revolve(false, tube(), kOrigin, kYTip, 360);
  EXPECT_EQ(t.body.kind, lib::BuildKind::faceted);
  EXPECT_TRUE(kernel_test::edge_balanced(t.mesh));
  // Radius 2 at 0.05 mm: 16 segments, so 16·sin(2π/16)·1.5 rather than 3π.
  EXPECT_NEAR(lib::signed_volume(t.mesh), 16 * std::sin(kPi / 8) * 1.5, 1e-9);
  const auto b = kernel_test::bounds(t.mesh);
  // The mesh has corners at the full radius, so the extent is tight although the volume falls
  // short of the round one.
  EXPECT_NEAR(b.max.x, 2, 1e-12);
  EXPECT_NEAR(b.max.y, 1, 1e-12);
}

// A profile below the axis (side −1 of the sketch's x axis) revolves as one
// above it does, each staying on its own side.
TEST(RevolveProfile, ProfileOnEitherSideOfTheAxis) {
  const std::vector<ProfileLoop> above{ProfileLoop{rectangle(0, 1, 1, 2), {}}};
  const std::vector<ProfileLoop> below{ProfileLoop{rectangle(0, -2, 1, -1), {}}};
  for (const bool exact : {true, false}) {
    for (const auto* loops : {&above, &below}) {
      const Built t = revolve(exact, *loops, kOrigin, kXTip, 90);
      EXPECT_TRUE(lib::is_closed_solid(t.body.body));
      const double v = lib::body_volume(t.body.body);
      // Pappus for a quarter turn of area 1 at distance 1.5. The 3 % margin lets one check serve
      // both paths, as the faceted body holds a little less than the round one.
      EXPECT_NEAR(v, 1.5 * kPi / 2, 0.03 * v);
      // A quarter turn about +x from the profile's side stays on it in y.
      const auto b = kernel_test::bounds(t.mesh);
      // The loop variable is a pointer, so comparing addresses tells which of the two profiles is
      // being turned.
      if (loops == &above) {
        EXPECT_GE(b.min.y, -1e-9);
      } else {
        EXPECT_LE(b.max.y, 1e-9);
      }
    }
  }
}

// Turning by −90° gives the mirror image of +90° in the plane z = 0: the z extents swap and change
// sign, the x extent is kept, and the volume stays positive in both.
TEST(RevolveProfile, NegativeAngleMirrorsInTheSketchPlane) {
  for (const bool exact : {true, false}) {
    const Built plus = revolve(exact, tube(), kOrigin, kYTip, 90);
    const Built minus = revolve(exact, tube(), kOrigin, kYTip, -90);
    EXPECT_EQ(plus.body.kind, minus.body.kind);
    EXPECT_TRUE(lib::is_closed_solid(minus.body.body));
    EXPECT_NEAR(lib::signed_volume(plus.mesh), lib::signed_volume(minus.mesh), 1e-9);
    const auto p = kernel_test::bounds(plus.mesh);
    const auto m = kernel_test::bounds(minus.mesh);
    EXPECT_NEAR(p.min.z, -m.max.z, 1e-9) << exact;
    EXPECT_NEAR(p.max.z, -m.min.z, 1e-9) << exact;
    EXPECT_NEAR(p.max.x, m.max.x, 1e-9) << exact;
    // About +y a positive turn carries +x toward −z.
    EXPECT_LT(p.min.z, -1.9) << exact;
  }
}

TEST(RevolveProfile, SegmentCountFollowsTheWidestPoint) {
  EXPECT_EQ(revolve_segments(10, 0.05), 32);
  EXPECT_EQ(revolve_segments(0.01, 0.05), 16);
  // The widest point is sought across all polygons by first coordinate: the NaN is passed over,
  // the negative value doesn't count by its magnitude, and 2.5 wins over 1. With nothing on the
  // positive side the result is 0.
  EXPECT_EQ(max_radius({{{-1, 0}, {std::nan(""), 1}, {2.5, 0}}, {{1, 1}}}), 2.5);
  EXPECT_EQ(max_radius({{{-1, 0}}}), 0);
}

TEST(ProfileWire, ClosingAndSkippedSegments) {
  // A repeated point is skipped; a last segment ending at the start closes
  // the wire there; an open end gets a closing line.
  const Profile repeated{{0, 0}, {LineSeg{{1, 0}}, LineSeg{{1, 0}}, LineSeg{{1, 1}}, LineSeg{{0, 0}}}};
  const Profile open{{0, 0}, {LineSeg{{1, 0}}, LineSeg{{1, 1}}}};
  // Making a planar face from each wire goes a step beyond building it: the repeated corner and
  // the open end must both leave an outline that can bound a face.
  for (const Profile& p : {repeated, open}) {
    auto wire = profile_wire(p, kXY, 2.0);
    ASSERT_TRUE(wire) << wire.error();
    auto face = brep::planar_face({*wire});
    ASSERT_TRUE(face) << face.error();
  }
  // Nothing but a segment back to the start: an edge from a vertex to itself.
  EXPECT_FALSE(profile_wire(Profile{{0, 0}, {LineSeg{{0, 0}}, LineSeg{{1e-9, 0}}}}, kXY, 0));
}

}  // namespace
}  // namespace corvantile::feature
