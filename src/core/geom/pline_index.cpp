/*
 * Builds a packed box tree from the bottom up: boxes are ordered by the Hilbert position of their
 * centres, copied as the leaf level, then grouped in runs of node_size_ until a single root box is
 * left. All levels share one array, with index_ and level_end_ telling a search where a node's
 * children begin and where their level stops.
 */
#include "core/geom/pline_index.h"

#include <cmath>

#include "core/util/checked.h"

namespace corvantile::pline_index {

namespace {

// Widens a by b; NaN bounds count as absent.
void merge(Box& a, const Box& b) {
  // Comparisons with NaN are false, so a NaN bound in b changes nothing, while one in a needs the
  // explicit test to be replaced.
  if (std::isnan(a.min_x) || b.min_x < a.min_x) a.min_x = b.min_x;
  if (std::isnan(a.min_y) || b.min_y < a.min_y) a.min_y = b.min_y;
  if (std::isnan(a.max_x) || b.max_x > a.max_x) a.max_x = b.max_x;
  if (std::isnan(a.max_y) || b.max_y > a.max_y) a.max_y = b.max_y;
}

}  // namespace

std::uint32_t hilbert_index(std::uint32_t x, std::uint32_t y) {
  constexpr std::uint32_t kLast = 0xFFFFu;
  x &= kLast;
  y &= kLast;
  std::uint32_t d = 0;
  for (std::uint32_t s = 1u << 15; s > 0; s >>= 1) {
    const std::uint32_t rx = (x & s) != 0 ? 1u : 0u;
    const std::uint32_t ry = (y & s) != 0 ? 1u : 0u;
    // Each quadrant of side s holds s * s cells, and the last factor numbers the quadrants along
    // the curve: (rx, ry) = (0,0), (0,1), (1,1), (1,0) give 0, 1, 2, 3. The largest sum is 2^32 -
    // 1, which still fits.
    d += s * s * ((3u * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = kLast - x;
        y = kLast - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

// A node size below 2 is raised to 2: parents with one child each would never shrink a level, and
// the building loop would not end.
BoxTree::BoxTree(std::span<const Box> boxes, std::size_t node_size)
    : count_(boxes.size()), node_size_(std::max<std::size_t>(node_size, 2)) {
  if (count_ == 0) return;

  // Extent of the finite box centres for the Hilbert grid.
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  std::vector<Point> centres(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    const Box& b = boxes[i];
    centres[i] = {0.5 * (b.min_x + b.max_x), 0.5 * (b.min_y + b.max_y)};
    if (std::isfinite(centres[i].x) && std::isfinite(centres[i].y)) {
      min_x = std::min(min_x, centres[i].x);
      min_y = std::min(min_y, centres[i].y);
      max_x = std::max(max_x, centres[i].x);
      max_y = std::max(max_y, centres[i].y);
    }
  }
  // When all finite centres share one x the scale is 0, which avoids a division by zero.
  const double sx = max_x > min_x ? 65535.0 / (max_x - min_x) : 0.0;
  const double sy = max_y > min_y ? 65535.0 / (max_y - min_y) : 0.0;
  // Sort by Hilbert key, ties by index: (key, index) pairs sort fast and
  // the order does not depend on the sort algorithm.
  std::vector<std::pair<std::uint32_t, std::size_t>> keyed(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    const auto hx = checked::saturating_cast<std::uint32_t>((centres[i].x - min_x) * sx);
    const auto hy = checked::saturating_cast<std::uint32_t>((centres[i].y - min_y) * sy);
    keyed[i] = {hilbert_index(std::min<std::uint32_t>(hx, 0xFFFFu), std::min<std::uint32_t>(hy, 0xFFFFu)), i};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> order(count_);
  for (std::size_t i = 0; i < count_; ++i) order[i] = keyed[i].second;

  boxes_.reserve(count_ + count_ / (node_size_ - 1) + 2);
  index_.reserve(boxes_.capacity());
  for (std::size_t i : order) {
    boxes_.push_back(boxes[i]);
    index_.push_back(i);
  }
  level_end_.push_back(boxes_.size());

  std::size_t level_start = 0;
  while (level_end_.back() - level_start > 1) {
    const std::size_t end = level_end_.back();
    for (std::size_t first = level_start; first < end; first += node_size_) {
      const std::size_t last = std::min(first + node_size_, end);
      Box parent = boxes_[first];
      for (std::size_t c = first + 1; c < last; ++c) merge(parent, boxes_[c]);
      boxes_.push_back(parent);
      // Only the first child is stored; a search derives the last from node_size_ and the end of
      // the child level, so a short final run needs no count.
      index_.push_back(first);
    }
    level_start = end;
    level_end_.push_back(boxes_.size());
  }
}

}  // namespace corvantile::pline_index
