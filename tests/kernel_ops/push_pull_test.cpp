/*
 * Tests that push_pull_face moves a flat face, picked by a point and a normal, by a signed
 * distance: positive adds material, negative removes it. Fixture bodies go in as exact solids or,
 * through mesh_of, as meshes, so both kinds of input meet the same moves. Results are judged by
 * volume, closedness and z extent, then against a boolean with the slab the face sweeps. The
 * distance to a triangle and the search for a planar face are also tested directly.
 */
#include "kernel_ops/feature/push_pull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::feature {
namespace {

using kernel_ops_test::exact_box;
using kernel_ops_test::exact_cylinder;
using kernel_ops_test::oracle_volume;

// Tessellated faces can repeat the vertices along a shared edge; welding makes them one, so
// neighbouring triangles refer to the same corners.
lib::Body mesh_of(const lib::Body& body) {
  return lib::weld_mesh(lib::tessellate_body(body, 0.05));
}

// The z extent of a body's mesh.
std::pair<double, double> z_range(const lib::Body& body) {
  const lib::BodyMesh m = lib::tessellate_body(body, 0.05);
  // The bounds start inverted, so the first vertex sets both. A mesh without vertices returns them
  // inverted, which matches no expected range.
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& p : m.positions) {
    lo = std::min(lo, p.z);
    hi = std::max(hi, p.z);
  }
  return {lo, hi};
}

TEST(PushPull, PointTriangleDistance) {
  const Vec3 a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
  struct Case {
    const char* name;
    Vec3 p;
    double d;
  };
  // The triangle's long edge lies on x + y = 4. Beside an edge, the nearest point is (2, 0, 0), so
  // the distance is sqrt(9 + 16) = 5; beyond the long edge it is (3 + 3 - 4) / sqrt(2) = sqrt(2).
  const Case cases[] = {
      {"above the inside", {1, 1, 3}, 3},
      {"on the plane inside", {1, 1, 0}, 0},
      {"beside an edge", {2, -3, 4}, 5},
      {"past a corner", {-3, -4, 0}, 5},
      {"beyond the long edge", {3, 3, 0}, std::sqrt(2.0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_NEAR(point_triangle_distance(k.p, a, b, c), k.d, 1e-12);
  }
  // Here the three corners lie on one line. Such a triangle answers infinity, so it can't win a
  // search for the nearest one.
  EXPECT_EQ(point_triangle_distance({0, 0, 1}, a, b, {8, 0, 0}), std::numeric_limits<double>::infinity());
}

TEST(PushPull, Refusals) {
  const lib::Body box = exact_box({0, 0, 0}, {10, 10, 10});
  struct Case {
    const char* name;
    Vec3 point, normal;
    double d;
    const char* message;
  };
  const char* distance = "a push or pull needs a distance";
  const char* no_face = "push/pull needs a flat face there";
  const double inf = std::numeric_limits<double>::infinity();
  // NaN needs a case of its own because it compares false with any limit. The last two rows fix
  // how strict the mesh path is: 0.002 off the plane or 1 degree off the normal is already
  // refused, though find_planar_face accepts more than that on an exact solid.
  const Case cases[] = {
      {"zero", {5, 5, 10}, {0, 0, 1}, 0, distance},
      {"1e-6", {5, 5, 10}, {0, 0, 1}, 1e-6, distance},
      {"-1e-6", {5, 5, 10}, {0, 0, 1}, -1e-6, distance},
      {"NaN", {5, 5, 10}, {0, 0, 1}, std::nan(""), distance},
      {"infinity", {5, 5, 10}, {0, 0, 1}, -inf, distance},
      {"zero normal", {5, 5, 10}, {0, 0, 0}, 5, no_face},
      {"off the plane", {5, 5, 10.002}, {0, 0, 1}, 5, no_face},
      {"a normal 1 degree off", {5, 5, 10}, {0, std::sin(0.0175), std::cos(0.0175)}, 5, no_face},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mesh body goes straight to the faceted path, where every refusal is.
    const auto r = push_pull_face(mesh_of(box), c.point, c.normal, c.d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(PushPull, MovesTheFaceUnderThePoint) {
  const lib::Body box = exact_box({0, 0, 0}, {10, 10, 10});
  // A plate with a through hole, and a plate carrying two bosses of equal height.
  const lib::Body plate = exact_box({0, 0, 0}, {20, 20, 4});
  // The cylinder runs from z = -1 to 5, past both plate faces, so neither of its ends lies in a
  // face of the plate.
  auto holed = lib::apply_boolean(plate, exact_cylinder({10, 10, -1}, 3, 6), lib::BooleanOp::Subtract);
  ASSERT_TRUE(holed);
  auto one = lib::apply_boolean(plate, exact_box({2, 2, 4}, {4, 4, 3}), lib::BooleanOp::Union);
  ASSERT_TRUE(one);
  auto bosses = lib::apply_boolean(one->body, exact_box({12, 12, 4}, {4, 4, 3}), lib::BooleanOp::Union);
  ASSERT_TRUE(bosses);
  const double hole = 1600 - M_PI * 9 * 4;
  struct Case {
    const char* name;
    lib::Body body;
    Vec3 point, normal;
    double d;
    // Zero means the expected volume is taken from the input's own: the holed mesh plate grows
    // from 4 to 7 high with the same section, so by 7/4.
    double volume;
    // Volume can't tell which end moved: pulling the box's bottom would also give 1500, but with z
    // from -5 to 10.
    std::pair<double, double> z;
  };
  // The first normal has length 2 and the face still moves by 5, so the normal gives a direction
  // and no scale.
  const Case cases[] = {
      {"exact box pulled", box, {5, 5, 10}, {0, 0, 2}, 5, 1500, {0, 15}},
      {"exact box pushed", box, {5, 5, 10}, {0, 0, 1}, -5, 500, {0, 5}},
      {"mesh box pulled", mesh_of(box), {5, 5, 10}, {0, 0, 1}, 5, 1500, {0, 15}},
      {"mesh box pushed", mesh_of(box), {5, 5, 10}, {0, 0, 1}, -5, 500, {0, 5}},
      {"side face of a box", box, {10, 5, 5}, {1, 0, 0}, 2, 1200, {0, 10}},
      {"holed plate keeps its hole", holed->body, {2, 2, 4}, {0, 0, 1}, 3, hole / 4 * 7, {0, 7}},
      {"holed mesh plate", mesh_of(holed->body), {2, 2, 4}, {0, 0, 1}, 3, 0, {0, 7}},
      {"only the nearer boss", bosses->body, {13, 13, 7}, {0, 0, 1}, 2, 1600 + 48 + 80, {0, 9}},
      {"only the nearer mesh boss", mesh_of(bosses->body), {13, 13, 7}, {0, 0, 1}, 2, 1600 + 48 + 80, {0, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = push_pull_face(c.body, c.point, c.normal, c.d);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(lib::is_closed_solid(r->body));
    const bool mesh_input = std::holds_alternative<lib::BodyMesh>(c.body);
    if (mesh_input) {
      EXPECT_EQ(r->kind, lib::BuildKind::faceted);
    }
    // The mesh of a round hole holds slightly less than the hole.
    const double expected = c.volume > 0 ? c.volume : lib::body_volume(c.body) / 4 * 7;
    // The band is narrow enough to show both bosses moving: that would give 1600 + 80 + 80 = 1760,
    // while 1728 allows about 17 either way.
    EXPECT_NEAR(lib::body_volume(r->body), expected, 0.01 * expected);
    const auto [lo, hi] = z_range(r->body);
    EXPECT_NEAR(lo, c.z.first, 1e-6);
    EXPECT_NEAR(hi, c.z.second, 1e-6);
  }
}

TEST(PushPull, AgreesWithThePlatformsBoolean) {
  const lib::Body box = exact_box({0, 0, 0}, {10, 10, 10});
  const lib::Body rod = exact_cylinder({5, 5, 0}, 2, 10);
  struct Case {
    const char* name;
    lib::Body body;
    Vec3 point, normal;
    double d;
    // What the face sweeps, joined for a pull and cut for a push. The box side faces -x, so a
    // distance of -3 takes it to x = 3 and leaves 700.
    lib::Body slab;
    lib::BooleanOp op;
  };
  const Case cases[] = {
      {"box top pulled",
       box,
       {5, 5, 10},
       {0, 0, 1},
       5,
       exact_box({0, 0, 10}, {10, 10, 5}),
       lib::BooleanOp::Union},
      {"box side pushed",
       box,
       {0, 5, 5},
       {-1, 0, 0},
       -3,
       exact_box({0, 0, 0}, {3, 10, 10}),
       lib::BooleanOp::Subtract},
      {"rod end pulled",
       rod,
       {5, 5, 10},
       {0, 0, 1},
       4,
       exact_cylinder({5, 5, 10}, 2, 4),
       lib::BooleanOp::Union},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = push_pull_face(c.body, c.point, c.normal, c.d);
    ASSERT_TRUE(r) << r.error();
    const double oracle = oracle_volume(c.op, c.body, c.slab);
    // Exact when the exact boolean accepts the slab, else on the 0.05 mm mesh.
    const double tolerance = r->kind == lib::BuildKind::exact ? 1e-6 * oracle : 0.01 * oracle;
    EXPECT_NEAR(kernel_ops_test::volume_of(r->body), oracle, tolerance);
  }
}

TEST(PushPull, FindsThePlanarFaceNearestThePoint) {
  const lib::Body box = exact_box({0, 0, 0}, {10, 10, 10});
  const auto& solid = kernel_ops_test::solid_of(box);
  EXPECT_TRUE(find_planar_face(solid, {5, 5, 10}, {0, 0, 1}));
  // With the next check this puts the limit on the distance from the plane between 0.005 and 0.02.
  EXPECT_TRUE(find_planar_face(solid, {5, 5, 10.005}, {0, 0, 1}));
  EXPECT_FALSE(find_planar_face(solid, {5, 5, 10.02}, {0, 0, 1}));
  EXPECT_FALSE(find_planar_face(solid, {5, 5, 10}, {0, 0, -1}));
  // About 2.5° off the face's own normal still finds it.
  EXPECT_TRUE(find_planar_face(solid, {5, 5, 10}, {0, std::sin(0.044), std::cos(0.044)}));
  const lib::Body cylinder = exact_cylinder({0, 0, 0}, 3, 5);
  // The point is on the curved wall and the normal is the true one there, so the refusal comes
  // from the surface not being flat.
  EXPECT_FALSE(find_planar_face(kernel_ops_test::solid_of(cylinder), {3, 0, 2}, {1, 0, 0}));
}

}  // namespace
}  // namespace corvantile::feature
