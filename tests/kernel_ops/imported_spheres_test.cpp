#include <gtest/gtest.h>

#include "core/mesh/prepare.h"
#include "core/mesh_input/mesh_input.h"
#include "fixtures.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/lib/boolean.h"
#include "mesh_body_fixtures.h"

namespace corvantile::kernel_ops_test {
namespace {

using lib::BooleanOp;

// The sphere as a project imports it: written as a binary STL file, read,
// and prepared with the default options (the weld, the sliver collapse,
// the nesting of shells), then merged into one mesh body.
lib::BodyMesh imported_sphere(int segments, Vec3 move) {
  const std::string stl = binary_stl(placed_mesh(uv_sphere(10, segments), {0, 0, 1}, 0, move));
  const options::MeshOptions options;
  auto loaded = mesh::load_mesh(stl, core::InputFormat::Stl, options);
  EXPECT_TRUE(loaded);
  if (!loaded) return {};
  auto prepared = mesh::prepare_mesh(std::move(*loaded), options);
  EXPECT_TRUE(prepared);
  if (!prepared) return {};
  lib::BodyMesh out;
  for (const mesh::PreparedMesh& body : prepared->bodies) {
    EXPECT_TRUE(body.voids.empty());
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    out.positions.insert(out.positions.end(), body.outer.vertices.begin(), body.outer.vertices.end());
    for (const auto& t : body.outer.triangles)
      out.triangles.push_back({base + t[0], base + t[1], base + t[2]});
  }
  return out;
}

// Fine UV spheres (see uv_sphere) from 315 segments on have pole fans of
// needles that the preparation collapses; every count of this table made
// every boolean of two such spheres fail with "the boolean's result isn't a
// closed solid": the collapse folded a pole fan over itself, and the mesh
// boolean refused the self-intersecting operand. Each prepared sphere must
// stay closed, keep its volume and have every triangle facing away from
// the centre; the first is also taken by the mesh-boolean library, whose
// import checks that no two triangles cross.
TEST(ImportedSpheres, PreparedFineSpheresStayUnfolded) {
  for (const int segments : {317, 350, 400, 501}) {
    SCOPED_TRACE(segments);
    const lib::BodyMesh sphere = imported_sphere(segments, {0, 0, 0});
    const double volume = polyhedral_volume(float_rounded(uv_sphere(10, segments)));
    EXPECT_TRUE(lib::is_closed_solid(lib::Body{sphere}));
    EXPECT_NEAR(polyhedral_volume(sphere), volume, 1e-4 * volume);
    std::size_t inward = 0;
    for (const auto& t : sphere.triangles) {
      const Vec3 a = sphere.positions[t[0]], b = sphere.positions[t[1]], c = sphere.positions[t[2]];
      if (geom3d::dot(geom3d::cross(b - a, c - a), a + b + c) <= 0.0) ++inward;
    }
    EXPECT_EQ(inward, 0u);
    if (segments == 317) {
      auto solid = lib::to_boolean_solid(sphere);
      EXPECT_TRUE(solid) << (solid ? "" : solid.error().text());
    }
  }
}

// The smallest count of the table through every operation, and the sphere
// minus a box primitive that cuts through its surface (x and y from −6 to
// 6, z from 0 to 12). The volumes add up: union + intersection = both
// spheres, difference + intersection = the first.
TEST(ImportedSpheres, BooleansOfPreparedFineSpheresClose) {
  const int segments = 317;
  const lib::Body a{imported_sphere(segments, {0, 0, 0})};
  const lib::Body b{imported_sphere(segments, {4, 3, 2})};
  const double va = lib::body_volume(a), vb = lib::body_volume(b);
  double volumes[3] = {};
  for (const BooleanOp op : {BooleanOp::Union, BooleanOp::Subtract, BooleanOp::Intersect}) {
    SCOPED_TRACE(static_cast<int>(op));
    auto r = lib::apply_boolean(a, b, op);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, lib::BuildKind::faceted);
    EXPECT_TRUE(lib::is_closed_solid(r->body));
    volumes[static_cast<int>(op)] = lib::body_volume(r->body);
  }
  EXPECT_NEAR(volumes[0] + volumes[2], va + vb, 5e-4 * (va + vb));
  EXPECT_NEAR(volumes[1] + volumes[2], va, 5e-4 * va);

  const lib::Body box = exact_box({-6, -6, 0}, {12, 12, 12});
  auto cut = lib::apply_boolean(a, box, BooleanOp::Subtract);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(lib::is_closed_solid(cut->body));
  auto inside = lib::apply_boolean(a, box, BooleanOp::Intersect);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_NEAR(lib::body_volume(cut->body) + lib::body_volume(inside->body), va, 5e-4 * va);
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
