#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "../nonfinite.h"
#include "core/geom/crossings.h"
#include "core/geom/deviation.h"
#include "core/geom/point_grid.h"
#include "core/geom/simplify.h"
#include "core/util/math_constants.h"

namespace corvantile::geom2d {
namespace {

using testing::kNaN;

std::vector<std::uint8_t> dp_flags(const std::vector<Point2>& pts, double tol) {
  std::vector<std::uint8_t> keep(pts.size(), 0);
  douglas_peucker(pts, 0, pts.size() - 1, tol, keep);
  return keep;
}

TEST(DouglasPeucker, Table) {
  struct Case {
    const char* name;
    std::vector<Point2> pts;
    double tol;
    std::vector<std::uint8_t> keep;
  };
  const Case cases[] = {
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}, 0.0, {0, 0, 0}},
      {"zigzag", {{0, 0}, {1, 2}, {2, -1}, {3, 0}}, 0.5, {0, 1, 1, 0}},
      {"within tolerance", {{0, 0}, {1, 0.4}, {2, 0}}, 0.5, {0, 0, 0}},
      {"exactly at tolerance is dropped", {{0, 0}, {1, 0.5}, {2, 0}}, 0.5, {0, 0, 0}},
      {"equal distances, both kept", {{0, 0}, {1, 1}, {2, 1}, {3, 0}}, 0.4, {0, 1, 1, 0}},
      // A closed run: first and last coincide, distances go to the first point
      // (3 and 5); then (3, 0) lies 2.4 from the line to (3, 4).
      {"short chord", {{0, 0}, {3, 0}, {3, 4}, {0, 0}}, 3.0, {0, 0, 1, 0}},
      {"short chord, then both halves", {{0, 0}, {3, 0}, {3, 4}, {0, 0}}, 1.0, {0, 1, 1, 0}},
      {"NaN point is never farthest", {{0, 0}, {1, kNaN}, {2, 0}}, 0.1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dp_flags(c.pts, c.tol), c.keep);
  }
}

TEST(DouglasPeucker, EqualDistancesMarkTheEarlierPointFirst) {
  // Both interior points lie 1 from the chord; the earlier one is kept, and
  // then the later one is only 0.447 from the line (1,1)-(3,0).
  const std::vector<Point2> pts{{0, 0}, {1, 1}, {2, 1}, {3, 0}};
  std::vector<std::uint8_t> keep(4, 0);
  douglas_peucker(pts, 0, 3, 0.9, keep);
  EXPECT_EQ(keep, (std::vector<std::uint8_t>{0, 1, 0, 0}));
}

TEST(DouglasPeucker, DeepSpiralDoesNotRecurse) {
  std::vector<Point2> pts;
  for (int i = 0; i < 200000; ++i) {
    const double a = i * 0.01;
    pts.push_back({a * std::cos(a), a * std::sin(a)});
  }
  std::vector<std::uint8_t> keep(pts.size(), 0);
  douglas_peucker(pts, 0, pts.size() - 1, 1e-9, keep);
  EXPECT_GT(std::count(keep.begin(), keep.end(), 1), 100000);
}

TEST(DouglasPeucker, OutOfRangeIndicesDoNothing) {
  const std::vector<Point2> pts{{0, 0}, {1, 5}, {2, 0}};
  std::vector<std::uint8_t> keep(3, 0);
  douglas_peucker(pts, 0, 7, 0.1, keep);
  douglas_peucker(pts, 2, 0, 0.1, keep);
  EXPECT_EQ(keep, (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(EndpointGrid, CellsSaturateAndNaNIsZero) {
  EndpointGrid g;
  g.cell_size = 0.5;
  EXPECT_EQ(grid_cell(g, {1.2, -0.2}), (GridCell{2, -1}));
  EXPECT_EQ(grid_cell(g, {kNaN, 1e300}), (GridCell{0, INT64_MAX}));
  EXPECT_EQ(grid_cell(g, {-1e300, -std::numeric_limits<double>::infinity()}),
            (GridCell{INT64_MIN, INT64_MIN}));
}

TEST(EndpointGrid, NearFindsNeighboursAcrossCellBorders) {
  EndpointGrid g;
  g.cell_size = 1.0;
  grid_insert(g, 1, {0.999, 0.5});  // cell (0, 0)
  grid_insert(g, 2, {1.0, 0.5});    // cell (1, 0)
  grid_insert(g, 3, {2.5, 0.5});    // cell (2, 0)
  grid_insert(g, 4, {-0.5, -0.5});  // cell (-1, -1)
  std::vector<std::uint64_t> near;
  grid_near(g, {1.0, 0.0}, near);  // cell (1, 0): columns 0..2, rows -1..1
  std::sort(near.begin(), near.end());
  EXPECT_EQ(near, (std::vector<std::uint64_t>{1, 2, 3}));
  near.clear();
  grid_near(g, {0.0, 0.0}, near);
  EXPECT_EQ(near, (std::vector<std::uint64_t>{4, 1, 2}));  // columns -1, 0, 1 in order
}

TEST(EndpointGrid, RemoveTakesEveryOccurrenceAndKeepsOrder) {
  EndpointGrid g;
  g.cell_size = 1.0;
  for (std::uint64_t i : {5, 6, 5, 7}) grid_insert(g, i, {0.5, 0.5});
  grid_remove(g, 5, {0.1, 0.9});
  grid_remove(g, 9, {40, 40});  // no such cell
  std::vector<std::uint64_t> near;
  grid_near(g, {0.5, 0.5}, near);
  EXPECT_EQ(near, (std::vector<std::uint64_t>{6, 7}));
}

TEST(EndpointGrid, NearAtTheEdgeOfTheRange) {
  EndpointGrid g;
  g.cell_size = 1.0;
  grid_insert(g, 1, {1e300, 1e300});
  std::vector<std::uint64_t> near;
  grid_near(g, {1e300, 1e300}, near);
  // The saturated offsets visit the last cell more than once; callers
  // de-duplicate.
  EXPECT_FALSE(near.empty());
  EXPECT_TRUE(std::all_of(near.begin(), near.end(), [](std::uint64_t i) { return i == 1; }));
  EndpointGrid empty;
  near.clear();
  grid_near(empty, {0, 0}, near);
  EXPECT_TRUE(near.empty());
}

TEST(Crossings, WindingNumberTable) {
  const std::vector<Point2> ccw{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<Point2> cw(ccw.rbegin(), ccw.rend());
  // A loop that goes round twice.
  const std::vector<Point2> twice{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}};
  struct Case {
    const std::vector<Point2>* loop;
    Point2 p;
    int w;
  };
  const std::vector<Point2> none;
  const Case cases[] = {
      {&ccw, {5, 5}, 1},   {&cw, {5, 5}, -1},   {&ccw, {15, 5}, 0}, {&ccw, {5, -1}, 0},   {&ccw, {5, 10}, 0},
      {&ccw, {-1, 10}, 0}, {&twice, {5, 5}, 2}, {&none, {0, 0}, 0}, {&ccw, {5, kNaN}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(crossings::winding_number(*c.loop, c.p), c.w) << c.p.x << "," << c.p.y;
  // A point at the height of a vertex is counted once.
  const std::vector<Point2> diamond{{0, -5}, {5, 0}, {0, 5}, {-5, 0}};
  EXPECT_EQ(crossings::winding_number(diamond, {-1, 0}), 1);
  EXPECT_EQ(crossings::winding_number(diamond, {-6, 0}), 0);
}

TEST(Crossings, BoundaryPieceDirections) {
  const auto line = crossings::boundary_piece(LineSeg{{3, 4}}, {0, 0}, 0.05);
  EXPECT_EQ(line.start, (Point2{0, 0}));
  EXPECT_NEAR(line.start_dir.x, 0.6, 1e-15);
  EXPECT_NEAR(line.start_dir.y, 0.8, 1e-15);
  EXPECT_EQ(line.start_dir, line.end_dir);

  // A ccw quarter arc leaves (10, 0) upwards and arrives at (0, 10) going
  // left, within one chord's turn.
  const auto arc = crossings::boundary_piece(ArcSeg{{0, 0}, 10, 0, kPi / 2, true}, {10, 0}, 0.05);
  EXPECT_NEAR(std::hypot(arc.start_dir.x, arc.start_dir.y), 1.0, 1e-12);
  EXPECT_GT(arc.start_dir.y, 0.99);
  EXPECT_LT(arc.end_dir.x, -0.99);
  EXPECT_EQ(std::get<ArcSeg>(arc.seg).radius, 10);

  const auto zero = crossings::boundary_piece(LineSeg{{2, 2}}, {2, 2}, 0.05);
  EXPECT_EQ(zero.start_dir, (Point2{0, 0}));
  EXPECT_EQ(zero.end_dir, (Point2{0, 0}));
}

TEST(CubicDeviation, Table) {
  // A quarter circle of radius 10 as a cubic (the usual 0.5523 handles).
  const double k = 10 * 0.5522847498;
  const Point2 p0{10, 0}, c1{10, k}, c2{k, 10}, p3{0, 10};
  const std::vector<PathSeg> exact_arc{ArcSeg{{0, 0}, 10, 0, kPi / 2, true}};
  EXPECT_LT(cubic_deviation(p0, c1, c2, p3, p0, exact_arc), 0.005);

  // The chord: the worst sample is the middle, about 10 - 7.07 away.
  const std::vector<PathSeg> chord{LineSeg{p3}};
  EXPECT_NEAR(cubic_deviation(p0, c1, c2, p3, p0, chord), 10 - 10 / std::sqrt(2.0), 0.01);

  // Two lines through the midpoint: each sample measures to the nearer.
  const Point2 mid{10 / std::sqrt(2.0), 10 / std::sqrt(2.0)};
  const std::vector<PathSeg> two{LineSeg{mid}, LineSeg{p3}};
  EXPECT_LT(cubic_deviation(p0, c1, c2, p3, p0, two), cubic_deviation(p0, c1, c2, p3, p0, chord));

  // Samples beyond an arc's sweep go to its nearer end point, not to the
  // full circle: a short arc covering only the first 10 degrees.
  const std::vector<PathSeg> short_arc{ArcSeg{{0, 0}, 10, 0, kPi / 18, true}};
  // Distances from the end at 10 degrees grow along the cubic, so the last
  // sample (t = 31/32) is the worst.
  const double t = 31.0 / 32, w = 1 - t;
  const Point2 last = w * w * w * p0 + 3 * w * w * t * c1 + 3 * w * t * t * c2 + t * t * t * p3;
  EXPECT_NEAR(cubic_deviation(p0, c1, c2, p3, p0, short_arc),
              std::hypot(last.x - 10 * std::cos(kPi / 18), last.y - 10 * std::sin(kPi / 18)), 1e-9);

  // A clockwise arc the long way round covers every sample.
  const std::vector<PathSeg> long_way{ArcSeg{{0, 0}, 10, 0, kPi / 2, false}};
  EXPECT_GT(cubic_deviation(p0, c1, c2, p3, p0, long_way), 1.0);

  const std::vector<PathSeg> cubic_run{CubicSeg{c1, c2, p3}};
  EXPECT_EQ(cubic_deviation(p0, c1, c2, p3, p0, cubic_run), std::numeric_limits<double>::infinity());

  const std::vector<PathSeg> nan_run{LineSeg{{kNaN, kNaN}}};
  EXPECT_EQ(cubic_deviation(p0, c1, c2, p3, p0, nan_run), 0.0);
}

}  // namespace
}  // namespace corvantile::geom2d
