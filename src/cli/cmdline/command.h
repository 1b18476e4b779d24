#pragma once

// A declarative command-line definition: commands with their arguments,
// argument groups, aliases and subcommands. The parser (cmdline/parse.h),
// the help renderer (cmdline/help.h) and the completion generator
// (cmdline/completion.h) all work from one such definition.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile::cmdline {

// The help line of the built-in `help` subcommand.
inline constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

// One accepted word of an enumerated value: its canonical name, aliases that
// are accepted but never shown, and an optional one-line help text.
struct PossibleValue {
  std::string name;
  std::vector<std::string> aliases;
  std::string help;
};

// What kind of value an argument takes and how its text is checked.
enum class ValueKind : std::uint8_t {
  Flag,      // no value; true when given
  Path,      // a file-system path, bytes kept as written; never empty
  Text,      // any valid UTF-8 text
  Number,    // 64-bit float in decimal notation, or inf / infinity / nan
  Unsigned,  // a whole number within [min, max]
  Enum,      // one name or alias of `values`, exact and case-sensitive
};

struct ValueParser {
  ValueKind kind = ValueKind::Text;
  std::uint64_t min = 0;              // Unsigned
  std::uint64_t max = 0;              // Unsigned
  std::string enum_type;              // Enum: the enumeration's name, carried by its values
  std::vector<PossibleValue> values;  // Enum, in declaration order

  static ValueParser of(ValueKind k) {
    ValueParser p;
    p.kind = k;
    return p;
  }
  static ValueParser flag() { return of(ValueKind::Flag); }
  static ValueParser path() { return of(ValueKind::Path); }
  static ValueParser text() { return of(ValueKind::Text); }
  static ValueParser number() { return of(ValueKind::Number); }
  static ValueParser unsigned_range(std::uint64_t lo, std::uint64_t hi) {
    ValueParser p = of(ValueKind::Unsigned);
    p.min = lo;
    p.max = hi;
    return p;
  }
  static ValueParser enumeration(std::string type, std::vector<PossibleValue> values) {
    ValueParser p = of(ValueKind::Enum);
    p.enum_type = std::move(type);
    p.values = std::move(values);
    return p;
  }
};

// What giving an argument does.
enum class Action : std::uint8_t {
  Set,      // one value; a second occurrence is refused
  Append,   // each occurrence adds its values; a positional takes every remaining word
  SetTrue,  // a flag: true when given, false otherwise; a second occurrence is refused
};

struct LongAlias {
  std::string name;
  bool visible = false;
};

// One argument. Without a long name and a short letter it is positional, and
// positionals take their places in declaration order.
struct Arg {
  std::string id;
  std::string long_name;
  char short_name = 0;
  std::vector<LongAlias> long_aliases;
  std::string value_name;
  ValueParser parser;
  Action action = Action::Set;
  char delimiter = 0;  // 0: none; otherwise each value is split at this character
  std::optional<std::string> default_value;
  bool required = false;
  bool global = false;  // accepted by every command below the declaring one
  bool hidden = false;
  bool allow_negative_numbers = false;  // a separate word "-5" may be its value
  std::string help;

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool is_flag() const { return action == Action::SetTrue; }
  bool takes_value() const { return action != Action::SetTrue; }

  // A positional argument, one value (Set) unless `many` is set (Append: it
  // takes every remaining positional word).
  static Arg positional(std::string id, std::string value_name, ValueParser parser, bool many);
  // An option with one value per occurrence; the long name is the id with
  // each '_' turned into '-', the value name the id in upper case.
  static Arg option(std::string id, ValueParser parser);
  // A flag with the long name made from the id.
  static Arg flag(std::string id);

  Arg with_long(std::string name) &&;
  Arg with_short(char c) &&;
  Arg with_value_name(std::string name) &&;
  Arg with_help(std::string text) &&;
  Arg with_default(std::string text) &&;
  Arg with_alias(std::string name, bool visible) &&;
  Arg with_delimiter(char c) &&;
  Arg appending() &&;
  Arg as_required() &&;
  Arg as_global() &&;
  Arg as_hidden() &&;
  Arg accepting_negative_numbers() &&;
};

// Named set of argument ids. `multiple`: several members may be given
// together; `required`: at least one member must be given.
struct ArgGroup {
  std::string id;
  std::vector<std::string> members;
  bool multiple = true;
  bool required = false;
};

struct CommandAlias {
  std::string name;
  bool visible = false;
};

struct Command {
  std::string name;
  std::optional<std::string> version;
  std::string about;
  std::string long_about;
  std::string after_help;
  std::vector<CommandAlias> aliases;
  std::vector<ArgGroup> groups;
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  // A given subcommand lifts this command's own required arguments.
  bool subcommand_negates_reqs = false;
  // This command's own arguments and its subcommands exclude each other: a
  // word is taken as a subcommand name only while no argument of this command
  // has been given.
  bool args_conflict_with_subcommands = false;

  explicit Command(std::string n = {}) : name(std::move(n)) {}

  Command with_arg(Arg a) &&;
  Command with_group(ArgGroup g) &&;
  Command with_subcommand(Command c) &&;
  Command with_about(std::string text) &&;
  Command with_alias(std::string alias, bool visible) &&;

  // The argument declared here with this id.
  const Arg* find_arg(std::string_view id) const;
  // The subcommand with this name or alias (hidden aliases included).
  const Command* find_subcommand(std::string_view name_or_alias) const;
  const ArgGroup* find_group(std::string_view id) const;
};

// The arguments a command accepts: its own, then the global arguments of its
// ancestors that it does not declare again (by id), nearest ancestor last.
// `ancestors` runs from the root to the command's parent.
std::vector<const Arg*> effective_args(std::span<const Command* const> ancestors, const Command& cmd);

// The commands along a path of subcommand names from the root; nullopt when a
// name is not found. The root itself is the first element.
std::optional<std::vector<const Command*>> command_path(const Command& root,
                                                        std::span<const std::string> names);

// Only tests call it: they check the real command tree and broken ones.
// Problems of a definition that would make parsing ambiguous: duplicate ids,
// long names, short letters or subcommand names on one command (inherited
// globals included), group members that name no argument, a positional taking
// every remaining word before another positional, defaults that their own
// value parser refuses. Empty when the definition is sound.
std::vector<std::string> definition_problems(const Command& root);

// The long name with each '_' of the id turned into '-'.
std::string long_name_for(std::string_view id);
// The id in upper case.
std::string value_name_for(std::string_view id);

}  // namespace corvantile::cmdline
