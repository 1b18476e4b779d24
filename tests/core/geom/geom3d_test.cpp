#include "core/geom/geom3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvantile::geom3d {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

TEST(OutputShapes, Bounds) {
  step::MeshPart mesh;
  mesh.vertices = {{0, 0, 0}, {1, 2, 3}, {kNaN, 1, 1}, {0.5, kNaN, -1}};
  const auto mb = output_bounds(step::ExportShape{mesh});
  ASSERT_TRUE(mb);
  EXPECT_EQ(*mb, (Box3{{0, 0, -1}, {1, 2, 3}}));

  EXPECT_FALSE(output_bounds(step::ExportShape{step::SolidShape{}}));
  EXPECT_FALSE(output_bounds(step::ExportShape{step::MeshPart{}}));

  step::EntityShape entities;
  EXPECT_FALSE(output_bounds(step::ExportShape{entities}));
  entities.bounds = Box3{{1, 1, 1}, {2, 2, 2}};
  EXPECT_EQ(output_bounds(step::ExportShape{entities}), entities.bounds);

  // A solid is measured by the start points of its outer faces' edges.
  step::Edge e1, e2;
  e1.start = {-1, 0, 0};
  e1.end = {50, 50, 50};
  e2.start = {3, 4, 5};
  step::Face outer;
  outer.loops = {{e1, e2}};
  step::Edge far;
  far.start = {100, 100, 100};
  step::Face cavity;
  cavity.loops = {{far}};
  step::SolidShape solid{{outer}, {{cavity}}};
  EXPECT_EQ(output_bounds(step::ExportShape{solid}), (Box3{{-1, 0, 0}, {3, 4, 5}}));
}

TEST(OutputShapes, TransformFace) {
  step::Edge circle;
  circle.kind = step::EdgeKind::Circle;
  circle.centre = {0, 0, 1};
  circle.axis = {0, 0, 1};
  circle.radius = 2;
  circle.start = {2, 0, 1};
  circle.end = {2, 0, 1};
  circle.sense = true;
  step::Edge line;
  line.start = {0, 1, 0};
  line.end = {0, 2, 0};
  line.axis = {9, 9, 9};
  step::Face cyl;
  cyl.kind = step::FaceKind::Cylinder;
  cyl.point = {0, 0, 0};
  cyl.direction = {0, 0, 1};
  cyl.radius = 2;
  cyl.loops = {{circle}, {line}};
  cyl.sense = false;

  // Half a turn about x: the axis turns to (0, 0, -1), is brought back to
  // (0, 0, 1) and the circle's sense flips, so it still runs the same way.
  const Affine3 flip = affine_from_euler_degrees({0, 0, 10}, {180, 0, 0}, 3);
  const step::Face out = transform_output(flip, cyl);
  EXPECT_EQ(out.kind, step::FaceKind::Cylinder);
  EXPECT_FALSE(out.sense);
  EXPECT_EQ(out.point, (Vec3{0, 0, 10}));
  EXPECT_EQ(out.direction, (Vec3{0, 0, -1}));
  EXPECT_EQ(out.radius, 6);
  const step::Edge& c = out.loops[0][0];
  EXPECT_EQ(c.axis, (Vec3{0, 0, 1}));
  EXPECT_FALSE(c.sense);
  EXPECT_EQ(c.centre, (Vec3{0, 0, 7}));
  EXPECT_EQ(c.radius, 6);
  EXPECT_EQ(c.start, (Vec3{6, 0, 7}));
  const step::Edge& l = out.loops[1][0];
  EXPECT_EQ(l.start, (Vec3{0, -3, 10}));
  EXPECT_EQ(l.end, (Vec3{0, -6, 10}));
  EXPECT_EQ(l.axis, (Vec3{9, 9, 9}));                // lines keep their unused fields
  EXPECT_EQ(cyl.loops[0][0].axis, (Vec3{0, 0, 1}));  // the input is untouched

  // A plane keeps its radius; a circle whose turned axis points the canonical
  // way keeps its sense; axes are normalised.
  step::Face plane = cyl;
  plane.kind = step::FaceKind::Plane;
  plane.loops[0][0].axis = {0, 0, 5};
  const step::Face moved = transform_output(affine_from_euler_degrees({}, {0, 0, 90}, 2), plane);
  EXPECT_EQ(moved.radius, 2);
  EXPECT_EQ(moved.loops[0][0].axis, (Vec3{0, 0, 1}));
  EXPECT_TRUE(moved.loops[0][0].sense);

  // An axis lying in the xy plane: y decides when z is zero.
  step::Face side = plane;
  side.loops[0][0].axis = {0, -1, 0};
  const step::Face same = transform_output(affine_identity(), side);
  EXPECT_EQ(same.loops[0][0].axis, (Vec3{0, 1, 0}));
  EXPECT_FALSE(same.loops[0][0].sense);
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

}  // namespace
}  // namespace corvantile::geom3d
