/*
 * Checks moving bodies by an affine map and mirroring them in a plane, for meshes and for exact
 * solids. transform_body applies the map as given and leaves triangle order and face flags alone,
 * so a reflection turns the body inside out. mirror_body builds on the opposite promise: it swaps
 * triangle corners or flips face flags so that the result still faces outward. The sign of
 * signed_volume tells the two apart throughout.
 */
#include "kernel/lib/transform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel/cases/primitive.h"
#include "kernel/edit/mirror.h"
#include "kernel/lib/checks.h"
#include "kernel_fixtures.h"

namespace corvantile::lib {
namespace {

using namespace kernel_test;

// Orients the solid outward first, so that a sign or flag change seen later comes from the map
// under test and not from how the primitive was built.
brep::Solid exact(const kernel::PrimitiveShape& shape) {
  auto made = cases::exact_primitive(shape);
  EXPECT_TRUE(made);
  return brep::orient_outward(*made);
}

void expect_near(Vec3 a, Vec3 b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(TransformBody, MeshTranslationScaleAndReflection) {
  const BodyMesh cube = unit_cube();
  // An Affine is three rows of four numbers, the last in each row being the shift: here x + 5, y −
  // 2, z + 0.5.
  const Body moved = transform_body(Body(cube), {1, 0, 0, 5, 0, 1, 0, -2, 0, 0, 1, 0.5});
  const auto& m = std::get<BodyMesh>(moved);
  EXPECT_EQ(m.triangles, cube.triangles);
  for (std::size_t i = 0; i < m.positions.size(); ++i)
    expect_near(m.positions[i], cube.positions[i] + Vec3{5, -2, 0.5});

  const Body scaled = transform_body(Body(cube), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0});
  // Doubling each axis multiplies the unit volume by 2³ = 8.
  EXPECT_NEAR(body_volume(scaled), 8.0, 1e-12);
  EXPECT_TRUE(is_closed_solid(scaled));

  // Applied as given: a reflection leaves the mesh inside out.
  const Body flipped = transform_body(Body(cube), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0});
  // The corner order is unchanged while z is negated, so the triangles now face inward;
  // is_closed_solid refuses such a body even though it has no gaps.
  EXPECT_NEAR(signed_volume(std::get<BodyMesh>(flipped)), -1.0, 1e-12);
  EXPECT_FALSE(is_closed_solid(flipped));
}

TEST(TransformBody, SolidKeepsFlagsUnderEveryMap) {
  const brep::Solid box = exact(kernel::BoxShape{{2, 4, 6}});
  struct Case {
    const char* name;
    Affine m;
    // The box's 48 times the determinant of the map: 8 for the doubling, 3 for the stretch, −1 for
    // the reflection.
    double volume;  // signed, measured
  };
  const Case cases[] = {
      {"translation", {1, 0, 0, 3, 0, 1, 0, 4, 0, 0, 1, 5}, 48},
      {"rotation about z", {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}, 48},
      {"scale 2", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0}, 384},
      {"stretch x", {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 144},
      {"reflection z", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}, -48},
  };
  for (const Case& c : cases) {
    const Body mapped = transform_body(Body(box), c.m);
    const auto& solid = std::get<brep::Solid>(mapped);
    EXPECT_EQ(solid.face_flags(), box.face_flags()) << c.name;
    // Read from the tessellation because its sign shows which way the faces look, and the flags
    // were just shown to be unchanged.
    EXPECT_NEAR(signed_volume(tessellate_body(mapped, 0.05)), c.volume, 1e-6) << c.name;
    EXPECT_EQ(brep::topology(solid).edges, 12u) << c.name;  // shared edges stay shared
  }
}

TEST(MirrorBody, NormalTable) {
  const Body cube(unit_cube());
  struct Case {
    Vec3 normal;
    bool accepted;
  };
  // What matters is whether the length can be used, not whether it is 1: (0, 0, 2) is accepted,
  // and so is 1e-10. The square of 1e-200 underflows to zero in a double, and that normal is
  // refused like the zero vector.
  const Case cases[] = {{{0, 0, 0}, false},
                        {{1e-200, 0, 0}, false},
                        {{1e-10, 0, 0}, true},
                        {{0, 0, 2}, true},
                        {{std::nan(""), 0, 1}, true}};
  for (const Case& c : cases) {
    const auto r = edit::mirror_body(cube, {}, c.normal);
    EXPECT_EQ(r.has_value(), c.accepted) << c.normal.x;
    if (!r) {
      EXPECT_EQ(r.error(), solid_error::SolidError::refused("mirror", "a mirror plane needs a direction"));
    }
  }
  // (1e-10, 0, 0) is normalised to (1, 0, 0): x ↦ −x.
  const auto m = std::get<BodyMesh>(*edit::mirror_body(cube, {}, {1e-10, 0, 0}));
  // Corner 1 of the unit cube is (1, 0, 0). A normal used without scaling to length 1 would leave
  // it almost where it was.
  expect_near(m.positions[1], {-1, 0, 0});
}

TEST(MirrorBody, MeshGetsSwappedCornersAndStaysClosed) {
  const BodyMesh cube = unit_cube();
  // Normal (0, 0, 2) through (0, 0, 5): z ↦ 10 − z.
  const auto r = edit::mirror_body(Body(cube), {0, 0, 5}, {0, 0, 2});
  ASSERT_TRUE(r);
  const auto& m = std::get<BodyMesh>(*r);
  for (std::size_t i = 0; i < cube.positions.size(); ++i) {
    const Vec3 p = cube.positions[i];
    expect_near(m.positions[i], {p.x, p.y, 10 - p.z});
  }
  for (std::size_t i = 0; i < cube.triangles.size(); ++i) {
    const auto t = cube.triangles[i];
    // Exchanging the last two corners reverses each triangle, which offsets the reversal caused by
    // the reflection and keeps the normals outward.
    EXPECT_EQ(m.triangles[i], (std::array<std::uint32_t, 3>{t[0], t[2], t[1]}));
  }
  EXPECT_TRUE(is_closed_solid(*r));
}

// Uses a slanted plane away from the origin, so that both the point and the scaling of the normal
// matter. The corner swap, like the flag flip, undoes itself the second time, so triangles and
// flags must match exactly while positions may differ by rounding.
TEST(MirrorBody, TwiceIsTheIdentity) {
  const Vec3 point{1, 2, 3}, normal{1, -2, 0.5};
  const BodyMesh cube = unit_cube({0.25, 0, 0});
  const auto once = edit::mirror_body(Body(cube), point, normal);
  const auto twice = edit::mirror_body(*once, point, normal);
  const auto& m = std::get<BodyMesh>(*twice);
  EXPECT_EQ(m.triangles, cube.triangles);
  for (std::size_t i = 0; i < cube.positions.size(); ++i) expect_near(m.positions[i], cube.positions[i]);

  const brep::Solid cyl = exact(kernel::CylinderShape{2, 5});
  const auto s1 = edit::mirror_body(Body(cyl), point, normal);
  const auto s2 = edit::mirror_body(*s1, point, normal);
  EXPECT_EQ(std::get<brep::Solid>(*s2).face_flags(), cyl.face_flags());
  // The two solids are compared by the extents of their tessellations, with a looser 1e-9 for the
  // curved faces.
  const Bounds a = bounds(tessellate_body(Body(cyl), 0.05));
  const Bounds b = bounds(tessellate_body(*s2, 0.05));
  expect_near(a.min, b.min, 1e-9);
  expect_near(a.max, b.max, 1e-9);
}

// The platform's own reflection already re-orients faces; the mirror's flag
// flip must not turn the solid inside out on top of that.
TEST(MirrorBody, ExactSolidStaysOutwardWithEveryFlagFlipped) {
  for (const kernel::PrimitiveShape& shape : std::vector<kernel::PrimitiveShape>{
           kernel::BoxShape{{2, 4, 6}}, kernel::CylinderShape{3, 2}, kernel::TorusShape{10, 2}}) {
    const brep::Solid solid = exact(shape);
    // The plane x + y = 0 maps (x, y) to (−y, −x); it lies along no coordinate plane and its
    // normal isn't of length 1.
    const auto r = edit::mirror_body(Body(solid), {0, 0, 1}, {1, 1, 0});
    ASSERT_TRUE(r);
    const auto& mirrored = std::get<brep::Solid>(*r);
    EXPECT_GT(signed_volume(tessellate_body(*r, 0.05)), 0);
    EXPECT_TRUE(is_closed_solid(*r));
    EXPECT_TRUE(brep::is_valid(mirrored));
    EXPECT_NEAR(brep::exact_volume(mirrored), cases::primitive_volume(shape),
                1e-6 * cases::primitive_volume(shape));
    // Flags are grouped by shell, then by face. The sizes are asserted before indexing, and each
    // face is compared with the one at the same place, so the mirror must also keep their order.
    const auto before = solid.face_flags(), after = mirrored.face_flags();
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t s = 0; s < before.size(); ++s) {
      ASSERT_EQ(before[s].size(), after[s].size());
      for (std::size_t f = 0; f < before[s].size(); ++f) EXPECT_NE(before[s][f], after[s][f]);
    }
  }
}

}  // namespace
}  // namespace corvantile::lib
