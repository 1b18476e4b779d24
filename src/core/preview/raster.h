#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/preview/drawing.h"

// The 2D rasteriser (over cairo): paints a drawing into a horizontal band of
// an image, so that tall pictures never need one buffer for all their rows.
namespace corvantile::raster {

// The largest width and band height a band can have.
inline constexpr std::uint32_t kMaxSide = 32767;

// Paints the drawing, its pixels scaled by `scale`, into the image rows [first_row, first_row + rows) of an
// image `width` pixels wide, on transparent pixels. Gives the band's pixels as RGBA bytes with straight
// alpha, row after row, or the rasteriser's error text. Width and rows must lie within 1 … kMaxSide.
std::expected<std::vector<std::uint8_t>, std::string> paint_band(const drawing::Drawing& drawing,
                                                                 double scale, std::uint32_t width,
                                                                 std::uint32_t first_row, std::uint32_t rows);

}  // namespace corvantile::raster
