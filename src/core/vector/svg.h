#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/formats.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/svg/font_db.h"
#include "core/svg/svg_import.h"

// Vector-art import: the single entry that turns the bytes of an SVG, SVGZ
// or ASCII DXF file into a clean sketch.
namespace corvantile::svg {

// The complete bytes of one font file, shared with the caller.
using FontData = font_db::FontBytes;

// Checks the size options, reports the stage "read", reads the file by its
// kind (DXF through the DXF reader, SVG and SVGZ through the SVG reader;
// mesh kinds are refused) and hands the raw paths to the profile clean-up,
// whose sketch it returns. Fails with InvalidOption ("width must be a
// positive number of mm", the same for "height"), Unsupported ("{} is a
// mesh, not vector art"), the readers' errors (SvgParse, DxfParse,
// NothingSelected) and the clean-up's (SvgEmpty, SvgNoClosedProfiles,
// Cancelled). `advice` words the warning about a font that isn't installed.
core::CoreResult<geom2d::VectorSketch> import_vector(std::string_view bytes, core::InputFormat kind,
                                                     const options::VectorOptions& options,
                                                     std::span<const FontData> fonts,
                                                     FontAdvice advice = FontAdvice::CommandLine);

}  // namespace corvantile::svg
