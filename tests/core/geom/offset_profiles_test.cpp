/*
 * Exercises profile offsetting, closed-path booleans and point-loop helpers on shapes whose
 * results can be worked out by hand. Builders make rectangles and circles from line and arc
 * segments, the functions under test run on them, and the outcome is mostly judged by signed area:
 * counter-clockwise outlines count as positive, clockwise holes as negative. Segment types,
 * layers, ids and result counters are checked beside the area, since a correct area alone would
 * not show that arcs survived. Two tests also install a progress reporter, one to see that it
 * stays silent and one to stop the work early.
 */
#include "core/geom/offset_profiles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/geom/clip.h"
#include "core/geom/curve_fit.h"
#include "core/geom/polyline.h"
#include "core/progress.h"
#include "core/util/math_constants.h"

namespace corvantile::plines {
namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::PathSeg;
using geom2d::Point2;

// The start point is stored apart from the segments, so four lines suffice and the last one
// returns to the start. Callers that need an open path clear closed afterwards; the geometry still
// ends where it began.
Path2D rect_path(double x0, double y0, double x1, double y1, std::string layer = "0", bool ccw = true) {
  Path2D p;
  p.start = {x0, y0};
  if (ccw) {
    p.segs = {LineSeg{{x1, y0}}, LineSeg{{x1, y1}}, LineSeg{{x0, y1}}, LineSeg{{x0, y0}}};
  } else {
    // Going up the left side first makes the loop clockwise, so its signed area is negative:
    // corners (5,5) and (15,15) give -100, which is how these tests write a hole.
    p.segs = {LineSeg{{x0, y1}}, LineSeg{{x1, y1}}, LineSeg{{x1, y0}}, LineSeg{{x0, y0}}};
  }
  p.closed = true;
  p.layer = std::move(layer);
  // A non-empty id lets tests see whether a result kept its source path or was built anew, as the
  // merged ones show by an empty id.
  p.id = "r";
  return p;
}

Path2D circle_path(Point2 c, double r) {
  Path2D p;
  p.start = {c.x + r, c.y};
  // Two half turns make the circle. The second runs counter-clockwise from π to 0, which sweeps a
  // further π, and the start at c.x + r matches angle 0 of the first.
  p.segs = {ArcSeg{c, r, 0, kPi, true}, ArcSeg{c, r, kPi, 0, true}};
  p.closed = true;
  return p;
}

// Area of a closed path of lines and arcs, exactly.
double area(const Path2D& p) {
  // Bulges carry arcs without flattening them, which is what allows tolerances of 1e-9. The vertex
  // list ends with the start point again; a closed polyline has an implied closing segment, so
  // that repeat is removed. The path must therefore really return to its start.
  polyline::BulgePolyline pl{geom2d::path_to_bulges(p.start, p.segs), true};
  pl.vertices.pop_back();
  return polyline::signed_area(pl);
}

// Holes have negative area, so the sum is the net filled area.
double total_area(const std::vector<Path2D>& paths) {
  double a = 0;
  for (const Path2D& p : paths) a += area(p);
  return a;
}

bool all_arcs_or_lines(const std::vector<Path2D>& paths) {
  for (const Path2D& p : paths) {
    for (const PathSeg& s : p.segs) {
      if (std::holds_alternative<CubicSeg>(s)) return false;
    }
  }
  return true;
}

TEST(OffsetProfiles, NothingClosed) {
  Path2D open = rect_path(0, 0, 1, 1);
  open.closed = false;
  // With no closed path there is nothing to process: the input must come back unchanged even
  // though a distance of 1 is asked for, and the reporter must not be called at all.
  int calls = 0;
  const auto scope = progress::install_reporter(progress::make_callback([&calls](std::string_view, double) {
    ++calls;
    return true;
  }));
  const OffsetResult r = offset_profiles({open}, true, 1.0, 0.05, 0.01);
  EXPECT_EQ(r.paths, std::vector<Path2D>{open});
  EXPECT_EQ(r.merged + r.flattened + r.fitted + r.dropped, 0U);
  EXPECT_EQ(calls, 0);
}

TEST(OffsetProfiles, UnionByLayer) {
  const OffsetResult one =
      offset_profiles({rect_path(0, 0, 10, 10, "a"), rect_path(5, 5, 15, 15, "a")}, true, 0, 0.05, 0.01);
  ASSERT_EQ(one.paths.size(), 1U);
  EXPECT_EQ(one.merged, 1U);
  EXPECT_EQ(one.paths[0].layer, "a");
  EXPECT_TRUE(one.paths[0].id.empty());
  // Two squares of 100 overlap in a 5 by 5 corner, so the union is 100 + 100 - 25 = 175.
  EXPECT_NEAR(area(one.paths[0]), 175, 1e-9);

  const OffsetResult two =
      offset_profiles({rect_path(0, 0, 10, 10, "a"), rect_path(5, 5, 15, 15, "b")}, true, 0, 0.05, 0.01);
  EXPECT_EQ(two.paths.size(), 2U);
  // The same overlap is left alone here because the layers differ; merging works only within a
  // layer.
  EXPECT_EQ(two.merged, 0U);
}

TEST(OffsetProfiles, SquareWithHoleUnion) {
  const OffsetResult r =
      offset_profiles({rect_path(0, 0, 20, 20), rect_path(5, 5, 15, 15, "0", false)}, true, 0, 0.05, 0.01);
  // The outline must come before its hole, as the area checks below index them in that order.
  // Nothing was joined, so merged stays 0.
  ASSERT_EQ(r.paths.size(), 2U);
  EXPECT_NEAR(area(r.paths[0]), 400, 1e-9);
  EXPECT_NEAR(area(r.paths[1]), -100, 1e-9);
  EXPECT_EQ(r.merged, 0U);
}

TEST(OffsetProfiles, CircleGrowsAsArcs) {
  // One growing and one shrinking distance, giving radii 11 and 6.
  for (const double d : {1.0, -4.0}) {
    const OffsetResult r = offset_profiles({circle_path({0, 0}, 10)}, false, d, 0.05, 0.01);
    ASSERT_EQ(r.paths.size(), 1U);
    for (const PathSeg& s : r.paths[0].segs) {
      // std::get throws if the segment is not an arc, so a flattened or fitted result fails the
      // test here.
      const ArcSeg& a = std::get<ArcSeg>(s);
      EXPECT_NEAR(a.radius, 10 + d, 1e-9);
    }
    EXPECT_NEAR(area(r.paths[0]), kPi * (10 + d) * (10 + d), 1e-9);
    EXPECT_EQ(r.fitted, 0U);
    EXPECT_EQ(r.flattened, 0U);
  }
}

TEST(OffsetProfiles, RectanglesGrowAndShrinkExactly) {
  // Grown: rounded corners of radius d; the hole shrinks with sharp corners.
  const OffsetResult grown =
      offset_profiles({rect_path(0, 0, 20, 20), rect_path(5, 5, 15, 15, "0", false)}, false, 1, 0.05, 0.01);
  ASSERT_EQ(grown.paths.size(), 2U);
  // A side of 20 grows by 1 at both ends to 22. Each rounded corner loses 1 - π/4 of its unit
  // square, together 4 - π.
  EXPECT_NEAR(area(grown.paths[0]), 22 * 22 - (4 - kPi), 1e-9);
  // The hole's side goes from 10 to 8, and its area stays negative.
  EXPECT_NEAR(area(grown.paths[1]), -64, 1e-9);
  int arcs = 0;
  for (const PathSeg& s : grown.paths[0].segs) {
    if (const ArcSeg* a = std::get_if<ArcSeg>(&s)) {
      ++arcs;
      EXPECT_NEAR(a->radius, 1, 1e-12);
    }
  }
  EXPECT_EQ(arcs, 4);
  EXPECT_EQ(grown.paths[1].segs.size(), 4U);

  // Shrunk: sharp corners outside, the hole grows rounded.
  const OffsetResult shrunk =
      offset_profiles({rect_path(0, 0, 20, 20), rect_path(5, 5, 15, 15, "0", false)}, false, -1, 0.05, 0.01);
  ASSERT_EQ(shrunk.paths.size(), 2U);
  // The outline shrinks to 18 by 18 while the hole grows to 12 by 12 with rounded corners: 324 -
  // (144 - 0.858) is about 180.858.
  EXPECT_NEAR(total_area(shrunk.paths), 18 * 18 - (12 * 12 - (4 - kPi)), 1e-9);

  // Moving each side inward by 11 passes the middle of a 20-wide square, so nothing is left and
  // the profile counts as dropped.
  const OffsetResult gone = offset_profiles({rect_path(0, 0, 20, 20)}, false, -11, 0.05, 0.01);
  EXPECT_TRUE(gone.paths.empty());
  EXPECT_EQ(gone.dropped, 1U);

  // The hole is 2 wide and closes at 1.5, more than half its width. Its outline survives, so this
  // does not count as dropped.
  const OffsetResult hole_closes =
      offset_profiles({rect_path(0, 0, 20, 20), rect_path(9, 9, 11, 11, "0", false)}, false, 1.5, 0.05, 0.01);
  ASSERT_EQ(hole_closes.paths.size(), 1U);
  EXPECT_EQ(hole_closes.dropped, 0U);
  EXPECT_NEAR(area(hole_closes.paths[0]), 23 * 23 - (4 - kPi) * 1.5 * 1.5, 1e-9);
}

TEST(OffsetProfiles, CubicProfilesAreFittedAndOpenPathsStayFirst) {
  Path2D blob;
  blob.start = {0, 0};
  blob.segs = {CubicSeg{{5, 10}, {10, 10}, {10, 0}}, CubicSeg{{10, -5}, {0, -5}, {0, 0}}};
  blob.closed = true;
  Path2D open = rect_path(50, 50, 60, 60);
  open.closed = false;
  // The open path is passed second but must come out first and unchanged. Only the cubic blob is
  // refitted, hence a count of 1.
  const OffsetResult r = offset_profiles({blob, open}, false, 0.5, 0.05, 0.01);
  ASSERT_EQ(r.paths.size(), 2U);
  EXPECT_EQ(r.paths[0], open);
  EXPECT_EQ(r.fitted, 1U);
  EXPECT_TRUE(all_arcs_or_lines(r.paths));
}

TEST(OffsetProfiles, StopBetweenLayers) {
  Path2D open = rect_path(50, 50, 60, 60);
  open.closed = false;
  int calls = 0;
  // The first report returns true and lets the work go on; the second returns false and stops it.
  // What was finished is kept: the open path and layer "a", without "b" or "c".
  const auto scope = progress::install_reporter(
      progress::make_callback([&calls](std::string_view, double) { return ++calls < 2; }));
  const OffsetResult r = offset_profiles(
      {rect_path(0, 0, 1, 1, "a"), open, rect_path(0, 0, 1, 1, "b"), rect_path(0, 0, 1, 1, "c")}, true, 0,
      0.05, 0.01);
  ASSERT_EQ(r.paths.size(), 2U);
  EXPECT_EQ(r.paths[0], open);
  EXPECT_EQ(r.paths[1].layer, "a");
  EXPECT_TRUE(progress::is_cancelled());
}

TEST(OffsetPaths, ClosedPathsOnOneLayer) {
  Path2D open = rect_path(50, 50, 60, 60);
  open.closed = false;
  // The gap between x = 10 and x = 10.5 closes because the facing sides move to 11 and 9.5. The
  // open path does not appear in the result.
  const std::vector<Path2D> r = offset_paths(
      std::vector{open, rect_path(0, 0, 10, 10, "cut"), rect_path(10.5, 0, 20, 10, "other")}, 1, 0.01);
  ASSERT_EQ(r.size(), 1U);  // the two grown squares meet and merge on layer "0"
  EXPECT_EQ(r[0].layer, "0");
}

using clip::boolean_paths;
using clip::BooleanOp;
using clip::PointLoop;

TEST(BooleanPaths, Squares) {
  const std::vector<Path2D> a{rect_path(0, 0, 10, 10, "cut")};
  const std::vector<Path2D> b{rect_path(5, 5, 15, 15, "cut")};
  const auto u = boolean_paths(a, b, BooleanOp::Union, 0.01);
  ASSERT_EQ(u.size(), 1U);
  EXPECT_NEAR(area(u[0]), 175, 1e-9);
  // The result goes to layer "0" even though both inputs share "cut", unlike the layer-keeping
  // union of offset_profiles.
  EXPECT_EQ(u[0].layer, "0");
  EXPECT_TRUE(u[0].id.empty());

  const std::vector<Path2D> inner{rect_path(2, 2, 4, 4)};
  const auto hole = boolean_paths(a, inner, BooleanOp::Subtract, 0.01);
  ASSERT_EQ(hole.size(), 2U);
  EXPECT_NEAR(area(hole[0]), 100, 1e-9);
  EXPECT_NEAR(area(hole[1]), -4, 1e-9);
  const std::vector<Path2D> far{rect_path(20, 20, 21, 21)};
  const auto alone = boolean_paths(a, far, BooleanOp::Subtract, 0.01);
  ASSERT_EQ(alone.size(), 1U);
  EXPECT_NEAR(area(alone[0]), 100, 1e-9);
  // The small square lies wholly inside the large one, so subtracting the large one leaves
  // nothing.
  EXPECT_TRUE(boolean_paths(inner, a, BooleanOp::Subtract, 0.01).empty());

  Path2D open = rect_path(0, 0, 50, 50);
  open.closed = false;
  const std::vector<Path2D> with_open{rect_path(0, 0, 10, 10), open};
  // The open path is left out, so only the closed square is returned.
  EXPECT_EQ(boolean_paths(with_open, {}, BooleanOp::Union, 0.01).size(), 1U);
}

TEST(BooleanPaths, CirclesKeepArcs) {
  const std::vector<Path2D> a{circle_path({0, 0}, 5)};
  const std::vector<Path2D> far{circle_path({20, 0}, 5)};
  EXPECT_TRUE(boolean_paths(a, far, BooleanOp::Intersect, 0.01).empty());
  const std::vector<Path2D> b{circle_path({5, 0}, 5)};
  const auto lens = boolean_paths(a, b, BooleanOp::Intersect, 0.01);
  ASSERT_EQ(lens.size(), 1U);
  // Each lens side runs across the point where its source circle's two half turns meet, (5,0) on
  // one and (0,0) on the other. Two segments therefore mean the pieces were joined back into one
  // arc per side.
  ASSERT_EQ(lens[0].segs.size(), 2U);
  for (const auto& s : lens[0].segs) EXPECT_TRUE(std::holds_alternative<ArcSeg>(s));
  // Lens of two radius-5 circles 5 apart: 2·r²·acos(d/2r) − (d/2)·√(4r² − d²).
  EXPECT_NEAR(area(lens[0]), 2 * 25 * std::acos(0.5) - 2.5 * std::sqrt(75.0), 1e-9);
}

TEST(PointLoops, OrientByDepth) {
  const PointLoop cw_outer{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  const PointLoop ccw_inner{{2, 2}, {4, 2}, {4, 4}, {2, 4}};
  // Both loops start with the wrong direction: the outer, at depth 0, must become
  // counter-clockwise and the one inside it clockwise.
  const auto r = clip::orient_loops_by_depth({cw_outer, ccw_inner});
  EXPECT_GT(polyclip::loop_area(r[0]), 0);
  EXPECT_LT(polyclip::loop_area(r[1]), 0);
  // This loop lies beside the other, not inside it, so both are at depth 0 and must turn positive.
  const PointLoop cw_far{{20, 0}, {20, 10}, {30, 10}, {30, 0}};
  const auto both = clip::orient_loops_by_depth({cw_outer, cw_far});
  EXPECT_GT(polyclip::loop_area(both[0]), 0);
  EXPECT_GT(polyclip::loop_area(both[1]), 0);
}

TEST(PointLoops, MergeGroups) {
  const PointLoop a{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const PointLoop b{{50, 50}, {51, 50}, {51, 51}};
  const PointLoop c{{5, 5}, {15, 5}, {15, 15}, {5, 15}};
  // The loops sharing group 1 merge into one of area 175, while the loop without a group passes
  // through unchanged and comes after them.
  const auto r = clip::merge_group_loops({{a, 1}, {b, std::nullopt}, {c, 1}});
  ASSERT_EQ(r.size(), 2U);
  EXPECT_NEAR(polyclip::loop_area(r[0]), 175, 1e-9);
  EXPECT_EQ(r[1], b);
}

}  // namespace
}  // namespace corvantile::plines
