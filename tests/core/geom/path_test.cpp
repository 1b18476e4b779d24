/*
 * Checks the basic operations on paths made of a start point and a list of segments: reversal, arc
 * sweep, bounds, labels and the check for finite arc angles. Most tests are tables of input and
 * expected result, built with one small helper and run under a named trace so that a failure
 * points to its row. Much of the weight lies on NaN, infinite and very large values, which must
 * neither hang a function nor spoil results from the finite coordinates.
 */
#include "core/geom/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../nonfinite.h"
#include "core/util/math_constants.h"

namespace corvantile::geom2d {
namespace {

using testing::kInf;
using testing::kNaN;

Path2D path_from(Point2 start, std::vector<PathSeg> segs, bool closed = false, std::string id = {}) {
  Path2D p;
  p.start = start;
  p.segs = std::move(segs);
  p.closed = closed;
  p.id = std::move(id);
  return p;
}

TEST(PathRecords, ReverseTable) {
  struct Case {
    const char* name;
    Path2D in;
    Point2 start;
    std::vector<PathSeg> segs;
  };
  // A segment stores only where it ends, so reversal makes the last end point the new start and
  // sends each segment to the point its original came from. Comparisons are exact, which is why
  // the arc's start is written as std::cos(kPi / 2), a tiny nonzero number, and not as 0.
  const Case cases[] = {
      {"empty", path_from({3, 4}, {}), {3, 4}, {}},
      {"lines",
       path_from({0, 0}, {LineSeg{{10, 0}}, LineSeg{{10, 5}}}),
       {10, 5},
       {LineSeg{{10, 0}}, LineSeg{{0, 0}}}},
      {"cubic",
       path_from({0, 0}, {CubicSeg{{1, 2}, {3, 4}, {5, 6}}}),
       {5, 6},
       {CubicSeg{{3, 4}, {1, 2}, {0, 0}}}},
      {"ccw quarter arc",
       path_from({1, 0}, {ArcSeg{{0, 0}, 1, 0, kPi / 2, true}}),
       {std::cos(kPi / 2), 1},
       {ArcSeg{{0, 0}, 1, kPi / 2, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy gets a group, layer, id and closed flag, so the same loop also proves that reversal
    // carries these over.
    Path2D in = c.in;
    in.group = 7;
    in.layer = "cut";
    in.id = "p";
    in.closed = true;
    const Path2D r = reverse_path(in);
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.segs, c.segs);
    EXPECT_EQ(r.group, std::optional<std::uint64_t>(7));
    EXPECT_EQ(r.layer, "cut");
    EXPECT_EQ(r.id, "p");
    EXPECT_TRUE(r.closed);
    // Twice gives the segments back exactly.
    EXPECT_EQ(reverse_path(r).segs, in.segs);
  }
}

TEST(PathRecords, ReverseKeepsNaNCoordinates) {
  const Path2D p = path_from({kNaN, 0}, {LineSeg{{1, kNaN}}});
  // The start (NaN, 0) and end (1, NaN) change places. NaN never equals itself, so the coordinates
  // are tested one by one instead of comparing whole points.
  const Path2D r = reverse_path(p);
  EXPECT_EQ(r.start.x, 1.0);
  EXPECT_TRUE(std::isnan(r.start.y));
  EXPECT_TRUE(std::isnan(std::get<LineSeg>(r.segs[0]).to.x));
}

TEST(PathRecords, ArcSweepTable) {
  struct Case {
    double a0, a1;
    bool ccw;
    double sweep;
  };
  // The plain difference a1 - a0 is kept when its sign fits the direction; otherwise whole turns
  // are added or taken away until it does. From π/2 to 0 counter-clockwise, -π/2 + 2π gives 3π/2.
  // From 0 to -2π, one turn gives 0, which does not count as a sweep, so the result is 2π.
  const Case cases[] = {
      {0, kPi / 2, true, kPi / 2},
      {0, kPi / 2, false, kPi / 2 - 2 * kPi},
      {1, 1, true, 2 * kPi},  // equal angles: a full turn in the arc's direction
      {1, 1, false, -2 * kPi},
      {kPi / 2, 0, true, 3 * kPi / 2},
      {0, 5 * kPi, true, 5 * kPi},  // a difference already in the arc's direction is kept
      {0, -5 * kPi, false, -5 * kPi},
      {0, -2 * kPi, true, 2 * kPi},
      {0, -7 * kPi / 2, true, kPi / 2},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(arc_sweep(c.a0, c.a1, c.ccw), c.sweep, 1e-12) << c.a0 << " " << c.a1 << " " << c.ccw;
  }
}

TEST(PathRecords, ArcSweepOfHugeOrNonFiniteAnglesEndsAtOnce) {
  // Adding whole turns one at a time would never end on these.
  const double s = arc_sweep(0, -1e300, true);
  EXPECT_GT(s, 0.0);
  EXPECT_LE(s, 2 * kPi);
  const double cw = arc_sweep(-1e17, 1e17, false);
  EXPECT_LT(cw, 0.0);
  EXPECT_GE(cw, -2 * kPi);
  EXPECT_TRUE(std::isnan(arc_sweep(kNaN, 0, true)));
  EXPECT_TRUE(std::isnan(arc_sweep(0, kInf, false)));
  // Both angles are finite, but their difference of 2e308 overflows to infinity, so the sweep is
  // NaN.
  EXPECT_TRUE(std::isnan(arc_sweep(-1e308, 1e308, true)));
}

TEST(PathRecords, BoundsTable) {
  struct Case {
    const char* name;
    std::vector<Path2D> paths;
    PathBounds bounds;
  };
  // NaN is skipped per coordinate, not per point: (NaN, 5) still raises max_y to 5 and (-3, NaN)
  // still lowers min_x to -3. If either axis has no usable value, the whole box falls back to
  // zeros.
  const Case cases[] = {
      {"empty list", {}, {0, 0, 0, 0}},
      {"only NaN", {path_from({kNaN, kNaN}, {LineSeg{{kNaN, kNaN}}})}, {0, 0, 0, 0}},
      {"x without any y", {path_from({1, kNaN}, {LineSeg{{2, kNaN}}})}, {0, 0, 0, 0}},
      {"NaN points skipped", {path_from({1, 2}, {LineSeg{{kNaN, 5}}, LineSeg{{-3, kNaN}}})}, {-3, 2, 1, 5}},
      {"two paths", {path_from({0, 0}, {LineSeg{{1, 1}}}), path_from({-5, 3}, {})}, {-5, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paths_bounds(c.paths), c.bounds);
  }
}

TEST(PathRecords, BoundsOfAHalfCircleIncludeItsApex) {
  // Both ends lie at y = 0, so a box of end points alone would have no height; the 10 in max_y
  // comes from the arc's top.
  const std::vector<Path2D> paths{path_from({10, 0}, {ArcSeg{{0, 0}, 10, 0, kPi, true}})};
  const PathBounds b = paths_bounds(paths);
  EXPECT_NEAR(b.min_x, -10, 1e-9);
  EXPECT_NEAR(b.max_x, 10, 1e-9);
  EXPECT_NEAR(b.min_y, 0, 1e-9);
  EXPECT_NEAR(b.max_y, 10, 1e-9);
}

TEST(PathRecords, Labels) {
  const std::vector<Path2D> paths{
      path_from({12.5, -3}, {LineSeg{{0, 0}}}),
      path_from({0, 0}, {LineSeg{{1, 0}}}, true, "closed-one"),
      path_from({0, 0}, {}, false, "logo"),
      path_from({-0.04, 0.05}, {}),
      path_from({kNaN, kInf}, {}),
  };
  // The closed path gets no label. An id wins over the coordinates, which otherwise appear with
  // one decimal, keeping the sign of a value that rounds to -0.0.
  const std::vector<std::string> expected{"(12.5,-3.0)", "logo", "(-0.0,0.1)", "(NaN,inf)"};
  EXPECT_EQ(open_path_labels(paths), expected);
}

TEST(PathRecords, FirstLabels) {
  std::vector<std::string> labels;
  for (int i = 0; i < 11; ++i) labels.push_back("p" + std::to_string(i));
  const auto views = first_labels(labels, 8);
  ASSERT_EQ(views.size(), 8u);
  EXPECT_EQ(views.front(), "p0");
  EXPECT_EQ(views.back(), "p7");
  // The limit is an upper bound: three labels yield three, and an empty list yields none.
  EXPECT_EQ(first_labels(std::span(labels).first(3), 8).size(), 3u);
  EXPECT_TRUE(first_labels({}, 8).empty());
}

TEST(PathRecords, CheckArcAnglesRefusesNonFiniteAngles) {
  // Size does not matter, only finiteness, so 1e300 is accepted.
  const std::vector<Path2D> good{path_from({1, 0}, {ArcSeg{{0, 0}, 1, 0, 1e300, true}})};
  EXPECT_TRUE(check_arc_angles(good).has_value());
  for (const double bad : {kNaN, kInf, -kInf}) {
    // The bad angle sits in the second segment of the second path, so the check must look past
    // sound ones, and the message must name the path that holds it.
    const std::vector<Path2D> paths{
        path_from({0, 0}, {LineSeg{{1, 0}}}, false, "ok"),
        path_from({1, 0}, {LineSeg{{2, 0}}, ArcSeg{{0, 0}, 1, 0, bad, true}}, false, "ring")};
    const auto r = check_arc_angles(paths);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(core::display_core_error(r.error()),
              "unsupported input: arc angle is not a finite number in path ring");
  }
}

}  // namespace
}  // namespace corvantile::geom2d
