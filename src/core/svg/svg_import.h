#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/report.h"
#include "core/svg/font_db.h"
#include "core/svg/svg_read.h"
#include "core/svg/svg_tree.h"

// The SVG half of vector-art import: reading the file with the platform's
// SVG reader, deciding how many millimetres an SVG pixel is, walking the
// render tree and writing the notes that tell the user what the walk met.
namespace corvantile::svg {

// A render tree with the reader options it was read with (their font
// database and default family answer the font notes).
struct ParsedSvg {
  svg_tree::RenderTree tree;
  svg_read::ReadOptions reader;
};

// Reads SVG or SVGZ bytes. Fonts are installed only for compressed input or
// input that mentions a text element ("<text" or ":text"): the system's
// fonts, privately extended by the `font_dir` folder and the font files
// given; the `font` option becomes the default family. The reader bounds
// the chords of the drawing at the `flatten_tolerance` of the sketch, its
// pixels taken at `millimetres_per_pixel` times `scale`. Fails with SvgParse
// carrying the reader's message.
core::CoreResult<ParsedSvg> parse_svg_tree(std::string_view bytes, const options::VectorOptions& options,
                                           std::span<const font_db::FontBytes> fonts);

// The value of a quoted attribute in a text: the next occurrence of `name`
// that follows a white-space character and is followed by optional white
// space, '=', optional white space and a quote; the value runs to the next
// same quote (none when there is none). The comparison is exact.
std::optional<std::string_view> find_attribute(std::string_view text, std::string_view name);

// Whether a length ends in a physical unit (mm, cm, in, pt, pc or q, any
// case, white space around allowed).
bool has_absolute_unit(std::string_view length);

// Millimetres per SVG pixel by the `units` option; for auto, the rule that
// recognises the drawing program from the file's first 32768 (inflated)
// bytes, adding its notes.
double millimetres_per_pixel(std::string_view bytes, options::VectorUnit units,
                             std::vector<core::Note>& notes);

// Where the user chooses the font of text, and so what the warning about a
// family that isn't installed tells them to do.
enum class FontAdvice : std::uint8_t {
  CommandLine,  // the command line's --font and --font-dir
  ProjectText,  // a project's text node: its options.text.font, or a font kept in the project
  ProjectArt,   // a project's vector art: a font kept in the project, or its options.sketch.font
};

// The warning for a family that isn't installed, the text having been set
// in `instead`: "font '{family}' is not installed; text was set in {instead}
// instead ({what to do})".
std::string font_missing_warning(std::string_view family, std::string_view instead, FontAdvice advice);

// Whether the notes hold the warning that `family` isn't installed.
bool warns_font_missing(std::span<const core::Note> notes, std::string_view family);

// The import result of an SVG or SVGZ file: parse, unit rule, walk,
// selection check and the walk's notes. Fails with SvgParse or
// NothingSelected.
core::CoreResult<geom2d::RawSketch> read_svg_sketch(std::string_view bytes,
                                                    const options::VectorOptions& options,
                                                    std::span<const font_db::FontBytes> fonts,
                                                    FontAdvice advice = FontAdvice::CommandLine);

}  // namespace corvantile::svg
