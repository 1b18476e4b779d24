/*
 * Turns file bytes into a cleaned sketch in a fixed order: check the sizes, report progress, read
 * by format, clean up. Both readers yield the same raw sketch type, so the clean-up has one path
 * for DXF and SVG. A failure at one step returns at once and the later steps don't run.
 */
#include "core/vector/svg.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/progress.h"
#include "core/svg/svg_import.h"
#include "core/vector/clean_profiles.h"
#include "core/vector/dxf_read.h"

namespace corvantile::svg {

core::CoreResult<geom2d::VectorSketch> import_vector(std::string_view bytes, core::InputFormat kind,
                                                     const options::VectorOptions& options,
                                                     std::span<const FontData> fonts, FontAdvice advice) {
  for (const auto& [name, value] : {std::pair{"width", options.width}, std::pair{"height", options.height}}) {
    // An unset size passes. Zero, negative, infinite and NaN values are refused before the bytes
    // are read.
    if (value && !(std::isfinite(*value) && *value > 0.0)) {
      return std::unexpected(
          core::CoreError::invalid_option(std::string(name) + " must be a positive number of mm"));
    }
  }
  // A true result means a stop was asked for, so the import ends before the reader starts.
  if (progress::progress_stage("read", 0.0)) return std::unexpected(core::CoreError::cancelled());
  core::CoreResult<geom2d::RawSketch> raw;
  switch (kind) {
    case core::InputFormat::Dxf:
      raw = dxf_read::read_dxf(bytes, options);
      break;
    case core::InputFormat::Svg:
      raw = read_svg_sketch(bytes, options, fonts, advice);
      break;
    default:
      return std::unexpected(core::CoreError::unsupported(std::string(core::format_row(kind).display) +
                                                          " is a mesh, not vector art"));
  }
  // The reader's error is passed on unchanged and must be handled before raw is dereferenced
  // below.
  if (!raw) return std::unexpected(std::move(raw.error()));
  // The clean-up's message for no path at all, with what the file holds.
  if (raw->paths.empty())
    return std::unexpected(core::CoreError::svg_empty().with_note(std::move(raw->holds)));
  return geom2d::clean_profiles(std::move(*raw), options);
}

}  // namespace corvantile::svg
