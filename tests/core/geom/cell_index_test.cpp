#include "core/geom/cell_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace corvantile::geom2d {
namespace {

TEST(CellIndex, FindsWhatLiesInTheNeighbouringCells) {
  // Points on a coarse lattice around the origin (negative cells included)
  // and far out where cells saturate; everything within one cell size of a
  // point must be found, by single searches and by the pair sweep alike.
  std::vector<std::pair<double, double>> pts;
  std::uint64_t state = 3;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < 400; ++i) pts.emplace_back(next() * 8 - 4, next() * 8 - 4);
  const double big = std::numeric_limits<double>::max();
  pts.emplace_back(big, 0.0);
  pts.emplace_back(big, 0.5);
  pts.emplace_back(-big, -big);
  pts.emplace_back(std::nan(""), 0.2);

  const double cell = 0.5;
  CellIndex index(cell);
  for (std::size_t i = 0; i < pts.size(); ++i) index.add(pts[i].first, pts[i].second, i);
  index.build();

  std::set<std::pair<std::size_t, std::size_t>> from_pairs;
  index.near_pairs([&](std::size_t a, std::size_t b) { from_pairs.insert({a, b}); });
  std::set<std::pair<std::size_t, std::size_t>> from_searches;
  for (std::size_t a = 0; a < pts.size(); ++a) {
    index.near(pts[a].first, pts[a].second, [&](std::size_t b) { from_searches.insert({a, b}); });
  }
  EXPECT_EQ(from_pairs, from_searches);
  for (std::size_t a = 0; a < pts.size(); ++a) {
    for (std::size_t b = 0; b < pts.size(); ++b) {
      const double d = std::hypot(pts[a].first - pts[b].first, pts[a].second - pts[b].second);
      if (d <= cell) {
        EXPECT_TRUE(from_pairs.contains({a, b})) << a << " " << b;
      }
    }
  }
  EXPECT_TRUE(from_pairs.contains({400, 401}));  // saturated cells still meet
}

}  // namespace
}  // namespace corvantile::geom2d
