/*
 * Builds the description of a command line, looks names up in it and checks it for contradictions.
 * The Arg factories set consistent defaults, and the chained setters refine a temporary and move
 * it onward until a Command stores it by value. Lookups return pointers into those stored vectors,
 * so a tree must stay unchanged and alive while such pointers are in use. effective_args adds
 * inherited global arguments to a command's own, and definition_problems walks the whole tree with
 * that same merged view.
 */
#include "cli/cmdline/command.h"

#include <algorithm>
#include <set>

#include "cli/cmdline/parse.h"

namespace corvantile::cmdline {

std::string long_name_for(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string value_name_for(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale, and underscores stay: "out_dir" becomes
    // "OUT_DIR".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Arg Arg::positional(std::string id, std::string value_name, ValueParser parser, bool many) {
  Arg a;
  a.id = std::move(id);
  a.value_name = std::move(value_name);
  a.parser = std::move(parser);
  // With many set, the argument collects values instead of holding one. check_command then reports
  // any positional after it, since nothing would be left for that one.
  a.action = many ? Action::Append : Action::Set;
  return a;
}

Arg Arg::option(std::string id, ValueParser parser) {
  Arg a;
  // Both names are derived before id is moved from; moving it first would leave them built from an
  // unspecified string.
  a.long_name = long_name_for(id);
  a.value_name = value_name_for(id);
  a.id = std::move(id);
  a.parser = std::move(parser);
  a.action = Action::Set;
  return a;
}

Arg Arg::flag(std::string id) {
  Arg a;
  a.long_name = long_name_for(id);
  a.id = std::move(id);
  a.parser = ValueParser::flag();
  a.action = Action::SetTrue;
  return a;
}

// This setter and those below work on an expiring value and move it into the result. On a named
// Arg they need std::move, and the returned value is the one to keep.
Arg Arg::with_long(std::string name) && {
  long_name = std::move(name);
  return std::move(*this);
}
Arg Arg::with_short(char c) && {
  short_name = c;
  return std::move(*this);
}
Arg Arg::with_value_name(std::string name) && {
  value_name = std::move(name);
  return std::move(*this);
}
Arg Arg::with_help(std::string text) && {
  help = std::move(text);
  return std::move(*this);
}
Arg Arg::with_default(std::string text) && {
  // The default is kept as text; check_value_text later tries it against the argument's parser.
  default_value = std::move(text);
  return std::move(*this);
}
Arg Arg::with_alias(std::string name, bool visible) && {
  long_aliases.push_back({std::move(name), visible});
  return std::move(*this);
}
Arg Arg::with_delimiter(char c) && {
  // A delimiter of 0 means that values are not split.
  delimiter = c;
  return std::move(*this);
}
Arg Arg::appending() && {
  action = Action::Append;
  return std::move(*this);
}
Arg Arg::as_required() && {
  required = true;
  return std::move(*this);
}
Arg Arg::as_global() && {
  global = true;
  return std::move(*this);
}
Arg Arg::as_hidden() && {
  hidden = true;
  return std::move(*this);
}
Arg Arg::accepting_negative_numbers() && {
  allow_negative_numbers = true;
  return std::move(*this);
}

Command Command::with_arg(Arg a) && {
  args.push_back(std::move(a));
  return std::move(*this);
}
Command Command::with_group(ArgGroup g) && {
  groups.push_back(std::move(g));
  return std::move(*this);
}
Command Command::with_subcommand(Command c) && {
  subcommands.push_back(std::move(c));
  return std::move(*this);
}
Command Command::with_about(std::string text) && {
  about = std::move(text);
  // Setting the short text discards the long one, so a long text has to be set after this call.
  long_about.clear();
  return std::move(*this);
}
Command Command::with_alias(std::string alias, bool visible) && {
  aliases.push_back({std::move(alias), visible});
  return std::move(*this);
}

const Arg* Command::find_arg(std::string_view id) const {
  // Searches this command's own arguments only; inherited global ones are found through
  // effective_args.
  for (const Arg& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view name_or_alias) const {
  // Subcommands are tried in order, name and aliases together, so an earlier one's alias would win
  // over a later one's name. check_command reports such clashes.
  for (const Command& c : subcommands) {
    if (c.name == name_or_alias) return &c;
    for (const CommandAlias& al : c.aliases) {
      if (al.name == name_or_alias) return &c;
    }
  }
  return nullptr;
}

const ArgGroup* Command::find_group(std::string_view id) const {
  for (const ArgGroup& g : groups) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

std::vector<const Arg*> effective_args(std::span<const Command* const> ancestors, const Command& cmd) {
  std::vector<const Arg*> out;
  // The command's own arguments come first, global or not. Ancestors run from the root down and
  // must not include cmd itself.
  for (const Arg& a : cmd.args) out.push_back(&a);
  auto has_id = [&](std::string_view id) {
    return std::any_of(out.begin(), out.end(), [&](const Arg* a) { return a->id == id; });
  };
  // Nearest ancestor first, so that a redeclaration lower down shadows the
  // one above it.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    for (const Arg& a : (*it)->args) {
      // An id already present is skipped: if the root and cmd both declare "quiet", only cmd's is
      // returned.
      if (a.global && !has_id(a.id)) out.push_back(&a);
    }
  }
  return out;
}

std::optional<std::vector<const Command*>> command_path(const Command& root,
                                                        std::span<const std::string> names) {
  // The path starts with the root, so n names give n + 1 entries and no names give the root alone.
  // Names may be aliases, and one unknown name voids the whole path.
  std::vector<const Command*> path{&root};
  for (const std::string& n : names) {
    const Command* next = path.back()->find_subcommand(n);
    if (!next) return std::nullopt;
    path.push_back(next);
  }
  return path;
}

namespace {

void check_value_text(const Arg& a, std::string_view text, const std::string& where,
                      std::vector<std::string>& problems) {
  auto check_one = [&](std::string_view part) {
    bool ok = true;
    switch (a.parser.kind) {
      case ValueKind::Flag:
        // A flag takes no value, so any default text on it is a problem.
        ok = false;
        break;
      case ValueKind::Number:
        ok = parse_number(part).has_value();
        break;
      case ValueKind::Unsigned:
        ok = parse_unsigned(part, a.parser.min, a.parser.max).has_value();
        break;
      case ValueKind::Enum:
        ok = match_possible_value(a.parser.values, part).has_value();
        break;
      case ValueKind::Path:
        ok = !part.empty();
        break;
      case ValueKind::Text:
        break;
    }
    if (!ok) problems.push_back(where + ": default '" + std::string(part) + "' of '" + a.id + "' is refused");
  };
  if (a.delimiter == 0) {
    check_one(text);
    return;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(a.delimiter, start);
    // Empty pieces are checked too: with the delimiter ',', "1,,2" is tried as "1", "" and "2",
    // and a number parser has to accept each.
    check_one(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void check_command(std::vector<const Command*>& ancestors, const Command& cmd, const std::string& where,
                   std::vector<std::string>& problems) {
  std::vector<const Arg*> args = effective_args(ancestors, cmd);
  std::set<std::string> ids, longs;
  // The help and version names are entered up front, so an argument that claims one is reported as
  // a duplicate.
  std::set<char> shorts{'h'};
  longs.insert("help");
  if (cmd.version) {
    shorts.insert('V');
    longs.insert("version");
  }
  bool open_positional = false;
  for (const Arg* a : args) {
    if (!ids.insert(a->id).second) problems.push_back(where + ": duplicate id '" + a->id + "'");
    if (a->positional()) {
      // The flag is set after this test, so the first collecting positional passes and each
      // positional after it is reported, even another collecting one.
      if (open_positional)
        problems.push_back(where + ": positional '" + a->id + "' follows one that takes all");
      if (a->action == Action::Append) open_positional = true;
      if (a->is_flag()) problems.push_back(where + ": positional '" + a->id + "' is a flag");
    } else {
      if (!a->long_name.empty() && !longs.insert(a->long_name).second) {
        problems.push_back(where + ": duplicate long name '" + a->long_name + "'");
      }
      for (const LongAlias& al : a->long_aliases) {
        // Aliases share one set with the long names, so a clash between the two kinds is caught as
        // well.
        if (!longs.insert(al.name).second)
          problems.push_back(where + ": duplicate long name '" + al.name + "'");
      }
      if (a->short_name != 0 && !shorts.insert(a->short_name).second) {
        problems.push_back(where + ": duplicate short letter '" + std::string(1, a->short_name) + "'");
      }
    }
    // Parser and action must agree on whether a value is taken; either one being a flag without
    // the other is reported.
    if ((a->parser.kind == ValueKind::Flag) != a->is_flag()) {
      problems.push_back(where + ": '" + a->id + "' mixes a flag parser with a value action");
    }
    if (a->parser.kind == ValueKind::Enum && a->parser.values.empty()) {
      problems.push_back(where + ": '" + a->id + "' has no possible values");
    }
    if (a->default_value) check_value_text(*a, *a->default_value, where, problems);
  }
  for (const ArgGroup& g : cmd.groups) {
    for (const std::string& m : g.members) {
      // Members are looked up among the command's own arguments, so a group that names an
      // inherited global argument is reported.
      if (!cmd.find_arg(m)) problems.push_back(where + ": group '" + g.id + "' names unknown '" + m + "'");
    }
  }
  // "help" is reserved as a subcommand name. Aliases go into the same set, so an alias that
  // repeats its own command's name counts as a duplicate.
  std::set<std::string> names{"help"};
  for (const Command& sub : cmd.subcommands) {
    if (!names.insert(sub.name).second)
      problems.push_back(where + ": duplicate subcommand '" + sub.name + "'");
    for (const CommandAlias& al : sub.aliases) {
      if (!names.insert(al.name).second)
        problems.push_back(where + ": duplicate subcommand '" + al.name + "'");
    }
  }
  // cmd joins the ancestors only now, after its own arguments were merged, and leaves after its
  // subcommands are done. That keeps the list right for its siblings.
  ancestors.push_back(&cmd);
  for (const Command& sub : cmd.subcommands) check_command(ancestors, sub, where + " " + sub.name, problems);
  ancestors.pop_back();
}

}  // namespace

// An empty result means that no problem was found. Checking goes on after a problem, and each text
// starts with the command's path, such as the root's name followed by " project".
std::vector<std::string> definition_problems(const Command& root) {
  std::vector<std::string> problems;
  std::vector<const Command*> ancestors;
  check_command(ancestors, root, root.name, problems);
  return problems;
}

}  // namespace corvantile::cmdline
