/*
 * Holds one process-wide list of canonical folders behind a mutex and decides from it which font
 * folders may be read. A call to allow or allow_project replaces the list, and resolve compares a
 * named folder with its entries. Both sides are canonical, so links and ".." are settled before
 * the comparison.
 */
#include "doc/font_folders.h"

#include <mutex>
#include <system_error>

#include "core/svg/font_db.h"

namespace corvantile::font_folders {

namespace {

struct Allowed {
  std::mutex mutex;
  std::vector<std::filesystem::path> folders;  // canonical
};

Allowed& allowed() {
  static Allowed a;
  return a;
}

}  // namespace

void allow(const std::vector<std::filesystem::path>& folders) {
  std::vector<std::filesystem::path> resolved;
  for (const std::filesystem::path& f : folders) {
    std::error_code ec;
    std::filesystem::path c = std::filesystem::canonical(f, ec);
    if (!ec) resolved.push_back(std::move(c));
  }
  // The paths are resolved before the lock is taken, so slow file-system calls don't hold up a
  // resolve on another thread.
  Allowed& a = allowed();
  std::lock_guard lock(a.mutex);
  a.folders = std::move(resolved);
}

void allow_project(const std::filesystem::path& project_file) {
  const std::filesystem::path folder = project_file.parent_path();
  allow({folder.empty() ? std::filesystem::path(".") : folder});
}

std::expected<std::optional<std::string>, std::string> resolve(std::string_view named) {
  // The system ends a path at a NUL, and so does this check.
  const std::string path(named.substr(0, named.find('\0')));
  // Also covers a name that begins with a NUL, which the cut above leaves empty.
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  {
    Allowed& a = allowed();
    std::lock_guard lock(a.mutex);
    for (const std::filesystem::path& root : a.folders) {
      if (font_db::lies_inside(folder, root)) return folder.string();
    }
  }
  // The folder exists, so its name is no longer than the system allows.
  return std::unexpected("the font folder " + path +
                         " was not read: a project reads fonts only from folders inside its own folder");
}

}  // namespace corvantile::font_folders
