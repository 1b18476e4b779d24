#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/geom/point.h"

namespace corvantile::geom2d {

// A cell of a uniform grid.
struct GridCell {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

struct GridCellHash {
  std::size_t operator()(const GridCell& c) const noexcept;
};

// A hash grid of point indices in square cells of side `cell_size` (> 0).
// A cell exists once something was inserted into it. Lookups visit cells in
// a fixed order, never in hash order.
struct EndpointGrid {
  double cell_size = 1.0;
  std::unordered_map<GridCell, std::vector<std::uint64_t>, GridCellHash> cells;
};

// The cell of a point: (floor(x / size), floor(y / size)), each saturating
// at the 64-bit range, 0 for a coordinate that is not a number.
GridCell grid_cell(const EndpointGrid& grid, Point2 p);

// Appends `index` to the list of the point's cell, creating the cell.
void grid_insert(EndpointGrid& grid, std::uint64_t index, Point2 p);

// Only tests call it: it completes the grid's insert and lookup.
// Removes every occurrence of `index` from the point's cell, keeping the
// order of the other entries; nothing when the cell does not exist.
void grid_remove(EndpointGrid& grid, std::uint64_t index, Point2 p);

// Appends the entries of the 3 × 3 cells around the point's cell: columns
// -1, 0, +1 (outer), rows -1, 0, +1 (inner), entries in stored order; the
// offsets saturate at the 64-bit range. Not sorted, not de-duplicated.
void grid_near(const EndpointGrid& grid, Point2 p, std::vector<std::uint64_t>& out);

}  // namespace corvantile::geom2d
