/*
 * Opens, locks, probes and saves project files for the actions that edit them. An edit takes its
 * locks first, then reads the project, changes the model in memory and saves it, keeping the locks
 * until the save is done. Locking, probing and saving all take the -o path as the target, or else
 * the project's own path, and they have to agree on it. Whether an existing target may be replaced
 * without --overwrite rests on a comparison of the paths as written. Failures from the layers
 * below become command-line errors that name the file.
 */
#include "cli/project_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/driver.h"
#include "cli/entry.h"
#include "core/util/atomic_file.h"

namespace corvantile::project_file {

using cli_error::Error;

// Takes no lock itself: a caller that means to save the project again must already hold its
// EditLocks, or a change made after this read is lost.
cli_error::Result<doc::ProjectModel> open_project_file(const Path& file) {
  cli_error::Result<std::string> bytes = driver::read_whole_file(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  doc::DocResult<doc::ProjectModel> project = project::read_project(*bytes);
  if (!project) return std::unexpected(cli_error::project_file_error(file, project.error()));
  return std::move(*project);
}

// Splits a path without looking at the disk. "/a//./b/" gives "/", "a", "b", while "./a" keeps its
// leading "." and so differs from "a". A ".." stays a part of its own, because dropping it with
// the folder before it could be wrong across a symbolic link.
std::vector<std::string> lexical_components(const Path& p) {
  const std::string& text = p.native();
  std::vector<std::string> parts;
  std::size_t i = 0;
  if (!text.empty() && text.front() == '/') {
    parts.emplace_back("/");
    while (i < text.size() && text[i] == '/') ++i;
  }
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + i, end - i);
    // A "." leading a relative path says where the path starts; anywhere
    // else it names the folder already named.
    if (!part.empty() && (part != "." || parts.empty())) parts.emplace_back(part);
    i = end + 1;
  }
  return parts;
}

bool same_path_lexically(const Path& a, const Path& b) {
  return lexical_components(a) == lexical_components(b);
}

// A spelling that isn't recognised as the same path only means that --overwrite is asked for. A
// new project has no file of its own, so the answer for it is no.
bool replaces_own_file(const Path& target, const Path& project_path, Origin origin) {
  return origin == Origin::Opened && same_path_lexically(target, project_path);
}

namespace {

Error save_error(const project::SaveError& e) {
  switch (e.kind) {
    case project::SaveError::Kind::Exists:
      return cli_error::exists_error(e.path);
    case project::SaveError::Kind::Write:
      // A folder in the target's place gets its own message instead of the system's text for a
      // failed write.
      if (e.error == std::errc::is_a_directory) return cli_error::folder_target_error(e.path);
      return cli_error::writing_error(e.path, e.error);
    case project::SaveError::Kind::ReadOnly:
      return Error::message(project::read_only_message(cli_error::display_path(e.path)));
    // Leaves the switch for the general text below.
    case project::SaveError::Kind::Archive:
      break;
  }
  return Error::message(project::display_save_error(e));
}

// A lock path taken by something that is no lock: what it is, and what
// to do about it.
Error blocked_lock_error(const Path& file, const file_lock::LockFailure& f) {
  // Each text continues the sentence "its lock file {path} …" below, so it starts with a verb.
  std::string_view what;
  switch (f.blocker) {
    case file_lock::LockFailure::Blocker::Link:
      what = "is a symbolic link";
      break;
    case file_lock::LockFailure::Blocker::Folder:
      what = "is a folder";
      break;
    case file_lock::LockFailure::Blocker::NotAFile:
      what = "is not a regular file";
      break;
    case file_lock::LockFailure::Blocker::Unreadable:
      what = "belongs to another user and can't be read";
      break;
  }
  const std::string lock = cli_error::display_path(f.lock_path);
  return Error::message(fmt::format(
      "{} can't be locked for editing: its lock file {} {}; if nothing else is changing the project, remove "
      "{} and try again (nothing was saved)",
      cli_error::display_path(file), lock, what, lock));
}

}  // namespace

// Returns the locks for the caller to hold through its save. The wait applies to each lock in
// turn, so two files can take up to twice as long. An error part way drops the locks already taken
// along with the local.
cli_error::Result<EditLocks> lock_for_editing(const Path& project_path, Origin origin,
                                              const args::Common& common, std::chrono::milliseconds wait) {
  EditLocks locks;
  // A dry run saves nothing, so it gets an empty set and doesn't wait for anyone.
  if (common.dry_run) return locks;
  const Path target = common.output ? *common.output : project_path;
  // (lock file as one name for all the ways of writing it, file)
  std::vector<std::pair<Path, Path>> files;
  auto add = [&](const Path& file) {
    std::error_code ec;
    Path lock = file_lock::lock_path_of(file);
    Path key = std::filesystem::weakly_canonical(std::filesystem::absolute(lock, ec), ec);
    // If the path can't be resolved, the lock path as written serves as the key.
    files.emplace_back(ec ? lock : key, file);
  };
  // An opened project is locked along with the target, so that it can't change between the read
  // and a save to -o.
  if (origin == Origin::Opened) add(project_path);
  add(target);
  // A fixed order keeps two processes from each holding the lock the other waits for, as when one
  // edits A into B and the other B into A. It also puts equal keys side by side, so the loop can
  // skip a file named twice.
  std::ranges::sort(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [lock_path, file] = files[i];
    if (i > 0 && lock_path == files[i - 1].first) continue;
    auto lock = file_lock::lock_for_writing(file, wait);
    if (!lock) {
      const file_lock::LockFailure& f = lock.error();
      if (f.kind == file_lock::LockFailure::Kind::System)
        return std::unexpected(Error::io(f.error).with_context("locking " + cli_error::display_path(file)));
      if (f.kind == file_lock::LockFailure::Kind::Blocked)
        return std::unexpected(blocked_lock_error(file, f));
      const std::string who =
          f.holder ? fmt::format("another process (PID {})", *f.holder) : "another process";
      // Whole seconds, rounded down: a wait of 1500 ms is reported as "1 second".
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
      return std::unexpected(Error::message(
          fmt::format("{} is being changed by {}; gave up waiting after {} second{}, nothing was saved",
                      cli_error::display_path(file), who, seconds, seconds == 1 ? "" : "s")));
    }
    // Success without a lock: the edit goes on, but the temporary files are left alone, as another
    // writer may be using them.
    if (!*lock) continue;
    locks.held.push_back(std::move(**lock));
    // Safe while the lock is held: no writer of ours is at work on it.
    atomic_file::remove_stale_temporary_files(file);
  }
  return locks;
}

// Tries the save's first steps early, so that long work isn't done for a target that can't be
// written. It promises nothing, since the target may change before the real save.
cli_error::Result<void> check_can_save(const Path& project_path, Origin origin, const args::Common& common) {
  if (common.dry_run) return {};
  const Path target = common.output ? *common.output : project_path;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(target, ec);
  // A folder or a device isn't probed; the save itself decides about it.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return {};
  const bool overwrite = common.overwrite || replaces_own_file(target, project_path, origin);
  auto probe = atomic_file::PendingFile::create(target, overwrite);
  if (!probe) {
    if (probe.error() == std::errc::file_exists) return std::unexpected(cli_error::exists_error(target));
    return std::unexpected(cli_error::writing_error(target, probe.error()));
  }
  // One real byte is written and finished, so that errors which show only on writing turn up here.
  // The length is given because a view made from the bare literal would stop at the zero byte and
  // be empty.
  std::error_code written = probe->write(std::string_view("\0", 1));
  if (!written) written = probe->finish();
  // Done whether or not the write worked, before either return, so that the probe never takes the
  // target's place.
  probe->discard();
  if (written) return std::unexpected(cli_error::writing_error(target, written));
  return {};
}

// Refuses an -o that names one of the inputs before anything is written, and returns the path
// chosen so that the caller can report it.
cli_error::Result<Path> save_project_file(const doc::ProjectModel& project, const Path& project_path,
                                          Origin origin, const args::Common& common,
                                          std::span<const Path> inputs) {
  Path target = common.output ? *common.output : project_path;
  if (auto r = driver::refuse_input_target(target, inputs, "-o"); !r)
    return std::unexpected(std::move(r.error()));
  const bool same = replaces_own_file(target, project_path, origin);
  // Once the file is in place the status says it was saved, whatever
  // happens to the report afterwards.
  auto saved = project::save_project(project, target, same, {common.overwrite, common.dry_run},
                                     [] { entry::settle(0); });
  if (!saved) return std::unexpected(save_error(saved.error()));
  return target;
}

}  // namespace corvantile::project_file
