#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

// What a preview target receives: the SVG text itself, or, for a target
// whose name ends in ".png" in any letter case, the picture rasterised to a
// PNG image.
namespace corvantile::preview {

// The largest image rasterised, in pixels (width times height): beyond it
// the image and the work to paint it grow out of proportion to a preview.
inline constexpr std::uint64_t kMaxPngPixels = std::uint64_t{1} << 28;

// Whether the path's final component has the extension "png" (any case):
// the text after its last '.', that '.' not being its first character; a
// path without a final component, or "..", has none.
bool is_png_target(const std::filesystem::path& path);

// The SVG picture as a PNG image `width` pixels wide (at least 16) and as
// tall as the picture's aspect asks (computed in single precision, rounded
// up, at least 1), RGBA, transparent where the picture paints nothing. The
// image is painted and encoded in bands of rows, so memory stays bounded
// whatever its height.
// Errors: SvgParse with the reader's message; InvalidOption "preview is too
// large to rasterise" when the width exceeds what one row can hold or the
// image exceeds kMaxPngPixels; InvalidOption "PNG encode: {}" when painting
// or encoding fails.
core::CoreResult<std::string> rasterize_png(std::string_view svg, std::uint32_t width);

// `rasterize_png` painting at most `band_rows` rows at a time (0: as many
// as fit in 32 MB, which `rasterize_png` uses).
core::CoreResult<std::string> rasterize_png_in_bands(std::string_view svg, std::uint32_t width,
                                                     std::uint32_t band_rows);

// The bytes a preview target gets: `rasterize_png` for a PNG target, the SVG
// text otherwise.
core::CoreResult<std::string> preview_content(std::string_view svg, const std::filesystem::path& target,
                                              std::uint32_t width);

}  // namespace corvantile::preview
