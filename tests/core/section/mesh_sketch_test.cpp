#include "core/section/mesh_sketch.h"

#include <gtest/gtest.h>

#include "core/section/solids.h"

namespace corvantile {
namespace {

using geom3d::Vec3;

mesh::MeshObject object(const std::string& id, mesh::TriMesh m) {
  mesh::MeshObject o;
  o.id = id;
  o.mesh = std::move(m);
  return o;
}

// Two boxes, 10 × 20 × 5 from (1, 2, 3) and 2 × 2 × 2 from (20, 20, 20), and
// an object that welded away: placed together, the empty one dropped.
TEST(PlaceBodies, OriginModesMoveTheCommonBox) {
  struct Case {
    options::OriginMode mode;
    Vec3 first_min;  // the first box's min corner once placed
  };
  const Case cases[] = {
      {options::OriginMode::Keep, {1, 2, 3}},
      {options::OriginMode::Min, {0, 0, 0}},
      {options::OriginMode::Center, {-10.5, -10, -9.5}},
      {options::OriginMode::BottomCenter, {-10.5, -10, 0}},
  };
  for (const Case& c : cases) {
    mesh::LoadedMesh loaded;
    loaded.objects.push_back(object("1", solids::prism({solids::rect(1, 2, 11, 22)}, 3, 8)));
    loaded.objects.push_back(object("2", {}));
    loaded.objects.push_back(object("3", solids::prism({solids::rect(20, 20, 22, 22)}, 20, 22)));
    core::push_note(loaded.report.notes, "read");
    auto placed = mesh_sketch::place_bodies(std::move(loaded), c.mode);
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->bodies.size(), 2u);
    EXPECT_EQ(placed->bodies[0].id, "1");
    EXPECT_EQ(placed->bodies[1].id, "3");
    ASSERT_EQ(placed->report.notes.size(), 1u);
    Vec3 lo = placed->bodies[0].mesh.vertices[0];
    for (const Vec3& p : placed->bodies[0].mesh.vertices)
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    EXPECT_NEAR(lo.x, c.first_min.x, 1e-12) << static_cast<int>(c.mode);
    EXPECT_NEAR(lo.y, c.first_min.y, 1e-12) << static_cast<int>(c.mode);
    EXPECT_NEAR(lo.z, c.first_min.z, 1e-12) << static_cast<int>(c.mode);
  }
}

TEST(PlaceBodies, NothingLeftIsAnEmptyMesh) {
  mesh::LoadedMesh loaded;
  loaded.objects.push_back(object("1", {}));
  auto placed = mesh_sketch::place_bodies(std::move(loaded), options::OriginMode::Min);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().kind, core::CoreErrorKind::MeshEmpty);
}

TEST(MeshSketch, SectionsWithoutPositionsFailBeforeReading) {
  options::SectionOptions s;
  s.at.clear();
  auto r = mesh_sketch::sections_to_sketch("not a mesh", core::InputFormat::Stl, {}, s, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::CoreErrorKind::InvalidOption);
  EXPECT_EQ(r.error().text, "give at least one position to section at");
}

}  // namespace
}  // namespace corvantile
