#pragma once

// Parsing a command line against a definition.
//
// Rules:
// - Words are read left to right. "--" ends the options: every later word is
//   a positional value of the current command.
// - "--name value" and "--name=value" give a long option its value; "-o value",
//   "-ovalue" and "-o=value" a short one; short flags may be clustered ("-rq").
// - A separate word that begins with '-' (other than "-" alone) is never a
//   value, except for an argument that accepts negative numbers when the word
//   reads as a number (each comma-separated part, for a delimited argument).
// - A single-value option or a flag given twice is refused; an appending
//   option collects the values of every occurrence in order, split at its
//   delimiter if it has one.
// - A word equal to a subcommand's name or alias (hidden ones included) selects
//   that subcommand, as long as no positional value of the current command
//   has been taken yet and, for a command whose arguments exclude its
//   subcommands, no argument of it has been given. Otherwise it is a
//   positional value.
// - Global arguments are accepted at every command below the one that declares
//   them; their values are recorded at every level along the selected path.
// - After the words, every level on the path records the declared defaults
//   (parsed like given values) of the arguments not given, and false for
//   flags not given; then required arguments are checked, except on a command
//   whose given subcommand lifts its requirements.
// - -h / --help at any level, and "help [COMMAND]..." at a level that has
//   subcommands, ask for help; -V / --version asks for the version on a
//   command that declares one.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cmdline/command.h"
#include "cli/cmdline/matches.h"

namespace corvantile::cmdline {

enum class ErrorKind : std::uint8_t {
  UnknownArgument,    // an option no command on the path declares, or a surplus positional word
  InvalidValue,       // a value its parser refuses
  MissingValue,       // an option without its value
  UnexpectedValue,    // a value given to a flag
  ArgumentRepeated,   // a second occurrence of a single-value option or a flag
  MissingRequired,    // a required argument not given
  GroupConflict,      // two members of an exclusive group
  InvalidSubcommand,  // a word in a subcommand's place that names none
  MissingSubcommand,  // a subcommand is required but none was given
  DisplayHelp,        // not an error: help was asked for
  DisplayVersion,     // not an error: the version was asked for
};

// A refused command line, or a help or version request. `path` holds the
// subcommand names from the root to the command the error belongs to (for
// DisplayHelp: whose help to show); `tip` an optional extra line.
struct ParseError {
  ErrorKind kind = ErrorKind::UnknownArgument;
  std::string message;
  std::vector<std::string> path;
  std::string tip;

  static ParseError make(ErrorKind kind, std::string message) { return {kind, std::move(message), {}, {}}; }
};

// Parses the words after the program name.
std::expected<Matches, ParseError> parse(const Command& root, std::span<const std::string> words);

// The value parsers, exposed for the readers that match text by hand.
// A decimal number: optional sign, digits with at most one point (not both
// sides empty), optional exponent; or inf, infinity, nan in any case with an
// optional sign. Overflow gives an infinity, underflow a zero.
std::optional<double> parse_number(std::string_view text);
// Decimal digits with an optional leading '+', within [lo, hi].
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t lo, std::uint64_t hi);
// The ordinal of the first value whose name or alias equals the text exactly.
std::optional<std::uint8_t> match_possible_value(std::span<const PossibleValue> values,
                                                 std::string_view text);

// How an argument is named in messages: "--name <VALUE>", "-o <OUTPUT>"
// style for options with a value, "--flag" for flags, "<FILE>..." for
// positionals.
std::string display_arg(const Arg& arg);

}  // namespace corvantile::cmdline
