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

// The path of the program `name` in the folder of the running program
// (/proc/self/exe); the bare name when that folder can't be found.
std::string beside_program(std::string_view name);

}  // namespace corvantile::plugin
