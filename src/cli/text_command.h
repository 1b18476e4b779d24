#pragma once

// The `text` command: sets text in a font and writes it as a sketch, or with
// --depth extrudes the outlines into a solid. One text, one output, one
// result; status 2 when the result carries warnings.

#include <optional>
#include <string>
#include <string_view>

#include "cli/args/records.h"
#include "cli/cli_error.h"

namespace corvantile::text_command {

cli_error::Result<void> run_text(const args::cmd::Text& command,
                                 std::optional<args::OutputFormat> top_format);

// The first family name of a font file's faces, or none.
std::optional<std::string> first_font_family(std::string_view font_bytes);

}  // namespace corvantile::text_command
