#pragma once

// The `text` command: sets text in a font and writes it as a sketch, or with
// --depth extrudes the outlines into a solid. One text, one output, one
// result; status 2 when the result carries warnings.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args/records.h"
#include "cli/cli_error.h"

namespace corvantile::text_command {

cli_error::Result<void> run_text(const args::cmd::Text& command,
                                 std::optional<args::OutputFormat> top_format);

// The first family name of a font file's faces, or none.
std::optional<std::string> first_font_family(std::string_view font_bytes);

// Reads each file whole, in order: (final component as text, bytes);
// "font.ttf" for a path without a final component; the first failure is
// returned with "reading {path}".
cli_error::Result<std::vector<std::pair<std::string, std::string>>> read_named_files(
    std::span<const std::filesystem::path> paths);

// The `text` command's text: the arguments joined by line feeds, each
// literal backslash-n turned into a line feed.
std::string prepare_text(std::span<const std::string> parts);
// The output name of a text: its first line (without a carriage return
// before the break) made safe for a file name; "text" for empty text.
std::string text_output_stem(std::string_view prepared);

}  // namespace corvantile::text_command
