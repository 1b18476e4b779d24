#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/geom/point.h"

namespace corvantile::geom2d {

// The Douglas-Peucker step over the points strictly between `first` and
// `last`: the point farthest from the line through points `first` and
// `last` (from point `first` when the two are closer than 1e-9; the first of
// equally far points) gets its keep flag set when that distance is above
// `tolerance`, and both halves are treated the same way. The caller marks
// the two end indices itself. Indices outside the lists do nothing.
void douglas_peucker(std::span<const Point2> points, std::size_t first, std::size_t last, double tolerance,
                     std::span<std::uint8_t> keep);

}  // namespace corvantile::geom2d
