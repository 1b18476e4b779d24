#include "kernel/lib/body.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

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

// Large lists, most positions repeated, many in cells next to one another:
// the table's probing must find every earlier position of a cell and no
// other, as a plain map of cells to first positions does.
TEST(WeldMesh, LargeListsWeldAsAMapOfCellsToFirstPositions) {
  struct Case {
    const char* name;
    std::size_t count;
    double step;  // between neighbouring grid points
    std::uint64_t seed;
  };
  const Case cases[] = {
      {"grid points repeated", 50000, 1.0, 1},
      {"neighbours one cell apart", 50000, 1e-6, 2},
      {"neighbours within a cell or across its edge", 30000, 0.4e-6, 3},
      {"every position new", 70000, 0.0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t state = c.seed;
    const auto next = [&state] {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return state >> 33;
    };
    BodyMesh m;
    for (std::size_t i = 0; i < c.count; ++i) {
      if (c.step == 0.0) {
        m.positions.push_back({static_cast<double>(i) * 0.25, -static_cast<double>(i % 97), 3.0});
      } else {
        // A 40 × 40 × 10 grid, so most positions come again.
        m.positions.push_back({static_cast<double>(next() % 40) * c.step,
                               static_cast<double>(next() % 40) * c.step,
                               -static_cast<double>(next() % 10) * c.step});
      }
    }
    for (std::uint32_t i = 0; i + 2 < m.positions.size(); i += 3) m.triangles.push_back({i, i + 1, i + 2});
    // The reference: the first position of each cell, numbered in order.
    std::map<std::array<long long, 3>, std::uint32_t> first;
    std::vector<Vec3> positions;
    std::vector<std::uint32_t> where;
    for (const Vec3& p : m.positions) {
      const std::array<long long, 3> key{std::llround(p.x * 1e6), std::llround(p.y * 1e6),
                                         std::llround(p.z * 1e6)};
      const auto [it, fresh] = first.emplace(key, static_cast<std::uint32_t>(positions.size()));
      if (fresh) positions.push_back(p);
      where.push_back(it->second);
    }
    std::vector<std::array<std::uint32_t, 3>> triangles;
    for (const auto& t : m.triangles) {
      const std::array<std::uint32_t, 3> w{where[t[0]], where[t[1]], where[t[2]]};
      if (w[0] != w[1] && w[1] != w[2] && w[0] != w[2]) triangles.push_back(w);
    }
    const BodyMesh w = weld_mesh(m);
    ASSERT_EQ(w.positions.size(), positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      ASSERT_EQ(w.positions[i].x, positions[i].x) << i;
      ASSERT_EQ(w.positions[i].y, positions[i].y) << i;
      ASSERT_EQ(w.positions[i].z, positions[i].z) << i;
    }
    EXPECT_EQ(w.triangles, triangles);
  }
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
