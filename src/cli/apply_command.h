#pragma once

// The `apply` command: changes a project with a file of JSON commands and
// saves it. The project is opened from its archive, or made when the file
// doesn't exist; every command is applied in order as one step of the
// history; nothing is written unless all of them succeed.

#include <filesystem>
#include <string_view>
#include <vector>

#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "doc/command.h"

namespace corvantile::apply_command {

cli_error::Result<void> run_apply(const args::cmd::Apply& command, const args::Common& common);

// Gives an import without file data (also inside a batch) the bytes of its
// file, found relative to `base` (an absolute file replaces it), and keeps
// only the file's last component as its name. Each file read is added to
// `read`.
cli_error::Result<void> load_import_data(command::Command& c, const std::filesystem::path& base,
                                         std::vector<std::filesystem::path>& read);

// Refuses the bytes of a file to import when they don't read as the kind its
// name (or else its content) gives: "reading {file}" over "it isn't an STL
// file: …". A file of no kind the import knows passes (the import refuses it).
cli_error::Result<void> check_import(const std::filesystem::path& file, std::string_view bytes);

}  // namespace corvantile::apply_command
