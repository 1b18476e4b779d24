/*
 * Buckets point indices by square cell, so a lookup reads nine cells around a point instead of
 * every stored point; insertion, removal and lookup share one cell mapping and agree only while
 * cell_size stays unchanged.
 */
#include "core/geom/point_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/util/checked.h"

namespace corvantile::geom2d {

namespace {

// Saturates because signed overflow is undefined; at a limit the neighbour is the cell itself,
// whose entries grid_near then appends again.
std::int64_t step(std::int64_t v, int d) {
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  if (d < 0) return v == lo ? lo : v - 1;
  if (d > 0) return v == hi ? hi : v + 1;
  return v;
}

}  // namespace

std::size_t GridCellHash::operator()(const GridCell& c) const noexcept {
  // Mix both coordinates (splitmix64 finaliser) so neighbouring cells spread.
  std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(c.y);
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBULL;
  h ^= h >> 31;
  return static_cast<std::size_t>(h);
}

GridCell grid_cell(const EndpointGrid& grid, Point2 p) {
  // Floor rather than truncation: with size 1, -0.5 falls in cell -1, where truncation would put
  // it in cell 0 beside 0.5.
  return {checked::saturating_cast<std::int64_t>(std::floor(p.x / grid.cell_size)),
          checked::saturating_cast<std::int64_t>(std::floor(p.y / grid.cell_size))};
}

void grid_insert(EndpointGrid& grid, std::uint64_t index, Point2 p) {
  grid.cells[grid_cell(grid, p)].push_back(index);
}

void grid_remove(EndpointGrid& grid, std::uint64_t index, Point2 p) {
  const auto it = grid.cells.find(grid_cell(grid, p));
  if (it == grid.cells.end()) return;
  // An emptied cell stays in the map, and p must fall in the cell used at insertion.
  std::erase(it->second, index);
}

void grid_near(const EndpointGrid& grid, Point2 p, std::vector<std::uint64_t>& out) {
  if (grid.cells.empty()) return;
  const GridCell c = grid_cell(grid, p);
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      const auto it = grid.cells.find({step(c.x, dx), step(c.y, dy)});
      if (it != grid.cells.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
  }
}

}  // namespace corvantile::geom2d
