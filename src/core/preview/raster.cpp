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
  std::expected<const void*, std::string> entry = plugin::entry("cairo_raster");
  if (!entry) return std::unexpected("the PNG painter can't be loaded: " + entry.error());
  const auto* api = static_cast<const PluginApi*>(*entry);
  if (api->version != kPluginVersion)
    return std::unexpected(std::string("the PNG painter plug-in is of another version of the program"));
  return api->paint_band(drawing, scale, width, first_row, rows);
}

}  // namespace corvantile::raster
