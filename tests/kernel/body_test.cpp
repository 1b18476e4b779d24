#include "kernel/lib/body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/cases/primitive.h"
#include "kernel/lib/checks.h"
#include "kernel_fixtures.h"

namespace corvantile::lib {
namespace {

using kernel_test::unit_cube;

// Positions along x and whether the second merges into the first: cells are
// round(x × 1e6), so nearness alone does not decide.
TEST(WeldMesh, CellsDecideWhatMerges) {
  struct Case {
    double a, b;
    bool merged;
  };
  const Case cases[] = {
      {0.4e-6, 0.6e-6, false},    // cells 0 and 1, though 0.2e-6 apart
      {0.9e-6, 1.4e-6, true},     // both cell 1
      {-0.6e-6, -0.4e-6, false},  // cells -1 and 0
      {1e300, 2e300, true},       // both saturate to the largest key
      {std::nan(""), 0.0, true},  // NaN keys as 0
  };
  for (const Case& c : cases) {
    BodyMesh m{{{c.a, 0, 0}, {c.b, 0, 0}, {0, 1, 0}}, {}};
    const BodyMesh w = weld_mesh(m);
    EXPECT_EQ(w.positions.size(), c.merged ? 2u : 3u) << c.a << " " << c.b;
  }
}

TEST(WeldMesh, FirstPositionKeepsItsCoordinatesAndTrianglesKeepTheirOrder) {
  const BodyMesh m{{{0.9e-6, 0, 0}, {5, 0, 0}, {1.4e-6, 0, 0}, {0, 5, 0}, {9, 9, 9}},
                   {{0, 1, 3}, {0, 2, 3}, {1, 3, 2}, {4, 4, 1}}};
  const BodyMesh w = weld_mesh(m);
  ASSERT_EQ(w.positions.size(), 4u);
  EXPECT_EQ(w.positions[0].x, 0.9e-6);  // not rounded, not averaged
  // (0, 2, 3) collapses; (4, 4, 1) was degenerate already.
  const std::vector<std::array<std::uint32_t, 3>> want{{0, 1, 2}, {1, 2, 0}};
  EXPECT_EQ(w.triangles, want);
  // The position only a dropped triangle used stays.
  EXPECT_EQ(w.positions[3].x, 9);
}

TEST(TessellateBody, MeshBodyComesBackUnchanged) {
  BodyMesh m = unit_cube();
  m.positions.push_back(m.positions[0]);  // unmerged duplicate
  m.triangles.push_back({0, 0, 1});       // degenerate
  for (const double tol : {0.05, 1e-9, std::nan("")}) EXPECT_EQ(tessellate_body(Body(m), tol), m);
}

TEST(TessellateBody, SolidWithoutShellsGivesAnEmptyMesh) {
  const BodyMesh m = tessellate_body(Body(brep::Solid()), 0.05);
  EXPECT_TRUE(m.positions.empty());
  EXPECT_TRUE(m.triangles.empty());
}

TEST(TessellateBody, ExactBoxGivesAClosedOutwardMesh) {
  auto box = cases::exact_primitive(kernel::BoxShape{{2, 4, 6}});
  ASSERT_TRUE(box);
  const BodyMesh m = tessellate_body(Body(brep::orient_outward(*box)), 0.05);
  EXPECT_EQ(m.positions.size(), 8u);  // welded across faces
  EXPECT_EQ(m.triangles.size(), 12u);
  EXPECT_TRUE(kernel_test::edge_balanced(m));
  EXPECT_NEAR(signed_volume(m), 48.0, 1e-9);
}

TEST(Polygons, QuadsAreFannedAfterAllTrianglesAndClearFlagsInvert) {
  brep::PolyMesh a;
  a.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
  a.triangles = {{0, 1, 4}};
  a.quads = {{0, 1, 2, 3}};
  a.polygons = {{0, 1, 2, 3, 4}, {0, 1}};
  brep::PolyMesh merged;
  append_polygons(merged, a, true);
  append_polygons(merged, a, false);  // inverted, indices shifted by 5
  const BodyMesh m = fan_polygons(merged);
  const std::vector<std::array<std::uint32_t, 3>> want{
      {0, 1, 4}, {9, 6, 5},                        // every triangle first
      {0, 1, 2}, {0, 2, 3}, {8, 7, 6}, {8, 6, 5},  // then the quads
      {0, 1, 2}, {0, 2, 3}, {0, 3, 4},             // then the polygons; two corners give nothing
      {9, 8, 7}, {9, 7, 6}, {9, 6, 5}};
  EXPECT_EQ(m.triangles, want);
  EXPECT_EQ(m.positions.size(), 10u);
}

TEST(FromBooleanSolid, TetrahedronComesBackClosed) {
  auto made = mesh_boolean::import_mesh(mesh_boolean::MeshRecord{
      3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}});
  ASSERT_TRUE(made) << made.error();
  const BodyMesh m = from_boolean_solid(*made);
  EXPECT_EQ(m.triangles.size(), 4u);
  EXPECT_TRUE(is_closed_solid(Body(m)));
  EXPECT_NEAR(signed_volume(m), 1.0 / 6.0, 1e-12);
}

TEST(ToBooleanSolid, WeldsBeforeImport) {
  // Two copies of the cube's corner 0, 1e-7 apart: the weld joins them, so the
  // library sees a closed cube.
  BodyMesh m = unit_cube();
  m.positions.push_back({1e-7, 0, 0});
  m.triangles[0][0] = 8;
  auto solid = to_boolean_solid(m);
  ASSERT_TRUE(solid) << solid.error();
  EXPECT_NEAR(solid->volume(), 1.0, 1e-9);
}

TEST(CloneBody, SolidCloneSharesEntitiesButNotFlags) {
  auto box = cases::exact_primitive(kernel::BoxShape{{1, 1, 1}});
  ASSERT_TRUE(box);
  const Body source(*box);
  Body copy = clone(source);
  const auto flags = std::get<brep::Solid>(source).face_flags();
  EXPECT_EQ(std::get<brep::Solid>(copy).face_flags(), flags);
  copy = brep::flip_faces(std::get<brep::Solid>(copy));
  EXPECT_EQ(std::get<brep::Solid>(source).face_flags(), flags);
  EXPECT_NE(std::get<brep::Solid>(copy).face_flags(), flags);
  EXPECT_EQ(brep::topology(std::get<brep::Solid>(copy)).edges, 12u);
}

}  // namespace
}  // namespace corvantile::lib
