#pragma once

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/util/checked.h"

namespace corvantile::geom2d {

// Items at points in square cells, found through the 3 × 3 cells around a
// point, so that every item within one cell size of it is among them. Filled
// once, then sorted: a flat list that stays cache-friendly on large drawings
// where a hash map of cells would allocate per cell. Cells are those of
// `EndpointGrid`: (floor(x / size), floor(y / size)), saturating, NaN at 0.
class CellIndex {
 public:
  explicit CellIndex(double cell_size) : size_(cell_size) {}

  void reserve(std::size_t n) { entries_.reserve(n); }
  void add(double x, double y, std::size_t item) { entries_.push_back({coord(x), coord(y), item}); }
  // Call once after the last add and before the first search.
  void build() { std::ranges::sort(entries_); }

  // Calls visit(item) for every entry in the 3 × 3 cells around (x, y),
  // column by column, rows and items ascending within a column; an item comes
  // once per entry.
  template <class Visit>
  void near(double x, double y, Visit&& visit) const {
    const std::int64_t cx = coord(x), cy = coord(y);
    for (int dx = -1; dx <= 1; ++dx) {
      const std::int64_t col = step(cx, dx);
      if (dx != -1 && col == step(cx, dx - 1)) continue;  // saturated: the same column again
      const std::int64_t row_hi = step(cy, 1);
      const Entry lo{col, step(cy, -1), 0};
      for (auto it = std::ranges::lower_bound(entries_, lo);
           it != entries_.end() && it->x == col && it->y <= row_hi; ++it) {
        visit(it->item);
      }
    }
  }

 private:
  struct Entry {
    std::int64_t x;
    std::int64_t y;
    std::size_t item;
    friend auto operator<=>(const Entry&, const Entry&) = default;
  };

  std::int64_t coord(double v) const { return checked::saturating_cast<std::int64_t>(std::floor(v / size_)); }

  static std::int64_t step(std::int64_t v, int d) {
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    if (d < 0) return v == lo ? lo : v - 1;
    if (d > 0) return v == hi ? hi : v + 1;
    return v;
  }

  double size_;
  std::vector<Entry> entries_;
};

}  // namespace corvantile::geom2d
