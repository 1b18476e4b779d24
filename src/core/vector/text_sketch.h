#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/vector/svg.h"

// Text set in a font as closed outlines: a small SVG document with one text
// element per line (one SVG pixel is one millimetre) goes through the
// vector-art import, whose SVG reader shapes the text with the font database.
namespace corvantile::vector {

// '&' → "&amp;", '<' → "&lt;", '>' → "&gt;", '"' → "&quot;"; apostrophes
// stay.
std::string xml_escape(std::string_view text);

// The text of `text` in its family (the text options' font, else the vector
// options' font, else "sans-serif") at its size, aligned and spaced as asked,
// as a sketch with the note "text set in '{family}' at {size} mm". Fails with
// InvalidOption "text is empty" or "size must be a positive number of mm",
// or with what the import returns (SvgEmpty when no font can draw the text).
// `advice` words the warning about a family that isn't installed; for text
// of a project the note naming the family is left out then, since the text
// was set in another.
core::CoreResult<geom2d::VectorSketch> text_to_sketch(const options::TextOptions& text,
                                                      const options::VectorOptions& options,
                                                      std::span<const svg::FontData> fonts,
                                                      svg::FontAdvice advice = svg::FontAdvice::CommandLine);

}  // namespace corvantile::vector
