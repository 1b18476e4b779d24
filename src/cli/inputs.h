#pragma once

// The inputs of a conversion run: directories named with --recursive are
// expanded to the supported files below them, and a freshly written preview
// picture can be opened in the system's viewer.

#include <filesystem>
#include <vector>

#include "cli/cli_error.h"

namespace corvantile::inputs {

using Path = std::filesystem::path;

// Whether a file name's extension names an input format.
bool is_supported_file(const Path& p);

// Appends the supported files under a directory, depth first in listing
// order, following links to directories; a directory reached a second time
// (through a link) is not listed again, so link cycles end. A directory that
// cannot be listed fails with "reading {dir}".
cli_error::Result<void> expand_directory(const Path& dir, std::vector<Path>& out);

// Sorts paths component by component, each component byte by byte.
void sort_paths(std::vector<Path>& paths);

// Opens a written picture with xdg-open (started directly, never through a
// shell) and waits for the opener; every failure is ignored.
void open_preview(const Path& picture);

}  // namespace corvantile::inputs
