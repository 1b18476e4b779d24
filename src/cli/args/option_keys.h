#pragma once

// Which conversion settings a command line changed, named by dotted option
// keys (`sketch.close_gaps`, `mesh_to_solid.repair`, …), for the usage
// events. Two constant tables drive it: the keys each long option name stands
// for, and the option groups whose keys count for each command.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile::cmdline {
struct Command;
class Matches;
}  // namespace corvantile::cmdline

namespace corvantile::args {

struct FlagOptionKeys {
  std::string_view flag;  // a long option name without its hyphens
  std::span<const std::string_view> keys;
};

// 57 rows in ascending byte order of the flag.
extern const std::span<const FlagOptionKeys> FLAG_OPTION_KEYS;

// The option groups of every command, one contiguous run per command.
extern const std::span<const std::string_view> COMMAND_OPTION_GROUPS;

// The keys of the first row whose flag equals `flag`; empty when none.
std::span<const std::string_view> option_keys_for_flag(std::string_view flag);

// The option groups that count for a command, in order of preference; empty
// for a command without any. "convert" also stands for a bare list of files.
std::span<const std::string_view> option_groups_for_command(std::string_view command);

// The dotted keys that the given words (the process arguments after the
// program name) change, distinct and in ascending byte order. Parses the
// words against a fresh definition; a command line that does not parse
// changes nothing.
std::vector<std::string> changed_option_keys(std::span<const std::string> words);
// The same for a command line already parsed against `root`, the definition
// `build_cli_command` gives, before anything has taken values out of it.
std::vector<std::string> changed_option_keys(const cmdline::Command& root, const cmdline::Matches& parsed);

}  // namespace corvantile::args
