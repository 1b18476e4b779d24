#pragma once

// A static packed R-tree over a list of boxes: items sorted along a Hilbert
// curve through their centres, packed into nodes of a fixed size, parents
// built bottom-up. Built once, queried many times; the polyline modules use it
// for segment boxes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/geom/polyline.h"

namespace corvantile::pline_index {

using polyline::Box;
using polyline::Point;

class BoxTree {
 public:
  BoxTree() = default;
  // Indexes the boxes; an item's index is its position in the list. Boxes
  // with NaN coordinates are never found.
  explicit BoxTree(std::span<const Box> boxes, std::size_t node_size = 16);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Calls visit(i) for every item whose box overlaps q (touching counts).
  // visit returns void, or bool where false stops the search. Items come in
  // tree order, which is fixed by the boxes given.
  template <class Visit>
  void query(const Box& q, Visit&& visit) const {
    search([&q](const Box& b) { return b.overlaps(q); }, std::forward<Visit>(visit));
  }

  // Calls visit(i) for every item whose box lies within distance r of p.
  template <class Visit>
  void query_near(Point p, double r, Visit&& visit) const {
    const double r2 = r * r;
    search(
        [p, r2](const Box& b) {
          const double dx = p.x < b.min_x ? b.min_x - p.x : (p.x > b.max_x ? p.x - b.max_x : 0.0);
          const double dy = p.y < b.min_y ? b.min_y - p.y : (p.y > b.max_y ? p.y - b.max_y : 0.0);
          return dx * dx + dy * dy <= r2;
        },
        std::forward<Visit>(visit));
  }

  // General search: descends into every node whose box passes test(box) (a
  // test that may change between calls, as in a nearest-item search) and calls
  // visit(i) for the items whose own box passes.
  template <class Test, class Visit>
  void search(Test&& test, Visit&& visit) const {
    if (count_ == 0) return;
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // (position, level)
    stack.emplace_back(boxes_.size() - 1, level_end_.size() - 1);
    while (!stack.empty()) {
      const auto [pos, level] = stack.back();
      stack.pop_back();
      if (!test(boxes_[pos])) continue;
      if (level == 0) {
        if constexpr (std::is_same_v<decltype(visit(std::size_t{0})), bool>) {
          if (!visit(static_cast<std::size_t>(index_[pos]))) return;
        } else {
          visit(static_cast<std::size_t>(index_[pos]));
        }
        continue;
      }
      const std::size_t first = index_[pos];
      const std::size_t last = std::min(first + node_size_, level_end_[level - 1]);
      // Pushed in reverse so that children are visited in order.
      for (std::size_t c = last; c-- > first;) stack.emplace_back(c, level - 1);
    }
  }

 private:
  std::size_t count_ = 0;
  std::size_t node_size_ = 16;
  std::vector<Box> boxes_;              // every level, leaves first, the root last
  std::vector<std::size_t> index_;      // leaf: item index; inner node: position of its first child
  std::vector<std::size_t> level_end_;  // end position of each level in boxes_
};

// Position of a point on a Hilbert curve through a 2^16 × 2^16 grid.
std::uint32_t hilbert_index(std::uint32_t x, std::uint32_t y);

}  // namespace corvantile::pline_index
