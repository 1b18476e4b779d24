/*
 * Runs mesh_preview on small meshes and checks the face rows, the triangle-to-face map, the
 * outline segments, the bounds and the memo. state_of writes a mesh as ASCII STL and registers it
 * with a document cache, so the preview starts from file bytes as an import would. The run state
 * carries the preview memo between calls, which the origin and cancellation tests rely on. Each
 * test has its own cache and state, so no memo entry leaks from one test to another.
 */
#include "bridge/preview.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/progress.h"
#include "doc/inputs.h"
#include "runner_fixtures.h"

namespace corvantile::bridge {
namespace {

namespace mf = mesh_fixtures;

// The run state of an STL input holding the mesh.
std::unique_ptr<InputRunState> state_of(const mesh::TriMesh& m, cache::DocCache& c) {
  auto bytes = std::make_shared<const std::string>(mf::ascii_stl(mf::soup_of(m)));
  auto s = std::make_unique<InputRunState>();
  s->input = c.shared_input({"assets/m.stl", "m.stl", ""}, bytes, {}, doc::InputKind::Stl);
  return s;
}

// Segments whose two sides are the same face, and rim segments.
std::pair<std::size_t, std::size_t> same_and_rim(const EdgeTable& e) {
  // Each segment owns two consecutive entries in faces, at 2i and 2i + 1, and a rim segment has
  // kNoFace in the second. The comparisons yield 0 or 1, so adding them counts the matches.
  std::size_t same = 0, rim = 0;
  for (std::size_t i = 0; i < e.loop_id.size(); ++i) {
    same += e.faces[2 * i] == e.faces[2 * i + 1];
    rim += e.faces[2 * i + 1] == kNoFace;
  }
  return {same, rim};
}

TEST(MeshPreview, CubeFacesAndOutlinesWithAndWithoutTheMerge) {
  struct Case {
    bool merge;
    std::size_t rows, segments;
  };
  // A cube has 12 triangles. Merged, they form 6 faces with 12 outline edges; unmerged, each
  // triangle is its own face and the 6 face diagonals join the outlines, giving 12 + 6 = 18.
  for (const Case c : {Case{true, 6, 12}, Case{false, 12, 18}}) {
    cache::DocCache cache;
    const auto owned = state_of(mf::cube({}, 10.0), cache);
    InputRunState& s = *owned;
    options::OptionsJson o = options::default_options();
    o.mesh_to_solid.merge_coplanar = c.merge;
    auto g = mesh_preview(s, o);
    ASSERT_TRUE(g) << g.error().message;
    EXPECT_EQ(g->faces.kind.size(), c.rows);
    EXPECT_EQ(g->triangle_face.size(), 12u);
    EXPECT_EQ(g->edges.loop_id.size(), c.segments);
    EXPECT_EQ(same_and_rim(g->edges), (std::pair<std::size_t, std::size_t>{0, 0}));
    double area = 0.0;
    for (const double a : g->faces.area_mm2) area += a;
    // Six sides of 10 × 10 give 600 whether or not the triangles are merged.
    EXPECT_NEAR(area, 600.0, 1e-9);
    if (c.merge) {
      // Two triangles per face.
      std::multiset<std::uint32_t> rows(g->triangle_face.begin(), g->triangle_face.end());
      for (std::uint32_t r = 0; r < 6; ++r) EXPECT_EQ(rows.count(r), 2u);
    }
    EXPECT_EQ(g->indices.size(), 36u);
    // 24 numbers are 8 corners of 3 coordinates. STL repeats corners for each triangle, 36 in all,
    // so this also shows that equal corners are joined.
    EXPECT_EQ(g->positions.size(), 24u);
    EXPECT_EQ(g->bounds_mm, (std::vector<double>{0.0, 0.0, 0.0, 10.0, 10.0, 10.0}));
  }
}

TEST(MeshPreview, OpenMeshKeepsItsRim) {
  mesh::TriMesh tri;
  tri.vertices = {{0.0, 0.0, 0.0}, {4.0, 0.0, 0.0}, {0.0, 3.0, 0.0}};
  tri.triangles = {{0, 1, 2}};
  cache::DocCache cache;
  const auto owned = state_of(tri, cache);
  InputRunState& s = *owned;
  options::OptionsJson o = options::default_options();
  o.mesh_to_solid.surface_body = true;
  auto g = mesh_preview(s, o);
  ASSERT_TRUE(g) << g.error().message;
  ASSERT_EQ(g->faces.area_mm2.size(), 1u);
  EXPECT_DOUBLE_EQ(g->faces.area_mm2[0], 6.0);
  // All three sides of the lone triangle are rim, and none has the same face on both sides.
  EXPECT_EQ(same_and_rim(g->edges), (std::pair<std::size_t, std::size_t>{0, 3}));
}

TEST(MeshPreview, OriginShiftsFacesAndEdgesAndTheMemoServesEveryOrigin) {
  cache::DocCache cache;
  const auto owned = state_of(mf::cube({10.0, 20.0, 30.0}, 2.0), cache);
  InputRunState& s = *owned;
  options::OptionsJson keep = options::default_options();
  auto kept = mesh_preview(s, keep);
  ASSERT_TRUE(kept) << kept.error().message;
  options::OptionsJson min = keep;
  min.mesh_to_solid.origin = options::OriginMode::Min;
  auto moved = mesh_preview(s, min);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->bounds_mm, (std::vector<double>{0.0, 0.0, 0.0, 2.0, 2.0, 2.0}));
  // Checked after the second call, so it also shows that moving the origin left the first result
  // untouched.
  EXPECT_EQ(kept->bounds_mm, (std::vector<double>{10.0, 20.0, 30.0, 12.0, 22.0, 32.0}));
  const double shift[3] = {-10.0, -20.0, -30.0};
  // The origins are flat x, y, z triples, so i % 3 picks the axis of the shift.
  for (std::size_t i = 0; i < kept->faces.origin.size(); ++i) {
    EXPECT_DOUBLE_EQ(moved->faces.origin[i], kept->faces.origin[i] + shift[i % 3]);
  }
  for (std::size_t i = 0; i < kept->edges.points.size(); ++i) {
    // Edge points are floats, unlike the face origins, so the shift is narrowed and the comparison
    // allows float rounding.
    EXPECT_FLOAT_EQ(moved->edges.points[i], kept->edges.points[i] + static_cast<float>(shift[i % 3]));
  }
  EXPECT_EQ(moved->faces.normal_or_axis, kept->faces.normal_or_axis);
  EXPECT_EQ(moved->faces.area_mm2, kept->faces.area_mm2);
  // Both origins share one stored preview.
  EXPECT_EQ(s.preview_memo.keys().size(), 1u);
}

TEST(MeshPreview, TwoPartsOffsetTheirIndices) {
  cache::DocCache cache;
  const auto owned = state_of(mf::concat(mf::cube({}, 1.0), mf::cube({5.0, 0.0, 0.0}, 1.0)), cache);
  InputRunState& s = *owned;
  auto g = mesh_preview(s, options::default_options());
  ASSERT_TRUE(g) << g.error().message;
  ASSERT_EQ(g->bodies.size(), 2u);
  // The first cube takes 12 × 3 = 36 indices and vertices 0 to 7, so the second body starts at
  // index 36 and its lowest vertex must be 8. Indices left relative to their own body would start
  // at 0 again.
  EXPECT_EQ(g->bodies[1].index_start, 36u);
  EXPECT_EQ(g->bodies[1].index_count, 36u);
  std::uint32_t lowest = UINT32_MAX;
  for (std::size_t i = 36; i < 72; ++i) lowest = std::min(lowest, g->indices[i]);
  EXPECT_EQ(lowest, 8u);
  EXPECT_EQ(g->faces.body.back(), 1u);
}

TEST(MeshPreview, PrismaticCylinderIsOneRow) {
  cache::DocCache cache;
  const auto owned = state_of(mf::cylinder(5.0, 10.0, 32), cache);
  InputRunState& s = *owned;
  options::OptionsJson o = options::default_options();
  o.mesh_to_solid.prismatic = true;
  auto g = mesh_preview(s, o);
  ASSERT_TRUE(g) << g.error().message;
  ASSERT_EQ(g->faces.kind.size(), 3u);  // the side and two caps
  EXPECT_EQ(g->faces.kind[0], 1);
  EXPECT_NEAR(g->faces.radius_mm[0], 5.0, 1e-6);
  // The axis may point either way along z, so only its size is compared.
  EXPECT_NEAR(std::abs(g->faces.normal_or_axis[2]), 1.0, 1e-9);
  // The seams between the side's facets are no outlines: only the two rims.
  EXPECT_EQ(g->edges.loop_id.size(), 64u);
}

TEST(MeshPreview, ACancelledWalkIsReturnedButNotKept) {
  cache::DocCache cache;
  const auto owned = state_of(mf::cube({}, 1.0), cache);
  InputRunState& s = *owned;
  const options::OptionsJson o = options::default_options();
  // The mesh is prepared before the cancelling reporter is installed, so the cancellation meets
  // the preview step and not the loading.
  ASSERT_TRUE(cache::prepared_mesh(*s.input, o));
  {
    // The callback returns false to ask for a stop. The reporter lasts as long as scope, so the
    // call after the block runs without it and can fill the memo.
    auto scope =
        progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
    ASSERT_TRUE(progress::progress_stage("x", 0.0));
    auto g = mesh_preview(s, o);
    ASSERT_TRUE(g) << g.error().message;
  }
  // A stored partial preview would be served to later calls as if it were complete.
  EXPECT_TRUE(s.preview_memo.keys().empty());
  ASSERT_TRUE(mesh_preview(s, o));
  EXPECT_EQ(s.preview_memo.keys().size(), 1u);
}

}  // namespace
}  // namespace corvantile::bridge
