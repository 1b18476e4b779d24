#pragma once

// Shell completion scripts generated from a command definition, for bash,
// elvish, fish, PowerShell and zsh. Every script completes, at each level of
// the command tree: the visible subcommands (and "help"), the visible long
// and short options (the globals of the commands above included), the
// canonical names of an enumerated value, and file names for path values and
// path positionals. Hidden options and every alias are left out of the
// offers; hidden subcommand aliases are still followed when the command line
// already holds one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cmdline/command.h"

namespace corvantile::cmdline {

enum class Shell : std::uint8_t { Bash, Elvish, Fish, PowerShell, Zsh };

// Only tests call these: they pin the names the shell argument takes.
// The shells in order with their names: bash, elvish, fish, powershell, zsh.
std::string_view shell_name(Shell shell);
std::optional<Shell> shell_from_name(std::string_view name);

// The value parser for a SHELL argument (enumeration type "Shell").
ValueParser shell_value_parser();

// The completion script for `shell`, completing the program `bin`.
std::string generate_completions(Shell shell, const Command& root, std::string_view bin);

}  // namespace corvantile::cmdline
