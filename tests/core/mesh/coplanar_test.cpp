#include "core/mesh/coplanar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>

#include "core/mesh/mesh_geom.h"
#include "core/mesh/shells.h"
#include "core/progress.h"
#include "core/util/pool.h"
#include "mesh_fixtures.h"

namespace corvantile::mesh {
namespace {

using geom3d::Vec3;

// Whether every directed edge (a, b) of the given loops or triangles is
// matched by exactly one (b, a): the faces close up into a shell.
bool edges_pair_up(const std::vector<std::vector<std::uint32_t>>& loops) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
  for (const auto& loop : loops) {
    for (std::size_t i = 0; i < loop.size(); ++i) ++uses[{loop[i], loop[(i + 1) % loop.size()]}];
  }
  for (const auto& [edge, count] : uses) {
    const auto back = uses.find({edge.second, edge.first});
    if (count != 1 || back == uses.end() || back->second != 1) return false;
  }
  return true;
}

std::vector<std::vector<std::uint32_t>> all_loops(const CoplanarMerge& m) {
  std::vector<std::vector<std::uint32_t>> out;
  for (const PlanarFace& f : m.faces) out.insert(out.end(), f.loops.begin(), f.loops.end());
  return out;
}

std::vector<std::vector<std::uint32_t>> triangle_loops(const TriMesh& m) {
  std::vector<std::vector<std::uint32_t>> out;
  for (const Tri& t : m.triangles) out.push_back({t[0], t[1], t[2]});
  return out;
}

const options::MeshOptions kDefaults;

TEST(MeshFixtures, SolidsAreClosedAndWoundOutward) {
  const TriMesh meshes[] = {mesh_fixtures::cube(), mesh_fixtures::grid_box({0, 0, 0}, {3, 4, 5}, 3),
                            mesh_fixtures::plate_with_holes(3, 2, 20, 4, 8, 5),
                            mesh_fixtures::cylinder(10, 20, 64), mesh_fixtures::uv_sphere(10, 12, 16)};
  for (const TriMesh& m : meshes) {
    EXPECT_TRUE(edges_pair_up(triangle_loops(m)));
    EXPECT_GT(mesh::signed_volume(m), 0.0);
  }
  EXPECT_NEAR(mesh::signed_volume(mesh_fixtures::grid_box({0, 0, 0}, {3, 4, 5}, 3)), 60.0, 1e-9);
  const double hole = 0.5 * 8 * 25 * std::sin(2 * std::numbers::pi / 8);
  EXPECT_NEAR(mesh::signed_volume(mesh_fixtures::plate_with_holes(3, 2, 20, 4, 8, 5)), 4 * (2400 - 6 * hole),
              1e-6);
}

TEST(CoplanarMerge, SmallMeshes) {
  EXPECT_TRUE(merge_coplanar_faces({}, kDefaults).faces.empty());

  TriMesh square;
  square.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  square.triangles = {{0, 1, 2}, {0, 2, 3}};
  const CoplanarMerge flat = merge_coplanar_faces(square, kDefaults);
  ASSERT_EQ(flat.faces.size(), 1u);
  EXPECT_EQ(flat.faces[0].loops, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3}}));
  EXPECT_EQ(flat.faces[0].triangles, 2u);
  EXPECT_EQ(flat.faces[0].normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(flat.triangle_faces, (std::vector<std::uint32_t>{0, 0}));

  const CoplanarMerge cube = merge_coplanar_faces(mesh_fixtures::cube(), kDefaults);
  ASSERT_EQ(cube.faces.size(), 6u);
  for (const PlanarFace& f : cube.faces) {
    ASSERT_EQ(f.loops.size(), 1u);
    EXPECT_EQ(f.loops[0].size(), 4u);
    EXPECT_EQ(f.triangles, 2u);
  }
  EXPECT_TRUE(edges_pair_up(all_loops(cube)));

  // Two coplanar triangles that run their shared edge the same way stay
  // apart.
  square.triangles = {{0, 1, 2}, {0, 3, 2}};
  EXPECT_EQ(merge_coplanar_faces(square, kDefaults).faces.size(), 2u);
}

TEST(CoplanarMerge, PlateWithHoles) {
  const TriMesh plate = mesh_fixtures::plate_with_holes(3, 2, 20, 4, 8, 5);
  const CoplanarMerge m = merge_coplanar_faces(plate, kDefaults);
  EXPECT_EQ(m.faces.size(), 6u + 6u * 8u);
  EXPECT_TRUE(edges_pair_up(all_loops(m)));
  int with_holes = 0;
  for (const PlanarFace& f : m.faces) {
    if (f.loops.size() == 1) continue;
    ++with_holes;
    ASSERT_EQ(f.loops.size(), 7u);
    // The outer loop is the plate's four corners; holes turn the other way.
    EXPECT_EQ(f.loops[0].size(), 4u);
    const auto turn = [&](const std::vector<std::uint32_t>& loop) {
      Vec3 sum;
      for (std::size_t i = 0; i < loop.size(); ++i)
        sum = sum + geom3d::cross(plate.vertices[loop[i]], plate.vertices[loop[(i + 1) % loop.size()]]);
      return geom3d::dot(sum, f.normal);
    };
    EXPECT_GT(turn(f.loops[0]), 0.0);
    for (std::size_t k = 1; k < f.loops.size(); ++k) {
      EXPECT_EQ(f.loops[k].size(), 8u);
      EXPECT_LT(turn(f.loops[k]), 0.0);
    }
  }
  EXPECT_EQ(with_holes, 2);
}

// Two triangles hinged along the x axis, the second turned by `degrees`
// about it; `lift` raises its far corner off its own plane.
TriMesh hinge(double degrees, double lift = 0) {
  const double a = degrees * std::numbers::pi / 180;
  TriMesh m;
  m.vertices = {{0, 0, 0}, {10, 0, 0}, {5, 10, 0}, {5, -10 * std::cos(a), 10 * std::sin(a) + lift}};
  m.triangles = {{0, 1, 2}, {1, 0, 3}};
  return m;
}

TEST(CoplanarMerge, AngleAndDistanceLimits) {
  EXPECT_EQ(merge_coplanar_faces(hinge(0.4 * 0.0001), kDefaults).faces.size(), 1u);
  options::MeshOptions wide = kDefaults;
  wide.coplanar_distance = 1.0;
  EXPECT_EQ(merge_coplanar_faces(hinge(0.4), wide).faces.size(), 1u);
  EXPECT_EQ(merge_coplanar_faces(hinge(0.6), wide).faces.size(), 2u);
  // Within the angle but with a corner beyond the distance from the seed's
  // plane.
  EXPECT_EQ(merge_coplanar_faces(hinge(0.0, 0.004), kDefaults).faces.size(), 1u);
  EXPECT_EQ(merge_coplanar_faces(hinge(0.0, 0.006), kDefaults).faces.size(), 2u);
}

TEST(CoplanarMerge, CollinearBoundaryVertices) {
  // A 2 × 1 × 1 box with a vertex in the middle of each long edge: the
  // middle vertices of edges between two faces go, unless simplification
  // is off.
  const TriMesh box = mesh_fixtures::grid_box({0, 0, 0}, {2, 1, 1}, 2);
  const CoplanarMerge on = merge_coplanar_faces(box, kDefaults);
  options::MeshOptions keep = kDefaults;
  keep.simplify_edges = false;
  const CoplanarMerge off = merge_coplanar_faces(box, keep);
  ASSERT_EQ(on.faces.size(), 6u);
  ASSERT_EQ(off.faces.size(), 6u);
  for (std::size_t f = 0; f < 6; ++f) {
    EXPECT_EQ(on.faces[f].loops[0].size(), 4u);
    EXPECT_EQ(off.faces[f].loops[0].size(), 8u);
  }
  EXPECT_TRUE(edges_pair_up(all_loops(on)));

  // Two faces meeting along a bent edge 0-1-2: vertex 1 goes when it is
  // within ten times the merge distance of the chord 0-2, and stays
  // otherwise.
  options::MeshOptions loose = kDefaults;
  loose.coplanar_angle = 5;
  loose.coplanar_distance = 0.05;
  TriMesh fan;
  fan.vertices = {{0, 0, 0}, {1, 0.005, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, -1}};
  fan.triangles = {{0, 1, 3}, {1, 2, 3}, {1, 0, 4}, {2, 1, 4}};
  const std::pair<Vec3, std::size_t> cases[] = {{{1, 0.005, 0}, 3}, {{1, 0.02, 0}, 4}};
  for (const auto& [middle, corners] : cases) {
    fan.vertices[1] = middle;
    const CoplanarMerge m = merge_coplanar_faces(fan, loose);
    ASSERT_EQ(m.faces.size(), 2u);
    EXPECT_EQ(m.faces[0].loops[0].size(), corners) << middle.x << " " << middle.y;
    EXPECT_EQ(m.faces[1].loops[0].size(), corners) << middle.x << " " << middle.y;
  }
}

TEST(CoplanarMerge, SimplifiedNeighboursStayClosed) {
  // A box whose faces are grids with every vertex nudged: boundary vertices
  // near the simplification tolerance may go or stay, but both faces along
  // a boundary always agree.
  options::MeshOptions loose = kDefaults;
  loose.coplanar_angle = 10;
  loose.coplanar_distance = 0.2;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    TriMesh box = mesh_fixtures::grid_box({0, 0, 0}, {10, 10, 10}, 8);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> nudge(-0.012, 0.012);
    for (Vec3& p : box.vertices) p = p + Vec3{nudge(rng), nudge(rng), nudge(rng)};
    const CoplanarMerge m = merge_coplanar_faces(box, loose);
    ASSERT_EQ(m.faces.size(), 6u) << seed;
    EXPECT_TRUE(edges_pair_up(all_loops(m))) << seed;
    for (const PlanarFace& f : m.faces) EXPECT_GE(f.loops[0].size(), 4u);
  }
}

TEST(CoplanarMerge, ChunksKeepGroupOrder) {
  // 2049 separate triangles tilted apart: 2049 groups in two chunks.
  TriMesh m;
  for (int i = 0; i < 2049; ++i) {
    const auto b = static_cast<std::uint32_t>(m.vertices.size());
    const double z = 0.01 * i;
    m.vertices.insert(m.vertices.end(), {{0, 0, z}, {1, 0, z}, {0, 1, z + 0.1 * (i % 7)}});
    m.triangles.push_back({b, b + 1, b + 2});
  }
  for (const std::size_t threads : {1u, 4u}) {
    const pool::ThreadLimit limit(threads);
    const CoplanarMerge merged = merge_coplanar_faces(m, kDefaults);
    ASSERT_EQ(merged.faces.size(), 2049u);
    for (std::uint32_t i = 0; i < 2049; ++i) {
      EXPECT_EQ(merged.triangle_faces[i], i);
      EXPECT_EQ(merged.faces[i].loops[0][0], 3 * i);
    }
  }
}

TEST(CoplanarMerge, CancelGivesNothing) {
  const progress::ProgressScope scope =
      progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
  const CoplanarMerge m = merge_coplanar_faces(mesh_fixtures::cube(), kDefaults);
  EXPECT_TRUE(m.faces.empty());
  EXPECT_EQ(m.triangle_faces, std::vector<std::uint32_t>(12, kNoFace));
  EXPECT_TRUE(progress::is_cancelled());
}

}  // namespace
}  // namespace corvantile::mesh
