/*
 * Checks the way from drawn paths to bulge polylines and back, and the boolean operations on
 * regions bounded by such polylines. Small helpers build squares and circles in a chosen
 * direction, and the tests read the outcome mainly from signed areas: positive for a
 * counter-clockwise outline, negative for a hole. Expected areas are simple sums that can be
 * redone by hand. Conversion takes paths through nesting, fill groups and closing, while the
 * region tests feed loops in sets to a rule that decides what is kept.
 */
#include "core/geom/plines.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/geom/curve_fit.h"
#include "core/geom/region_boolean.h"
#include "core/util/math_constants.h"

namespace corvantile::plines {
namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Point2;
using polyline::BulgeVertex;

// Each segment stores only its end, so the last one goes back to the start explicitly. Some tests
// remove or move that last segment to get a path that stops short.
Path2D square_path(double x, double y, double s, bool ccw = true, std::optional<std::uint64_t> group = {}) {
  Path2D p;
  p.start = {x, y};
  if (ccw) {
    p.segs = {LineSeg{{x + s, y}}, LineSeg{{x + s, y + s}}, LineSeg{{x, y + s}}, LineSeg{{x, y}}};
  } else {
    // Starts at the same corner as the other branch but goes up first, which makes it clockwise.
    p.segs = {LineSeg{{x, y + s}}, LineSeg{{x + s, y + s}}, LineSeg{{x + s, y}}, LineSeg{{x, y}}};
  }
  p.closed = true;
  p.group = group;
  return p;
}

Path2D circle_path(Point2 c, double r, bool ccw) {
  Path2D p;
  p.start = {c.x + r, c.y};
  // Equal start and end angles stand for a full turn here, so a single segment makes the whole
  // circle.
  p.segs.emplace_back(ArcSeg{c, r, 0, 0, ccw});
  p.closed = true;
  return p;
}

BulgePolyline rect(double x0, double y0, double x1, double y1) {
  return {{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}}, true};
}

// Clockwise, so its signed area is negative and it takes one off the winding number inside it.
BulgePolyline reversed_rect(double x0, double y0, double x1, double y1) {
  return polyline::reversed(rect(x0, y0, x1, y1));
}

// Signed on purpose: holes subtract, so the sum is the area of the region itself.
double total_area(const std::vector<BulgePolyline>& loops) {
  double a = 0;
  for (const BulgePolyline& l : loops) a += polyline::signed_area(l);
  return a;
}

TEST(PathsToPolylines, CirclesAndOpenPaths) {
  // The segments still come back to the start, but with the flag off the path gives no polyline.
  // The flag decides, not the geometry.
  Path2D open = square_path(0, 0, 5);
  open.closed = false;
  for (const bool ccw : {true, false}) {
    const NestedPolylines r =
        paths_to_nested_polylines(std::vector{open, circle_path({0, 0}, 10, ccw)}, 0.01);
    ASSERT_EQ(r.polylines.size(), 1U);
    EXPECT_EQ(r.polylines[0].depth, 0U);
    const BulgePolyline& c = r.polylines[0].polyline;
    // A full turn cannot be one bulge segment, as the tangent of a quarter of 360° has no finite
    // value, so the circle is two half turns of bulge 1. Both bulges are positive for the
    // clockwise input too, because an outline at depth 0 is turned counter-clockwise.
    ASSERT_EQ(c.vertices.size(), 2U);
    EXPECT_TRUE(c.closed);
    EXPECT_NEAR(c.vertices[0].bulge, 1.0, 1e-12);
    EXPECT_NEAR(c.vertices[1].bulge, 1.0, 1e-12);
    EXPECT_NEAR(polyline::signed_area(c), kPi * 100, 1e-9);
    EXPECT_EQ(r.cubic_paths, 0U);
  }
}

TEST(PathsToPolylines, NestingAndOrientation) {
  // Inner square inside, whatever the directions: depth 1 and clockwise.
  for (const bool ccw : {true, false}) {
    const NestedPolylines r =
        paths_to_nested_polylines(std::vector{square_path(0, 0, 20, !ccw), square_path(5, 5, 10, ccw)}, 0.01);
    ASSERT_EQ(r.polylines.size(), 2U);
    EXPECT_EQ(r.polylines[0].depth, 0U);
    EXPECT_GT(polyline::signed_area(r.polylines[0].polyline), 0);
    EXPECT_EQ(r.polylines[1].depth, 1U);
    EXPECT_LT(polyline::signed_area(r.polylines[1].polyline), 0);
  }
  // Sharing part of an edge is not nesting.
  const NestedPolylines shared =
      paths_to_nested_polylines(std::vector{square_path(0, 0, 20), square_path(0, 5, 5, false)}, 0.01);
  // The second square covers x 0 to 5 and y 5 to 10, wholly within the first, but its left edge
  // lies on the first one's left edge.
  ASSERT_EQ(shared.polylines.size(), 2U);
  for (const NestedPolyline& n : shared.polylines) {
    EXPECT_EQ(n.depth, 0U);
    EXPECT_GT(polyline::signed_area(n.polyline), 0);
  }
}

TEST(PathsToPolylines, FillGroups) {
  // Same direction in one group: their union.
  const NestedPolylines same = paths_to_nested_polylines(
      std::vector{square_path(0, 0, 10, true, 1), square_path(5, 5, 10, true, 1)}, 0.01);
  ASSERT_EQ(same.polylines.size(), 1U);
  // 100 + 100 less the 25 of overlap that would be counted twice.
  EXPECT_NEAR(polyline::signed_area(same.polylines[0].polyline), 175, 1e-9);
  // Opposite directions: the overlap has winding 0 and is left out.
  const NestedPolylines opposite = paths_to_nested_polylines(
      std::vector{square_path(0, 0, 10, true, 1), square_path(5, 5, 10, false, 1)}, 0.01);
  double area = 0;
  // Absolute values let each remaining piece count in full whichever way it runs. Each square
  // loses the shared 25, leaving 75 + 75 = 150.
  for (const NestedPolyline& n : opposite.polylines) area += std::abs(polyline::signed_area(n.polyline));
  EXPECT_NEAR(area, 150, 1e-9);
  // Without a group: two polylines at depth 0, both counter-clockwise.
  const NestedPolylines none =
      paths_to_nested_polylines(std::vector{square_path(0, 0, 10), square_path(5, 5, 10, false)}, 0.01);
  ASSERT_EQ(none.polylines.size(), 2U);
  for (const NestedPolyline& n : none.polylines) EXPECT_GT(polyline::signed_area(n.polyline), 0);
  // Grouped polylines come after the ungrouped ones.
  const NestedPolylines order =
      paths_to_nested_polylines(std::vector{square_path(100, 0, 1, true, 2), square_path(50, 0, 1)}, 0.01);
  // The grouped square at x = 100 comes first in the input, so keeping input order would fail
  // here.
  EXPECT_NEAR(order.polylines[0].polyline.vertices[0].x, 50, 1e-12);
}

TEST(PathsToPolylines, DegenerateAndCubicLoops) {
  Path2D flat;
  flat.start = {0, 0};
  // Goes out to 10 and back along the same line. It encloses no area and gives no polyline.
  flat.segs = {LineSeg{{10, 0}}, LineSeg{{5, 0}}, LineSeg{{0, 0}}};
  flat.closed = true;
  Path2D blob;
  blob.start = {0, 0};
  blob.segs = {CubicSeg{{5, 10}, {10, 10}, {10, 0}}, CubicSeg{{10, -5}, {0, -5}, {0, 0}}};
  blob.closed = true;
  const Polylines r = paths_to_polylines(std::vector{flat, blob}, 0.01);
  EXPECT_EQ(r.polylines.size(), 1U);
  // The blob has two cubic segments but counts once: the counter is per path.
  EXPECT_EQ(r.cubic_paths, 1U);
}

// A closed path whose last segment stops short of its start is closed by a
// line: its last corner stays (once the polyline lost it). An end within the
// tolerance of the start is taken as the start.
TEST(ClosedPolyline, ShortOfItsStart) {
  Path2D open_end = square_path(0, 0, 10);
  // Now ends at (0, 10). The line back to the start needs no vertex of its own, as a closed
  // polyline joins its last vertex to its first.
  open_end.segs.pop_back();
  const std::optional<BulgePolyline> closed = closed_polyline(open_end, 0.01);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->vertices.size(), 4U);
  EXPECT_DOUBLE_EQ(polyline::signed_area(*closed), 100);

  Path2D near_end = square_path(0, 0, 10);
  // Ends 0.005 from the start, within the 0.01 tolerance. Were that end kept as a separate corner,
  // there would be five vertices.
  near_end.segs.back() = LineSeg{{0, 0.005}};
  const std::optional<BulgePolyline> near = closed_polyline(near_end, 0.01);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->vertices.size(), 4U);
}

// Where one polyline lies against another, judged away from the other's
// outline.
TEST(ClosedPolyline, SideOf) {
  // Dereferences the result at once, so it is only for paths that are sure to give a polyline.
  const auto line_of = [](const Path2D& p) { return *closed_polyline(p, 0.01); };
  const BulgePolyline big = line_of(square_path(0, 0, 10));
  // The first two squares share part of their outline with the big one, which must not sway the
  // answer: one is still inside, the other outside. The third reaches from 8 to 12 and crosses the
  // border. The last has the same outline run backwards, which shows that direction plays no part.
  EXPECT_EQ(side_of(line_of(square_path(0, 0, 4)), big, 1e-5), Side::Inside);
  EXPECT_EQ(side_of(line_of(square_path(10, 0, 4)), big, 1e-5), Side::Outside);
  EXPECT_EQ(side_of(line_of(square_path(8, 8, 4)), big, 1e-5), Side::Across);
  EXPECT_EQ(side_of(line_of(square_path(0, 0, 10, false)), big, 1e-5), Side::Along);
}

TEST(PolylineToPath, ArcsAndLines) {
  const Path2D circle = polyline_to_path({{{10, 0, 1}, {-10, 0, 1}}, true}, "cut");
  ASSERT_EQ(circle.segs.size(), 2U);  // two half turns make a full turn: not merged
  EXPECT_EQ(circle.layer, "cut");
  EXPECT_TRUE(circle.closed);
  EXPECT_TRUE(circle.id.empty());
  for (const auto& s : circle.segs) {
    const ArcSeg& a = std::get<ArcSeg>(s);
    EXPECT_NEAR(a.radius, 10, 1e-12);
    EXPECT_NEAR(a.center.x, 0, 1e-12);
    EXPECT_NEAR(a.center.y, 0, 1e-12);
    EXPECT_TRUE(a.ccw);
  }
  // Three thirds of a circle: the first two merge.
  const double b = std::tan(2 * kPi / 3 / 4);
  std::vector<BulgeVertex> v;
  // Corners at 0°, 120° and 240° on a circle of radius 5. Each bulge is the tangent of 30°, a
  // quarter of the 120° sweep.
  for (int k = 0; k < 3; ++k) v.push_back({5 * std::cos(2 * kPi * k / 3), 5 * std::sin(2 * kPi * k / 3), b});
  const Path2D thirds = polyline_to_path({v, true}, "0");
  ASSERT_EQ(thirds.segs.size(), 2U);
  // The merged arc covers 240°. Taking in the last third as well would make a full turn, so that
  // third stays separate.
  EXPECT_NEAR(geom2d::arc_sweep(std::get<ArcSeg>(thirds.segs[0])), 4 * kPi / 3, 1e-12);

  const Path2D sq = polyline_to_path(rect(0, 0, 2, 3), "0");
  EXPECT_EQ(sq.start, (Point2{0, 0}));
  // The line back to the start is written out although the path is also marked closed, so four
  // corners give four segments.
  EXPECT_EQ(sq.segs, (std::vector<geom2d::PathSeg>{LineSeg{{2, 0}}, LineSeg{{2, 3}}, LineSeg{{0, 3}},
                                                   LineSeg{{0, 0}}}));
}

TEST(PathToBulges, HalfCircles) {
  const std::vector<geom2d::PathSeg> ccw{ArcSeg{{0, 0}, 1, 0, kPi, true}, LineSeg{{1, 0}}};
  const auto v = geom2d::path_to_bulges({1, 0}, ccw);
  // One vertex for the start of each segment and one for the final end point. A bulge sits on the
  // vertex where its segment starts, so the half turn shows on the first and the line's zero on
  // the second.
  ASSERT_EQ(v.size(), 3U);
  EXPECT_NEAR(v[0].bulge, 1, 1e-12);
  EXPECT_EQ(v[1].bulge, 0);
  EXPECT_NEAR(v[1].x, -1, 1e-12);
  EXPECT_EQ(v[2].bulge, 0);
  const std::vector<geom2d::PathSeg> cw{ArcSeg{{0, 0}, 1, kPi, 0, false}};
  EXPECT_NEAR(geom2d::path_to_bulges({-1, 0}, cw)[0].bulge, -1, 1e-12);
}

TEST(NextFlatLoop, PassesOverShortLoops) {
  Path2D back;
  back.start = {0, 0};
  back.segs = {LineSeg{{5, 0}}, LineSeg{{0, 0}}};
  const std::vector<Path2D> paths{back, square_path(0, 0, 1)};
  // Only a view: the paths must outlive it. The call moves it past what has been read, which is
  // why the same call finds nothing the second time.
  std::span<const Path2D> rest = paths;
  const auto l = next_flat_loop(rest, 0.05);
  ASSERT_TRUE(l);
  // The start is not repeated at the end of the points.
  EXPECT_EQ(l->points.size(), 4U);
  EXPECT_FALSE(next_flat_loop(rest, 0.05));
}

// Each inner list is one set, and the rule is given one flag per set. A failed operation is
// recorded here and gives an empty list, so the test fails even where the caller expects nothing
// to be left.
std::vector<BulgePolyline> run(std::vector<std::vector<BulgePolyline>> sets, const KeepRule& rule) {
  auto r = region_boolean(sets, rule);
  EXPECT_TRUE(r);
  return r ? *r : std::vector<BulgePolyline>{};
}

TEST(RegionBoolean, SquaresInOneSet) {
  EXPECT_TRUE(run({}, keep_first_set).empty());
  EXPECT_TRUE(run({{}, {}}, keep_first_set).empty());

  const auto disjoint = run({{rect(0, 0, 1, 1), rect(5, 5, 6, 6)}}, keep_first_set);
  ASSERT_EQ(disjoint.size(), 2U);
  EXPECT_EQ(disjoint[0], rect(0, 0, 1, 1));
  EXPECT_EQ(disjoint[1], rect(5, 5, 6, 6));

  const auto overlap = run({{rect(0, 0, 10, 10), rect(5, 5, 15, 15)}}, keep_first_set);
  ASSERT_EQ(overlap.size(), 1U);
  EXPECT_EQ(overlap[0].vertices.size(), 8U);
  EXPECT_NEAR(polyline::signed_area(overlap[0]), 175, 1e-9);

  // Winding 2 inside counts as filled just like 1, so two equal squares leave one outline. Run in
  // opposite directions they cancel to 0 and nothing is left.
  EXPECT_EQ(run({{rect(0, 0, 10, 10), rect(0, 0, 10, 10)}}, keep_first_set).size(), 1U);
  EXPECT_TRUE(run({{rect(0, 0, 10, 10), reversed_rect(0, 0, 10, 10)}}, keep_first_set).empty());

  const auto hole = run({{rect(0, 0, 10, 10), reversed_rect(3, 3, 6, 6)}}, keep_first_set);
  ASSERT_EQ(hole.size(), 2U);
  EXPECT_NEAR(polyline::signed_area(hole[0]), 100, 1e-9);
  EXPECT_NEAR(polyline::signed_area(hole[1]), -9, 1e-9);
  // Run the same way, the inner square raises the winding from 1 to 2. Both sides of its edge are
  // filled, so the edge disappears.
  const auto filled = run({{rect(0, 0, 10, 10), rect(3, 3, 6, 6)}}, keep_first_set);
  ASSERT_EQ(filled.size(), 1U);
  EXPECT_NEAR(polyline::signed_area(filled[0]), 100, 1e-9);
}

TEST(RegionBoolean, NestedAlternation) {
  const auto r =
      run({{rect(0, 0, 30, 30)}, {rect(5, 5, 25, 25)}, {rect(10, 10, 20, 20)}}, keep_nested_alternation);
  // The outer ring is in one set and kept, the middle ring is in two and dropped, the centre is in
  // three and kept. That gives 900 - 400 + 100 = 600, with the hole second in the list.
  ASSERT_EQ(r.size(), 3U);
  EXPECT_NEAR(total_area(r), 900 - 400 + 100, 1e-9);
  EXPECT_NEAR(polyline::signed_area(r[1]), -400, 1e-9);
}

TEST(RegionBoolean, CircleAcrossASquareKeepsArcs) {
  const BulgePolyline circle{{{15, 5, 1}, {5, 5, 1}}, true};  // centre (10, 5), radius 5
  const auto r = run({{rect(0, 0, 10, 10), circle}}, keep_first_set);
  ASSERT_EQ(r.size(), 1U);
  // The circle's centre lies on the square's right edge, so exactly half the disc sticks out. The
  // circle also passes through the corners (10, 0) and (10, 10), running along the horizontal
  // edges there.
  EXPECT_NEAR(polyline::signed_area(r[0]), 100 + 25 * kPi / 2, 1e-9);
  int arcs = 0;
  for (std::size_t i = 0; i < r[0].vertices.size(); ++i) {
    const polyline::Segment s = polyline::segment(r[0], i);
    if (s.straight()) continue;
    ++arcs;
    const polyline::Arc a = polyline::arc_of(s);
    EXPECT_NEAR(a.radius, 5, 1e-9);
    EXPECT_NEAR(a.center.x, 10, 1e-9);
    EXPECT_NEAR(a.center.y, 5, 1e-9);
  }
  // No exact count, because the circle has a vertex at (15, 5), in the middle of the part that
  // sticks out, and the arc may come back in pieces.
  EXPECT_GE(arcs, 1);
  // The intersection of the two: a half disc.
  const auto both =
      run({{rect(0, 0, 10, 10)}, {circle}}, [](std::span<const bool> in) { return keep_boolean_op(2, in); });
  EXPECT_NEAR(total_area(both), 25 * kPi / 2, 1e-9);
}

TEST(RegionBoolean, KeepRules) {
  // One flag per set for a point of the plane: in the first only, in the second only, in both.
  const bool tf[] = {true, false}, ft[] = {false, true}, tt[] = {true, true};
  EXPECT_TRUE(keep_boolean_op(0, ft));
  EXPECT_TRUE(keep_boolean_op(1, tf));
  EXPECT_FALSE(keep_boolean_op(1, tt));
  EXPECT_FALSE(keep_boolean_op(3, tf));
  EXPECT_TRUE(keep_boolean_op(3, tt));
  const bool nested[] = {true, true, true};
  EXPECT_TRUE(keep_nested_alternation(nested));
  const bool hole[] = {true, true, false};
  EXPECT_FALSE(keep_nested_alternation(hole));
}

}  // namespace
}  // namespace corvantile::plines
