/*
 * Checks how stroke outlines are rebuilt where they properly cross, and that other input comes
 * back unchanged. The helper polygon() builds closed input paths, resolve_stroke_crossings()
 * processes them, and area() measures the result, so the tests do not depend on where a rebuilt
 * outline starts or which way it runs.
 */
#include "core/geom/stroke_crossings.h"

#include <gtest/gtest.h>

namespace corvantile::clip {
namespace {

using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;

// Needs at least one point, because the first is read unconditionally. The explicit closing line
// makes n points give n segments.
Path2D polygon(std::initializer_list<geom2d::Point2> pts, std::string id = "s", std::string layer = "L") {
  Path2D p;
  p.id = std::move(id);
  p.layer = std::move(layer);
  auto it = pts.begin();
  p.start = *it;
  for (++it; it != pts.end(); ++it) p.segs.push_back(LineSeg{*it});
  p.segs.push_back(LineSeg{p.start});
  p.closed = true;
  p.group = 4;
  return p;
}

// Shoelace sum over segment ends, signed by direction. A curve counts only as its chord.
double area(const Path2D& p) {
  double a = 0.0;
  geom2d::Point2 prev = p.start;
  for (const auto& s : p.segs) {
    const auto q = geom2d::segment_end(s);
    a += prev.x * q.y - q.x * prev.y;
    prev = q;
  }
  return a / 2.0;
}

TEST(StrokeCrossings, LoopEdgesCloseEachLoop) {
  const std::vector<PointLoop> loops = {{{0, 0}, {1, 0}, {1, 1}}, {{5, 5}, {6, 5}}};
  const auto edges = loop_edges(loops);
  ASSERT_EQ(edges.size(), 5u);
  EXPECT_EQ(edges[2].a, (polyline::Point{1, 1}));
  EXPECT_EQ(edges[2].b, (polyline::Point{0, 0}));
  EXPECT_EQ(edges[4].loop, 1u);
  EXPECT_EQ(edges[4].b, (polyline::Point{5, 5}));
}

TEST(StrokeCrossings, OnlyProperCrossingsMerge) {
  struct Case {
    const char* name;
    std::vector<Path2D> paths;
    bool merged;
    std::size_t count;
    double total_area;  // of the result, by signed area
  };
  Path2D curved = polygon({{0, 0}, {10, 0}, {10, 10}});
  // The cubic ends at (10, 0) like the line it replaces, so the outline stays closed.
  curved.segs[0] = CubicSeg{{3, -2}, {7, -2}, {10, 0}};
  const Case cases[] = {
      {"simple outline keeps its curves", {curved}, false, 1, 0},
      {"touching at a vertex",
       {polygon({{0, 0}, {2, 0}, {1, 1}}), polygon({{1, 1}, {2, 2}, {0, 2}})},
       false,
       2,
       0},
      {"collinear overlap",
       {polygon({{0, 0}, {4, 0}, {4, 1}, {0, 1}}), polygon({{2, 0}, {6, 0}, {6, -1}})},
       false,
       2,
       0},
      {"figure eight", {polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}})}, true, 2, 2.0},
      {"two overlapping squares",
       {polygon({{0, 0}, {2, 0}, {2, 2}, {0, 2}}), polygon({{1, 1}, {3, 1}, {3, 3}, {1, 3}})},
       true,
       1,
       7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = resolve_stroke_crossings(c.paths, 0.01);
    EXPECT_EQ(r.merged, c.merged);
    ASSERT_EQ(r.paths.size(), c.count);
    if (!c.merged) {
      EXPECT_EQ(r.paths, c.paths);
      continue;
    }
    double total = 0.0;
    for (const Path2D& p : r.paths) {
      EXPECT_EQ(p.id, "s");
      EXPECT_EQ(p.layer, "L");
      // The inputs carry group 4, which a merged path must not keep.
      EXPECT_FALSE(p.group);
      EXPECT_TRUE(p.closed);
      EXPECT_EQ(geom2d::path_end(p), p.start);
      // Absolute values stop loops of opposite direction from cancelling. The figure eight gives
      // two triangles of area 1, and the squares give 4 + 4 - 1 = 7.
      total += std::abs(area(p));
    }
    EXPECT_NEAR(total, c.total_area, 1e-9);
  }
}

TEST(StrokeCrossings, CoordinatesThePolygonLibraryRefusesLeaveThePathsAlone) {
  const double inf = std::numeric_limits<double>::infinity();
  // The first path crosses itself and would merge alone, so the infinite coordinate in the second
  // must stop the whole call.
  std::vector<Path2D> paths = {polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}}),
                               polygon({{0, 0}, {inf, 1}, {0, 1}})};
  const auto r = resolve_stroke_crossings(paths, 0.01);
  EXPECT_FALSE(r.merged);
  EXPECT_EQ(r.paths.size(), 2u);
}

}  // namespace
}  // namespace corvantile::clip
