#include "core/preview/raster.h"

#include "core/preview/raster_plugin.h"
#include "core/util/plugin.h"

namespace corvantile::raster {

// The painter lives in the plug-in library, loaded on the first picture:
// the program starts without cairo.
std::expected<std::vector<std::uint8_t>, std::string> paint_band(const drawing::Drawing& drawing,
                                                                 double scale, std::uint32_t width,
                                                                 std::uint32_t first_row,
                                                                 std::uint32_t rows) {
  auto api = plugin::table<PluginApi>("cairo_raster", kPluginVersion, "the PNG painter");
  if (!api) return std::unexpected(std::move(api.error()));
  return (*api)->paint_band(drawing, scale, width, first_row, rows);
}

}  // namespace corvantile::raster
