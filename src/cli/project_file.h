#pragma once

// Opening and saving a project file from the command line: the archive is
// read whole and checked, and a save writes the whole archive at once over
// a temporary file. Saving over the file the project came from needs no
// --overwrite; whether the target is that file is decided from the two
// paths as written, never by looking at the file system.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "core/util/file_lock.h"
#include "doc/project.h"

namespace corvantile::project_file {

using Path = std::filesystem::path;

// The project in a file: "reading {path}" around a read failure; "{path}:
// {error}" (no kind) for bytes that are no valid project archive.
cli_error::Result<doc::ProjectModel> open_project_file(const Path& file);

// The components of a path as written: a repeated or trailing separator and
// a "." inside the path make no difference, while a leading "." stays a
// component ("./a" is not "a"); a root is a component of its own.
std::vector<std::string> lexical_components(const Path& p);

// Whether two paths name the same file by their components alone.
bool same_path_lexically(const Path& a, const Path& b);

// How a saved project relates to the PROJECT path of its command.
enum class Origin : bool {
  Opened,  // read from that path (or to be made there): saving back over it needs no --overwrite
  New,     // a new project: the path only names it, and any existing target needs --overwrite
};

// How long an editing action waits for another one to finish with its
// project before it gives up.
inline constexpr std::chrono::seconds kEditWait{10};

// The locks an editing action holds from reading its project to saving it
// (one writer at a time): on the project it opens, and on the file it saves
// when that is another. Taken in one order, so that two actions never wait
// for each other. Each locked file's temporary files left by a writer that
// died are removed. A dry run, which saves nothing, takes none. Refused when
// another process holds one for the whole wait: "{path} is being changed by
// another process (PID {pid}); gave up waiting after {n} seconds, nothing
// was saved".
struct EditLocks {
  std::vector<file_lock::Lock> held;
};
cli_error::Result<EditLocks> lock_for_editing(const Path& project_path, Origin origin,
                                              const args::Common& common,
                                              std::chrono::milliseconds wait = kEditWait);

// Saves the project to -o when given, else to `project_path`, honouring
// --overwrite and --dry-run; returns the target. Errors: "{target} is the
// input file itself; …" when the target is one of `inputs` (the files the
// command read besides the project), "{path} already exists; pass
// --overwrite to replace it" (invalidOption), "writing {path}" around the
// system's error, or why the project does not fit an archive.
cli_error::Result<Path> save_project_file(const doc::ProjectModel& project, const Path& project_path,
                                          Origin origin, const args::Common& common,
                                          std::span<const Path> inputs = {});

// Whether the project can be saved where `save_project_file` would save
// it (-o when given, else `project_path`), asked before work that takes
// long: a temporary file is made beside the target and a byte written and
// synced to it, then it is removed. Its errors are the save's: "{path}
// already exists; pass --overwrite to replace it", "writing {path}" around
// the system's error (a read-only or full file system, a folder not ours).
// Nothing is asked on a dry run, or of a target that is no regular file.
cli_error::Result<void> check_can_save(const Path& project_path, Origin origin, const args::Common& common);

// Whether saving to `target` may replace it without --overwrite.
bool replaces_own_file(const Path& target, const Path& project_path, Origin origin);

}  // namespace corvantile::project_file
