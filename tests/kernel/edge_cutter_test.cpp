/*
 * Tests the tools that edge_cutter builds for chamfers and fillets, and the coplanar point chains
 * that collect_plane_chain gathers from mesh edges. The cutter tests start from a straight and a
 * circular edge, vary a field or two, and look at the returned mesh: its size, winding and extent.
 * The volume test also subtracts the tool from a real cube. The chain tests build MeshEdge records
 * by hand and count the points that come back.
 */
#include "kernel/lib/edge_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/util/math_constants.h"
#include "kernel/lib/checks.h"
#include "kernel/lib/plane_chain.h"
#include "kernel_fixtures.h"

namespace corvantile::lib {
namespace {

// The top front edge of the cube 0..20: along x at y = 0, z = 20.
EdgeCut cube_edge() {
  EdgeCut c;
  c.kind = CutKind::line;
  // For a line, a and b are the two ends. The cube lies at y >= 0 and z <= 20, so both normals
  // point out of it.
  c.a = {0, 0, 20};
  c.b = {20, 0, 20};
  c.normal1 = {0, 0, 1};
  c.normal2 = {0, -1, 0};
  return c;
}

// The top rim of a cylinder of radius 5 about z, 10 high.
EdgeCut rim(bool outward) {
  EdgeCut c;
  c.kind = CutKind::circle;
  c.outward = outward;
  // For a circle, a is the centre and b the axis direction. The normals are those at one point of
  // the rim and stay the same for boss and hole; only outward differs.
  c.a = {0, 0, 10};
  c.b = {0, 0, 1};
  c.radius = 5;
  c.normal1 = {0, 0, 1};
  c.normal2 = {1, 0, 0};
  return c;
}

// Returns what the cutter takes from the cube's 20³ = 8000 mm³. Parts of the tool outside the cube
// don't count, so its reach past the edge's ends does not change the result.
double removed_from_cube(const BodyMesh& cutter) {
  auto cube = to_boolean_solid(from_boolean_solid(mesh_boolean::cube(20, 20, 20)));
  auto tool = to_boolean_solid(cutter);
  EXPECT_TRUE(cube && tool);
  auto rest = mesh_boolean::boolean(*cube, *tool, mesh_boolean::BooleanOp::Subtract);
  EXPECT_TRUE(rest) << rest.error();
  return 8000.0 - rest->volume();
}

TEST(EdgeCutter, SegmentCountsFollowTheTolerance) {
  struct Case {
    double tolerance;
    int arc, turn;
  };
  // The extremes pin the limits: 1e9 gives the counts of 5, and 0 those of 0.001. Don't derive
  // turn as four times arc: 170 goes with 679, not 680.
  const Case cases[] = {{5, 4, 16},   {0.05, 24, 96}, {0.001, 170, 679}, {std::nan(""), 24, 96},
                        {1e9, 4, 16}, {0, 170, 679}};
  for (const Case& c : cases) {
    const CutterSegments s = cutter_segments(c.tolerance);
    EXPECT_EQ(s.arc, c.arc) << c.tolerance;
    EXPECT_EQ(s.turn, c.turn) << c.tolerance;
  }
}

TEST(EdgeCutter, MeshSizesAndOrientation) {
  struct Case {
    const char* name;
    EdgeCut cut;
    bool chamfer;
    double tolerance;
    std::size_t vertices, triangles;
  };
  EdgeCut slanted = cube_edge();
  slanted.normal2 = {0, -std::sqrt(0.5), std::sqrt(0.5)};  // faces meeting at 135°
  EdgeCut sharp = cube_edge();
  sharp.normal2 = {0, -std::sqrt(0.75), -0.5};  // faces meeting at 60°
  // A straight cutter with n points per section has 2n vertices and 2n + 2(n − 2) triangles, the
  // second term being its end caps: n = 26 gives 52 and 100. A rim cutter closes on itself without
  // caps, so 96 steps give 96n and 2 · 96n. A fillet's n is the arc count plus 2, a chamfer's is
  // 5.
  const Case cases[] = {
      {"line chamfer", cube_edge(), true, 0.05, 10, 16},
      {"line fillet", cube_edge(), false, 0.05, 52, 100},
      {"coarse line fillet", cube_edge(), false, 5, 12, 20},
      {"obtuse fillet", slanted, false, 0.05, 52, 100},
      {"acute chamfer", sharp, true, 0.05, 10, 16},
      {"boss rim fillet", rim(true), false, 0.05, 96 * 26, 2 * 96 * 26},
      {"hole rim chamfer", rim(false), true, 0.05, 96 * 5, 2 * 96 * 5},
      {"coarse rim fillet", rim(true), false, 5, 16 * 6, 2 * 16 * 6},
  };
  for (const Case& c : cases) {
    const auto cutter = edge_cutter(c.cut, 2, c.chamfer, c.tolerance);
    ASSERT_TRUE(cutter) << c.name;
    EXPECT_EQ(cutter->positions.size(), c.vertices) << c.name;
    EXPECT_EQ(cutter->triangles.size(), c.triangles) << c.name;
    // Balanced edges alone would also pass a mesh turned inside out; the positive volume shows
    // that the triangles face outward.
    EXPECT_GT(signed_volume(*cutter), 0) << c.name;
    EXPECT_TRUE(kernel_test::edge_balanced(*cutter)) << c.name;
  }
}

// A line's cutter reaches size + 0.5 past each open end and stops at a
// closed one.
TEST(EdgeCutter, ReachPastTheEnds) {
  const struct {
    bool closed_a, closed_b;
    double lo, hi;
  } cases[] = {
      {false, false, -2.5, 22.5}, {true, false, 0, 22.5}, {false, true, -2.5, 20}, {true, true, 0, 20}};
  for (const auto& c : cases) {
    EdgeCut cut = cube_edge();
    cut.closed_at_a = c.closed_a;
    cut.closed_at_b = c.closed_b;
    const auto cutter = edge_cutter(cut, 2, false, 0.05);
    ASSERT_TRUE(cutter);
    const auto [lo, hi] = std::minmax_element(cutter->positions.begin(), cutter->positions.end(),
                                              [](Vec3 p, Vec3 q) { return p.x < q.x; });
    EXPECT_DOUBLE_EQ(lo->x, c.lo) << c.closed_a << c.closed_b;
    EXPECT_DOUBLE_EQ(hi->x, c.hi) << c.closed_a << c.closed_b;
  }
}

TEST(EdgeCutter, KnifeEdgeHasNoCutter) {
  EdgeCut knife = cube_edge();
  knife.normal2 = {0, 0, -1};
  EXPECT_FALSE(edge_cutter(knife, 1, false, 0.05));
  EXPECT_FALSE(edge_cutter(knife, 1, true, 0.05));
  // A circle's cutter is its line cutter at one point of the rim, where the
  // side normal is (0, 1, 0) for this axis.
  EdgeCut folded_rim = rim(true);
  folded_rim.normal1 = {0, -1, 0};
  EXPECT_FALSE(edge_cutter(folded_rim, 1, true, 0.05));
}

TEST(EdgeCutter, RemovedVolumeAtARightAngledCubeEdge) {
  const auto chamfer = edge_cutter(cube_edge(), 2, true, 0.05);
  ASSERT_TRUE(chamfer);
  // The chamfer's section inside the cube is a right triangle with legs of 2, so 2 · 2 / 2 · 20 =
  // 40.
  EXPECT_NEAR(removed_from_cube(*chamfer), 40.0, 1e-6);
  // A fillet takes slightly more than (1 − π/4)·r² per mm: the arc is a
  // polygon with its corners on the true arc.
  const auto fillet = edge_cutter(cube_edge(), 2, false, 0.05);
  ASSERT_TRUE(fillet);
  // About 17.17; with 24 chords the removal comes to about 17.21, inside the 1 % allowed below.
  const double ideal = (1 - kPi / 4) * 4 * 20;
  const double removed = removed_from_cube(*fillet);
  EXPECT_GT(removed, ideal);
  EXPECT_LT(removed, ideal * 1.01);
}

// --- coplanar chains -----------------------------------------------------------------

std::vector<MeshEdge> loop_of(int n, double r, double z, Vec3 face_normal) {
  std::vector<MeshEdge> out;
  for (int i = 0; i < n; ++i) {
    const double a0 = 2 * kPi * i / n, a1 = 2 * kPi * (i + 1) / n;
    out.push_back({{r * std::cos(a0), r * std::sin(a0), z},
                   {r * std::cos(a1), r * std::sin(a1), z},
                   {std::cos(a0), std::sin(a0), 0},
                   face_normal});
  }
  return out;
}

TEST(PlaneChain, GathersALoopListedInAnyOrder) {
  std::vector<MeshEdge> edges = loop_of(32, 5, 2, {0, 0, 1});
  const MeshEdge seed = edges[0];
  std::shuffle(edges.begin(), edges.end(), std::mt19937(7));
  const auto points = collect_plane_chain(edges, seed.p0, seed.p1, {0, 0, 1});
  // The seed's own record joins as well; the first face normal (radial) is
  // not parallel, the second stands in.
  EXPECT_EQ(points.size(), 2 + 2 * 32u);
}

TEST(PlaneChain, EdgesOutsideThePlaneOrApartDoNotJoin) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, up{0, 0, 1};
  const Vec3 side{0, -1, 0};
  struct Case {
    const char* name;
    std::vector<MeshEdge> edges;
    std::size_t points;
  };
  const double tilt = std::cos(2.6 * kPi / 180);  // just outside 2.56°
  const Vec3 tilted{0, std::sqrt(1 - tilt * tilt), tilt};
  // Each joined edge adds both its ends to the seed's 2 points. The normal side is perpendicular
  // to up, so the second face normal decides whether an edge can join.
  const Case cases[] = {
      {"no candidate", {}, 2},
      {"joined", {{b, {2, 0, 0}, side, up}}, 4},
      {"faces not parallel to the plane", {{b, {2, 0, 0}, side, tilted}}, 2},
      {"parallel plane 2e-4 away", {{{1, 0, 2e-4}, {2, 0, 2e-4}, side, up}}, 2},
      {"ends 2e-10 mm² apart", {{{1 + std::sqrt(2e-10), 0, 0}, {2, 0, 0}, side, up}}, 2},
      {"only through an ignored edge", {{{2, 0, 0}, {3, 0, 0}, side, up}, {b, {2, 0, 0}, side, tilted}}, 2},
      {"through a later edge, in a second pass",
       {{{2, 0, 0}, {3, 0, 0}, side, up}, {b, {2, 0, 0}, side, up}},
       6},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_plane_chain(c.edges, a, b, up).size(), c.points) << c.name;
}

}  // namespace
}  // namespace corvantile::lib
