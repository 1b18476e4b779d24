/*
 * Builds help, usage, version and error texts as strings; report alone writes to a stream. A path
 * of names is first resolved into a chain of commands from the root down, and the last command in
 * that chain is the one described. Its arguments become rows of a left column and a help text,
 * which are then laid out in two aligned columns. The chain holds pointers into the definition, so
 * the root must outlive a rendering.
 */
#include "cli/cmdline/help.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/streams.h"
#include "core/util/utf8.h"

namespace corvantile::cmdline {

namespace {

constexpr std::string_view kHelpAbout = "Print help";
constexpr std::string_view kVersionAbout = "Print version";
constexpr std::string_view kHelpCommandArg = "Print help for the subcommand(s)";

// Columns a text takes on a terminal: one per code point.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // decode moves pos past one code point, which is what ends this loop.
    utf8::decode(text, pos);
    ++width;
  }
  return width;
}

// The words of a text, broken into lines of at most `width` columns; a word
// wider than that stands alone on its line.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  // Only spaces separate words, and runs of them collapse. At width 10, "alpha beta gamma" gives
  // "alpha beta" (5 + 1 + 4 = 10 still fits) and then "gamma".
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view w = text.substr(pos, end - pos);
    pos = end + 1;
    if (w.empty()) continue;
    std::size_t ww = display_width(w);
    if (!line.empty() && line_width + 1 + ww > width) {
      lines.push_back(std::move(line));
      // A moved-from string has unspecified content, so it is cleared before reuse.
      line.clear();
      line_width = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++line_width;
    }
    line += w;
    line_width += ww;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// One row of a two-column section: the left column and the help beside it,
// with lines to print below the help (possible values with their help).
struct Row {
  std::string left;
  std::string help;
  std::vector<std::string> below;
};

// left_width must be at least the display width of every row's left column: the padding below is
// an unsigned subtraction and would wrap around otherwise.
void render_rows(std::string& out, const std::vector<Row>& rows, std::size_t left_width) {
  // Two columns of indent and two of gap surround the left column. A left_width of 20 gives col 24
  // and 76 columns of help text; at 80, col is 84 and the text keeps the minimum of 20, running
  // past kHelpWidth.
  std::size_t col = 2 + left_width + 2;
  std::size_t text_width = kHelpWidth > col + 20 ? kHelpWidth - col : 20;
  for (const Row& r : rows) {
    std::string line = "  " + r.left;
    std::vector<std::string> help_lines = wrap(r.help, text_width);
    if (help_lines.empty() && r.below.empty()) {
      out += line + "\n";
      continue;
    }
    std::vector<std::string> all = std::move(help_lines);
    // These lines are added after wrapping, so they keep their own spacing and may exceed the text
    // width.
    for (const std::string& b : r.below) all.push_back(b);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i == 0) {
        out += line + std::string(col - display_width(line), ' ') + all[i] + "\n";
      } else {
        out += std::string(col, ' ') + all[i] + "\n";
      }
    }
  }
}

std::string positional_spec(const Arg& a) {
  std::string name = a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
  if (a.action == Action::Append) name += "...";
  return name;
}

std::string option_spec(const Arg& a) {
  std::string s;
  if (a.short_name != 0) {
    s = "-" + std::string(1, a.short_name);
    if (!a.long_name.empty()) s += ", --" + a.long_name;
  } else {
    // Four spaces stand in for "-o, ", so long names line up whether or not there is a short one.
    s = "    --" + a.long_name;
  }
  if (a.takes_value()) s += " <" + a.value_name + ">";
  return s;
}

bool has_value_help(const ValueParser& p) {
  for (const PossibleValue& v : p.values) {
    if (!v.help.empty()) return true;
  }
  return false;
}

// Bracketed notes are joined to the help text in a fixed order, default, aliases, possible values,
// and so wrap together with it.
Row arg_row(const Arg& a) {
  Row r{a.positional() ? positional_spec(a) : option_spec(a), a.help, {}};
  auto append = [&](const std::string& part) {
    if (!r.help.empty()) r.help += ' ';
    r.help += part;
  };
  if (a.default_value) append("[default: " + *a.default_value + "]");
  std::string aliases;
  for (const LongAlias& al : a.long_aliases) {
    if (!al.visible) continue;
    aliases += (aliases.empty() ? "" : ", ") + std::string("--") + al.name;
  }
  if (!aliases.empty()) append("[aliases: " + aliases + "]");
  if (a.parser.kind == ValueKind::Enum) {
    // One value with help is enough to switch from the inline note to a list below the help.
    if (has_value_help(a.parser)) {
      std::size_t w = 0;
      for (const PossibleValue& v : a.parser.values) w = std::max(w, display_width(v.name));
      r.below.push_back("Possible values:");
      for (const PossibleValue& v : a.parser.values) {
        std::string line = "- " + v.name;
        // Pads so that the value helps start in one column: with names "a" and "long", w is 4, so
        // "a:" is followed by 4 spaces and "long:" by 1.
        if (!v.help.empty()) line += ":" + std::string(w - display_width(v.name) + 1, ' ') + v.help;
        r.below.push_back(line);
      }
    } else {
      std::string names;
      for (const PossibleValue& v : a.parser.values) names += (names.empty() ? "" : ", ") + v.name;
      append("[possible values: " + names + "]");
    }
  }
  return r;
}

Arg help_flag() {
  Arg a = Arg::flag("help");
  a.short_name = 'h';
  a.help = std::string(kHelpAbout);
  return a;
}

Arg version_flag() {
  Arg a = Arg::flag("version");
  a.short_name = 'V';
  a.help = std::string(kVersionAbout);
  return a;
}

std::string program_path(std::span<const Command* const> cmds) {
  std::string s;
  for (const Command* c : cmds) s += (s.empty() ? "" : " ") + c->name;
  return s;
}

// cmds must not be empty: the last entry is the command described and those before it are its
// ancestors, handed to effective_args. Required options are spelled out, while optional ones are
// covered by [OPTIONS].
std::string usage_for(std::span<const Command* const> cmds) {
  const Command& cmd = *cmds.back();
  std::vector<const Arg*> args = effective_args(cmds.first(cmds.size() - 1), cmd);
  std::string line = program_path(cmds) + " [OPTIONS]";
  for (const Arg* a : args) {
    if (!a->positional() && a->required && !a->hidden) line += " " + display_arg(*a);
  }
  for (const Arg* a : args) {
    if (a->positional() && !a->hidden) line += " " + positional_spec(*a);
  }
  if (cmd.subcommands.empty()) return line;
  if (cmd.args_conflict_with_subcommands) {
    // When arguments and subcommands exclude each other, the subcommand form gets its own line,
    // indented by the seven columns of "Usage: ".
    return line + "\n       " + program_path(cmds) + " <COMMAND>";
  }
  return line + " [COMMAND]";
}

std::string help_command_help(std::span<const Command* const> cmds) {
  std::string out =
      std::string(kHelpCommandAbout) + "\n\nUsage: " + program_path(cmds) + " help [COMMAND]...\n\n";
  out += "Arguments:\n";
  std::vector<Row> rows{{"[COMMAND]...", std::string(kHelpCommandArg), {}}};
  // The byte count serves as the width here because the text is plain ASCII.
  render_rows(out, rows, rows[0].left.size());
  return out;
}

// Joins the sections in order, leaving out those with nothing to show; Options always appears,
// since the help flag is added to it.
std::string command_help(std::span<const Command* const> cmds) {
  const Command& cmd = *cmds.back();
  std::string out;
  const std::string& about = cmd.long_about.empty() ? cmd.about : cmd.long_about;
  if (!about.empty()) {
    for (const std::string& line : wrap(about, kHelpWidth)) out += line + "\n";
    out += "\n";
  }
  out += "Usage: " + usage_for(cmds) + "\n";

  if (!cmd.subcommands.empty()) {
    std::vector<Row> rows;
    for (const Command& sub : cmd.subcommands) {
      Row r{sub.name, sub.about, {}};
      std::string visible;
      for (const CommandAlias& al : sub.aliases) {
        if (al.visible) visible += (visible.empty() ? "" : ", ") + al.name;
      }
      if (!visible.empty()) r.help += (r.help.empty() ? "" : " ") + std::string("[aliases: ") + visible + "]";
      rows.push_back(std::move(r));
    }
    // The help subcommand is not taken from the definition's list, so its row is added by hand,
    // and before the width is measured so that it counts too.
    rows.push_back({"help", std::string(kHelpCommandAbout), {}});
    std::size_t w = 0;
    for (const Row& r : rows) w = std::max(w, display_width(r.left));
    out += "\nCommands:\n";
    render_rows(out, rows, w);
  }

  std::vector<const Arg*> args = effective_args(cmds.first(cmds.size() - 1), cmd);
  Arg help = help_flag();
  Arg version = version_flag();
  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const Arg* a : args) {
    if (a->hidden) continue;
    (a->positional() ? positionals : options).push_back(arg_row(*a));
  }
  options.push_back(arg_row(help));
  if (cmd.version) options.push_back(arg_row(version));
  // Arguments and options share one width, so their help texts start in the same column across
  // both sections; the commands above are measured separately.
  std::size_t w = 0;
  for (const Row& r : positionals) w = std::max(w, display_width(r.left));
  for (const Row& r : options) w = std::max(w, display_width(r.left));
  if (!positionals.empty()) {
    out += "\nArguments:\n";
    render_rows(out, positionals, w);
  }
  out += "\nOptions:\n";
  render_rows(out, options, w);
  if (!cmd.after_help.empty()) out += "\n" + cmd.after_help + "\n";
  return out;
}

// The commands along `path`, as far as the names resolve.
std::vector<const Command*> resolve(const Command& root, std::span<const std::string> path,
                                    bool& help_of_help) {
  // Starting with the root keeps the chain non-empty, which callers rely on when they take its
  // last entry.
  std::vector<const Command*> cmds{&root};
  help_of_help = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Command* next = cmds.back()->find_subcommand(path[i]);
    if (!next) {
      // Reached only when no defined subcommand has this name, so a defined "help" takes
      // precedence. "help" must also be the last name, below a command with subcommands; any other
      // unknown name just ends the chain at the deepest command found.
      help_of_help = path[i] == "help" && i + 1 == path.size() && !cmds.back()->subcommands.empty();
      break;
    }
    cmds.push_back(next);
  }
  return cmds;
}

}  // namespace

std::string render_help(const Command& root, std::span<const std::string> path) {
  bool help_of_help = false;
  std::vector<const Command*> cmds = resolve(root, path, help_of_help);
  return help_of_help ? help_command_help(cmds) : command_help(cmds);
}

std::string render_version(const Command& root) {
  return root.name + " " + root.version.value_or("") + "\n";
}

std::string render_error(const Command& root, const ParseError& error) {
  if (error.kind == ErrorKind::DisplayHelp) return render_help(root, error.path);
  if (error.kind == ErrorKind::DisplayVersion) return render_version(root);
  bool help_of_help = false;
  // help_of_help is ignored here: an error shows the usage of the deepest command that resolved.
  std::vector<const Command*> cmds = resolve(root, error.path, help_of_help);
  std::string out = "error: " + error.message + "\n";
  if (!error.tip.empty()) out += "  " + error.tip + "\n";
  out += "\nUsage: " + usage_for(cmds) + "\n\n";
  out += "For more information, try '" + program_path(cmds) + " --help'.\n";
  return out;
}

bool goes_to_stdout(const ParseError& error) {
  return error.kind == ErrorKind::DisplayHelp || error.kind == ErrorKind::DisplayVersion;
}

int exit_status(const ParseError& error) {
  return goes_to_stdout(error) ? 0 : 2;
}

int report(const Command& root, const ParseError& error) {
  std::string text = render_error(root, error);
  const streams::Stream stream = goes_to_stdout(error) ? streams::Stream::Out : streams::Stream::Err;
  std::error_code ec;
  {
    // The lock is released at the end of this block, before the error stream's lock is taken
    // below, so the two are never held together.
    std::lock_guard guard(streams::lock(stream));
    ec = streams::write_all(stream, text);
  }
  // Help and version that can't be written fail like every other printed
  // line; a reader that stopped reading (a closed pipe) is no failure here.
  if (ec && ec != std::errc::broken_pipe && stream == streams::Stream::Out) {
    const std::string line = streams::write_failure_text(stream, ec);
    std::lock_guard guard(streams::lock(streams::Stream::Err));
    (void)streams::write_all(streams::Stream::Err, line);
    // Replaces the 0 that help and version would otherwise return. A failed write of an error text
    // does not come here and keeps its status 2.
    return 1;
  }
  return exit_status(error);
}

}  // namespace corvantile::cmdline
