/*
 * Checks how a mesh file is loaded and placed as bodies, and how sections of those bodies become a
 * sketch, with cubes written as STL bytes for input. The placing tests compare the lowest corner
 * of the result with the one worked out for the origin mode, for outer shells and for a void. The
 * others check that errors keep their kind, that missing positions are refused before the bytes
 * matter, and that a cut meets the voids too.
 */
#include "core/section/mesh_sketch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "../mesh/mesh_fixtures.h"

namespace corvantile {
namespace {

using geom3d::Vec3;
using mesh_fixtures::concat;
using mesh_fixtures::cube;
using mesh_fixtures::soup_of;

// STL stores each triangle with its own corners, so the shared vertices are given up here and the
// loader has to find the connections again.
std::string stl_of(const mesh::TriMesh& m) {
  return mesh_fixtures::ascii_stl(soup_of(m));
}

// Takes the lowest x, y and z separately over all bodies, so the result is a corner of their
// common box and need not be a vertex. Voids are skipped, since they lie inside the outer shells.
// An empty list throws at the first `at`.
Vec3 min_corner(const std::vector<mesh::PreparedMesh>& bodies) {
  Vec3 lo = bodies.at(0).outer.vertices.at(0);
  for (const mesh::PreparedMesh& b : bodies) {
    for (const Vec3& p : b.outer.vertices)
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
  }
  return lo;
}

// Two separate cubes in one file, 10 from (1, 2, 3) and 2 from (20, 20, 20):
// two bodies, moved together so that their common box sits where the origin
// mode asks.
TEST(LoadPlaced, OriginModesMoveTheCommonBoxOfAllBodies) {
  struct Case {
    options::OriginMode mode;
    Vec3 common_min;
  };
  // The common box runs from (1, 2, 3) to (22, 22, 22), so it measures 21 by 20 by 19. Centring
  // puts its low corner at minus half of that, (-10.5, -10, -9.5); the bottom-centre mode does so
  // for x and y only and sets z to 0.
  const Case cases[] = {
      {options::OriginMode::Keep, {1, 2, 3}},
      {options::OriginMode::Min, {0, 0, 0}},
      {options::OriginMode::Center, {-10.5, -10, -9.5}},
      {options::OriginMode::BottomCenter, {-10.5, -10, 0}},
  };
  const std::string bytes = stl_of(concat(cube({1, 2, 3}, 10), cube({20, 20, 20}, 2)));
  for (const Case& c : cases) {
    options::MeshOptions o;
    o.origin = c.mode;
    auto placed = mesh_sketch::load_placed(bytes, core::InputFormat::Stl, o);
    ASSERT_TRUE(placed) << placed.error().text;
    EXPECT_EQ(placed->bodies.size(), 2u);
    // Two cubes of 12 triangles each.
    EXPECT_EQ(placed->report.input_elements, 24u);
    const Vec3 lo = min_corner(placed->bodies);
    EXPECT_NEAR(lo.x, c.common_min.x, 1e-12) << static_cast<int>(c.mode);
    EXPECT_NEAR(lo.y, c.common_min.y, 1e-12) << static_cast<int>(c.mode);
    EXPECT_NEAR(lo.z, c.common_min.z, 1e-12) << static_cast<int>(c.mode);
  }
}

// The bodies are those of a solid conversion: a cube inside a cube is one
// body with a void, moved with it.
TEST(LoadPlaced, ACavityIsAVoidOfItsBodyAndMovesWithIt) {
  options::MeshOptions o;
  o.origin = options::OriginMode::Min;
  const std::string bytes = stl_of(concat(cube({5, 5, 5}, 10), mesh_fixtures::reversed(cube({8, 8, 8}, 2))));
  auto placed = mesh_sketch::load_placed(bytes, core::InputFormat::Stl, o);
  ASSERT_TRUE(placed) << placed.error().text;
  ASSERT_EQ(placed->bodies.size(), 1u);
  ASSERT_EQ(placed->bodies[0].voids.size(), 1u);
  const mesh::TriMesh& cavity = placed->bodies[0].voids[0];
  // In a cube along the axes, the vertex with the smallest coordinate sum is the low corner. The
  // shift that takes the outer corner from 5 to 0 takes this one from 8 to 3.
  const Vec3 lo = std::ranges::min(cavity.vertices, {}, [](const Vec3& p) { return p.x + p.y + p.z; });
  EXPECT_NEAR(lo.x, 3, 1e-12);
  EXPECT_NEAR(lo.y, 3, 1e-12);
  EXPECT_NEAR(lo.z, 3, 1e-12);
}

// The load's and the preparation's refusals reach the caller unchanged.
TEST(LoadPlaced, LoadAndPreparationErrorsPassThrough) {
  mesh::TriMesh open = cube({}, 10);
  open.triangles.pop_back();
  struct Case {
    const char* what;
    std::string bytes;
    options::MeshOptions options;
    std::optional<core::CoreErrorKind> error;  // none: placed
  };
  options::MeshOptions surface;
  surface.surface_body = true;
  options::MeshOptions other_object;
  other_object.object = "7";
  options::MeshOptions no_triangles_kept;
  no_triangles_kept.decimate = 0;
  // The same open bytes are refused by default and accepted as a surface body, so that option
  // alone decides. A ratio of 0 is reported as a bad option, not as the empty mesh that the file
  // without triangles gives.
  const Case cases[] = {
      {"open mesh", stl_of(open), {}, core::CoreErrorKind::MeshNotWatertight},
      {"open mesh as a surface body", stl_of(open), surface, std::nullopt},
      {"unknown object", stl_of(cube()), other_object, core::CoreErrorKind::NoSuchObject},
      {"decimate ratio 0", stl_of(cube()), no_triangles_kept, core::CoreErrorKind::InvalidOption},
      {"no triangles", mesh_fixtures::binary_stl({}), {}, core::CoreErrorKind::MeshEmpty},
  };
  for (const Case& c : cases) {
    auto placed = mesh_sketch::load_placed(c.bytes, core::InputFormat::Stl, c.options);
    if (c.error) {
      ASSERT_FALSE(placed) << c.what;
      EXPECT_EQ(placed.error().kind, *c.error) << c.what << ": " << placed.error().text;
    } else {
      EXPECT_TRUE(placed) << c.what << ": " << placed.error().text;
    }
  }
}

TEST(MeshSketch, SectionsWithoutPositionsFailBeforeReading) {
  options::SectionOptions s;
  s.at.clear();
  // These bytes can't be read as a mesh, so getting the option error shows that the positions are
  // checked first.
  auto r = mesh_sketch::sections_to_sketch("not a mesh", core::InputFormat::Stl, {}, s, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::CoreErrorKind::InvalidOption);
  EXPECT_EQ(r.error().text, "give at least one position to section at");
}

// A section through a body with a cavity cuts the void too: the outline
// and the hole.
TEST(MeshSketch, SectionsCutTheVoidsOfTheBodies) {
  const std::string bytes = stl_of(concat(cube({0, 0, 0}, 10), mesh_fixtures::reversed(cube({3, 3, 3}, 4))));
  options::SectionOptions s;
  // Height 5 lies inside both the outer cube, 0 to 10, and the cavity, 3 to 7, and touches no
  // vertex of either.
  s.at = {5};
  auto r = mesh_sketch::sections_to_sketch(bytes, core::InputFormat::Stl, {}, s, {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->report.closed_profiles, 2u);
}

}  // namespace
}  // namespace corvantile
