/*
 * Turns SVG text into the bytes of a preview target, choosing by the target's file name between
 * the text itself and a PNG. For a PNG the text is read into a drawing, the pixel size is worked
 * out and checked, and then each band of rows is painted and handed to the encoder before the next
 * one is painted. The first failure at any step ends the work, and no partial file is returned.
 */
#include "core/preview/preview_file.h"

#include <algorithm>
#include <cmath>

#include "core/preview/drawing.h"
#include "core/preview/png.h"
#include "core/preview/raster.h"
#include "core/util/ascii.h"
#include "core/util/checked.h"

namespace corvantile::preview {

namespace {

// Bands hold at most this many bytes of pixels.
constexpr std::uint64_t kBandBytes = std::uint64_t{32} << 20;

core::CoreError too_large() {
  return core::CoreError::invalid_option("preview is too large to rasterise");
}

core::CoreError encode_error(const std::string& message) {
  return core::CoreError::invalid_option("PNG encode: " + message);
}

}  // namespace

bool is_png_target(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".png" is no PNG target, while "a.PNG"
  // is.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return ascii::iequals(ext, "png");
}

core::CoreResult<std::string> rasterize_png(std::string_view svg, std::uint32_t width) {
  return rasterize_png_in_bands(svg, width, 0);
}

core::CoreResult<std::string> rasterize_png_in_bands(std::string_view svg, std::uint32_t width,
                                                     std::uint32_t band_rows) {
  core::CoreResult<drawing::Drawing> d = drawing::read_drawing(svg);
  if (!d) return std::unexpected(std::move(d.error()));

  const std::uint32_t w = std::max<std::uint32_t>(width, 16);
  // Sizes in single precision, as the picture's own size is given.
  const float scale = static_cast<float>(w) / static_cast<float>(d->width);
  // Rounding up keeps a partly covered last row: an 800 by 333 picture at width 400 is 166.5 rows
  // tall and gets 167.
  const float tall = std::ceil(static_cast<float>(d->height) * scale);
  std::uint32_t h = checked::saturating_cast<std::uint32_t>(static_cast<double>(tall));
  if (h == 0) h = 1;
  // The product is taken in 64 bits so it cannot wrap. Height has no limit of its own: at width 16
  // it may reach 16777216 rows, far more than one band can have.
  if (w > 536870911u || w > raster::kMaxSide || std::uint64_t{w} * h > kMaxPngPixels) {
    return std::unexpected(too_large());
  }

  auto encoder = png::Encoder::start(w, h);
  if (!encoder) return std::unexpected(encode_error(encoder.error()));
  // At width 800 a row takes 3200 bytes, so 10485 rows fit. The clamp below keeps at least one row
  // and no more than the painter accepts, which at width 16 cuts 524288 down to 32767.
  const std::uint64_t fit = band_rows > 0 ? band_rows : kBandBytes / (std::uint64_t{w} * 4);
  const auto band = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fit, 1, raster::kMaxSide));
  for (std::uint32_t y = 0; y < h; y += band) {
    const std::uint32_t rows = std::min(band, h - y);
    auto pixels = raster::paint_band(*d, static_cast<double>(scale), w, y, rows);
    if (!pixels) return std::unexpected(encode_error(pixels.error()));
    if (auto ok = encoder->add_rows(*pixels); !ok) return std::unexpected(encode_error(ok.error()));
  }
  auto file = encoder->finish();
  if (!file) return std::unexpected(encode_error(file.error()));
  return std::move(*file);
}

core::CoreResult<std::string> preview_content(std::string_view svg, const std::filesystem::path& target,
                                              std::uint32_t width) {
  if (is_png_target(target)) return rasterize_png(svg, width);
  return std::string(svg);
}

}  // namespace corvantile::preview
