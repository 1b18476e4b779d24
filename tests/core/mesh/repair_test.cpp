#include "core/mesh/repair.h"

#include <gtest/gtest.h>

#include "core/mesh/shells.h"
#include "core/mesh/weld.h"
#include "core/progress.h"
#include "mesh_fixtures.h"

namespace corvantile::repair {
namespace {

using geom3d::Vec3;
using mesh::Tri;
using mesh_fixtures::cube;

TriMesh with_tris(std::vector<Tri> tris, std::size_t vertices = 8) {
  TriMesh m;
  for (std::size_t i = 0; i < vertices; ++i)
    m.vertices.push_back({double(i), double(i * i % 5), double(i % 3)});
  m.triangles = std::move(tris);
  return m;
}

TriMesh without(TriMesh m, std::initializer_list<std::size_t> drop) {
  std::vector<Tri> keep;
  for (std::size_t i = 0; i < m.triangles.size(); ++i) {
    if (std::find(drop.begin(), drop.end(), i) == drop.end()) keep.push_back(m.triangles[i]);
  }
  m.triangles = std::move(keep);
  return m;
}

// Welds a soup so that coincident corners of separate pieces share vertices.
TriMesh welded(const TriMesh& m) {
  return mesh::weld_vertices(mesh_fixtures::soup_of(m), 0.001);
}

TEST(Repair, DuplicateFacesCancelInOppositePairs) {
  struct Case {
    std::vector<Tri> tris;
    std::uint64_t removed;
    std::vector<Tri> left;
  };
  const Case cases[] = {
      {{{0, 1, 2}, {1, 2, 0}}, 1, {{0, 1, 2}}},
      {{{0, 1, 2}, {0, 2, 1}}, 2, {}},
      {{{0, 1, 2}, {1, 2, 0}, {0, 2, 1}}, 2, {{1, 2, 0}}},
      {{{0, 1, 2}, {3, 4, 5}, {2, 0, 1}, {5, 4, 3}, {4, 5, 3}}, 3, {{0, 1, 2}, {4, 5, 3}}},
      {{{0, 1, 2}, {0, 1, 3}}, 0, {{0, 1, 2}, {0, 1, 3}}},
  };
  for (const Case& c : cases) {
    TriMesh m = with_tris(c.tris);
    EXPECT_EQ(remove_duplicate_faces(m), c.removed);
    EXPECT_EQ(m.triangles, c.left);
  }
}

TEST(Repair, WindingFollowsTheLowestTriangleOfEachPatch) {
  // A strip whose second triangle runs the shared edge the same way.
  TriMesh strip = with_tris({{0, 1, 2}, {1, 2, 3}});
  EXPECT_EQ(unify_winding(strip), 1u);
  EXPECT_EQ(strip.triangles[1], (Tri{1, 3, 2}));

  // A non-manifold edge 0-1 is never crossed: the three fins keep their
  // winding, and only the neighbour of the first fin that disagrees flips.
  TriMesh fins = with_tris({{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {1, 2, 6}, {3, 1, 7}});
  EXPECT_EQ(unify_winding(fins), 1u);
  EXPECT_EQ(fins.triangles, (std::vector<Tri>{{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {1, 6, 2}, {3, 1, 7}}));

  // A cube with one flipped triangle comes back as it was.
  TriMesh m = cube();
  std::swap(m.triangles[5][1], m.triangles[5][2]);
  EXPECT_EQ(unify_winding(m), 1u);
  EXPECT_EQ(m, cube());
}

TEST(Repair, FlippedTrianglesAreFixedAndCounted) {
  TriMesh m = cube();
  std::swap(m.triangles[7][1], m.triangles[7][2]);
  std::swap(m.triangles[10][0], m.triangles[10][1]);
  const RepairStats stats = repair_mesh(m, 0.001, 128);
  EXPECT_EQ(stats.flipped_faces, 2u);
  EXPECT_EQ(mesh::signed_volume(m), 1.0);
  EXPECT_EQ(core::summarize_repair(stats), "flipped 2 inconsistently wound face(s)");
}

TEST(Repair, InsideOutStaysInsideOut) {
  TriMesh m = cube();
  for (Tri& t : m.triangles) std::swap(t[1], t[2]);
  const RepairStats stats = repair_mesh(m, 0.001, 128);
  EXPECT_EQ(stats, RepairStats{});
  EXPECT_EQ(mesh::signed_volume(m), -1.0);
}

TEST(Repair, CleanCubeHasNothingToFix) {
  TriMesh m = cube();
  const RepairStats stats = repair_mesh(m, 0.001, 128);
  EXPECT_EQ(stats, RepairStats{});
  EXPECT_EQ(m, cube());
  EXPECT_EQ(core::summarize_repair(stats), "nothing to fix");
}

TEST(Repair, CracksAreReweldedOnlyBelowTheCoarseTolerance) {
  // The top face is 0.004 mm off: a crack all around it at a 0.001 weld.
  auto soup = mesh_fixtures::soup_of(cube());
  for (auto& t : soup) {
    if (t[0].z == 1 && t[1].z == 1 && t[2].z == 1) {
      for (Vec3& p : t) p.x += 0.004;
    }
  }
  const TriMesh cracked = mesh::weld_vertices(soup, 0.001);
  ASSERT_EQ(mesh::count_edge_uses(cracked.triangles).open, 8u);

  TriMesh m = cracked;
  const RepairStats stats = repair_mesh(m, 0.001, 128);
  EXPECT_TRUE(stats.rewelded);
  EXPECT_EQ(mesh::count_edge_uses(m.triangles), (mesh::EdgeCounts{0, 0}));
  EXPECT_EQ(m.vertices.size(), 8u);
  EXPECT_EQ(core::summarize_repair(stats), "re-welded cracks at 0.01 mm");

  // At 0.01 or above (or NaN) the second weld is never tried; the holes
  // are then too tangled (the crack loops share nothing) and are filled
  // one by one instead.
  for (const double md : {0.01, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
    TriMesh again = cracked;
    EXPECT_FALSE(repair_mesh(again, md, 128).rewelded) << md;
  }
}

TEST(Repair, SummaryListsEveryPartInOrder) {
  RepairStats s;
  s.duplicate_faces = 2;
  s.flipped_faces = 3;
  s.nonmanifold_edges = 4;
  s.pinched_vertices = 5;
  s.duplicated_vertices = 6;
  s.holes_filled = 7;
  s.holes_left = 8;
  s.rewelded = true;
  EXPECT_EQ(core::summarize_repair(s),
            "removed 2 duplicate face(s), re-welded cracks at 0.01 mm, split 4 non-manifold edge(s) and 5 "
            "pinched vertex(es) by duplicating 6 vertices, flipped 3 inconsistently wound face(s), filled 7 "
            "hole(s), left 8 hole(s) too large or tangled to fill");
}

TEST(NonManifold, FansAndSplits) {
  struct Case {
    const char* name;
    TriMesh mesh;
    std::uint64_t pinched;
    std::uint64_t copies;
    std::uint64_t shells_after;
  };
  // Three fins on one edge, all running it the same way (vertex 0 to 1).
  TriMesh fins = with_tris({{0, 1, 2}, {0, 1, 3}, {0, 1, 4}}, 5);
  fins.vertices = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
  // The same fins on an edge whose ends coincide in space: never paired.
  TriMesh zero_edge = fins;
  zero_edge.vertices[1] = zero_edge.vertices[0];
  const Case cases[] = {
      {"cube", cube(), 0, 0, 1},
      {"cubes sharing a vertex", welded(mesh_fixtures::concat(cube(), cube({1, 1, 1}))), 1, 1, 2},
      {"cubes sharing an edge", welded(mesh_fixtures::concat(cube(), cube({1, 1, 0}))), 0, 2, 2},
      {"fins", fins, 0, 4, 3},
      {"fins on a zero-length edge", zero_edge, 0, 4, 3},
  };
  for (const Case& c : cases) {
    TriMesh m = c.mesh;
    EXPECT_EQ(count_pinched_vertices(m), c.pinched) << c.name;
    const std::size_t before = m.vertices.size();
    EXPECT_EQ(split_nonmanifold(m), c.copies) << c.name;
    EXPECT_EQ(m.vertices.size(), before + c.copies) << c.name;
    EXPECT_EQ(m.triangles.size(), c.mesh.triangles.size()) << c.name;
    EXPECT_EQ(count_pinched_vertices(m), 0u) << c.name;
    EXPECT_EQ(mesh::split_shells(m.triangles).size(), c.shells_after) << c.name;
  }
}

TEST(NonManifold, EdgeSharedByTwoCubesSplitsIntoTwoClosedCubes) {
  TriMesh m = welded(mesh_fixtures::concat(cube(), cube({1, 1, 0})));
  EXPECT_EQ(mesh::count_edge_uses(m.triangles), (mesh::EdgeCounts{0, 1}));
  const RepairStats stats = repair_mesh(m, 0.001, 128);
  EXPECT_EQ(stats.nonmanifold_edges, 1u);
  EXPECT_EQ(stats.pinched_vertices, 0u);
  EXPECT_EQ(stats.duplicated_vertices, 2u);
  EXPECT_EQ(mesh::count_edge_uses(m.triangles), (mesh::EdgeCounts{0, 0}));
  EXPECT_EQ(mesh::signed_volume(m), 2.0);
  EXPECT_EQ(core::summarize_repair(stats),
            "split 1 non-manifold edge(s) and 0 pinched vertex(es) by duplicating 2 vertices");
  // The copies are the two shared corners, appended in corner order.
  ASSERT_EQ(m.vertices.size(), 16u);
  EXPECT_EQ(m.vertices[14], (Vec3{1, 1, 0}));
  EXPECT_EQ(m.vertices[15], (Vec3{1, 1, 1}));
}

TEST(NonManifold, CornerFansJoinAcrossEdges) {
  // Two triangles on one edge: the corners at each end join; the fan id is
  // the smallest corner of the group.
  const TriMesh m = with_tris({{0, 1, 2}, {1, 0, 3}}, 4);
  EXPECT_EQ(corner_fans(m, false), (std::vector<std::uint32_t>{0, 1, 2, 1, 0, 5}));
  EXPECT_EQ(corner_fans(m, true), (std::vector<std::uint32_t>{0, 1, 2, 1, 0, 5}));
}

// An L-shaped prism (L area 3, height 1) without its bottom cap.
TriMesh open_l_prism() {
  const double l[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  TriMesh m;
  for (const auto& p : l) m.vertices.push_back({p[0], p[1], 0});
  for (const auto& p : l) m.vertices.push_back({p[0], p[1], 1});
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint32_t j = (i + 1) % 6;
    m.triangles.push_back({i, j, j + 6});
    m.triangles.push_back({i, j + 6, i + 6});
  }
  for (std::uint32_t k = 1; k < 5; ++k) m.triangles.push_back({6, 6 + k, 7 + k});
  return m;
}

TEST(Holes, FillsSmallSimpleLoops) {
  struct Case {
    const char* name;
    TriMesh mesh;
    std::uint32_t limit;
    HoleCounts want;
    std::size_t added;
    double volume;  // after filling, when closed
  };
  const Case cases[] = {
      {"cube missing a triangle", without(cube(), {4}), 128, {1, 0}, 1, 1.0},
      {"cube missing a face", without(cube(), {0, 1}), 128, {1, 0}, 2, 1.0},
      {"L-shaped hole", open_l_prism(), 128, {1, 0}, 4, 3.0},
      {"limit below the loop", without(cube(), {0, 1}), 3, {0, 1}, 0, 0},
      // Every trace gives up at once, so each start vertex counts.
      {"limit zero", without(cube(), {4}), 0, {0, 3}, 0, 0},
      {"holes touching at a corner", without(cube(), {0, 6}), 128, {0, 1}, 0, 0},
  };
  for (const Case& c : cases) {
    TriMesh m = c.mesh;
    EXPECT_EQ(fill_holes(m, c.limit), c.want) << c.name;
    EXPECT_EQ(m.triangles.size(), c.mesh.triangles.size() + c.added) << c.name;
    if (c.want.left == 0) {
      EXPECT_EQ(mesh::count_edge_uses(m.triangles), (mesh::EdgeCounts{0, 0})) << c.name;
      EXPECT_DOUBLE_EQ(mesh::signed_volume(m), c.volume) << c.name;
    }
  }
}

TEST(Holes, MissingTriangleComesBackWithItsWinding) {
  TriMesh m = without(cube(), {0});
  EXPECT_EQ(fill_holes(m, 128), (HoleCounts{1, 0}));
  EXPECT_EQ(m.triangles.back(), (Tri{2, 3, 0}));
}

TEST(Holes, SheetsAndDegenerateLoops) {
  // One triangle: its boundary is a loop of three, closed by its reverse.
  TriMesh sheet = with_tris({{0, 1, 2}}, 3);
  EXPECT_EQ(fill_holes(sheet, 128), (HoleCounts{1, 0}));
  EXPECT_EQ(sheet.triangles.back(), (Tri{2, 1, 0}));

  // A loop of four collinear vertices: no corner is convex, so a fan.
  TriMesh flat;
  flat.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1.5, 1, 0}};
  flat.triangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  EXPECT_EQ(fill_holes(flat, 128), (HoleCounts{1, 0}));
  EXPECT_EQ(std::vector<Tri>(flat.triangles.begin() + 4, flat.triangles.end()),
            (std::vector<Tri>{{3, 2, 1}, {3, 1, 0}}));
}

TEST(Holes, RepairFillsTheHoleOfACubeMissingATriangle) {
  TriMesh m = without(cube(), {3});
  EXPECT_EQ(mesh::count_edge_uses(m.triangles).open, 3u);
  const RepairStats stats = repair_mesh(m, 0.001, 128);
  EXPECT_EQ(stats.holes_filled, 1u);
  EXPECT_EQ(stats.holes_left, 0u);
  EXPECT_EQ(mesh::count_edge_uses(m.triangles), (mesh::EdgeCounts{0, 0}));
  EXPECT_EQ(mesh::signed_volume(m), 1.0);
  EXPECT_EQ(core::summarize_repair(stats), "filled 1 hole(s)");
}

TEST(Repair, StopRequestsEndTheSteps) {
  // Stopping at the first "repair" report leaves every later count at 0.
  TriMesh m = welded(mesh_fixtures::concat(cube(), cube({1, 1, 0})));
  auto scope = progress::install_reporter(
      progress::make_callback([](std::string_view stage, double) { return stage != "repair"; }));
  const RepairStats stats = repair_mesh(m, 0.001, 128);
  EXPECT_TRUE(progress::is_cancelled());
  EXPECT_EQ(stats, RepairStats{});
}

}  // namespace
}  // namespace corvantile::repair
