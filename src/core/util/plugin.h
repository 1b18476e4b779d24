#pragma once

#include <expected>
#include <string>
#include <string_view>

// Plug-in libraries: the adapters to heavy outside libraries (OpenCASCADE,
// cairo, libcurl) are shared libraries of their own, opened on first use,
// so that a command that needs none of them starts without loading them.
namespace corvantile::plugin {

// The entry table of the plug-in `name`: the library libcorvantile_<name>.so
// is looked for in the folder of the running program, then in the folder the
// build wrote it to; it is opened on the first call and stays open, and its
// function `corvantile_<name>_entry` gives the table. The error names the
// places looked at with the loader's reason.
std::expected<const void*, std::string> entry(std::string_view name);

// The entry table of the plug-in `name` as the table type `Api`, whose
// field `version` must be `version`: else what went wrong, naming the
// plug-in as `what` ("<what> can't be loaded: <reason>", "<what> plug-in is
// of another version of the program").
template <class Api>
std::expected<const Api*, std::string> table(std::string_view name, decltype(Api::version) version,
                                             std::string_view what) {
  std::expected<const void*, std::string> e = entry(name);
  if (!e) return std::unexpected(std::string(what) + " can't be loaded: " + e.error());
  const auto* api = static_cast<const Api*>(*e);
  if (api->version != version)
    return std::unexpected(std::string(what) + " plug-in is of another version of the program");
  return api;
}

// The path of the program `name` in the folder of the running program
// (/proc/self/exe); the bare name when that folder can't be found.
std::string beside_program(std::string_view name);

}  // namespace corvantile::plugin
