#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/geom/path.h"

// A uniform square grid over a list of boxes: for a query rectangle it gives
// the indices of the boxes that may touch it (callers test the boxes
// themselves).
namespace corvantile::plines {

using Box = geom2d::PathBounds;

struct BoxGrid {
  // Cells per side, 1 to 1024.
  std::uint32_t d = 1;
  // d·d lists of box indices, row-major (cell of column x, row y is y·d + x).
  std::vector<std::vector<std::uint32_t>> cells;
  // Boxes that span more than 64 cells: kept once, returned for every query.
  std::vector<std::uint32_t> large;
  double origin_x = 0.0;
  double origin_y = 0.0;
  // Cells per millimetre on each axis; 0 on an axis of zero extent.
  double scale_x = 0.0;
  double scale_y = 0.0;
};

// Indexes the boxes; a box's index is its position in the list, absent
// boxes counted. The grid has ceil(√present) cells per side (at most 1024)
// over the extent of the present boxes.
BoxGrid build_box_grid(std::span<const std::optional<Box>> boxes);

// Clears `out` and fills it with the candidate boxes for the rectangle,
// ascending and without repeats. Rectangles beyond the indexed area are
// clamped to the border cells. Returns the work done: cells visited plus
// entries gathered, repeats counted.
std::size_t query_box_grid(const BoxGrid& grid, double min_x, double min_y, double max_x, double max_y,
                           std::vector<std::uint32_t>& out);

}  // namespace corvantile::plines
