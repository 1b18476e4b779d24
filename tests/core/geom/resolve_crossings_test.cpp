/*
 * Checks that a closed path which crosses itself is cut into loops that do not, and that a path
 * touching or retracing itself can be split without losing any stretch. Both functions return
 * nothing when the path is to stay as it is, and draw on a budget that the caller passes in and
 * may share between searches. Whether a path has a group decides its fill rule: non-zero with one,
 * even-odd without. Results are checked by area, length and form, and against areas worked out by
 * Shapely.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <thread>

#include "core/geom/crossings.h"
#include "core/geom/flatten.h"
#include "core/progress.h"
#include "core/util/math_constants.h"
#include "core/util/numfmt.h"
#include "support/run_binary.h"

namespace corvantile::crossings {
namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;

// Needs at least one point. The closing edge is implied by the closed flag and not stored, so n
// points make n - 1 segments. The id and layer are fixed so that tests can see them carried over
// to the results.
Path2D polygon(const std::vector<Point2>& pts, std::optional<std::uint64_t> group = std::nullopt) {
  Path2D p;
  p.start = pts.front();
  for (std::size_t i = 1; i < pts.size(); ++i) p.segs.emplace_back(LineSeg{pts[i]});
  p.closed = true;
  p.group = group;
  p.id = "shape";
  p.layer = "cut";
  return p;
}

// The index wraps, so the closing edge counts whether or not the points repeat the first one: a
// repeated point adds a cross product of 0. Counter-clockwise paths come out positive.
double signed_area(const Path2D& p) {
  const std::vector<Point2> pts = geom2d::flatten_path(p, 0.001).points;
  double s = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) s += geom2d::cross(pts[i], pts[(i + 1) % pts.size()]);
  return s / 2;
}

// Starts each call with a fresh budget, so one test's search cannot use up another's.
std::optional<std::vector<Path2D>> resolve(const Path2D& p, double tolerance, double separation) {
  PairBudget budget;
  return resolve_crossings(p, tolerance, separation, budget);
}

// A long wavy outline crossing itself many times: 600 vertices, enough to
// take the indexed crossing search and winding tests.
std::vector<Point2> wave_ring() {
  std::vector<Point2> wave;
  for (int i = 0; i < 600; ++i) {
    const double a = 2 * kPi * i / 600;
    // The radius swings between 14 and 26 while x goes through three cycles and y through two,
    // which folds the outline over itself like a Lissajous figure.
    const double r = 20 + 6 * std::sin(7 * a);
    wave.push_back({r * std::cos(3 * a) + 3 * std::cos(11 * a), r * std::sin(2 * a)});
  }
  return wave;
}

// Steps from vertex to vertex by step_turns / points of a full turn, counter-clockwise from the
// top. star(5, 10, 2) advances 144° at a time, skips every other corner of the pentagon and so
// crosses itself.
std::vector<Point2> star(int points, double r_out, double step_turns) {
  std::vector<Point2> pts;
  for (int i = 0; i < points; ++i) {
    const double a = kPi / 2 + 2 * kPi * step_turns * i / points;
    pts.push_back({r_out * std::cos(a), r_out * std::sin(a)});
  }
  return pts;
}

TEST(ResolveCrossings, NothingToSplit) {
  Path2D open = polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
  open.closed = false;
  Path2D two = polygon({{0, 0}, {10, 10}, {10, 0}});
  two.segs.pop_back();
  // An open path and one with a single segment left have no area to divide. The others only touch
  // or run along themselves; split_path, tested further down, does cut such paths.
  const Path2D cases[] = {
      open,
      two,
      polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
      // Passes twice through (5, 5); a vertex on another edge; edges along
      // each other.
      polygon({{0, 0}, {5, 5}, {10, 0}, {10, 10}, {5, 5}, {0, 10}}),
      polygon({{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}}),
      polygon({{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 0}, {2, 0}, {2, 10}, {0, 10}}),
  };
  for (const Path2D& p : cases) EXPECT_EQ(resolve(p, 0.05, 0.01), std::nullopt);
}

TEST(ResolveCrossings, BowTie) {
  const Path2D bow = polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
  const auto loops = resolve(bow, 0.05, 0.0);
  ASSERT_TRUE(loops);
  ASSERT_EQ(loops->size(), 2U);
  // The edges cross at (5, 5). The second lobe runs clockwise in the input, (5, 5), (10, 10), (10,
  // 0), and comes back turned round, so both areas are +25. The vertex list repeats the first
  // point at the end, hence four entries for a triangle.
  EXPECT_EQ(geom2d::path_vertices((*loops)[0]), (std::vector<Point2>{{0, 0}, {5, 5}, {0, 10}, {0, 0}}));
  EXPECT_EQ(geom2d::path_vertices((*loops)[1]), (std::vector<Point2>{{10, 10}, {5, 5}, {10, 0}, {10, 10}}));
  for (const Path2D& l : *loops) {
    EXPECT_TRUE(l.closed);
    EXPECT_EQ(l.id, "shape");
    EXPECT_EQ(l.layer, "cut");
    EXPECT_NEAR(signed_area(l), 25, 1e-12);
  }
  // With a separation of 0.01 each loop's corner moves from x = 5 into its own side, to 4.99 and
  // 5.01, so the loops no longer share a point.
  const auto apart = resolve(bow, 0.05, 0.01);
  ASSERT_TRUE(apart);
  EXPECT_NEAR(geom2d::path_vertices((*apart)[0])[1].x, 4.99, 1e-12);
  EXPECT_NEAR(geom2d::path_vertices((*apart)[1])[1].x, 5.01, 1e-12);
}

TEST(ResolveCrossings, StarByFillRule) {
  // The path goes twice round the middle pentagon and once round each tip. Non-zero fills both,
  // leaving one outline with 5 tips and 5 inner corners, while even-odd leaves the middle empty
  // and yields five triangles.
  const std::vector<Point2> pentagram = star(5, 10, 2);
  const auto nonzero = resolve(polygon(pentagram, 1), 0.05, 0.0);
  ASSERT_TRUE(nonzero);
  ASSERT_EQ(nonzero->size(), 1U);
  EXPECT_EQ((*nonzero)[0].segs.size(), 10U);
  EXPECT_GT(signed_area((*nonzero)[0]), 0);
  EXPECT_EQ((*nonzero)[0].group, std::optional<std::uint64_t>(1));

  const auto evenodd = resolve(polygon(pentagram), 0.05, 0.0);
  ASSERT_TRUE(evenodd);
  ASSERT_EQ(evenodd->size(), 5U);
  for (const Path2D& l : *evenodd) {
    EXPECT_EQ(l.segs.size(), 3U);
    EXPECT_GT(signed_area(l), 0);
  }
}

TEST(ResolveCrossings, CurvedFigureEight) {
  // Two cubic lobes that cross at the origin; the arc-free pieces away from
  // the crossing keep their cubic form.
  Path2D eight;
  eight.start = {0, 0};
  eight.segs.emplace_back(CubicSeg{{10, 10}, {10, -10}, {0, 0}});
  eight.segs.emplace_back(CubicSeg{{-10, 10}, {-10, -10}, {0, 0}});
  eight.closed = true;
  // The two lobes touch at the origin only: no proper crossing.
  EXPECT_EQ(resolve(eight, 0.05, 0.0), std::nullopt);

  // Two S-curves that cross between their flattening points.
  Path2D crossed;
  // The first curve lies above the second on the left and below it on the right, so they cross
  // once near the middle and enclose two lobes.
  crossed.start = {-10, 0};
  crossed.segs.emplace_back(CubicSeg{{-10, 8}, {10, -8}, {10, 0}});
  crossed.segs.emplace_back(CubicSeg{{10, 9}, {-10, -7}, {-10, 0}});
  // This line has no length, as the curve before it already ends at the start.
  crossed.segs.emplace_back(LineSeg{{-10, 0}});
  crossed.closed = true;
  const auto loops = resolve(crossed, 0.05, 0.0);
  ASSERT_TRUE(loops);
  ASSERT_EQ(loops->size(), 2U);
  for (const Path2D& l : *loops) EXPECT_GT(signed_area(l), 0);
}

TEST(ResolveCrossings, SingleCubicLoopIsSplit) {
  // M0,0 C20,20 -10,20 10,0 Z: one cubic that loops over itself, closed by
  // a line.
  Path2D p;
  // The crossing lies inside one segment, so a search that compared only different segments with
  // each other would not find it.
  p.start = {0, 0};
  p.segs.emplace_back(CubicSeg{{20, 20}, {-10, 20}, {10, 0}});
  p.closed = true;
  const auto loops = resolve(p, 0.05, 0.0);
  ASSERT_TRUE(loops);
  EXPECT_EQ(loops->size(), 2U);
}

TEST(ResolveCrossings, UncrossedSegmentsKeepTheirForm) {
  // A square whose top is an arc and whose bottom crosses a spike.
  Path2D p;
  p.start = {0, 0};
  p.segs.emplace_back(LineSeg{{10, 0}});
  p.segs.emplace_back(LineSeg{{10, 10}});
  // The arc runs over the top from (10, 10) to (0, 10). The spike goes from (0, 5) to (12, 3) and
  // back to (0, 2), cutting the side x = 10 twice and leaving the arc untouched, so it must still
  // be an arc in the result.
  p.segs.emplace_back(ArcSeg{{5, 10}, 5, 0, kPi, true});
  p.segs.emplace_back(LineSeg{{0, 5}});
  p.segs.emplace_back(LineSeg{{12, 3}});
  p.segs.emplace_back(LineSeg{{0, 2}});
  p.closed = true;
  const auto loops = resolve(p, 0.05, 0.0);
  ASSERT_TRUE(loops);
  bool has_arc = false;
  for (const Path2D& l : *loops) {
    for (const auto& s : l.segs) has_arc |= std::holds_alternative<ArcSeg>(s);
  }
  EXPECT_TRUE(has_arc);
}

// Unlike signed_area this does not wrap, so the closing edge of a loop counts only if the
// flattened points end where they start.
double path_length(const Path2D& p) {
  const std::vector<Point2> pts = geom2d::flatten_path(p, 0.001).points;
  double len = 0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) len += geom2d::distance(pts[i], pts[i + 1]);
  return len;
}

// A path that touches or runs along itself splits too, and every stretch of
// it survives once: in a loop, or in the rest (closed where it closes).
TEST(SplitPath, KeepsEveryStretchOnce) {
  // Lengths of the slanted edges in the rows below: (5, 5), (3, 5), (5, 8) and (5, 10) apart.
  const double r50 = std::sqrt(50.0), r34 = std::sqrt(34.0), r89 = std::sqrt(89.0), r125 = std::sqrt(125.0);
  struct Case {
    const char* name;
    std::vector<Point2> ring;
    std::optional<std::uint64_t> group;
    std::size_t loops;
    double area;  // of the loops
    std::size_t rest_closed;
    std::size_t rest_open;
    double length;  // of loops and rest together; < 0: not checked
  };
  const std::vector<Point2> twice{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::vector<Point2> thrice = twice;
  thrice.insert(thrice.end(), twice.begin(), twice.begin() + 4);
  // Under even-odd an edge drawn twice bounds nothing: the two triangles merge into a 10 × 8
  // parallelogram of area 80, and their shared edge is left over as one open path, counted once in
  // the length. Likewise the square drawn twice has a winding of 2 and is all rest; three times
  // makes 3, which is odd and fills. With a group, 2 is not 0 and fills as well.
  const Case cases[] = {
      {"a line drawn there and back", {{5, 10}, {15, 10}}, std::nullopt, 0, 0, 0, 1, 10},
      {"two triangles on an edge drawn twice",
       {{5, 8}, {0, 0}, {10, 0}, {15, 8}, {5, 8}, {10, 0}},
       std::nullopt,
       1,
       80,
       0,
       1,
       20 + 3 * r89},
      {"two triangles meeting at a vertex",
       {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}},
       std::nullopt,
       2,
       50,
       0,
       0,
       20 + 4 * r50},
      {"crossing itself at a vertex",
       {{0, 0}, {10, 0}, {5, 5}, {2, 10}, {8, 10}, {5, 5}},
       std::nullopt,
       2,
       40,
       0,
       0,
       16 + 2 * r50 + 2 * r34},
      {"a vertex on its own edge",
       {{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}},
       std::nullopt,
       2,
       50,
       0,
       0,
       30 + 2 * r125},
      {"a spur",
       {{0, 0}, {10, 0}, {10, 10}, {5, 5}, {10, 10}, {0, 10}},
       std::nullopt,
       1,
       100,
       0,
       1,
       40 + r50},
      {"a square drawn twice", twice, std::nullopt, 0, 0, 1, 0, 40},
      {"a square drawn three times", thrice, std::nullopt, 1, 100, 0, 0, 40},
      {"a square drawn twice, filled", twice, 3, 1, 100, 0, 0, 40},
      {"a pentagram, filled", star(5, 10, 2), 3, 1, -1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairBudget budget;
    // Separation 0 matters here: pulling the corners apart would change the areas and lengths
    // checked to 1e-9.
    const std::optional<PathSplit> split = split_path(polygon(c.ring, c.group), 0.05, 0.0, budget);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->loops.size(), c.loops);
    double area = 0, length = 0;
    for (const Path2D& l : split->loops) {
      EXPECT_GT(signed_area(l), 0);
      area += signed_area(l);
      length += path_length(l);
    }
    if (c.area >= 0) {
      EXPECT_NEAR(area, c.area, 1e-9);
    }
    std::size_t closed = 0, open = 0;
    for (const Path2D& r : split->rest) {
      ++(r.closed ? closed : open);
      EXPECT_EQ(r.id, "shape");
      EXPECT_EQ(r.layer, "cut");
      length += path_length(r);
    }
    EXPECT_EQ(closed, c.rest_closed);
    EXPECT_EQ(open, c.rest_open);
    if (c.length >= 0) {
      EXPECT_NEAR(length, c.length, 1e-9);
    }
  }
  PairBudget budget;
  EXPECT_EQ(split_path(polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 0.05, 0.0, budget), std::nullopt);
  // The closed line drawn there and back is split above; the same kind of path left open is not.
  Path2D open = polygon({{0, 0}, {10, 0}, {0, 0}});
  open.closed = false;
  EXPECT_EQ(split_path(open, 0.05, 0.0, budget), std::nullopt);
}

// The filled area of a closed polyline under a fill rule, from Shapely's
// arrangement of its edges (each face tested at a representative point), and
// whether every ring handed in is simple.
constexpr const char* kAreaScript = R"(
import json, sys
from shapely.geometry import LineString, LinearRing
from shapely.ops import unary_union, polygonize
data = json.loads(sys.argv[1])
ring = [tuple(p) for p in data["ring"]]
closed = ring + [ring[0]]
def winding(x, y):
    w = 0
    for (x0, y0), (x1, y1) in zip(closed, closed[1:]):
        s = (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)
        if y0 <= y:
            if y1 > y and s > 0: w += 1
        elif y1 <= y and s < 0: w -= 1
    return w
area = 0.0
for face in polygonize(unary_union(LineString(closed))):
    p = face.representative_point()
    w = winding(p.x, p.y)
    if (w != 0) if data["nonzero"] else (w % 2 != 0):
        area += face.area
simple = all(LinearRing(l).is_simple for l in data["loops"])
print(repr(area), simple)
)";

// Commas go before every entry but the first, as JSON allows none at the end.
std::string points_json(const std::vector<Point2>& pts) {
  std::string s = "[";
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i > 0) s += ",";
    s += "[" + numfmt::shortest_plain(pts[i].x) + "," + numfmt::shortest_plain(pts[i].y) + "]";
  }
  return s + "]";
}

// One budget spans a batch of searches: a search that would overrun it
// leaves its path as it is, and every later one gives up without looking.
TEST(ResolveCrossings, BudgetBoundsTheSearch) {
  const Path2D wave = polygon(wave_ring());
  const Path2D bow = polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}});

  PairBudget ample;
  EXPECT_TRUE(resolve_crossings(wave, 0.05, 0.0, ample));
  EXPECT_FALSE(ample.exhausted);
  // What the search took, found from the budget of a default PairBudget. The tests below rely on
  // the same path costing the same amount again.
  const std::uint64_t spent = PairBudget{}.left - ample.left;
  EXPECT_GT(spent, 600u);

  // One short of the need, so the search gives up. The bow tie after it has only four edges but is
  // refused as well, because the budget is already marked as exhausted.
  PairBudget tight{spent - 1};
  EXPECT_EQ(resolve_crossings(wave, 0.05, 0.0, tight), std::nullopt);
  EXPECT_TRUE(tight.exhausted);
  EXPECT_EQ(resolve_crossings(bow, 0.05, 0.0, tight), std::nullopt);

  // Using the budget up to exactly 0 is not an overrun: the search finishes and the flag stays
  // clear.
  PairBudget exact{spent};
  EXPECT_TRUE(resolve_crossings(wave, 0.05, 0.0, exact));
  EXPECT_EQ(exact.left, 0u);
  EXPECT_FALSE(exact.exhausted);
}

// An outline traced over itself again and again makes each step of the
// search long: a stop asked for meanwhile ends the search, which leaves
// the path as it is without counting it against the budget.
TEST(ResolveCrossings, AStopEndsALongSearch) {
  // 20 rounds of 600 points make 12000 vertices, and each edge lies on 19 exact copies of itself.
  std::vector<Point2> traced;
  for (int round = 0; round < 20; ++round) {
    const std::vector<Point2> wave = wave_ring();
    traced.insert(traced.end(), wave.begin(), wave.end());
  }
  const Path2D stacked = polygon(traced);
  std::thread t([&stacked] {
    int asked = 0;
    const progress::ProgressScope scope =
        progress::install_reporter(progress::make_callback([&asked](std::string_view, double) {
          ++asked;
          return false;
        }));
    PairBudget budget;
    EXPECT_EQ(resolve_crossings(stacked, 0.05, 0.0, budget), std::nullopt);
    EXPECT_GT(asked, 0);
    EXPECT_TRUE(progress::is_cancelled());
    EXPECT_FALSE(budget.exhausted);
  });
  // The thread uses `stacked` by reference, so it has to end before this function returns.
  t.join();
}

TEST(ResolveCrossings, AreasAgreeWithShapely) {
  struct Case {
    const char* name;
    std::vector<Point2> ring;
  };
  std::vector<Case> cases{{"pentagram", star(5, 10, 2)}, {"{7/3} star", star(7, 20, 3)}};
  cases.push_back({"wave", wave_ring()});
  for (const Case& c : cases) {
    for (const bool nonzero : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (nonzero ? " nonzero" : " even-odd"));
      const Path2D p = polygon(c.ring, nonzero ? std::optional<std::uint64_t>(4) : std::nullopt);
      const auto loops = resolve(p, 0.05, 0.0);
      ASSERT_TRUE(loops);
      double area = 0;
      std::string loops_json = "[";
      for (const Path2D& l : *loops) {
        area += signed_area(l);
        std::vector<Point2> v = geom2d::path_vertices(l);
        // Drops the repeated first point, since Shapely's LinearRing closes the ring itself.
        v.pop_back();
        if (loops_json.size() > 1) loops_json += ",";
        loops_json += points_json(v);
      }
      loops_json += "]";
      const std::string arg = std::string("{\"ring\":") + points_json(c.ring) +
                              ",\"nonzero\":" + (nonzero ? "true" : "false") + ",\"loops\":" + loops_json +
                              "}";
      // A failing script, for instance where Shapely is not installed, stops the test here and
      // shows Python's error output.
      const testing::RunResult r = testing::run_python(kAreaScript, {arg});
      ASSERT_EQ(r.status, 0) << r.err;
      std::istringstream in(r.out);
      double expected = 0;
      std::string simple;
      in >> expected >> simple;
      // The tolerance is relative, one millionth of Shapely's area. The second word is Python's
      // printed truth value, hence the capital letter in the comparison.
      EXPECT_NEAR(area, expected, 1e-6 * expected);
      EXPECT_EQ(simple, "True");
    }
  }
}

}  // namespace
}  // namespace corvantile::crossings
