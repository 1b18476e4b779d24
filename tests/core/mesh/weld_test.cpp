#include "core/mesh/weld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "../nonfinite.h"
#include "core/progress.h"
#include "mesh_fixtures.h"

namespace corvantile::mesh {
namespace {

using testing::kInf;
using testing::kNaN;

TEST(Weld, CellsAreRoundedNotSearched) {
  // First point decides the position; ±0.0004 share cell 0; 0.0004 and
  // 0.0006 sit in cells 0 and 1 although they are closer.
  WeldGrid grid(0.001);
  EXPECT_EQ(weld_lookup(grid, {0.0004, 0, 0}), 0u);
  EXPECT_EQ(weld_lookup(grid, {-0.0004, 0, 0}), 0u);
  EXPECT_EQ(weld_lookup(grid, {0.0006, 0, 0}), 1u);
  EXPECT_EQ(weld_lookup(grid, {0.0014, 0, 0}), 1u);  // cell 1 holds [0.0005, 0.0015)
  EXPECT_EQ(grid.vertices(), (std::vector<Vec3>{{0.0004, 0, 0}, {0.0006, 0, 0}}));
}

TEST(Weld, CellRoundingMatchesRoundHalfAwayFromZero) {
  WeldGrid grid(1.0);
  const double edge[] = {0.5,
                         -0.5,
                         1.5,
                         -1.5,
                         2.5,
                         0.49999999999999994,
                         -0.49999999999999994,
                         4503599627370495.5,
                         4503599627370497.0,
                         1e300,
                         -1e300,
                         0.0,
                         -0.0,
                         1e-300};
  for (const double v : edge) {
    const auto want = static_cast<std::int64_t>(std::round(v));
    if (std::fabs(v) < 9e18) {
      EXPECT_EQ(grid.cell_of({v, 0, 0}).x, want) << v;
    }
  }
  EXPECT_EQ(grid.cell_of({1e300, -1e300, kNaN}),
            (WeldGrid::Cell{std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::min(), 0}));
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  for (int i = 0; i < 100000; ++i) {
    const double v = d(rng);
    ASSERT_EQ(grid.cell_of({v, 0, 0}).x, static_cast<std::int64_t>(std::round(v))) << v;
  }
}

TEST(Weld, GrowingTheTableKeepsNumberingAndPositions) {
  // Far more vertices than the table first holds: every later lookup of a
  // cell finds the vertex of its first point.
  WeldGrid grid(0.5);
  for (int i = 0; i < 5000; ++i)
    EXPECT_EQ(weld_lookup(grid, {double(i), double(i % 7), 0}), std::uint32_t(i));
  for (int i = 4999; i >= 0; --i) {
    EXPECT_EQ(weld_lookup(grid, {i + 0.2, (i % 7) - 0.2, 0.1}), std::uint32_t(i));
  }
  EXPECT_EQ(grid.vertices().size(), 5000u);
}

TEST(Weld, AreaTestIsStrict) {
  const std::vector<Vec3> v{{0, 0, 0}, {1e-3, 0, 0}, {0, 1e-3, 0}, {2, 0, 0}, {1, 0, 0}};
  // Doubled area exactly t² = 1e-6 is dropped; a bigger one stays.
  EXPECT_FALSE(triangle_has_area(v, 1e-3, {0, 1, 2}));
  EXPECT_TRUE(triangle_has_area(v, 0.9e-3, {0, 1, 2}));
  // Collinear corners have no area.
  EXPECT_FALSE(triangle_has_area(v, 1e-9, {0, 3, 4}));
}

TEST(Weld, SoupWeldDropsCollapsedAndFlatTriangles) {
  const std::vector<SoupTri> soup{
      {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},       // kept
      {Vec3{0, 0, 0}, Vec3{0.0001, 0, 0}, Vec3{0, 1, 0}},  // two corners in one cell
      {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}},       // collinear
      {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{1, 1, 0}},       // kept, shares two vertices
  };
  const TriMesh m = weld_vertices(soup, 0.001);
  EXPECT_EQ(m.triangles, (std::vector<Tri>{{0, 1, 2}, {1, 2, 4}}));
  // The vertex of the dropped collinear triangle stays in the list.
  EXPECT_EQ(m.vertices.size(), 5u);
  EXPECT_EQ(weld_vertices({}, 0.001), TriMesh{});
}

TEST(Weld, ToleranceFloorAndRepeatability) {
  EXPECT_EQ(floor_tolerance(0.0), 1e-9);
  EXPECT_EQ(floor_tolerance(-1.0), 1e-9);
  EXPECT_EQ(floor_tolerance(kNaN), 1e-9);
  EXPECT_EQ(floor_tolerance(0.25), 0.25);
  const auto soup = mesh_fixtures::soup_of(mesh_fixtures::torus(40, 30));
  const TriMesh a = weld_vertices(soup, 0.001);
  EXPECT_EQ(a, weld_vertices(soup, 0.001));
  EXPECT_EQ(a.vertices.size(), 1200u);
  EXPECT_EQ(a.triangles.size(), 2400u);
}

TEST(Weld, CornersThatAreNotFiniteNeverReachTheGrid) {
  // A NaN corner would sit in cell 0 and swallow the real corner near the
  // origin after it; the soup weld leaves such triangles out instead.
  const std::vector<SoupTri> soup{
      {Vec3{kNaN, 0, 0}, Vec3{5, 0, 0}, Vec3{0, 5, 0}},
      {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
      {Vec3{0, 0, kInf}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
  };
  const TriMesh m = weld_vertices(soup, 0.001);
  ASSERT_EQ(m.triangles, (std::vector<Tri>{{0, 1, 2}}));
  EXPECT_EQ(m.vertices[0], (Vec3{0, 0, 0}));
}

TEST(Weld, EdgeCensus) {
  struct Case {
    const char* name;
    std::vector<Tri> tris;
    EdgeCounts want;
  };
  const Case cases[] = {
      {"empty", {}, {0, 0}},
      {"one triangle", {{0, 1, 2}}, {3, 0}},
      {"tetrahedron", {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}, {0, 0}},
      {"three on one edge", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, {6, 1}},
      {"cube", mesh_fixtures::cube().triangles, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(count_edge_uses(c.tris), c.want) << c.name;
}

TEST(Weld, CancelledWeldStopsAtAReport) {
  const auto soup = mesh_fixtures::soup_of(mesh_fixtures::torus(100, 100));
  int calls = 0;
  auto scope = progress::install_reporter(progress::make_callback([&](std::string_view stage, double) {
    EXPECT_EQ(stage, "weld");
    return ++calls < 2;
  }));
  const TriMesh m = weld_vertices(soup, 0.001);
  EXPECT_TRUE(progress::is_cancelled());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(m.triangles.size(), 4096u);
}

}  // namespace
}  // namespace corvantile::mesh
