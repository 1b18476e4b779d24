/*
 * Measures the outlines that `stroke_path` and `dash_path` return: their area under the nonzero
 * rule, bounds, number of contours and distance from the true curve. For polylines the reference
 * area comes from shapely, run in Python, and elsewhere from plain geometry. Both functions return
 * an optional path. No value means that the input was refused, while an empty path means that
 * there is nothing to draw. Dashes are themselves paths, which can be stroked in a second step.
 */
#include "core/svg/path_stroke.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/svg/svg_values.h"
#include "core/util/math_constants.h"
#include "support/run_binary.h"
#include "svg_test_util.h"

namespace corvantile::path_stroke {
namespace {

using svg_test::nonzero_area;
using svg_tree::LineCap;
using svg_tree::LineJoin;
using svg_tree::PathData;

// Builds a path from points. A closed one ends in a close verb and does not repeat its first
// point, so the stroker has to supply the last edge itself.
PathData polyline(std::initializer_list<std::pair<double, double>> pts, bool closed = false) {
  PathData d;
  bool first = true;
  for (auto [x, y] : pts) {
    if (first) {
      d.move_to(x, y);
      first = false;
    } else {
      d.line_to(x, y);
    }
  }
  if (closed) d.close();
  return d;
}

// Writes the points as one JSON string, such as [[0.0,0.0],[100.0,0.0]], which the Python script
// takes as a single argument.
std::string coords_json(std::initializer_list<std::pair<double, double>> pts) {
  nlohmann::json j = nlohmann::json::array();
  for (auto [x, y] : pts) j.push_back({x, y});
  return j.dump();
}

// The area shapely's buffer gives a polyline (or polygon ring) stroke.
double shapely_stroke_area(const std::string& coords, bool closed, double width, int cap, int join,
                           double miter_limit) {
  // `buffer` takes the distance to one side, so the stroke width is halved: 12 becomes 6. The high
  // resolution brings round caps and joins close enough to true arcs for the relative tolerance of
  // the comparison. `repr` prints the area with full precision.
  const char* script = R"PY(
import sys, json
from shapely.geometry import LineString, LinearRing
pts = json.loads(sys.argv[1])
closed = sys.argv[2] == "1"
g = LinearRing(pts) if closed else LineString(pts)
b = g.buffer(float(sys.argv[3]) / 2, resolution=256, cap_style=int(sys.argv[4]), join_style=int(sys.argv[5]),
             mitre_limit=float(sys.argv[6]))
print(repr(b.area))
)PY";
  const auto r =
      testing::run_python(script, {coords, closed ? "1" : "0", std::to_string(width), std::to_string(cap),
                                   std::to_string(join), std::to_string(miter_limit)});
  // A failed run is reported here and returns -1. The caller's tolerance is then negative too, so
  // its area check fails as well and cannot pass by chance.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? std::stod(r.out) : -1.0;
}

TEST(PathStroke, OutlinesCoverWhatShapelyBuffersCover) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<double, double>> pts;
    bool closed;
    LineCap cap;
    LineJoin join;
    double miter_limit;
  };
  // Shapely codes: cap 1 round, 2 flat, 3 square; join 1 round, 2 mitre, 3 bevel.
  auto cap_code = [](LineCap c) { return c == LineCap::Round ? 1 : (c == LineCap::Butt ? 2 : 3); };
  // These codes have to match the numbers that shapely expects, and Miter is what remains after
  // the two tests.
  auto join_code = [](LineJoin j) { return j == LineJoin::Round ? 1 : (j == LineJoin::Bevel ? 3 : 2); };
  const Case cases[] = {
      {"butt, miter", {{0, 0}, {100, 0}, {100, 60}, {40, 90}}, false, LineCap::Butt, LineJoin::Miter, 4},
      {"square, bevel", {{0, 0}, {100, 0}, {100, 60}, {40, 90}}, false, LineCap::Square, LineJoin::Bevel, 4},
      {"round, round", {{0, 0}, {100, 0}, {100, 60}, {40, 90}}, false, LineCap::Round, LineJoin::Round, 4},
      {"zigzag with both turns",
       {{0, 0}, {50, 30}, {100, 0}, {150, 40}, {150, 100}},
       false,
       LineCap::Butt,
       LineJoin::Miter,
       10},
      {"closed square, miter", {{0, 0}, {80, 0}, {80, 80}, {0, 80}}, true, LineCap::Butt, LineJoin::Miter, 4},
      {"closed triangle, round", {{0, 0}, {100, 0}, {30, 70}}, true, LineCap::Butt, LineJoin::Round, 4},
      {"closed triangle, bevel", {{0, 0}, {100, 0}, {30, 70}}, true, LineCap::Butt, LineJoin::Bevel, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StrokeStyle st{12.0, c.miter_limit, c.cap, c.join};
    auto out = stroke_path(polyline(c.pts, c.closed), st);
    ASSERT_TRUE(out);
    const double ours = nonzero_area(*out, 20000);
    const double ref = shapely_stroke_area(coords_json(c.pts), c.closed, st.width, cap_code(c.cap),
                                           join_code(c.join), c.miter_limit);
    // The tolerance is relative, because the curves of round caps and joins are approximated in
    // different ways on the two sides.
    EXPECT_NEAR(ours, ref, 1e-3 * ref);
  }
}

TEST(PathStroke, MiterLimitTurnsSharpJoinsIntoBevels) {
  // A 20° turn back: miter ratio 1/sin(10°) ≈ 5.76.
  const double a = 20.0 * kPi / 180.0;
  PathData d;
  d.move_to(0, 0);
  d.line_to(100, 0);
  // The second leg runs back from the corner at 20° to the first one and ends near (6.0, 34.2).
  d.line_to(100 - 100 * std::cos(a), 100 * std::sin(a));
  // Limits 6 and 5 lie on either side of the ratio 5.76. The first stroke keeps its sharp tip, and
  // the second falls back to a bevel although it asks for a miter.
  auto miter = stroke_path(d, {10.0, 6.0, LineCap::Butt, LineJoin::Miter});
  auto bevel = stroke_path(d, {10.0, 5.0, LineCap::Butt, LineJoin::Miter});
  auto plain = stroke_path(d, {10.0, 5.0, LineCap::Butt, LineJoin::Bevel});
  ASSERT_TRUE(miter && bevel && plain);
  // With a half width of 5 the tip lies 28.8 from the corner, of which 28.36 is along x, so the
  // right edge is expected near 128.36.
  const auto bm = svg_tree::path_bounds(*miter, {});
  const auto bb = svg_tree::path_bounds(*bevel, {});
  // The miter tip reaches 5 / sin(10°) beyond the corner along the bisector.
  EXPECT_NEAR(bm->x + bm->width, 100 + 5.0 / std::sin(a / 2) * std::cos(a / 2), 1e-3);
  // The fallback has to cover the same area as a join that was requested as a bevel.
  EXPECT_NEAR(nonzero_area(*bevel), nonzero_area(*plain), 1e-6);
  EXPECT_LT(bb->x + bb->width, bm->x + bm->width);
}

TEST(PathStroke, CurvesStayCubicAndFollowTheTrueOffset) {
  // A circle of radius 50 stroked 10 wide: an annulus between r 45 and 55.
  PathData circle;
  circle.move_to(150, 100);
  // The circle is drawn as two half arcs, since an SVG arc whose end equals its start draws
  // nothing. Its centre is (100, 100).
  svg_values::append_arc(circle, 150, 100, 50, 50, 0, false, true, 50, 100);
  svg_values::append_arc(circle, 50, 100, 50, 50, 0, false, true, 150, 100);
  circle.close();
  auto out = stroke_path(circle, {10.0, 4.0, LineCap::Butt, LineJoin::Miter});
  ASSERT_TRUE(out);
  int lines = 0, cubics = 0;
  for (auto v : out->verbs) {
    lines += v == svg_tree::Verb::Line;
    cubics += v == svg_tree::Verb::Cubic;
  }
  // A line would mean that a curve was flattened, or that a small gap was bridged where the half
  // arcs meet.
  EXPECT_EQ(lines, 0);
  EXPECT_GT(cubics, 0);
  // The ring has an area of π(3025 - 2025) = 1000π, about 3141.6, and the tolerance is a
  // thousandth of that.
  EXPECT_NEAR(nonzero_area(*out, 20000), kPi * (55 * 55 - 45 * 45), 1e-3 * kPi * (55 * 55 - 45 * 45));
  // Every point of the outline lies on one of the two circles (within the
  // fitting tolerance and the cubic circle's own error).
  for (const auto& poly : svg_test::polygons(*out)) {
    for (const auto& p : poly) {
      const double r = std::hypot(p.x - 100, p.y - 100);
      // Each point is measured against the nearer circle. This catches local bulges that the total
      // area could average out.
      EXPECT_LT(std::min(std::abs(r - 45), std::abs(r - 55)), 0.02) << r;
    }
  }
}

TEST(PathStroke, OpenPathGivesOneContourClosedPathTwo) {
  // Each contour starts with one move, so the moves count the contours.
  auto count_moves = [](const PathData& d) {
    int n = 0;
    for (auto v : d.verbs) n += v == svg_tree::Verb::Move;
    return n;
  };
  const StrokeStyle st{4.0, 4.0, LineCap::Butt, LineJoin::Miter};
  auto open = stroke_path(polyline({{0, 0}, {10, 0}, {10, 10}}), st);
  auto closed = stroke_path(polyline({{0, 0}, {10, 0}, {10, 10}}, true), st);
  ASSERT_TRUE(open && closed);
  // An open path is outlined in one trip, along one side, across the cap and back. A closed path
  // has no ends, so its outer and inner edges are separate contours.
  EXPECT_EQ(count_moves(*open), 1);
  EXPECT_EQ(count_moves(*closed), 2);
  // A straight line: exactly its rectangle.
  auto line = stroke_path(polyline({{0, 0}, {10, 0}}), st);
  ASSERT_TRUE(line);
  // Length 10 times width 4 gives 40. Half the width lies on each side, so y runs from -2 to 2,
  // and butt caps add nothing to the length. The bounds are compared exactly, as these numbers
  // need no rounding.
  EXPECT_NEAR(nonzero_area(*line), 40.0, 1e-9);
  const auto b = svg_tree::path_bounds(*line, {});
  EXPECT_EQ(b->x, 0.0);
  EXPECT_EQ(b->y, -2.0);
  EXPECT_EQ(b->width, 10.0);
  EXPECT_EQ(b->height, 4.0);
}

TEST(PathStroke, ZeroLengthSubpathsGetDotsWithRoundAndSquareCaps) {
  // The line ends where it starts, so it has no direction and its caps alone can leave a mark.
  PathData dot;
  dot.move_to(5, 5);
  dot.line_to(5, 5);
  auto round = stroke_path(dot, {4.0, 4.0, LineCap::Round, LineJoin::Miter});
  auto square = stroke_path(dot, {4.0, 4.0, LineCap::Square, LineJoin::Miter});
  auto butt = stroke_path(dot, {4.0, 4.0, LineCap::Butt, LineJoin::Miter});
  ASSERT_TRUE(round && square && butt);
  // The round dot is a circle of radius 2 with area 4π, and the square one is 4 by 4. Butt caps
  // give an empty path, which is a success and not a refusal.
  EXPECT_NEAR(nonzero_area(*round), kPi * 4, 1e-3 * kPi * 4);
  EXPECT_NEAR(nonzero_area(*square), 16.0, 1e-9);
  EXPECT_TRUE(butt->empty());
  // A lone move draws nothing.
  PathData move;
  // Without a line there is not even a subpath of zero length, so round caps leave no dot here.
  move.move_to(1, 1);
  auto none = stroke_path(move, {4.0, 4.0, LineCap::Round, LineJoin::Miter});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Zero, negative and NaN widths give no value. In the overflow case the square cap adds half of
// 1e308 to 1.7e308. The sum, 2.2e308, is above the largest double, so the outline would hold
// infinities.
TEST(PathStroke, RefusesWhatCannotBeStroked) {
  const PathData d = polyline({{0, 0}, {10, 0}});
  EXPECT_FALSE(stroke_path(d, {0.0, 4.0, LineCap::Butt, LineJoin::Miter}));
  EXPECT_FALSE(stroke_path(d, {-1.0, 4.0, LineCap::Butt, LineJoin::Miter}));
  EXPECT_FALSE(
      stroke_path(d, {std::numeric_limits<double>::quiet_NaN(), 4.0, LineCap::Butt, LineJoin::Miter}));
  // An outline that overflows.
  EXPECT_FALSE(stroke_path(polyline({{0, 0}, {1.7e308, 0}}), {1e308, 4.0, LineCap::Square, LineJoin::Miter}));
}

// Adds up the chords of each flattened contour on its own, so the gaps between dashes do not
// count. Chords cut slightly inside a curve, which the tolerance of the callers allows for.
double total_length(const PathData& d) {
  double len = 0.0;
  for (const auto& poly : svg_test::polygons(d, {}, 256)) {
    for (std::size_t i = 1; i < poly.size(); ++i)
      len += std::hypot(poly[i].x - poly[i - 1].x, poly[i].y - poly[i - 1].y);
  }
  return len;
}

TEST(PathStroke, DashesFollowPatternAndOffset) {
  const PathData line = polyline({{0, 0}, {100, 0}});
  struct Case {
    const char* name;
    std::vector<double> dashes;
    double offset;
    std::vector<std::pair<double, double>> expected;  // x ranges of the dashes
  };
  // The offset says where in the pattern the path starts. With {10, 5}, offset 4 leaves 6 of the
  // first dash. Offset 12 is 2 into the gap and leaves 3 of it, so the first dash starts at 3.
  // Offset -5 equals 10 modulo 15, the start of the gap, so the first dash starts at 5. The end of
  // the line cuts the last dash short, as in 93 to 100.
  const Case cases[] = {
      {"plain", {10, 5}, 0, {{0, 10}, {15, 25}, {30, 40}, {45, 55}, {60, 70}, {75, 85}, {90, 100}}},
      {"offset into the first dash",
       {10, 5},
       4,
       {{0, 6}, {11, 21}, {26, 36}, {41, 51}, {56, 66}, {71, 81}, {86, 96}}},
      {"offset into the gap",
       {10, 5},
       12,
       {{3, 13}, {18, 28}, {33, 43}, {48, 58}, {63, 73}, {78, 88}, {93, 100}}},
      {"negative offset",
       {10, 5},
       -5,
       {{5, 15}, {20, 30}, {35, 45}, {50, 60}, {65, 75}, {80, 90}, {95, 100}}},
      {"four values", {30, 10, 5, 10}, 0, {{0, 30}, {40, 45}, {55, 85}, {95, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = dash_path(line, c.dashes, c.offset);
    ASSERT_TRUE(d);
    const auto polys = svg_test::polygons(*d);
    // This must stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(polys.size(), c.expected.size());
    for (std::size_t i = 0; i < polys.size(); ++i) {
      EXPECT_NEAR(polys[i].front().x, c.expected[i].first, 1e-4);
      EXPECT_NEAR(polys[i].back().x, c.expected[i].second, 1e-4);
    }
  }
}

TEST(PathStroke, DashesMeasureCurvesByArcLength) {
  // A circle of radius 50 (length 100π) in dashes of 10π on, 10π off: five
  // dashes, half of the length.
  PathData circle;
  circle.move_to(50, 0);
  svg_values::append_arc(circle, 50, 0, 50, 50, 0, false, true, -50, 0);
  svg_values::append_arc(circle, -50, 0, 50, 50, 0, false, true, 50, 0);
  circle.close();
  // One period is 20π, and the circle's length of 100π holds exactly five of them.
  const std::vector<double> pattern = {10 * kPi, 10 * kPi};
  // Started halfway into a dash: the last dash runs on into the first one
  // and they become one.
  auto d = dash_path(circle, pattern, 5 * kPi);
  ASSERT_TRUE(d);
  int moves = 0;
  for (auto v : d->verbs) moves += v == svg_tree::Verb::Move;
  // Before joining there are six pieces: 5π left of the first dash, four whole dashes, and 5π at
  // the end. Joining the last to the first leaves five.
  EXPECT_EQ(moves, 5);
  EXPECT_NEAR(total_length(*d), 50 * kPi, 0.05);
  // The joined dash is the last one: from 0.1 turn before the start to 0.1
  // turn after it.
  const auto last = svg_test::polygons(*d).back();
  // Half a dash is 5π of arc, and on radius 50 that is 0.1π radians. The joined dash therefore
  // runs from that angle before (50, 0), where y is negative, to the same angle after it.
  EXPECT_NEAR(last.front().x, 50 * std::cos(0.1 * kPi), 0.05);
  EXPECT_NEAR(last.front().y, -50 * std::sin(0.1 * kPi), 0.05);
  EXPECT_NEAR(last.back().x, 50 * std::cos(0.1 * kPi), 0.05);
  EXPECT_NEAR(last.back().y, 50 * std::sin(0.1 * kPi), 0.05);
  // Started halfway into a gap: five whole dashes.
  auto separate = dash_path(circle, pattern, 15 * kPi);
  // Offset 15π lies 5π into the gap. The circle begins and ends with half a gap, so there is
  // nothing to join.
  ASSERT_TRUE(separate);
  moves = 0;
  for (auto v : separate->verbs) moves += v == svg_tree::Verb::Move;
  EXPECT_EQ(moves, 5);
  EXPECT_NEAR(total_length(*separate), 50 * kPi, 0.05);
}

TEST(PathStroke, InvalidPatternsAndDashFloodsAreRefused) {
  const PathData line = polyline({{0, 0}, {100, 0}});
  // No values, a single value, all zeros, a negative value and NaN are refused.
  const std::vector<std::vector<double>> invalid = {{}, {5}, {0, 0}, {5, -1}, {5, std::nan("")}};
  for (const auto& p : invalid) EXPECT_FALSE(dash_path(line, p, 0)) << p.size();
  // A line of 1e9 with a period of 2 would make 500 million dashes, so it is refused although the
  // pattern itself is valid.
  EXPECT_FALSE(dash_path(polyline({{0, 0}, {1e9, 0}}), std::vector<double>{1, 1}, 0));
  // Zero-length dashes become dots once stroked with round caps.
  auto dots = dash_path(line, std::vector<double>{0, 20}, 0);
  ASSERT_TRUE(dots);
  // Each dot has radius 1 and area π. The dots at both ends of the line count, which makes six.
  auto outline = stroke_path(*dots, {2.0, 4.0, LineCap::Round, LineJoin::Miter});
  ASSERT_TRUE(outline);
  EXPECT_NEAR(nonzero_area(*outline), 6 * kPi, 0.01 * 6 * kPi);  // dots at 0, 20, 40, 60, 80, 100
}

}  // namespace
}  // namespace corvantile::path_stroke
