#include "core/model/export_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../nonfinite.h"

namespace corvantile::model {
namespace {

using geom3d::affine_from_euler_degrees;
using geom3d::affine_identity;

using testing::kNaN;

TEST(OutputShapes, Bounds) {
  MeshPart mesh;
  mesh.vertices = {{0, 0, 0}, {1, 2, 3}, {kNaN, 1, 1}, {0.5, kNaN, -1}};
  const auto mb = output_bounds(ExportShape{mesh});
  ASSERT_TRUE(mb);
  EXPECT_EQ(*mb, (Box3{{0, 0, -1}, {1, 2, 3}}));

  EXPECT_FALSE(output_bounds(ExportShape{SolidShape{}}));
  EXPECT_FALSE(output_bounds(ExportShape{MeshPart{}}));

  EntityShape entities;
  EXPECT_FALSE(output_bounds(ExportShape{entities}));
  entities.bounds = Box3{{1, 1, 1}, {2, 2, 2}};
  EXPECT_EQ(output_bounds(ExportShape{entities}), entities.bounds);

  // A solid is measured by the start points of its outer faces' edges.
  Edge e1, e2;
  e1.start = {-1, 0, 0};
  e1.end = {50, 50, 50};
  e2.start = {3, 4, 5};
  Face outer;
  outer.loops = {{e1, e2}};
  Edge far;
  far.start = {100, 100, 100};
  Face cavity;
  cavity.loops = {{far}};
  SolidShape solid{{outer}, {{cavity}}};
  EXPECT_EQ(output_bounds(ExportShape{solid}), (Box3{{-1, 0, 0}, {3, 4, 5}}));
}

TEST(OutputShapes, TransformFace) {
  Edge circle;
  circle.kind = EdgeKind::Circle;
  circle.centre = {0, 0, 1};
  circle.axis = {0, 0, 1};
  circle.radius = 2;
  circle.start = {2, 0, 1};
  circle.end = {2, 0, 1};
  circle.sense = true;
  Edge line;
  line.start = {0, 1, 0};
  line.end = {0, 2, 0};
  line.axis = {9, 9, 9};
  Face cyl;
  cyl.kind = FaceKind::Cylinder;
  cyl.point = {0, 0, 0};
  cyl.direction = {0, 0, 1};
  cyl.radius = 2;
  cyl.loops = {{circle}, {line}};
  cyl.sense = false;

  // Half a turn about x: the axis turns to (0, 0, -1), is brought back to
  // (0, 0, 1) and the circle's sense flips, so it still runs the same way.
  const Affine3 flip = affine_from_euler_degrees({0, 0, 10}, {180, 0, 0}, 3);
  const Face out = transform_output(flip, cyl);
  EXPECT_EQ(out.kind, FaceKind::Cylinder);
  EXPECT_FALSE(out.sense);
  EXPECT_EQ(out.point, (Vec3{0, 0, 10}));
  EXPECT_EQ(out.direction, (Vec3{0, 0, -1}));
  EXPECT_EQ(out.radius, 6);
  const Edge& c = out.loops[0][0];
  EXPECT_EQ(c.axis, (Vec3{0, 0, 1}));
  EXPECT_FALSE(c.sense);
  EXPECT_EQ(c.centre, (Vec3{0, 0, 7}));
  EXPECT_EQ(c.radius, 6);
  EXPECT_EQ(c.start, (Vec3{6, 0, 7}));
  const Edge& l = out.loops[1][0];
  EXPECT_EQ(l.start, (Vec3{0, -3, 10}));
  EXPECT_EQ(l.end, (Vec3{0, -6, 10}));
  EXPECT_EQ(l.axis, (Vec3{9, 9, 9}));                // lines keep their unused fields
  EXPECT_EQ(cyl.loops[0][0].axis, (Vec3{0, 0, 1}));  // the input is untouched

  // A plane keeps its radius; a circle whose turned axis points the canonical
  // way keeps its sense; axes are normalised.
  Face plane = cyl;
  plane.kind = FaceKind::Plane;
  plane.loops[0][0].axis = {0, 0, 5};
  const Face moved = transform_output(affine_from_euler_degrees({}, {0, 0, 90}, 2), plane);
  EXPECT_EQ(moved.radius, 2);
  EXPECT_EQ(moved.loops[0][0].axis, (Vec3{0, 0, 1}));
  EXPECT_TRUE(moved.loops[0][0].sense);

  // An axis lying in the xy plane: y decides when z is zero.
  Face side = plane;
  side.loops[0][0].axis = {0, -1, 0};
  const Face same = transform_output(affine_identity(), side);
  EXPECT_EQ(same.loops[0][0].axis, (Vec3{0, 1, 0}));
  EXPECT_FALSE(same.loops[0][0].sense);
}

}  // namespace
}  // namespace corvantile::model
