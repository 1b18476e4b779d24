/*
 * Walks the words of a command line once, left to right, and builds the nested Matches of the
 * selected commands, or stops at the first ParseError. Parser keeps a stack of Level records, one
 * per command on the selected path; options and positionals alike are recorded through
 * add_values(). Values of global arguments gather in globals_ until finish() copies them into the
 * levels, fills in defaults, checks requirements and groups, and nests the levels. Help and
 * version requests leave by the error route, so finish() doesn't run for them.
 */
#include "cli/cmdline/parse.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace corvantile::cmdline {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A word that the parser reads as an option rather than a value.
bool looks_like_option(std::string_view w) {
  // The size test leaves out "-" alone and the empty word, so both can be values.
  return w.size() > 1 && w[0] == '-';
}

// Returns views into raw, which must outlive them. Empty parts are kept and there is at least one
// part: with ',' the text "1,,2" gives "1", "" and "2", and empty text gives one empty part.
std::vector<std::string_view> split_values(const Arg& a, std::string_view raw) {
  std::vector<std::string_view> parts;
  if (a.delimiter == 0) {
    parts.push_back(raw);
    return parts;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = raw.find(a.delimiter, start);
    if (end == std::string_view::npos) {
      parts.push_back(raw.substr(start));
      return parts;
    }
    parts.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
}

// Lets option() take a word such as "-1,-2" as a value. With ',' as delimiter both parts are
// numbers and it passes, while "-1,x" and "-1," fail on their last part.
bool reads_as_numbers(const Arg& a, std::string_view w) {
  for (std::string_view part : split_values(a, w)) {
    if (!parse_number(part)) return false;
  }
  return true;
}

std::string in_quotes(std::string_view text) {
  return "'" + utf8::lossy(text) + "'";
}

std::string possible_values_tip(const ValueParser& p) {
  std::string out = "[possible values: ";
  for (std::size_t i = 0; i < p.values.size(); ++i) {
    if (i > 0) out += ", ";
    out += p.values[i].name;
  }
  return out + "]";
}

// Converts one part that is already split off. Its errors carry an empty path, because the
// selected command isn't known here; add_values() fills the path in.
std::expected<Value, ParseError> parse_value(const Arg& a, std::string_view text) {
  auto invalid = [&](std::string why) {
    std::string msg = "invalid value " + in_quotes(text) + " for '" + display_arg(a) + "'";
    if (!why.empty()) msg += ": " + why;
    return std::unexpected(ParseError::make(ErrorKind::InvalidValue, std::move(msg)));
  };
  switch (a.parser.kind) {
    case ValueKind::Flag:
      return Value(true);
    case ValueKind::Path:
      if (text.empty()) return invalid("a path can't be empty");
      return Value(std::filesystem::path(std::string(text)));
    case ValueKind::Text:
      if (!utf8::is_valid(text)) return invalid("not valid UTF-8");
      return Value(std::string(text));
    case ValueKind::Number:
      if (std::optional<double> d = parse_number(text)) return Value(*d);
      return invalid("not a number");
    case ValueKind::Unsigned:
      if (std::optional<std::uint64_t> u = parse_unsigned(text, a.parser.min, a.parser.max)) return Value(*u);
      return invalid("not a whole number from " + std::to_string(a.parser.min) + " to " +
                     std::to_string(a.parser.max));
    case ValueKind::Enum: {
      std::optional<std::uint8_t> ord;
      // The ordinal is a position in a.parser.values, so reordering that list changes what is
      // stored for the same word.
      if (utf8::is_valid(text)) ord = match_possible_value(a.parser.values, text);
      if (ord) return Value(EnumValue{a.parser.enum_type, *ord});
      auto err = invalid("");
      err.error().tip = possible_values_tip(a.parser);
      return err;
    }
  }
  return invalid("");
}

// The first refused part ends the call and drops the values already converted.
std::expected<std::vector<Value>, ParseError> parse_values(const Arg& a, std::string_view raw) {
  std::vector<Value> out;
  for (std::string_view part : split_values(a, raw)) {
    std::expected<Value, ParseError> v = parse_value(a, part);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// The state of one command on the selected path. The Arg and Command pointers are not owned, so
// the command definition must outlive the parse.
struct Level {
  const Command* cmd = nullptr;
  std::vector<const Arg*> args;
  std::vector<const Arg*> positionals;
  Matches matches;
  // Index of the positional that takes the next word. It moves on after a Set argument and stays
  // on an appending one, which therefore takes the positional words that follow.
  std::size_t next_positional = 0;
  bool positional_taken = false;
  bool own_arg_given = false;
};

class Parser {
 public:
  // Entering the root here keeps levels_ from being empty, which level() and finish() rely on. The
  // words are borrowed and must stay alive until run() returns.
  Parser(const Command& root, std::span<const std::string> words) : words_(words) { enter(root); }

  // Call it once, as finish() moves the matches out of the levels. Handlers may advance pos_
  // themselves, so an option's separate value isn't read again as a word.
  std::expected<Matches, ParseError> run() {
    while (pos_ < words_.size()) {
      const std::string& w = words_[pos_++];
      std::expected<void, ParseError> step = word(w);
      if (!step) return std::unexpected(std::move(step.error()));
    }
    return finish();
  }

 private:
  Level& level() { return levels_.back(); }

  void enter(const Command& cmd) {
    std::vector<const Command*> ancestors;
    for (const Level& l : levels_) ancestors.push_back(l.cmd);
    Level l;
    l.cmd = &cmd;
    l.args = effective_args(ancestors, cmd);
    for (const Arg* a : l.args) {
      if (a->positional()) l.positionals.push_back(a);
    }
    // The push may move the stack and invalidate a Level reference taken earlier; word() returns
    // right after enter() for that reason.
    levels_.push_back(std::move(l));
    // The root adds no name, so a root error has an empty path. The declared name is stored even
    // when an alias was typed.
    if (levels_.size() > 1) path_.push_back(cmd.name);
  }

  ParseError error(ErrorKind kind, std::string message, std::string tip = {}) const {
    return ParseError{kind, std::move(message), path_, std::move(tip)};
  }

  std::expected<void, ParseError> word(std::string_view w) {
    if (only_positionals_) return positional(w);
    // The bare "--" must be caught before the prefix test below, which would take it for a long
    // option.
    if (w == "--") {
      only_positionals_ = true;
      return {};
    }
    if (w.starts_with("--")) return long_option(w.substr(2));
    if (looks_like_option(w)) return short_options(w);
    Level& l = level();
    bool may_select = !l.positional_taken && !(l.cmd->args_conflict_with_subcommands && l.own_arg_given);
    if (may_select && !l.cmd->subcommands.empty()) {
      if (const Command* sub = l.cmd->find_subcommand(w)) {
        enter(*sub);
        return {};
      }
      // Tried after find_subcommand(), so a declared subcommand that answers to "help" takes
      // precedence over the built-in one.
      if (w == "help") return help_subcommand();
    }
    return positional(w);
  }

  std::expected<void, ParseError> positional(std::string_view w) {
    Level& l = level();
    if (l.next_positional >= l.positionals.size()) {
      // With subcommands but no positionals declared, the word is reported as an unknown
      // subcommand rather than as a surplus argument.
      if (l.positionals.empty() && !l.cmd->subcommands.empty() && !l.positional_taken) {
        return std::unexpected(
            error(ErrorKind::InvalidSubcommand, "the subcommand " + in_quotes(w) + " wasn't recognized"));
      }
      return std::unexpected(
          error(ErrorKind::UnknownArgument, "unexpected argument " + in_quotes(w) + " found"));
    }
    const Arg* a = l.positionals[l.next_positional];
    if (a->action == Action::Set) ++l.next_positional;
    l.positional_taken = true;
    return add_values(*a, w);
  }

  const Arg* find_long(std::string_view name) {
    for (const Arg* a : level().args) {
      if (a->positional()) continue;
      if (a->long_name == name) return a;
      for (const LongAlias& al : a->long_aliases) {
        if (al.name == name) return a;
      }
    }
    return nullptr;
  }

  const Arg* find_short(char c) {
    for (const Arg* a : level().args) {
      if (!a->positional() && a->short_name == c) return a;
    }
    return nullptr;
  }

  std::expected<void, ParseError> long_option(std::string_view body) {
    std::optional<std::string_view> attached;
    std::string_view name = body;
    // Splits at the first '=', so "--name=a=b" has the value "a=b". "--name=" has a value that is
    // present but empty, so the next word isn't taken.
    if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      attached = body.substr(eq + 1);
    }
    // Tested before the declared arguments, so "--help" doesn't reach find_long(). "--version"
    // does when the current command declares no version, whatever its ancestors declare.
    if (name == "help" || (name == "version" && level().cmd->version)) {
      if (attached) {
        return std::unexpected(error(ErrorKind::UnexpectedValue, "unexpected value " + in_quotes(*attached) +
                                                                     " for '--" + std::string(name) +
                                                                     "': it takes no value"));
      }
      return std::unexpected(error(name == "help" ? ErrorKind::DisplayHelp : ErrorKind::DisplayVersion, {}));
    }
    const Arg* a = find_long(name);
    if (!a) {
      return std::unexpected(error(ErrorKind::UnknownArgument,
                                   "unexpected argument " + in_quotes("--" + std::string(name)) + " found"));
    }
    return option(*a, attached);
  }

  // Reads letter by letter until one takes a value, which is then the rest of the word. In
  // "-rqofile" with flags r and q, both are recorded and o gets "file".
  std::expected<void, ParseError> short_options(std::string_view w) {
    std::string_view body = w.substr(1);
    for (std::size_t j = 0; j < body.size(); ++j) {
      char c = body[j];
      if (c == 'h') return std::unexpected(error(ErrorKind::DisplayHelp, {}));
      if (c == 'V' && level().cmd->version) return std::unexpected(error(ErrorKind::DisplayVersion, {}));
      const Arg* a = find_short(c);
      if (!a) {
        std::string shown = j == 0 ? std::string(w) : "-" + std::string(1, c);
        return std::unexpected(
            error(ErrorKind::UnknownArgument, "unexpected argument " + in_quotes(shown) + " found"));
      }
      std::string_view rest = body.substr(j + 1);
      if (a->is_flag()) {
        // Catches "-q=1"; without this test the '=' would be looked up as the next option letter.
        if (rest.starts_with('=')) {
          return std::unexpected(
              error(ErrorKind::UnexpectedValue, "unexpected value " + in_quotes(rest.substr(1)) + " for '" +
                                                    display_arg(*a) + "': it takes no value"));
        }
        std::expected<void, ParseError> r = option(*a, std::nullopt);
        if (!r) return r;
        continue;
      }
      std::optional<std::string_view> attached;
      // One leading '=' is dropped, so "-o==x" gives "=x" and "-o=" an empty value. An empty rest
      // leaves attached unset, and option() turns to the next word.
      if (!rest.empty()) attached = rest.starts_with('=') ? rest.substr(1) : rest;
      return option(*a, attached);
    }
    return {};
  }

  std::expected<void, ParseError> option(const Arg& a, std::optional<std::string_view> attached) {
    if (a.is_flag()) {
      if (attached) {
        return std::unexpected(error(
            ErrorKind::UnexpectedValue,
            "unexpected value " + in_quotes(*attached) + " for '" + display_arg(a) + "': it takes no value"));
      }
      return add_values(a, {});
    }
    if (attached) return add_values(a, *attached);
    std::string missing = "a value is required for '" + display_arg(a) + "' but none was supplied";
    if (pos_ >= words_.size()) return std::unexpected(error(ErrorKind::MissingValue, missing));
    std::string_view next = words_[pos_];
    // "--" is refused even with allow_negative_numbers. That setting lets "-5" through, and also
    // "-inf", because parse_number() reads it, but not "-x".
    if (next == "--" ||
        (looks_like_option(next) && !(a.allow_negative_numbers && reads_as_numbers(a, next)))) {
      std::string tip;
      if (next != "--") {
        std::string spelled = a.long_name.empty() ? "-" + std::string(1, a.short_name) : "--" + a.long_name;
        tip = "tip: to pass " + in_quotes(next) + " as a value, write '" + spelled + "=" + utf8::lossy(next) +
              "'";
      }
      return std::unexpected(error(ErrorKind::MissingValue, missing, tip));
    }
    ++pos_;
    return add_values(a, next);
  }

  // Records one occurrence of an argument at the current level.
  std::expected<void, ParseError> add_values(const Arg& a, std::string_view raw) {
    Level& l = level();
    l.own_arg_given = true;
    MatchedArg* store = nullptr;
    // A global is looked up across the whole path, so a single-value one given before a subcommand
    // and again after it is a repeat. The entry recorded at this level stays without values until
    // finish() copies them in.
    if (a.global) {
      store = find_global(a.id);
      if (!l.matches.contains(a.id)) l.matches.record(a.id, ValueSource::CommandLine);
    } else {
      store = l.matches.get_mut(a.id);
    }
    if (store && a.action != Action::Append) {
      return std::unexpected(error(ErrorKind::ArgumentRepeated,
                                   "the argument '" + display_arg(a) + "' cannot be used more than once"));
    }
    std::vector<Value> vals;
    if (a.is_flag()) {
      vals.emplace_back(true);
    } else {
      std::expected<std::vector<Value>, ParseError> parsed = parse_values(a, raw);
      if (!parsed) {
        ParseError e = std::move(parsed.error());
        e.path = path_;
        return std::unexpected(std::move(e));
      }
      vals = std::move(*parsed);
    }
    if (!store) {
      if (a.global) {
        globals_.push_back({a.id, ValueSource::CommandLine, {}});
        // This pointer holds until the next push_back on globals_, so it must not be kept beyond
        // this call.
        store = &globals_.back();
      } else {
        store = &l.matches.record(a.id, ValueSource::CommandLine);
      }
    }
    // Values go behind those of earlier occurrences: for an appending option with ',' as
    // delimiter, "--at 1,2 --at 3" ends as 1, 2, 3.
    for (Value& v : vals) store->values.push_back(std::move(v));
    return {};
  }

  MatchedArg* find_global(std::string_view id) {
    for (MatchedArg& m : globals_) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }

  // Follows the remaining words down the command tree with its own cursor and returns an error
  // value on all routes, so levels_ is untouched. The walk starts from path_, so "a help b" asks
  // for the same page as "help a b".
  std::expected<void, ParseError> help_subcommand() {
    const Command* cmd = level().cmd;
    std::vector<std::string> target = path_;
    while (pos_ < words_.size()) {
      const std::string& w = words_[pos_++];
      if (w == "help" && !cmd->find_subcommand(w)) {
        target.push_back("help");
        if (pos_ < words_.size()) {
          return std::unexpected(
              error(ErrorKind::UnknownArgument, "unexpected argument " + in_quotes(words_[pos_]) + " found"));
        }
        break;
      }
      const Command* sub = cmd->find_subcommand(w);
      if (!sub) {
        ParseError e =
            error(ErrorKind::InvalidSubcommand, "the subcommand " + in_quotes(w) + " wasn't recognized");
        e.path = target;
        return std::unexpected(std::move(e));
      }
      target.push_back(sub->name);
      cmd = sub;
    }
    ParseError e = error(ErrorKind::DisplayHelp, {});
    e.path = std::move(target);
    return std::unexpected(std::move(e));
  }

  std::expected<Matches, ParseError> finish() {
    std::vector<std::string> level_path;
    for (std::size_t k = 0; k < levels_.size(); ++k) {
      Level& l = levels_[k];
      if (k > 0) level_path.push_back(l.cmd->name);
      // Globals must come before defaults: a default recorded first would keep
      // ValueSource::Default even after the given values replaced its own. The values are copied,
      // not moved, because several levels may need them.
      for (const Arg* a : l.args) {
        if (!a->global) continue;
        if (const MatchedArg* g = find_global(a->id)) {
          MatchedArg* here = l.matches.get_mut(a->id);
          if (!here) here = &l.matches.record(a->id, ValueSource::CommandLine);
          here->values = g->values;
        }
      }
      for (const Arg* a : l.args) {
        if (l.matches.contains(a->id)) continue;
        if (a->is_flag()) {
          l.matches.record(a->id, ValueSource::Default).values.emplace_back(false);
        } else if (a->default_value) {
          std::expected<std::vector<Value>, ParseError> parsed = parse_values(*a, *a->default_value);
          // A default belongs to the definition, so its refusal isn't reported as a user error.
          // The next line dereferences parsed and relies on this call not returning.
          if (!parsed) internal_error("the default of '" + a->id + "' is refused: " + parsed.error().message);
          l.matches.record(a->id, ValueSource::Default).values = std::move(*parsed);
        }
      }
      bool has_sub = k + 1 < levels_.size();
      // Lifted requirements cover required arguments and required groups; the exclusive groups
      // further down are still checked.
      if (!(has_sub && l.cmd->subcommand_negates_reqs)) {
        std::vector<std::string> missing;
        for (const Arg* a : l.args) {
          // The pass above recorded false for flags not given, so contains() holds for all flags
          // by now and given() must decide. A value argument with a default counts as present.
          bool present = a->is_flag() ? l.matches.given(a->id) : l.matches.contains(a->id);
          if (a->required && !present) missing.push_back(display_arg(*a));
        }
        for (const ArgGroup& g : l.cmd->groups) {
          if (!g.required) continue;
          bool any = false;
          for (const std::string& m : g.members) any = any || l.matches.given(m);
          if (!any) missing.push_back("<" + g.id + ">");
        }
        if (!missing.empty()) {
          std::string msg = missing.size() == 1 ? "the following required argument was not provided: "
                                                : "the following required arguments were not provided: ";
          for (std::size_t i = 0; i < missing.size(); ++i) msg += (i ? ", " : "") + missing[i];
          // level_path ends at the command being checked, whereas path_ would name the deepest one
          // selected.
          return std::unexpected(ParseError{ErrorKind::MissingRequired, msg, level_path, {}});
        }
      }
      for (const ArgGroup& g : l.cmd->groups) {
        if (g.multiple) continue;
        std::vector<std::string> given;
        for (const std::string& m : g.members) {
          if (l.matches.given(m)) given.push_back(display_arg(*l.cmd->find_arg(m)));
        }
        // The message names the first two in the order of the group's member list, not in the
        // order typed.
        if (given.size() > 1) {
          return std::unexpected(
              ParseError{ErrorKind::GroupConflict,
                         "the argument '" + given[0] + "' cannot be used with '" + given[1] + "'",
                         level_path,
                         {}});
        }
      }
    }
    // Works from the deepest level up, so a level already holds its own subcommand when it moves
    // into its parent: with root, a and b, first b goes into a, then a into root.
    for (std::size_t k = levels_.size() - 1; k > 0; --k) {
      levels_[k - 1].matches.set_subcommand(levels_[k].cmd->name, std::move(levels_[k].matches));
    }
    return std::move(levels_.front().matches);
  }

  std::span<const std::string> words_;
  std::size_t pos_ = 0;
  std::vector<Level> levels_;
  std::vector<std::string> path_;
  std::vector<MatchedArg> globals_;
  bool only_positionals_ = false;
};

}  // namespace

std::expected<Matches, ParseError> parse(const Command& root, std::span<const std::string> words) {
  return Parser(root, words).run();
}

// The grammar is checked by hand, then std::from_chars computes the value. The sign is cut off
// first because from_chars takes no leading '+'; a second sign, as in "+-5", fails as a non-digit.
std::optional<double> parse_number(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double sign = negative ? -1.0 : 1.0;
  if (ascii::iequals(s, "inf") || ascii::iequals(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (ascii::iequals(s, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  std::size_t p = 0;
  std::size_t int_start = p;
  while (p < s.size() && is_digit(s[p])) ++p;
  std::size_t int_digits = p - int_start;
  std::size_t frac_digits = 0;
  std::size_t frac_start = p;
  if (p < s.size() && s[p] == '.') {
    frac_start = ++p;
    while (p < s.size() && is_digit(s[p])) ++p;
    frac_digits = p - frac_start;
  }
  // "5." and ".5" pass, while ".", "+" and the empty text are refused.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    bool exp_negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) exp_negative = s[p++] == '-';
    std::size_t exp_start = p;
    while (p < s.size() && is_digit(s[p])) {
      // Stops growing at 100000 or more, so a long exponent can't overflow; 999999 is the most it
      // can reach. Further digits are still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (s[p] - '0');
      ++p;
    }
    if (p == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (p != s.size()) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Where the first significant digit stands decides between overflow and
    // underflow.
    long long lead = 0;
    std::size_t first_nonzero = int_start;
    while (first_nonzero < int_start + int_digits && s[first_nonzero] == '0') ++first_nonzero;
    if (first_nonzero < int_start + int_digits) {
      lead = static_cast<long long>(int_start + int_digits - first_nonzero);
    } else {
      std::size_t q = frac_start;
      while (q < frac_start + frac_digits && s[q] == '0') ++q;
      lead = -static_cast<long long>(q - frac_start);
    }
    // The number lies just below ten to the power lead + exponent. "1e400" has lead 1 and sum 401,
    // so infinity; "0.001e-400" has lead -2 and sum -402, so zero. Comparing with 0 suffices
    // because from_chars already found the value out of range.
    value = lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  // Applying the sign last turns "-0" into a negative zero and gives an infinity its sign.
  return sign * value;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t lo, std::uint64_t hi) {
  std::string_view s = text;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap. At the last digit of
    // 18446744073709551616 the limit is 1844674407370955160 and value is 1844674407370955161, so
    // it is refused; with a last digit of 5 it still fits.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

// Case matters, and the first matching entry wins. The index is returned in eight bits, so the
// list may hold at most 256 entries.
std::optional<std::uint8_t> match_possible_value(std::span<const PossibleValue> values,
                                                 std::string_view text) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].name == text) return static_cast<std::uint8_t>(i);
    for (const std::string& alias : values[i].aliases) {
      if (alias == text) return static_cast<std::uint8_t>(i);
    }
  }
  return std::nullopt;
}

std::string display_arg(const Arg& arg) {
  if (arg.positional()) return "<" + arg.value_name + ">" + (arg.action == Action::Append ? "..." : "");
  std::string out = arg.long_name.empty() ? "-" + std::string(1, arg.short_name) : "--" + arg.long_name;
  if (arg.takes_value()) out += " <" + arg.value_name + ">";
  return out;
}

}  // namespace corvantile::cmdline
