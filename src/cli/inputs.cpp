/*
 * Collects convertible files from folders, orders paths and hands preview pictures to the
 * desktop's opener. The recursive walk appends to the caller's list in the directory's own
 * unspecified order, so a repeatable order needs sort_paths afterwards. Files are chosen by
 * extension alone; their content is not read here.
 */
#include "cli/inputs.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "cli/output.h"
#include "core/formats.h"
#include "core/util/ascii.h"

extern char** environ;

namespace corvantile::inputs {

namespace {

using DirId = std::pair<dev_t, ino_t>;

cli_error::Result<void> expand(const Path& dir, std::vector<Path>& out, std::set<DirId>& seen) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(cli_error::reading_error(dir, ec));
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(cli_error::Error::io(ec));
    Path path = dir / it->path().filename();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // stat follows links, so a link to a parent folder would recurse forever; device and inode
      // stop that, and a folder reachable twice is listed once.
      if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
      if (auto r = expand(path, out, seen); !r) return r;
    } else if (is_supported_file(path)) {
      out.push_back(std::move(path));
    }
  }
  // A failed increment makes the iterator equal to end, so the loop stops and the error surfaces
  // here.
  if (ec) return std::unexpected(cli_error::Error::io(ec));
  return {};
}

}  // namespace

bool is_supported_file(const Path& p) {
  std::optional<std::string> ext = output::path_extension(p);
  return ext && core::input_format_from_extension(*ext).has_value();
}

cli_error::Result<void> expand_directory(const Path& dir, std::vector<Path>& out) {
  std::set<DirId> seen;
  struct stat st {};
  // Records the root first, so a link back to it is skipped.
  if (::stat(dir.c_str(), &st) == 0) seen.insert({st.st_dev, st.st_ino});
  return expand(dir, out, seen);
}

void sort_paths(std::vector<Path>& paths) {
  // Compares path elements, not raw bytes: "a/b" comes before "a-b", although '-' sorts below '/'.
  std::stable_sort(paths.begin(), paths.end(), [](const Path& a, const Path& b) { return a.compare(b) < 0; });
}

bool opens_as_picture(const Path& file) {
  std::optional<std::string> ext = output::path_extension(file);
  if (!ext) return false;
  const std::string lower = ascii::lowered(*ext);
  return lower == "svg" || lower == "png";
}

bool open_preview(const Path& picture) {
  if (!opens_as_picture(picture)) return false;
  std::string arg = picture.native();
  // A name starting with '-' must not read as an option of the opener.
  if (!arg.empty() && arg.front() == '-') arg = "./" + arg;
  char program[] = "xdg-open";
  char* argv[] = {program, arg.data(), nullptr};
  pid_t pid = 0;
  // True means the file type was accepted, even if the opener could not start.
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace corvantile::inputs
