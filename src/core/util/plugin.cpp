/*
 * Finds and opens plug-in libraries at run time and remembers the outcome for each name. A lookup
 * goes through a locked table; on a miss the candidate folders are tried in order until one
 * library yields its entry function, and the reasons gathered on the way make up the error text.
 */
#include "core/util/plugin.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifndef CORVANTILE_PLUGIN_DIR
#define CORVANTILE_PLUGIN_DIR ""
#endif

namespace corvantile::plugin {

namespace {

using Result = std::expected<const void*, std::string>;

std::optional<std::filesystem::path> program_folder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self.parent_path();
}

// The folders a plug-in may sit in, in the order they are tried.
std::vector<std::filesystem::path> folders() {
  std::vector<std::filesystem::path> out;
  if (std::optional<std::filesystem::path> own = program_folder()) out.push_back(*own);
  const std::filesystem::path built(CORVANTILE_PLUGIN_DIR);
  // Where both folders are the same it is listed once, so an error doesn't name one path twice.
  if (!built.empty() && (out.empty() || out.front() != built)) out.push_back(built);
  return out;
}

Result open(std::string_view name) {
  const std::string file = "libcorvantile_" + std::string(name) + ".so";
  const std::string symbol = "corvantile_" + std::string(name) + "_entry";
  std::string tried;
  for (const std::filesystem::path& folder : folders()) {
    const std::filesystem::path path = folder / file;
    if (!tried.empty()) tried += "; ";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      tried += path.string() + ": not there";
      continue;
    }
    // `RTLD_NOW` makes unresolved symbols fail here, with a reason to report, rather than at a
    // later call. The handle is never closed on success, since the table returned points into the
    // library.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      tried += path.string() + ": " + (why ? why : "can't be opened");
      continue;
    }
    using Entry = const void* (*)();
    auto entry_fn = reinterpret_cast<Entry>(::dlsym(handle, symbol.c_str()));
    if (entry_fn == nullptr) {
      tried += path.string() + ": no " + symbol;
      continue;
    }
    return entry_fn();
  }
  return std::unexpected(file + " not found (" + tried + ")");
}

}  // namespace

Result entry(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, Result, std::less<>> opened;
  // Held while the library is opened too, so threads asking for the same name at once open it once
  // and the rest get the stored result.
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = opened.find(name);
  // Failures are stored as well: a name that wasn't found is not looked for again while the
  // process runs.
  if (it == opened.end()) it = opened.emplace(std::string(name), open(name)).first;
  return it->second;
}

std::string beside_program(std::string_view name) {
  std::optional<std::filesystem::path> own = program_folder();
  if (!own) return std::string(name);
  return (*own / name).native();
}

}  // namespace corvantile::plugin
