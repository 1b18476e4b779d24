#pragma once

// The `apply` command: changes a project with a file of JSON commands and
// saves it. The project is opened from its archive, or made when the file
// doesn't exist; every command is applied in order as one step of the
// history; nothing is written unless all of them succeed.

#include <filesystem>

#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "doc/command.h"

namespace corvantile::apply_command {

cli_error::Result<void> run_apply(const args::cmd::Apply& command, const args::Common& common);

// Gives an import without file data (also inside a batch) the bytes of its
// file, found relative to `base` (an absolute file replaces it), and keeps
// only the file's last component as its name.
cli_error::Result<void> load_import_data(command::Command& c, const std::filesystem::path& base);

}  // namespace corvantile::apply_command
