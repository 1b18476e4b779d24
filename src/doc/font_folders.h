#pragma once

// The font folders a project's options name (`sketch.font_dir`) are read
// only inside the folders the program allows: the folder of the project's
// file. A project made elsewhere can't make the program walk the reader's
// machine (a font folder of "/" would read every folder from the root
// down). The allowed folders belong to the process: the program sets them
// when it opens a project, and until then no folder a project names is
// read.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile::font_folders {

// Allows the font folders inside these folders, in place of those allowed
// before. Each is taken as the system resolves it (links followed); one
// that doesn't exist allows nothing.
void allow(const std::vector<std::filesystem::path>& folders);

// Allows the font folders inside the folder of the project file (the
// current folder for a bare file name).
void allow_project(const std::filesystem::path& project_file);

// What to read for a font folder a project names (relative to the current
// folder, as every path given to the program): its resolved path when it
// lies inside an allowed folder; none when no such folder exists (nothing
// would be read); the note telling that it was ignored when it lies
// elsewhere.
std::expected<std::optional<std::string>, std::string> resolve(std::string_view named);

}  // namespace corvantile::font_folders
