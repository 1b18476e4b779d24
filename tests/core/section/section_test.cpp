/*
 * Checks cuts through meshes and their silhouettes against solids whose areas and bounds can be
 * worked out by hand. Each position given to a cut comes back as paths on a layer named after the
 * axis and position, and as a note in the report, and the tests compare both. The clean-up of the
 * sketch runs after the cutting, so the notes count loops before duplicates are dropped and the
 * path list shows what is left. Where nothing at all can be drawn, the result is an error whose
 * text gives the reason.
 */
#include "core/section/section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../report_notes.h"
#include "solids.h"

namespace corvantile {
namespace {

using options::SectionAxis;
using options::SectionOptions;
using solids::box;
using testing::messages;

// Sketch options that keep every cut point, so that areas can be compared
// closely (simplification cuts corners off round outlines).
options::VectorOptions exact_sketch() {
  options::VectorOptions o;
  o.simplify = false;
  return o;
}

// Cuts with every point kept and default placing, and hands the result back unchecked, so that a
// test can look at the error as well as the sketch.
core::CoreResult<geom2d::VectorSketch> cut(const std::vector<mesh::TriMesh>& meshes, std::vector<double> at,
                                           SectionAxis axis = SectionAxis::Z, double merge = 0.001) {
  SectionOptions s;
  s.axis = axis;
  s.at = std::move(at);
  return section::section_meshes(meshes, {}, merge, s, exact_sketch());
}

void expect_bounds(const geom2d::PathBounds& got, const geom2d::PathBounds& want) {
  EXPECT_NEAR(got.min_x, want.min_x, 1e-9);
  EXPECT_NEAR(got.min_y, want.min_y, 1e-9);
  EXPECT_NEAR(got.max_x, want.max_x, 1e-9);
  EXPECT_NEAR(got.max_y, want.max_y, 1e-9);
}

// Compares whole messages, so a note with something added, such as a count of open chains, doesn't
// match the shorter text.
bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(SectionText, Positions) {
  // Positions are rounded to three decimals and lose their trailing zeros: 2.1234 becomes 2.123
  // and 3 stays 3. A small negative value rounds to zero but keeps its sign.
  const std::vector<std::pair<double, std::string>> cases{{12.5, "12.5"},    {3, "3"},      {0.25, "0.25"},
                                                          {2.1234, "2.123"}, {0.0004, "0"}, {-0.0004, "-0"},
                                                          {-3, "-3"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(section::format_position(v), text) << v;
  EXPECT_EQ(section::section_layer_name(SectionAxis::Z, 12.5), "Z_12.5");
  EXPECT_EQ(section::section_layer_name(SectionAxis::X, -3), "X_-3");
}

TEST(SectionText, LoopToPath) {
  const std::vector<geom2d::Point2> pts{{0, 0}, {1, 0}, {1, 1}};
  const geom2d::Path2D closed = section::loop_to_path(pts, true, "L");
  // Three points give three lines when closed, the last one back to the start, and two when open.
  EXPECT_EQ(closed.segs.size(), 3u);
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.layer, "L");
  EXPECT_TRUE(closed.id.empty());
  EXPECT_FALSE(closed.group.has_value());
  const geom2d::Path2D open = section::loop_to_path(pts, false, "L");
  EXPECT_EQ(open.segs.size(), 2u);
  // A closed loop already ending on its start gets no extra line.
  const std::vector<geom2d::Point2> back{{0, 0}, {1, 0}, {1, 1}, {0, 0}};
  EXPECT_EQ(section::loop_to_path(back, true, "L").segs.size(), 3u);
}

TEST(Section, BoxCuts) {
  const std::vector<mesh::TriMesh> b{box(0, 0, 0, 10, 20, 10)};

  const auto mid = cut(b, {5});
  ASSERT_TRUE(mid.has_value());
  ASSERT_EQ(mid->paths.size(), 1u);
  EXPECT_EQ(mid->paths[0].layer, "Z_5");
  // The area is signed by the direction of the loop; the factor drops the sign, so either
  // direction passes. The box is 10 by 20 across, hence 200.
  EXPECT_NEAR(solids::path_area(mid->paths[0]) * (solids::path_area(mid->paths[0]) < 0 ? -1 : 1), 200, 1e-9);
  EXPECT_TRUE(has(messages(mid->report), "Z=5: 1 closed loop(s)"));

  // The bottom face: the nudged plane lies just above it.
  const auto bottom = cut(b, {0});
  ASSERT_TRUE(bottom.has_value());
  EXPECT_EQ(bottom->paths.size(), 1u);
  // The cut runs through the wall diagonals 1e-8 of their length from the
  // corners: pieces that short join nothing and leave no stray chain.
  EXPECT_TRUE(has(messages(bottom->report), "Z=0: 1 closed loop(s)"));

  // The top face: inside, but the plane passes above every vertex.
  const auto top = cut(b, {10});
  ASSERT_FALSE(top.has_value());
  EXPECT_EQ(top.error().kind, core::CoreErrorKind::SvgEmpty);

  // One position that cuts something is enough for success. Height 10 is still within the span, so
  // it gets an ordinary note with no loops; 12 is beyond it and gets a warning; the single path
  // comes from 5.
  const auto both = cut(b, {10, 12, 5});
  ASSERT_TRUE(both.has_value());
  const auto notes = messages(both->report);
  EXPECT_TRUE(has(notes, "Z=10: 0 closed loop(s)"));
  EXPECT_TRUE(has(notes, "WARN Z=12 is outside the mesh (0 to 10); nothing to cut there"));
  EXPECT_EQ(both->paths.size(), 1u);

  const auto twice = cut(b, {5, 5});
  ASSERT_TRUE(twice.has_value());
  const auto twice_notes = messages(twice->report);
  // Both cuts are noted in full, because the notes are written per position and the equal loops
  // are only compared later.
  EXPECT_EQ(std::count(twice_notes.begin(), twice_notes.end(), "Z=5: 1 closed loop(s)"), 2);
  // The clean-up then drops the second copy of each loop.
  EXPECT_EQ(twice->paths.size(), 1u);
  EXPECT_EQ(twice->report.duplicates_removed, 1u);
}

TEST(Section, Errors) {
  // A missing position is an option error, unlike the cases below, where the options are valid but
  // the cut comes out empty.
  const auto none = cut({box(0, 0, 0, 1, 1, 1)}, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(core::display_core_error(none.error()),
            "invalid option: give at least one position to section at");
  // Nothing to cut: the message says why, not that text needs fonts.
  struct Case {
    const char* what;
    std::vector<mesh::TriMesh> meshes;
    std::vector<double> at;
    const char* message;
  };
  // Positions outside the span are all listed together with the span. Height 1 on a box from 0 to
  // 1 counts as inside, so it gets the message about crossing no triangle instead.
  const std::vector<Case> cases{
      {"beside the mesh",
       {box(0, 0, 0, 1, 1, 1)},
       {-5},
       "nothing to cut: Z=-5 is outside the mesh, which spans Z 0 to 1"},
      {"every position beside it",
       {box(0, 0, 0, 1, 1, 1)},
       {-5, 100},
       "nothing to cut: Z=-5, Z=100 are outside the mesh, which spans Z 0 to 1"},
      {"on the top face, above every vertex",
       {box(0, 0, 0, 1, 1, 1)},
       {1},
       "nothing to cut: no section position crosses a triangle of the mesh"},
      {"no mesh", {}, {0}, "nothing to cut: the mesh has no vertices"},
  };
  for (const Case& c : cases) {
    const auto r = cut(c.meshes, c.at);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, core::CoreErrorKind::SvgEmpty) << c.what;
    EXPECT_EQ(core::display_core_error(r.error()), c.message) << c.what;
  }
}

TEST(Section, TubeGivesTwoLoopsOnOneLayer) {
  // The outer square is 10 by 10 and the inner one 4 by 4, from 3 to 7, so the loops enclose 100
  // and 16.
  const mesh::TriMesh tube =
      solids::prism({solids::rect(0, 0, 10, 10), solids::rect(3, 3, 7, 7, false)}, 0, 20);
  const auto s = cut({tube}, {7});
  ASSERT_TRUE(s.has_value());
  const auto areas = solids::layer_areas(*s, "Z_7");
  ASSERT_EQ(areas.size(), 2u);
  // The larger and the smaller area are picked out because the order of the loops isn't part of
  // the check. The hole is measured as a loop of its own, not taken off the outer one.
  EXPECT_NEAR(std::max(areas[0], areas[1]), 100, 1e-9);
  EXPECT_NEAR(std::min(areas[0], areas[1]), 16, 1e-9);
  EXPECT_TRUE(has(messages(s->report), "Z=7: 2 closed loop(s)"));
}

TEST(Section, OpenSurfaceGivesAnOpenChain) {
  mesh::TriMesh wall;
  wall.vertices = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}, {20, 5, 0}, {20, 5, 10}};
  // Two upright panels share the edge between vertices 1 and 2. The cut crosses all four
  // triangles, and its pieces must join over that edge to make one chain and not two.
  wall.triangles = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2}};
  const auto s = cut({wall}, {4});
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(has(messages(s->report), "Z=4: 0 closed loop(s), 1 open chain(s)"));
  ASSERT_EQ(s->paths.size(), 1u);
  EXPECT_FALSE(s->paths[0].closed);
}

TEST(Section, AxesUseTheirFrames) {
  // The three sides differ, so exchanged axes show up in the bounds: a Y section laid out as (x,
  // z) would come out 10 by 30 instead of 30 by 10.
  const std::vector<mesh::TriMesh> b{box(0, 0, 0, 10, 20, 30)};
  const auto x = cut(b, {2}, SectionAxis::X);
  ASSERT_TRUE(x.has_value());
  ASSERT_EQ(x->paths.size(), 1u);
  EXPECT_EQ(x->paths[0].layer, "X_2");
  // (y, z): 20 wide, 30 high.
  expect_bounds(x->bounds, {0, 0, 20, 30});
  const auto y = cut(b, {2}, SectionAxis::Y);
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(y->paths[0].layer, "Y_2");
  // (z, x): 30 wide, 10 high.
  expect_bounds(y->bounds, {0, 0, 30, 10});
}

// A cylinder of 720 sides cut at many heights (through the bucket index)
// gives the same circles as cutting at each height on its own.
TEST(Section, CylinderAtManyHeights) {
  const double r = 6;
  const mesh::TriMesh cyl = solids::prism({solids::circle(1, 2, r, 720)}, -5, 15);
  // The list holds both ends of the cylinder, -5 and 15, and 20 beyond it. As with the box, the
  // bottom end still gives a loop and the top end gives none.
  const std::vector<double> at{-5, -1.25, 0, 3.5, 7, 12.125, 14.9, 15, 20};
  const auto all = cut({cyl}, at);
  ASSERT_TRUE(all.has_value());
  for (const double p : at) {
    SCOPED_TRACE(p);
    const std::string layer = section::section_layer_name(SectionAxis::Z, p);
    const auto areas = solids::layer_areas(*all, layer);
    if (p >= 15) {
      EXPECT_TRUE(areas.empty());
      continue;
    }
    ASSERT_EQ(areas.size(), 1u);
    // A polygon of 720 sides with its corners on the circle is only about 0.001 percent smaller
    // than the circle, far within the 0.1 percent allowed.
    EXPECT_NEAR(areas[0], std::numbers::pi * r * r, 1e-3 * std::numbers::pi * r * r);
    const auto one = cut({cyl}, {p});
    ASSERT_TRUE(one.has_value());
    std::vector<geom2d::Path2D> from_all;
    for (const auto& path : all->paths) {
      if (path.layer == layer) from_all.push_back(path);
    }
    // The paths must be equal, not just close, so the result at one height can't depend on which
    // other heights are cut in the same call.
    EXPECT_EQ(one->paths, from_all);
  }
}

TEST(Silhouette, BoxAlongEachAxis) {
  const std::vector<mesh::TriMesh> b{box(0, 0, 0, 10, 20, 30)};
  struct Case {
    SectionAxis axis;
    const char* layer;
    const char* note;
    geom2d::PathBounds bounds;
  };
  // The silhouette uses the same frames as the sections, so along Y the picture is z across and x
  // up: 30 by 10.
  for (const Case& c : {Case{SectionAxis::Z, "OUTLINE_Z", "silhouette along Z: 1 loop(s)", {0, 0, 10, 20}},
                        Case{SectionAxis::X, "OUTLINE_X", "silhouette along X: 1 loop(s)", {0, 0, 20, 30}},
                        Case{SectionAxis::Y, "OUTLINE_Y", "silhouette along Y: 1 loop(s)", {0, 0, 30, 10}}}) {
    SCOPED_TRACE(c.layer);
    const auto s = section::silhouette_meshes(b, {}, c.axis, exact_sketch());
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->paths.size(), 1u);
    EXPECT_EQ(s->paths[0].layer, c.layer);
    expect_bounds(s->bounds, c.bounds);
    EXPECT_TRUE(has(messages(s->report), c.note));
  }
}

TEST(Silhouette, Outlines) {
  const mesh::TriMesh washer =
      solids::prism({solids::circle(0, 0, 10, 256), solids::circle(0, 0, 4, 128, false)}, 0, 2);
  // A pointer and a length make a view of one mesh, so the washer needs no vector around it.
  const auto w = section::silhouette_meshes({&washer, 1}, {}, SectionAxis::Z, exact_sketch());
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(has(messages(w->report), "silhouette along Z: 2 loop(s)"));
  const auto areas = solids::layer_areas(*w, "OUTLINE_Z");
  ASSERT_EQ(areas.size(), 2u);
  // The ring covers pi * (100 - 16) = pi * 84. The polygons fall short of their circles by about
  // 0.03 and 0.02, which partly cancel in the difference, so 0.1 is ample.
  EXPECT_NEAR(std::max(areas[0], areas[1]) - std::min(areas[0], areas[1]), std::numbers::pi * 84, 0.1);

  // Apart, two loops; overlapping, one. A cavity changes nothing.
  const std::vector<mesh::TriMesh> apart{box(0, 0, 0, 1, 1, 1), box(2, 0, 0, 3, 1, 1)};
  EXPECT_EQ(section::silhouette_meshes(apart, {}, SectionAxis::Z, {})->paths.size(), 2u);
  // These boxes share the strip from x = 1 to 2, so their outlines must be united across two
  // separate meshes.
  const std::vector<mesh::TriMesh> overlapping{box(0, 0, 0, 2, 1, 1), box(1, 0, 0, 3, 1, 1)};
  EXPECT_EQ(section::silhouette_meshes(overlapping, {}, SectionAxis::Z, {})->paths.size(), 1u);
  mesh::TriMesh cavity = box(4, 4, 4, 6, 6, 6);
  // Exchanging two corners of each triangle turns its winding round, so the small box becomes the
  // wall of a cavity. Its outline, 4 to 6, lies within that of the outer box and must not appear
  // as a hole.
  for (auto& t : cavity.triangles) std::swap(t[1], t[2]);
  const std::vector<mesh::TriMesh> hollow{box(0, 0, 0, 10, 10, 10), cavity};
  const auto h = section::silhouette_meshes(hollow, {}, SectionAxis::Z, {});
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->paths.size(), 1u);
  expect_bounds(h->bounds, {0, 0, 10, 10});
}

TEST(Silhouette, NothingFacingTheAxis) {
  mesh::TriMesh wall;
  wall.vertices = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}};
  // Both triangles lie in the plane y = 0, which contains the Z direction, so seen along Z they
  // shrink to a line without area and there is nothing to outline.
  wall.triangles = {{0, 1, 2}, {0, 2, 3}};
  const auto s = section::silhouette_meshes({&wall, 1}, {}, SectionAxis::Z, {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, core::CoreErrorKind::SvgEmpty);
  // An empty list of meshes fails as well, and doesn't return an empty sketch.
  EXPECT_FALSE(section::silhouette_meshes({}, {}, SectionAxis::Z, {}).has_value());
}

}  // namespace
}  // namespace corvantile
