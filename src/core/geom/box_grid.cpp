/*
 * Sorts boxes into the cells of a square grid and gathers the candidates for a query rectangle.
 * Building and querying turn coordinates into cells through the same clamped function, so a box
 * and a rectangle that overlap share at least one cell, even outside the grid's extent. Boxes
 * covering too many cells go to a separate list that each query starts from. Queries only read the
 * grid.
 */
#include "core/geom/box_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/util/checked.h"

namespace corvantile::plines {

namespace {

constexpr std::uint64_t kMaxCellsPerBox = 64;

// Clamps to 0..d-1. With origin 0, scale 0.5 and d 4, v = 7 gives cell 3, and v = 8, the far edge,
// gives 4 and is pulled back to 3.
std::uint32_t cell_of(double v, double origin, double scale, std::uint32_t d) {
  const auto c = checked::saturating_cast<std::int64_t>(std::floor((v - origin) * scale));
  if (c < 0) return 0;  // NaN gives 0 too
  return c >= static_cast<std::int64_t>(d) ? d - 1 : static_cast<std::uint32_t>(c);
}

}  // namespace

BoxGrid build_box_grid(std::span<const std::optional<Box>> boxes) {
  BoxGrid g;
  std::uint64_t present = 0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
  for (const std::optional<Box>& b : boxes) {
    if (!b) continue;
    ++present;
    min_x = std::fmin(min_x, b->min_x);
    min_y = std::fmin(min_y, b->min_y);
    max_x = std::fmax(max_x, b->max_x);
    max_y = std::fmax(max_y, b->max_y);
  }
  const double side = std::ceil(std::sqrt(static_cast<double>(present)));
  g.d = static_cast<std::uint32_t>(std::clamp(side, 1.0, 1024.0));
  // With no present box the limits are still infinite; a zero extent at the origin replaces them.
  if (!(std::isfinite(min_x) && std::isfinite(min_y) && std::isfinite(max_x) && std::isfinite(max_y))) {
    min_x = min_y = max_x = max_y = 0.0;
  }
  g.origin_x = min_x;
  g.origin_y = min_y;
  const double dd = static_cast<double>(g.d);
  // Scale 0 on a flat axis avoids dividing by zero and puts finite coordinates in cell 0.
  g.scale_x = max_x - min_x > 0.0 ? dd / (max_x - min_x) : 0.0;
  g.scale_y = max_y - min_y > 0.0 ? dd / (max_y - min_y) : 0.0;
  g.cells.resize(static_cast<std::size_t>(g.d) * g.d);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (!boxes[i]) continue;
    const Box& b = *boxes[i];
    const auto idx = static_cast<std::uint32_t>(i);
    const std::uint32_t c0 = cell_of(b.min_x, g.origin_x, g.scale_x, g.d);
    const std::uint32_t c1 = cell_of(b.max_x, g.origin_x, g.scale_x, g.d);
    const std::uint32_t r0 = cell_of(b.min_y, g.origin_y, g.scale_y, g.d);
    const std::uint32_t r1 = cell_of(b.max_y, g.origin_y, g.scale_y, g.d);
    // A box whose max cell lies before its min cell (NaN corners) spans none.
    const std::uint64_t cols = c1 >= c0 ? c1 - c0 + 1 : 0;
    const std::uint64_t rows = r1 >= r0 ? r1 - r0 + 1 : 0;
    // A box of 8 × 8 cells is still listed cell by cell; one of 5 × 13 goes to the large list,
    // which bounds the entries a single box can add.
    if (cols * rows > kMaxCellsPerBox) {
      g.large.push_back(idx);
      continue;
    }
    for (std::uint32_t r = r0; r <= r1 && rows > 0; ++r) {
      for (std::uint32_t c = c0; c <= c1; ++c) g.cells[static_cast<std::size_t>(r) * g.d + c].push_back(idx);
    }
  }
  return g;
}

std::size_t query_box_grid(const BoxGrid& grid, double min_x, double min_y, double max_x, double max_y,
                           std::vector<std::uint32_t>& out) {
  out.assign(grid.large.begin(), grid.large.end());
  const std::uint32_t c0 = cell_of(min_x, grid.origin_x, grid.scale_x, grid.d);
  const std::uint32_t c1 = cell_of(max_x, grid.origin_x, grid.scale_x, grid.d);
  const std::uint32_t r0 = cell_of(min_y, grid.origin_y, grid.scale_y, grid.d);
  const std::uint32_t r1 = cell_of(max_y, grid.origin_y, grid.scale_y, grid.d);
  std::size_t work = out.size();
  // A default-constructed grid has d = 1 but no cells, so the loops below would index past the
  // end.
  if (grid.cells.empty()) return work;
  for (std::uint32_t r = r0; r <= r1; ++r) {
    for (std::uint32_t c = c0; c <= c1; ++c) {
      const std::vector<std::uint32_t>& cell = grid.cells[static_cast<std::size_t>(r) * grid.d + c];
      out.insert(out.end(), cell.begin(), cell.end());
      work += 1 + cell.size();
    }
  }
  // A box is listed in each cell it spans, so a query over several cells can gather it repeatedly;
  // unique only drops neighbours, hence the sort first.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return work;
}

}  // namespace corvantile::plines
