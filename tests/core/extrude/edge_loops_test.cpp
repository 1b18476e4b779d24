#include "core/extrude/edge_loops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/util/math_constants.h"

namespace corvantile {
namespace {

using extrude::EdgeKind;
using extrude::EdgeLoop;
using extrude::LoopEdge;
using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using geom2d::Point2;

Path2D polyline_path(std::vector<Point2> pts) {
  Path2D p;
  p.closed = true;
  p.start = pts.front();
  for (std::size_t i = 1; i < pts.size(); ++i) p.segs.push_back(LineSeg{pts[i]});
  return p;
}

std::vector<Point2> outline_of(const Path2D& p) {
  std::vector<Point2> o{p.start};
  for (const auto& s : p.segs) o.push_back(geom2d::segment_end(s));
  if (o.size() > 1 && o.back() == o.front()) o.pop_back();
  return o;
}

double loop_area(const EdgeLoop& loop) {
  double s = 0;
  for (const LoopEdge& e : loop) s += e.start.x * e.end.y - e.end.x * e.start.y;
  return 0.5 * s;
}

TEST(OrientedLoop, OuterRunsCounterClockwiseAndHolesClockwise) {
  const Path2D cw = polyline_path({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
  const auto outer = extrude::oriented_loop(cw, outline_of(cw), true, 0.05);
  ASSERT_EQ(outer.loop.size(), 4u);
  EXPECT_GT(loop_area(outer.loop), 0);
  EXPECT_EQ(outer.loop.front().start, (Point2{0, 0}));
  EXPECT_EQ(outer.loop.front().end, (Point2{10, 0}));

  const auto hole = extrude::oriented_loop(cw, outline_of(cw), false, 0.05);
  ASSERT_EQ(hole.loop.size(), 4u);
  EXPECT_LT(loop_area(hole.loop), 0);
  EXPECT_EQ(hole.loop.front().end, (Point2{0, 10}));
  // Each edge starts where the one before it ends; the loop closes.
  for (std::size_t i = 0; i < hole.loop.size(); ++i) {
    EXPECT_EQ(hole.loop[i].end, hole.loop[(i + 1) % hole.loop.size()].start);
  }
}

TEST(OrientedLoop, ShortPiecesAreDroppedAndTheEndSnapsOntoTheStart) {
  // A 5e-6 line is dropped and the next one starts where it began; the
  // last line ends 1e-6 short of the start, so it is moved onto it rather
  // than followed by a closing line.
  const Path2D p = polyline_path({{0, 0}, {10, 0}, {10, 5e-6}, {10, 10}, {0, 10}, {1e-6, 0}});
  const auto r = extrude::oriented_loop(p, outline_of(p), true, 0.05);
  ASSERT_EQ(r.loop.size(), 4u);
  EXPECT_EQ(r.loop[1].start, (Point2{10, 0}));
  EXPECT_EQ(r.loop[1].end, (Point2{10, 10}));
  EXPECT_EQ(r.loop[3].end, (Point2{0, 0}));

  // A missing last side gets a closing line.
  Path2D open = polyline_path({{0, 0}, {10, 0}, {10, 10}});
  const auto c = extrude::oriented_loop(open, outline_of(open), true, 0.05);
  ASSERT_EQ(c.loop.size(), 3u);
  EXPECT_EQ(c.loop[2].start, (Point2{10, 10}));
  EXPECT_EQ(c.loop[2].end, (Point2{0, 0}));
}

TEST(OrientedLoop, Cubics) {
  Path2D p;
  p.start = {0, 0};
  p.closed = true;
  // Straight, with evenly spaced controls: one line.
  p.segs.push_back(CubicSeg{{3, 0}, {6, 0}, {9, 0}});
  p.segs.push_back(LineSeg{{9, 9}});
  p.segs.push_back(CubicSeg{{6, 13}, {3, 13}, {0, 9}});
  const std::vector<Point2> outline{{0, 0}, {9, 0}, {9, 9}, {0, 9}};
  const auto r = extrude::oriented_loop(p, outline, true, 0.05);
  EXPECT_EQ(r.cubics, 2u);
  EXPECT_EQ(r.loop[0].start, (Point2{0, 0}));
  EXPECT_EQ(r.loop[0].end, (Point2{9, 0}));
  EXPECT_EQ(r.loop[1].kind, EdgeKind::Line);

  // At tolerance 0 a bent cubic takes the most pieces, 256.
  const auto fine = extrude::oriented_loop(p, outline, true, 0.0);
  EXPECT_EQ(fine.loop.size(), 1u + 1u + 256u + 1u);
}

TEST(OrientedLoop, Arcs) {
  struct Case {
    const char* name;
    ArcSeg arc;
    Point2 start;
    std::size_t arcs;
    double sweep;
  };
  const std::vector<Case> cases{
      // Equal angles ending at the current point: a full circle.
      {"full circle, counter-clockwise", {{0, 0}, 5, 0, 0, true}, {5, 0}, 1, 2 * kPi},
      {"full circle, clockwise",
       {{0, 0}, 5, 1, 1, false},
       {5 * std::cos(1.0), 5 * std::sin(1.0)},
       1,
       -2 * kPi},
      // A tiny arc whose end lies within 1e-5 of its start: a short sweep
      // is nothing, the long way round is a full turn less a bit.
      {"tiny counter-clockwise arc", {{0, 0}, 1e-6, 0, 0.5, true}, {1e-6, 0}, 0, 0},
      {"tiny clockwise arc", {{0, 0}, 1e-6, 0, 0.5, false}, {1e-6, 0}, 1, 0.5 - 2 * kPi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Path2D p;
    p.start = c.start;
    p.closed = true;
    p.segs.push_back(c.arc);
    // An outline that keeps the path as it is.
    const std::vector<Point2> outline{{0, 0}, {1, 0}, {0, 1}};
    const auto r = extrude::oriented_loop(p, outline, true, 0.05);
    ASSERT_EQ(r.loop.size(), c.arcs);
    if (c.arcs == 1) {
      EXPECT_EQ(r.loop[0].kind, EdgeKind::Arc);
      EXPECT_NEAR(r.loop[0].sweep, c.sweep, 1e-12);
      EXPECT_EQ(r.loop[0].ccw, c.arc.ccw);
      EXPECT_EQ(r.loop[0].start, c.start);
      EXPECT_EQ(r.loop[0].end, c.start);
    }
  }
}

TEST(LoopPolygon, ArcsAreFlattened) {
  // A quarter arc of radius 10 at 0.05: 8 chords, so 7 inner points.
  EdgeLoop loop;
  LoopEdge arc;
  arc.kind = EdgeKind::Arc;
  arc.ccw = true;
  arc.start = {10, 0};
  arc.end = {0, 10};
  arc.centre = {0, 0};
  arc.radius = 10;
  arc.sweep = kPi / 2;
  loop.push_back(arc);
  LoopEdge back;
  back.start = {0, 10};
  back.end = {0, 0};
  loop.push_back(back);
  back.start = {0, 0};
  back.end = {10, 0};
  loop.push_back(back);
  const auto poly = extrude::loop_polygon(loop, 0.05);
  ASSERT_EQ(poly.size(), 1u + 7u + 2u);
  EXPECT_NEAR(poly[4].x, 10 * std::cos(kPi / 4), 1e-12);

  // An arc no bigger than the tolerance gives only its start point.
  loop[0].radius = 0.01;
  loop[0].start = {0.01, 0};
  EXPECT_EQ(extrude::loop_polygon(loop, 0.05).size(), 3u);
}

TEST(LoopPolygon, DegenerateLoopsGiveNothing) {
  LoopEdge a;
  a.start = {0, 0};
  a.end = {5, 0};
  LoopEdge b;
  b.start = {5, 0};
  b.end = {0, 0};
  EXPECT_TRUE(extrude::loop_polygon({a, b}, 0.05).empty());
  EXPECT_TRUE(extrude::loop_polygon({}, 0.05).empty());
  // Points closer than 1e-9 merge.
  LoopEdge c;
  c.start = {5, 1e-10};
  const EdgeLoop three{a, b, c};
  EXPECT_TRUE(extrude::loop_polygon(three, 0.05).empty());
  const std::vector<EdgeLoop> loops{three, {a, b, LoopEdge{EdgeKind::Line, false, {5, 5}, {0, 0}, {}, 0, 0}}};
  const auto polys = extrude::loop_polygons(loops, 0.05);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].size(), 3u);
}

}  // namespace
}  // namespace corvantile
