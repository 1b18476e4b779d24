/*
 * Checks a box tree against a plain scan of the same boxes, then its edge cases, and finally the
 * Hilbert curve numbering. Random boxes come from fixed seeds, so a failure can be repeated. The
 * tree reports hits through a visitor in an order of its own, so results are sorted before they
 * are compared with the scan's ascending indices.
 */
#include "core/geom/pline_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace corvantile::pline_index {
namespace {

std::vector<std::size_t> sorted(std::vector<std::size_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Boxes of mixed sizes: many small ones and a few spanning most of the area.
std::vector<Box> random_boxes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  auto u = [&gen](double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(gen() >> 11) * 0x1.0p-53;
  };
  std::vector<Box> boxes;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(0, 100), y = u(0, 100);
    // Every fiftieth box, starting with the first, is large, so even a set of one box or the first
    // query covers a wide area.
    const double w = i % 50 == 0 ? u(20, 80) : u(0, 3);
    const double h = i % 50 == 0 ? u(20, 80) : u(0, 3);
    boxes.push_back({x, y, x + w, y + h});
  }
  return boxes;
}

TEST(BoxTree, QueriesMatchAScanOfAllBoxes) {
  // The sizes include a single box and the step from 15 over 16 to 17.
  for (const std::size_t n : {1u, 2u, 15u, 16u, 17u, 300u, 5000u}) {
    SCOPED_TRACE(n);
    const std::vector<Box> boxes = random_boxes(n, n);
    const BoxTree tree(boxes);
    EXPECT_EQ(tree.size(), n);
    // Another seed keeps the queries from being copies of the stored boxes.
    const std::vector<Box> queries = random_boxes(40, n + 1);
    for (const Box& q : queries) {
      std::vector<std::size_t> want;
      for (std::size_t i = 0; i < n; ++i) {
        if (boxes[i].overlaps(q)) want.push_back(i);
      }
      std::vector<std::size_t> got;
      tree.query(q, [&](std::size_t i) { got.push_back(i); });
      EXPECT_EQ(sorted(got), want);
      // A set drops duplicates, so equal sizes mean that no box was reported twice.
      EXPECT_EQ(std::set<std::size_t>(got.begin(), got.end()).size(), got.size());

      const polyline::Point p{q.min_x, q.min_y};
      const double r = 2.5;
      std::vector<std::size_t> near_want;
      for (std::size_t i = 0; i < n; ++i) {
        const Box& b = boxes[i];
        // The gap is zero while the point lies within the box on that axis; otherwise it is the
        // distance to the nearer side. A box from 0 to 3 and a point at 5 give 2.
        const double dx = std::max({b.min_x - p.x, 0.0, p.x - b.max_x});
        const double dy = std::max({b.min_y - p.y, 0.0, p.y - b.max_y});
        // The radius is inclusive: gaps of 2 and 1.5 give exactly 2.5 and count as near.
        if (std::hypot(dx, dy) <= r) near_want.push_back(i);
      }
      std::vector<std::size_t> near_got;
      tree.query_near(p, r, [&](std::size_t i) { near_got.push_back(i); });
      EXPECT_EQ(sorted(near_got), near_want);
    }
  }
}

TEST(BoxTree, EdgesAndStopping) {
  const BoxTree empty(std::vector<Box>{});
  bool called = false;
  // The query covers practically everything, so any call would have to come from the empty tree
  // itself.
  empty.query({-1e300, -1e300, 1e300, 1e300}, [&](std::size_t) { called = true; });
  EXPECT_FALSE(called);

  // Touching boxes count; a box with NaN is never found and does not hide
  // the others.
  const std::vector<Box> boxes{{0, 0, 1, 1}, {NAN, 0, 1, 1}, {1, 1, 2, 2}, {5, 5, 6, 6}};
  const BoxTree tree(boxes);
  std::vector<std::size_t> got;
  // This query is a single point, the corner shared by boxes 0 and 2.
  tree.query({1, 1, 1, 1}, [&](std::size_t i) { got.push_back(i); });
  EXPECT_EQ(sorted(got), (std::vector<std::size_t>{0, 2}));
  got.clear();
  tree.query({-1e300, -1e300, 1e300, 1e300}, [&](std::size_t i) { got.push_back(i); });
  // The reported numbers are positions in the input list, so the last box stays 3 although the NaN
  // box before it is left out.
  EXPECT_EQ(sorted(got), (std::vector<std::size_t>{0, 2, 3}));

  // A visitor returning false ends the search.
  int visits = 0;
  // Three boxes lie in this range, so a single visit shows that the search really ended early.
  tree.query({-10, -10, 10, 10}, [&](std::size_t) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
}

TEST(HilbertIndex, VisitsEveryCellOnceWithUnitSteps) {
  // Over the full 2^16 grid the curve is a bijection whose consecutive cells
  // are neighbours; checked on the first 2^16 positions (a 256 × 256 block).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at(1u << 16);
  std::vector<char> seen(1u << 16, 0);
  for (std::uint32_t x = 0; x < 256; ++x) {
    for (std::uint32_t y = 0; y < 256; ++y) {
      const std::uint32_t d = hilbert_index(x, y);
      ASSERT_LT(d, 1u << 16);
      // There are 65536 cells and all results are below 65536, so without a repeat every position
      // is used and the table at has no gaps for the next loop.
      ASSERT_FALSE(seen[d]);
      seen[d] = 1;
      at[d] = {x, y};
    }
  }
  for (std::size_t d = 1; d < at.size(); ++d) {
    // The coordinates are unsigned, so a step from 4 to 3 would wrap to a huge number without the
    // casts.
    const auto dx = static_cast<int>(at[d].first) - static_cast<int>(at[d - 1].first);
    const auto dy = static_cast<int>(at[d].second) - static_cast<int>(at[d - 1].second);
    // A sum of 1 means one step along one axis; a diagonal step would give 2.
    EXPECT_EQ(std::abs(dx) + std::abs(dy), 1) << d;
  }
}

}  // namespace
}  // namespace corvantile::pline_index
