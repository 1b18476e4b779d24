#include "core/model/export_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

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

// A circular edge of radius r about `axis` through `centre`, from the
// angle `from` to `to` (degrees, measured from `zero` towards axis × zero).
Edge arc_edge(Vec3 centre, Vec3 axis, Vec3 zero, double r, double from, double to, bool ccw) {
  const Vec3 side = geom3d::cross(axis, zero);
  const auto at = [&](double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return centre + r * (std::cos(a) * zero + std::sin(a) * side);
  };
  Edge e;
  e.kind = EdgeKind::Circle;
  e.centre = centre;
  e.axis = axis;
  e.radius = r;
  e.start = at(from);
  e.end = at(to);
  e.sense = ccw;
  return e;
}

// A circle's edges reach past their end points: the box holds the whole arc
// (it once held only the start points, so a rim cut into quarters off the
// axes came out too small).
TEST(OutputShapes, BoundsReachAcrossCircularEdges) {
  const Vec3 c{0, 0, 1}, z{0, 0, 1}, x{1, 0, 0};
  const double h = std::sqrt(2.0);
  const auto rim = [&](std::initializer_list<double> starts, double turn) {
    std::vector<Edge> loop;
    for (double s : starts) loop.push_back(arc_edge(c, z, x, 2, s, s + turn, turn > 0));
    return loop;
  };
  struct Case {
    const char* what;
    std::vector<Edge> loop;
    Box3 box;
  };
  const std::vector<Case> cases{
      {"four quarters counter-clockwise from 30°", rim({30, 120, 210, 300}, 90), {{-2, -2, 1}, {2, 2, 1}}},
      {"four quarters clockwise from 30°", rim({30, -60, -150, -240}, -90), {{-2, -2, 1}, {2, 2, 1}}},
      {"a quarter from 45° to 135° crosses +y only", rim({45}, 90), {{0, h, 1}, {h, 2, 1}}},
      {"the same ends clockwise go the long way",
       {arc_edge(c, z, x, 2, 45, 135, false)},
       {{-2, -2, 1}, {2, h, 1}}},
      {"a whole circle about x",
       {arc_edge({5, 0, 0}, x, {0, 1, 0}, 3, 0, 360, true)},
       {{5, -3, -3}, {5, 3, 3}}},
  };
  for (const Case& k : cases) {
    Face face;
    face.loops = {k.loop};
    const auto box = output_bounds(ExportShape{SolidShape{{face}, {}}});
    ASSERT_TRUE(box) << k.what;
    for (const auto& [got, want] : {std::pair{box->min, k.box.min}, std::pair{box->max, k.box.max}}) {
      EXPECT_NEAR(got.x, want.x, 1e-9) << k.what;
      EXPECT_NEAR(got.y, want.y, 1e-9) << k.what;
      EXPECT_NEAR(got.z, want.z, 1e-9) << k.what;
    }
  }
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
