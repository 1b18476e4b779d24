#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kernel/lib/body.h"
#include "kernel_ops/lib/boolean.h"

// The positions of a tessellation made without triangulating the planar
// and cylindrical faces are those of the full tessellation, bit for bit and
// in order: the box an export reports is read from them.
namespace corvantile::kernel_ops_test {
namespace {

using lib::BooleanOp;

lib::Body made(const lib::Body& first, const std::vector<lib::Body>& others, BooleanOp op) {
  auto r = lib::apply_boolean_chain(first, others, op);
  if (!r) throw std::runtime_error("the chain failed: " + r.error().text());
  return std::move(*r);
}

lib::Body joined(const std::vector<lib::Body>& bodies) {
  std::vector<brep::Solid> solids;
  for (const lib::Body& b : bodies) solids.push_back(solid_of(b));
  auto s = brep::solid_from_solids(solids, false);
  if (!s) throw std::runtime_error("the solids don't join");
  return lib::Body(std::move(*s));
}

TEST(TessellationPositions, EqualTheFullTessellations) {
  const lib::Body plate = exact_box({-50, -50, 0}, {100, 100, 10});
  std::vector<lib::Body> holes;  // 4 × 4 through holes
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) holes.push_back(exact_cylinder({-37.5 + 25 * i, -37.5 + 25 * j, -5}, 4, 20));
  const lib::Body holed = made(plate, holes, BooleanOp::Subtract);
  // A hole's edge on the plate's rim: the circle reaches the box's sides.
  const lib::Body notched = made(plate, {exact_cylinder({50, 0, -5}, 6, 20)}, BooleanOp::Subtract);
  const lib::Body bossed = made(
      plate, {exact_cylinder({0, 0, 10}, 20, 5), exact_box({30, 30, 10}, {10, 10, 3})}, BooleanOp::Union);
  // Two plates side by side in one solid, each with holes: its shells are
  // meshed apart.
  std::vector<lib::Body> plates;
  for (int k = 0; k < 2; ++k) {
    std::vector<lib::Body> bores;
    for (int i = 0; i < 3; ++i) bores.push_back(exact_cylinder({-30.0 + 30 * i + 120 * k, 0, -5}, 3, 20));
    plates.push_back(made(exact_box({-50.0 + 120 * k, -20, 0}, {100, 40, 10}), bores, BooleanOp::Subtract));
  }
  const lib::Body pair = joined(plates);
  struct Case {
    const char* name;
    lib::Body body;
  };
  const Case cases[] = {
      {"box", exact_box({0, 0, 0}, {10, 20, 30})},
      {"plate with a grid of holes", holed},
      {"plate with a notch at its rim", notched},
      {"plate with bosses", bossed},
      {"two holed plates, shells apart", pair},
      {"cylinder", exact_cylinder({1, 2, 3}, 7, 11)},
      {"sphere (no planar face)", exact_sphere({3, -4, 5}, 6)},
      // Turned about tilted axes: no box side lies in a coordinate plane,
      // so any node off by a bit moves the box.
      {"holed plate turned", placed(holed, {1, 2, 3}, 37, {5, -7, 11})},
      {"box turned", placed(exact_box({0, 0, 0}, {10, 20, 30}), {1, -1, 0.5}, 71, {0.1, 0.2, 0.3})},
      {"bossed plate turned", placed(bossed, {0, 1, 1}, 123, {0, 0, 0})},
  };
  for (const Case& c : cases) {
    for (const double tolerance : {0.05, 0.01, 0.5}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << tolerance);
      // A solid of its own each time (a copy would share what the first
      // keeps): the positions come first, before it keeps a tessellation.
      const lib::Body fresh =
          lib::Body(brep::transform(solid_of(c.body), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
      const std::vector<lib::Vec3> positions = lib::tessellation_positions(fresh, tolerance);
      const lib::BodyMesh full = lib::tessellate_body(fresh, tolerance);
      ASSERT_FALSE(full.positions.empty());
      ASSERT_EQ(positions.size(), full.positions.size());
      for (std::size_t i = 0; i < positions.size(); ++i) {
        ASSERT_EQ(positions[i].x, full.positions[i].x) << i;
        ASSERT_EQ(positions[i].y, full.positions[i].y) << i;
        ASSERT_EQ(positions[i].z, full.positions[i].z) << i;
      }
      // Once the solid keeps its tessellation, the positions are read from
      // it.
      EXPECT_EQ(lib::tessellation_positions(fresh, tolerance), full.positions);
    }
  }
}

// A boolean's result, as the STEP export reads it for its box: the
// positions at each tolerance are the full tessellation's at that
// tolerance, and a different tolerance is made anew.
TEST(TessellationPositions, OfABooleanResultAtEachTolerance) {
  const lib::Body plate = exact_box({0, 0, 0}, {80, 40, 6});
  // The large hole's circle has more points at a finer tolerance (the small
  // ones are held by the angular deflection alone).
  const std::vector<lib::Body> holes{exact_cylinder({10, 10, -5}, 3, 15),
                                     exact_cylinder({40, 20, -5}, 15, 15),
                                     exact_cylinder({70, 30, -5}, 2, 15)};
  const lib::Body result = made(plate, holes, BooleanOp::Subtract);
  for (const double export_tolerance : {0.02, 0.01}) {
    SCOPED_TRACE(export_tolerance);
    std::vector<std::vector<lib::Vec3>> seen;
    for (const double tolerance : {export_tolerance, 0.5}) {
      SCOPED_TRACE(tolerance);
      const lib::Body fresh =
          lib::Body(brep::transform(solid_of(result), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
      seen.push_back(lib::tessellation_positions(result, tolerance));
      EXPECT_EQ(seen.back(), lib::tessellate_body(fresh, tolerance).positions);
    }
    EXPECT_NE(seen[0].size(), seen[1].size());
  }
}

TEST(TessellationPositions, MeshBodyGivesItsOwn) {
  lib::BodyMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}};
  mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  // Not welded: a mesh body's positions are its own lists.
  EXPECT_EQ(lib::tessellation_positions(lib::Body(mesh), 0.05), mesh.positions);
  EXPECT_TRUE(lib::tessellation_positions(lib::Body(brep::Solid()), 0.05).empty());
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
