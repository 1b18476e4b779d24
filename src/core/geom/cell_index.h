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

  // Calls visit(a, b) for every two entries in neighbouring cells (the same
  // cell included, and each entry with itself), in both orders: one sweep
  // over the sorted list, linear in the number of such pairs.
  template <class Visit>
  void near_pairs(Visit&& visit) const {
    struct Column {
      std::int64_t x;
      std::size_t begin;
      std::size_t end;
    };
    std::vector<Column> cols;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (cols.empty() || cols.back().x != entries_[i].x) cols.push_back({entries_[i].x, i, i});
      cols.back().end = i + 1;
    }
    for (std::size_t ci = 0; ci < cols.size(); ++ci) {
      const Column& col = cols[ci];
      // The columns at x - 1, x and x + 1 stand next to this one in the list.
      for (std::size_t ni = ci == 0 ? 0 : ci - 1; ni <= ci + 1 && ni < cols.size(); ++ni) {
        if (ni != ci && cols[ni].x != step(col.x, -1) && cols[ni].x != step(col.x, 1)) continue;
        std::size_t p = cols[ni].begin;
        for (std::size_t a = col.begin; a < col.end; ++a) {
          const std::int64_t lo = step(entries_[a].y, -1);
          const std::int64_t hi = step(entries_[a].y, 1);
          while (p < cols[ni].end && entries_[p].y < lo) ++p;
          for (std::size_t q = p; q < cols[ni].end && entries_[q].y <= hi; ++q)
            visit(entries_[a].item, entries_[q].item);
        }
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
