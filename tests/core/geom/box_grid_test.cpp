#include "core/geom/box_grid.h"

#include <gtest/gtest.h>

namespace corvantile::plines {
namespace {

std::vector<std::uint32_t> query(const BoxGrid& g, double x0, double y0, double x1, double y1) {
  std::vector<std::uint32_t> out{99};  // cleared by the query
  query_box_grid(g, x0, y0, x1, y1, out);
  return out;
}

TEST(BoxGrid, Sizes) {
  const std::vector<std::optional<Box>> one{Box{0, 0, 1, 1}};
  const BoxGrid g1 = build_box_grid(one);
  EXPECT_EQ(g1.d, 1U);
  EXPECT_EQ(query(g1, 50, 50, 60, 60), (std::vector<std::uint32_t>{0}));

  std::vector<std::optional<Box>> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Box{double(i), 0, i + 0.5, 0.5});
  EXPECT_EQ(build_box_grid(ten).d, 4U);

  const std::vector<std::optional<Box>> absent(5);
  const BoxGrid ga = build_box_grid(absent);
  EXPECT_EQ(ga.d, 1U);
  EXPECT_EQ(ga.origin_x, 0.0);
  EXPECT_TRUE(query(ga, 0, 0, 1, 1).empty());
}

TEST(BoxGrid, LargeBoxesAndQueries) {
  // 99 small boxes on a 10 × 10 grid of 1 mm cells, and one box over all.
  std::vector<std::optional<Box>> boxes;
  for (int i = 0; i < 99; ++i) {
    const double x = i % 10, y = i / 10;
    boxes.push_back(Box{x + 0.25, y + 0.25, x + 0.75, y + 0.75});
  }
  boxes.push_back(Box{0, 0, 10, 10});
  boxes.insert(boxes.begin() + 3, std::nullopt);  // an absent box keeps its index
  const BoxGrid g = build_box_grid(boxes);
  EXPECT_EQ(g.d, 10U);
  EXPECT_EQ(g.large, (std::vector<std::uint32_t>{100}));
  // A point query: the box of its cell and the large one.
  EXPECT_EQ(query(g, 5.5, 5.5, 5.5, 5.5), (std::vector<std::uint32_t>{56, 100}));
  // A rectangle over two cells, sorted, no repeats.
  EXPECT_EQ(query(g, 0.1, 0.1, 1.9, 0.9), (std::vector<std::uint32_t>{0, 1, 100}));
  // Outside the area: clamped to the border cells.
  EXPECT_EQ(query(g, -50, -50, -40, -40), (std::vector<std::uint32_t>{0, 100}));
  EXPECT_EQ(query(g, 40, 40, 50, 50), (std::vector<std::uint32_t>{100}));
}

}  // namespace
}  // namespace corvantile::plines
