/*
 * Checks how closed paths are sorted into regions, each an outer loop with its holes, and which
 * paths are dropped or left unplaced. The results refer to paths by their index in the input, so
 * the order of each list matters. Paths in one group are judged by the non-zero rule within that
 * group, and paths without a group by even-odd nesting.
 */
#include "core/geom/region_nesting.h"

#include <gtest/gtest.h>

#include "support/sketch_test_util.h"

namespace corvantile::geom2d {
namespace {

// A closed axis-aligned square path, counter-clockwise unless `cw`.
Path2D square(double x0, double y0, double size, bool cw = false, std::optional<std::uint64_t> group = {}) {
  // Each entry is the end of a line, not its start: the path begins at (x0, y0), and the last line
  // leads back there explicitly.
  std::vector<Point2> c = {{x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}, {x0, y0}};
  if (cw) c = {{x0, y0 + size}, {x0 + size, y0 + size}, {x0 + size, y0}, {x0, y0}};
  std::vector<PathSeg> segs;
  for (const Point2& p : c) segs.emplace_back(LineSeg{p});
  Path2D p = testing::make_path({x0, y0}, std::move(segs), true);
  p.group = group;
  return p;
}

// The wrappers refer to the caller's paths and copy none, in input order, so index i in the result
// is paths[i].
LoopNesting nest(const std::vector<Path2D>& paths) {
  std::vector<std::reference_wrapper<const Path2D>> refs(paths.begin(), paths.end());
  return nest_profiles(refs, 0.05);
}

TEST(Nesting, RegionsTable) {
  struct Case {
    const char* name;
    std::vector<Path2D> paths;
    std::vector<LoopRegion> regions;
    std::vector<std::uint64_t> dropped;
    std::vector<std::uint64_t> unplaced;
  };
  // A region is written as its outer index and its hole indices. In one group, an inner square
  // running the same way has the sum 1 + 1 = 2 inside, so its outline bounds nothing and is
  // dropped; run the other way it gives 1 - 1 = 0 and is a hole.
  const Case cases[] = {
      {"even-odd square in square, any orientation", {square(0, 0, 10), square(2, 2, 2)}, {{0, {1}}}, {}, {}},
      {"hole listed before its outer", {square(2, 2, 2, true), square(0, 0, 10)}, {{1, {0}}}, {}, {}},
      {"non-zero, same orientation: inner dropped",
       {square(0, 0, 10, false, 1), square(2, 2, 2, false, 1)},
       {{0, {}}},
       {1},
       {}},
      {"non-zero, opposite orientation: inner is a hole",
       {square(0, 0, 10, false, 1), square(2, 2, 2, true, 1)},
       {{0, {1}}},
       {},
       {}},
      {"three nested: an island opens its own region",
       {square(0, 0, 10), square(1, 1, 8), square(3, 3, 2)},
       {{0, {1}}, {2, {}}},
       {},
       {}},
      {"groups do not affect each other",
       {square(0, 0, 4, false, 1), square(2, -1, 4, false, 2)},
       {{0, {}}, {1, {}}},
       {},
       {}},
      // A first point on the other outline decides nothing: the first
      // vertex clear of it does.
      {"a square against two sides of another is its hole",
       {square(0, 0, 10), square(0, 0, 4)},
       {{0, {1}}},
       {},
       {}},
      {"squares side by side on one edge", {square(0, 0, 10), square(10, 0, 10)}, {{0, {}}, {1, {}}}, {}, {}},
      {"overlapping outlines, each holding the other's first point, are kept apart",
       {square(0, 0, 10),
        testing::make_path(
            {5, 8}, {LineSeg{{-2, 8}}, LineSeg{{-2, -2}}, LineSeg{{8, -2}}, LineSeg{{8, 8}}, LineSeg{{5, 8}}},
            true)},
       {},
       {},
       {0, 1}},
  };
  for (const Case& c : cases) {
    const LoopNesting n = nest(c.paths);
    EXPECT_EQ(n.regions, c.regions) << c.name;
    EXPECT_EQ(n.dropped, c.dropped) << c.name;
    EXPECT_EQ(n.unplaced, c.unplaced) << c.name;
    // The list of loops covers dropped and unplaced paths too, which keeps its indices in step
    // with the input.
    EXPECT_EQ(n.loops.size(), c.paths.size()) << c.name;
  }
}

TEST(Nesting, ClosingPointIsNotRepeated) {
  const LoopNesting n = nest({square(0, 0, 1)});
  ASSERT_EQ(n.loops.size(), 1u);
  EXPECT_EQ(n.loops[0].size(), 4u);
  EXPECT_EQ(n.loops[0].front(), (Point2{0, 0}));
}

TEST(Nesting, DegenerateLoopsNeitherContainNorDrop) {
  Path2D two = testing::make_path({0, 0}, {LineSeg{{1, 1}}}, true);
  two.group = 1;
  Path2D nan = square(0, 0, std::numeric_limits<double>::quiet_NaN());
  // Loop 1 has only two points and loop 2 has NaN corners, so neither encloses an area. Both are
  // expected as holes of the large square, without opening a region of their own.
  const LoopNesting n = nest({square(-5, -5, 20, false, 1), two, nan});
  EXPECT_TRUE(n.dropped.empty());
  ASSERT_EQ(n.regions.size(), 1u);
  EXPECT_EQ(n.regions[0].holes, (std::vector<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace corvantile::geom2d
