#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/preview/raster.h"

// The entry table of the rasteriser's plug-in library (over cairo), which
// `corvantile_cairo_raster_entry` hands out; raster.cpp forwards to it.
namespace corvantile::raster {

inline constexpr std::uint32_t kPluginVersion = 1;

struct PluginApi {
  std::uint32_t version;
  std::expected<std::vector<std::uint8_t>, std::string> (*paint_band)(const drawing::Drawing& drawing,
                                                                      double scale, std::uint32_t width,
                                                                      std::uint32_t first_row,
                                                                      std::uint32_t rows);
};

}  // namespace corvantile::raster

// The plug-in library's one exported function: its entry table.
extern "C" __attribute__((visibility("default"))) const void* corvantile_cairo_raster_entry();
