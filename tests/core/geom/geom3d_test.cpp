#include "core/geom/geom3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "../nonfinite.h"

namespace corvantile::geom3d {
namespace {

using testing::kNaN;

void expect_near(Vec3 a, Vec3 b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

void expect_identity_within(const Affine3& a, double tol) {
  const Affine3 id = affine_identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], id.m[i][j], tol);
  }
  EXPECT_NEAR(a.s, 1.0, tol);
  expect_near(a.t, {}, tol);
}

TEST(Placement, EulerQuarterTurnsAreExact) {
  const Affine3 z90 = affine_from_euler_degrees({}, {0, 0, 90}, 1);
  const std::array<std::array<double, 3>, 3> want{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  EXPECT_EQ(z90.m, want);
  EXPECT_EQ(apply_direction(affine_from_euler_degrees({}, {90, 0, 0}, 1), {0, 1, 0}), (Vec3{0, 0, 1}));
  // x is applied first, then y, then z.
  const Affine3 xyz = affine_from_euler_degrees({1, 2, 3}, {90, 90, 0}, 2);
  EXPECT_EQ(apply_direction(xyz, {0, 1, 0}), (Vec3{1, 0, 0}));
  EXPECT_EQ(apply_point(xyz, {0, 0, 0}), (Vec3{1, 2, 3}));
  EXPECT_EQ(apply_point(xyz, {0, 1, 0}), (Vec3{3, 2, 3}));
}

TEST(Placement, RotationAboutAnAxisThroughAPivot) {
  const Affine3 r = affine_rotation_about_axis({0, 0, 2}, 90, {1, 0, 0});
  EXPECT_EQ(apply_point(r, {2, 0, 0}), (Vec3{1, 1, 0}));
  EXPECT_EQ(apply_point(r, {1, 0, 5}), (Vec3{1, 0, 5}));
  EXPECT_EQ(r.s, 1.0);
  // Right-handed about a tilted axis: three turns of 120° about (1,1,1)
  // cycle the axes.
  const Affine3 c = affine_rotation_about_axis({1, 1, 1}, 120, {});
  expect_near(apply_direction(c, {1, 0, 0}), {0, 1, 0});
}

TEST(Placement, ZeroAxisIsNoRotation) {
  // Rodrigues' formula on a zero axis gives c·I: the zero matrix at 90° and
  // a point mirror at 180°. Neither is a rotation.
  for (const double angle : {90.0, 180.0, 33.0}) {
    for (const Vec3 axis : {Vec3{0, 0, 0}, Vec3{1e-16, 0, 0}, Vec3{kNaN, 0, 0}}) {
      const Affine3 r = affine_rotation_about_axis(axis, angle, {4, 5, 6});
      EXPECT_TRUE(affine_is_identity(r)) << angle;
      EXPECT_EQ(apply_point(r, {7, -8, 9}), (Vec3{7, -8, 9}));
    }
  }
}

TEST(Placement, ComposeAndInvertRoundTrip) {
  const Affine3 cases[] = {
      affine_from_euler_degrees({10, -20, 30}, {12.5, -70, 200}, 2.5),
      affine_from_euler_degrees({0, 0, 0}, {90, 180, 270}, 1),
      affine_from_euler_degrees({1e3, 1e3, -1e3}, {0.001, 45, -45}, 0.01),
      affine_compose(affine_rotation_about_axis({1, 2, 3}, 77, {5, 5, 5}),
                     affine_from_euler_degrees({3, 2, 1}, {1, 2, 3}, 4)),
  };
  const Vec3 points[] = {{0, 0, 0}, {1, 2, 3}, {-40, 25, 0.5}, {100, -100, 7}};
  for (const Affine3& a : cases) {
    const Affine3 inv = affine_inverse(a);
    expect_identity_within(affine_compose(a, inv), 1e-12);
    expect_identity_within(affine_compose(inv, a), 1e-12);
    for (const Vec3& p : points) {
      // Within 1e-12 relative to the largest magnitude on the way.
      const Vec3 q = apply_point(a, p);
      const double scale = std::max({1.0, length(p), length(q) / std::abs(a.s)});
      expect_near(apply_point(inv, q), p, 1e-12 * scale);
    }
    // Composing with the identity on either side changes nothing.
    EXPECT_EQ(affine_compose(a, affine_identity()), a);
    EXPECT_EQ(affine_compose(affine_identity(), a), a);
  }
  // compose(a, b) applies b first.
  const Affine3 move = affine_from_euler_degrees({1, 0, 0}, {}, 1);
  const Affine3 turn = affine_from_euler_degrees({}, {0, 0, 90}, 1);
  EXPECT_EQ(apply_point(affine_compose(turn, move), {0, 0, 0}), (Vec3{0, 1, 0}));
  EXPECT_EQ(apply_point(affine_compose(move, turn), {0, 0, 0}), (Vec3{1, 0, 0}));
}

TEST(Placement, IdentityTest) {
  Affine3 a = affine_identity();
  EXPECT_TRUE(affine_is_identity(a));
  a.t.x = -0.0;
  EXPECT_TRUE(affine_is_identity(a));
  a.s = kNaN;
  EXPECT_FALSE(affine_is_identity(a));
  EXPECT_FALSE(affine_is_identity(affine_from_euler_degrees({}, {0, 0, 1}, 1)));
  EXPECT_TRUE(affine_is_identity(affine_from_euler_degrees({}, {0, 0, 360}, 1)));
}

// compose(first, then) applies `first` first: a move along x followed by a
// quarter turn about z differs from the turn followed by the move.
TEST(Matrix34, ComposeAppliesFirstThenSecond) {
  const Matrix34 move{{1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0}};
  const Matrix34 turn{{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}};
  const Vec3 p{2, 3, 4};
  EXPECT_EQ(compose(move, turn).apply(p), turn.apply(move.apply(p)));
  EXPECT_EQ(compose(move, turn).apply(p), (Vec3{-3, 3, 4}));
  EXPECT_EQ(compose(turn, move).apply(p), (Vec3{-2, 2, 4}));
  EXPECT_TRUE(compose(Matrix34{}, Matrix34{}).is_identity());
  EXPECT_FALSE(compose(move, turn).is_identity());
  // A negative zero still counts as the identity's zero.
  EXPECT_TRUE((Matrix34{{1, -0.0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -0.0}}).is_identity());
}

// The centre is equally far from the three points, in their plane, wherever
// the plane lies; collinear and coincident points have none.
TEST(CircleCentre, ThroughThreePoints) {
  struct Case {
    const char* name;
    Vec3 a, b, c;
    std::optional<Vec3> centre;
  };
  const Case cases[] = {
      {"unit circle", {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, Vec3{0, 0, 0}},
      {"right angle: the hypotenuse's middle", {2, 0, 5}, {0, 0, 5}, {0, 4, 5}, Vec3{1, 2, 5}},
      {"tilted plane", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, Vec3{1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {"collinear", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, std::nullopt},
      {"two the same", {1, 2, 3}, {1, 2, 3}, {4, 5, 6}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = circle_centre(c.a, c.b, c.c);
    ASSERT_EQ(o.has_value(), c.centre.has_value());
    if (!o) continue;
    EXPECT_NEAR(length(*o - *c.centre), 0.0, 1e-12);
    EXPECT_NEAR(length(*o - c.a), length(*o - c.b), 1e-12);
    EXPECT_NEAR(length(*o - c.a), length(*o - c.c), 1e-12);
  }
}

}  // namespace
}  // namespace corvantile::geom3d
