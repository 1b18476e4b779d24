#include "core/solid/shell_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "core/mesh/coplanar.h"
#include "core/model/export_records.h"
#include "core/surfaces/surfaces.h"

namespace corvantile::shell_check {
namespace {

using mesh::PlanarFace;
using Loop = std::vector<std::uint32_t>;

// One face and the same face turned over: every edge is used once each way,
// so only the face's own loops decide.
struct Sheet {
  std::vector<Vec3> vertices;
  std::vector<PlanarFace> faces;
};

Sheet sheet(std::vector<Vec3> vertices, std::vector<Loop> loops) {
  PlanarFace up{loops, {0, 0, 1}, 1};
  PlanarFace down{{}, {0, 0, -1}, 1};
  for (Loop l : loops) {
    std::reverse(l.begin(), l.end());
    down.loops.push_back(std::move(l));
  }
  return {std::move(vertices), {up, down}};
}

TEST(ShellCheck, LoopsOfAPlaneFace) {
  // A 4 × 4 square (0–3) and a unit square inside it (4–7), turning
  // clockwise as a hole does; 8 a point outside.
  const std::vector<Vec3> v{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0},
                            {1, 2, 0}, {2, 2, 0}, {2, 1, 0}, {6, 6, 0}};
  const auto with = [&](std::vector<Vec3> more) {
    std::vector<Vec3> all = v;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* name;
    Sheet s;
    bool sound;
  };
  const Case cases[] = {
      {"square", sheet(v, {{0, 1, 2, 3}}), true},
      {"square with a hole", sheet(v, {{0, 1, 2, 3}, {4, 5, 6, 7}}), true},
      // The hole's corner on the outer loop's corner, in the plane.
      {"hole touching at a vertex", sheet(v, {{0, 1, 2, 3}, {0, 5, 6, 7}}), true},
      // The same with the shared corner 0.001 below the plane.
      {"touching off the plane", sheet(with({{0, 0, -0.001}}), {{9, 1, 2, 3}, {9, 5, 6, 7}}), false},
      {"crossing itself", sheet(v, {{0, 2, 1, 3}}), false},
      // In from a corner to (2, 2) and back along the same line to (3, 3).
      {"folding back", sheet(with({{2, 2, 0}, {3, 3, 0}}), {{0, 1, 2, 9, 10, 3}}), false},
      {"hole outside", sheet(v, {{0, 1, 2, 3}, {8, 2, 1}}), false},
      {"hole turning the wrong way", sheet(v, {{0, 1, 2, 3}, {7, 6, 5, 4}}), false},
      {"outer loop turning the wrong way", sheet(v, {{3, 2, 1, 0}}), false},
      // Two corners on one 1e-6 mm grid cell: an edge of no length.
      {"edge of no length", sheet(with({{4, 0, 1e-8}}), {{0, 1, 9, 2, 3}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(faulty_faces(c.s.vertices, c.s.faces).empty(), c.sound);
  }
}

TEST(ShellCheck, EdgesPairUpOnceEachWay) {
  const mesh::TriMesh cube = mesh_fixtures::cube({0, 0, 0}, 2);
  std::vector<PlanarFace> faces = mesh::merge_coplanar_faces(cube, options::MeshOptions{}).faces;
  ASSERT_EQ(faces.size(), 6u);
  EXPECT_TRUE(faulty_faces(cube.vertices, faces).empty());
  EXPECT_TRUE(faulty_faces(cube).empty());

  // One face turned over: its edges run the same way as its neighbours'.
  std::reverse(faces[0].loops[0].begin(), faces[0].loops[0].end());
  faces[0].normal = -1.0 * faces[0].normal;
  EXPECT_EQ(faulty_faces(cube.vertices, faces).size(), 5u);
  // One face left out: its four neighbours have an edge without a partner.
  faces.erase(faces.begin());
  EXPECT_EQ(faulty_faces(cube.vertices, faces).size(), 4u);

  // Two corners of the cube within a millionth of a millimetre: the
  // triangles between them have an edge of no length.
  mesh::TriMesh squeezed = cube;
  squeezed.vertices[1] = squeezed.vertices[0] + Vec3{1e-8, 0, 0};
  EXPECT_FALSE(faulty_faces(squeezed).empty());
}

TEST(ShellCheck, FaceRecords) {
  // A boss of 32 facets made cylindrical: arcs pair up as the writer shares
  // them.
  const mesh::TriMesh boss = mesh_fixtures::cylinder(5, 4, 32);
  const auto planar = mesh::merge_coplanar_faces(boss, options::MeshOptions{}).faces;
  const surfaces::CylinderRecognition r = surfaces::recognize_cylinders(boss, planar, 1e-4);
  ASSERT_EQ(r.cylinders, 1u);
  model::SolidShape solid{r.faces, {}};
  EXPECT_TRUE(solid_is_sound(solid));
  EXPECT_TRUE(faulty_faces(model::faces_from_planar(boss.vertices, planar)).empty());

  // A circle without an axis, and a plane without a normal.
  model::SolidShape no_axis = solid;
  for (auto& face : no_axis.faces) {
    for (auto& loop : face.loops) {
      for (auto& e : loop) {
        if (e.kind == model::EdgeKind::Circle) e.axis = {};
      }
    }
  }
  EXPECT_FALSE(solid_is_sound(no_axis));
  model::SolidShape no_normal = solid;
  no_normal.faces[0].direction = {};
  EXPECT_FALSE(solid_is_sound(no_normal));
}

}  // namespace
}  // namespace corvantile::shell_check
