#pragma once

// Help, usage, version and error texts rendered from a definition.
//
// Help layout, at a fixed width of 100 columns so that the output does not
// depend on the terminal:
//
//   {about}
//
//   Usage: {program} {subcommands} [OPTIONS] {required options} {positionals} [COMMAND]
//
//   Commands:
//     {name}  {about}          (visible subcommands in order, then "help")
//
//   Arguments:
//     <NAME>...  {help}
//
//   Options:
//     -o, --output <OUTPUT>  {help} [default: …] [aliases: …] [possible values: …]
//
//   {after help}
//
// Hidden arguments and hidden aliases never appear.

#include <span>
#include <string>

#include "cli/cmdline/command.h"
#include "cli/cmdline/parse.h"

namespace corvantile::cmdline {

inline constexpr std::size_t kHelpWidth = 100;

// The help of the command at `path` (subcommand names from the root); a path
// ending in "help" below a command with subcommands gives the help of that
// command's help subcommand. A path that names no command gives the root's.
std::string render_help(const Command& root, std::span<const std::string> path);

// "{name} {version}" and a line feed.
std::string render_version(const Command& root);

// The complete text for a parse result that is not matches: help or version
// (for standard output), or "error: {message}", the tip, the usage of the
// command concerned and a pointer to its help (for standard error).
std::string render_error(const Command& root, const ParseError& error);

// Whether the text goes to standard output (help and version) and the exit
// status: 0 for help and version, 2 for every refused command line.
bool goes_to_stdout(const ParseError& error);
int exit_status(const ParseError& error);

// Writes render_error's text to its stream and returns the exit status.
int report(const Command& root, const ParseError& error);

}  // namespace corvantile::cmdline
