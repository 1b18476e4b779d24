/*
 * Checks the completion scripts generated for five shells. Most tests write a script into a
 * temporary folder and have the real shell run it there; PowerShell's script is only scanned as
 * text. One table of command lines and expected offers drives the bash, fish, zsh and elvish
 * tests, each through a small driver that plays the part of the shell's line editor. Output is
 * split into words and joined again before it is compared, so line breaks don't matter but order
 * does, except for fish.
 */
#include "cli/cmdline/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "cli/args/definition.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "words_support.h"

namespace corvantile::cmdline {
namespace {

using testing::joined;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// The name passed here ends up inside the script: the drivers below call _corvantile, and
// elvish_closure looks for the name in quotes. Changing it means changing those too.
std::string script(Shell shell) {
  return generate_completions(shell, args::build_cli_command(), "corvantile");
}

// The child starts inside the temporary folder, so relative names such as c.bash resolve there and
// file completion sees just what the test wrote.
RunResult run(const std::string& program, std::vector<std::string> args, const TempDir& dir) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = dir.path();
  return testing::run_program(program, o);
}

// Runs of whitespace count as one separator, so an empty line printed when nothing is offered
// yields no words and compares equal to an empty expectation.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The elvish script registers itself with the line editor, which a script
// run outside the editor lacks; the checks run it as a plain closure.
std::string elvish_closure(const std::string& text) {
  std::string head = "set edit:completion:arg-completer['corvantile'] = ";
  std::string out = text;
  std::size_t at = out.find(head);
  // ASSERT can't be used in a function that returns a value, so a missing head is recorded as a
  // failure and the text goes back unchanged.
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) out.replace(at, head.size(), "var completer = ");
  return out;
}

TEST(Completion, ShellNames) {
  EXPECT_EQ(shell_name(Shell::PowerShell), "powershell");
  EXPECT_EQ(shell_from_name("elvish"), Shell::Elvish);
  EXPECT_FALSE(shell_from_name("cmd"));
  // Names match by exact case: "bash" is the accepted spelling, "Bash" is not.
  EXPECT_FALSE(shell_from_name("Bash"));
}

TEST(Completion, ScriptsPassTheirShellsSyntaxCheck) {
  TempDir dir;
  dir.write("c.bash", script(Shell::Bash));
  dir.write("c.zsh", script(Shell::Zsh));
  dir.write("c.fish", script(Shell::Fish));
  dir.write("c.elv", elvish_closure(script(Shell::Elvish)));
  struct Check {
    std::string program;
    std::vector<std::string> args;
  };
  // Each flag makes the shell parse or compile the file without running it, so no completion
  // system is needed.
  const Check checks[] = {
      {"bash", {"-n", "c.bash"}},
      {"zsh", {"-n", "c.zsh"}},
      {"fish", {"--no-execute", "c.fish"}},
      {"elvish", {"-compileonly", "c.elv"}},
  };
  for (const Check& c : checks) {
    RunResult r = run(c.program, c.args, dir);
    EXPECT_EQ(r.status, 0) << c.program << ": " << r.err;
    // A shell may print a complaint and still exit with 0, so standard error has to be empty as
    // well.
    EXPECT_EQ(r.err, "") << c.program;
  }
}

TEST(Completion, ScriptsLeaveOutHiddenOptionsAndAliases) {
  for (Shell s : {Shell::Bash, Shell::Elvish, Shell::Fish, Shell::PowerShell, Shell::Zsh}) {
    std::string text = script(s);
    for (const char* offered : {"convert", "remove-font", "--dxf-version", "stl-ascii", "bottom-center"}) {
      EXPECT_NE(text.find(offered), std::string::npos) << shell_name(s) << ": " << offered;
    }
    // Hidden aliases and options are followed or skipped but never offered:
    // every occurrence is inside a state key "…::name". (`--split` is hidden
    // among the mesh options but a visible flag of `project export`.)
    for (const char* hidden : {"mesh-to-solid", "--list", "stp", "centre", "colour", "--z"}) {
      std::size_t at = 0;
      while ((at = text.find(hidden, at)) != std::string::npos) {
        // The two characters before the match decide: "::mesh-to-solid" is a state key and passes,
        // while the same name after a quote or a space fails. The at >= 2 test keeps the
        // subtraction from wrapping.
        bool keyed = at >= 2 && text.compare(at - 2, 2, "::") == 0;
        std::string_view rest(text.data() + at + std::strlen(hidden), 1);
        // Only whole endings count, so "--z" inside a longer option such as "--zoom" is ignored. A
        // match at the very end of the text reads the string's terminating null, which also ends
        // the word.
        bool word_end = rest.find_first_of("abcdefghijklmnopqrstuvwxyz-_") == std::string_view::npos;
        if (word_end) {
          EXPECT_TRUE(keyed) << shell_name(s) << ": " << hidden << " offered";
        }
        // Without this step find would return the same position forever.
        at += 1;
      }
    }
  }
}

// An empty last word means the cursor stands after a space; an empty offer means the script must
// offer nothing.
struct Expect {
  std::vector<std::string> words;  // the command line, the last word being completed
  std::string offered;             // what is offered, in order, space separated
};

// Some rows test how earlier words are read. In "--name convert sk" the word convert is the
// option's value, so commands are still offered and sk gives sketch. After the file a.svg no
// command may follow, so con gives nothing. The hidden mesh-to-solid isn't offered, yet its --up
// values are.
const std::vector<Expect>& cases() {
  static const std::vector<Expect> all = {
      {{"corvantile", "con"}, "convert"},
      {{"corvantile", "se"}, "section"},
      {{"corvantile", "section", "--axis", ""}, "x y z"},
      {{"corvantile", "--format", "st"}, "step stl stl-ascii"},
      {{"corvantile", "mesh-to-solid", "--up", ""}, "auto z y"},
      {{"corvantile", "telemetry", ""}, "on off status"},
      {{"corvantile", "completions", ""}, "bash elvish fish powershell zsh"},
      {{"corvantile", "project", "--j"}, "--json"},
      {{"corvantile", "project", "new", "--ax"}, ""},
      {{"corvantile", "-o", "x.dxf", "project", "re"}, "remove-font"},
      {{"corvantile", "project", "m.stl", "re"}, ""},
      {{"corvantile", "--name", "convert", "sk"}, "sketch"},
      {{"corvantile", "a.svg", "con"}, ""},
      {{"corvantile", "sketch", "--layer-by", ""}, "id color none"},
      {{"corvantile", "preview", "--no-s"}, "--no-size --no-summary"},
      {{"corvantile", "solidify", "--s"}, "--scale --step-tolerance --surface-body --stdout"},
      {{"corvantile", "help", "te"}, "text telemetry"},
      {{"corvantile", "fi"}, "file.svg"},
      {{"corvantile", "project", "add", "p", "--view", "s"}, "sketch solidify section"},
  };
  return all;
}

TEST(Completion, BashCompletes) {
  TempDir dir;
  dir.write("c.bash", script(Shell::Bash));
  dir.write("file.svg", "");
  // Stands in for readline: it fills the variables bash sets before calling a completion function.
  // COMP_CWORD counts from 0, so for "corvantile con" it is 1, the last word.
  const char* driver = R"(source ./c.bash
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_corvantile
printf '%s\n' "${COMPREPLY[@]}")";
  for (const Expect& e : cases()) {
    // With -c, the first argument after the driver becomes $0; the extra "bash" fills that place
    // so that "$@" holds just the command line.
    std::vector<std::string> args{"-c", driver, "bash"};
    args.insert(args.end(), e.words.begin(), e.words.end());
    RunResult r = run("bash", args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(joined(split_words(r.out)), e.offered) << joined(e.words);
  }
  // Bash splits "--format=st" into three words around "=".
  std::vector<std::string> args{"-c", driver, "bash", "corvantile", "--format", "=", "st"};
  // Here the word being completed is at index 3 and its option at index 1, so the script has to
  // look past the "=".
  EXPECT_EQ(joined(split_words(run("bash", args, dir).out)), "step stl stl-ascii");
}

TEST(Completion, FishCompletes) {
  TempDir dir;
  dir.write("c.fish", script(Shell::Fish));
  dir.write("file.svg", "");
  for (const Expect& e : cases()) {
    std::string line = joined(e.words);
    // Without a trailing space fish would complete the word before the cursor instead of starting
    // a new one.
    if (e.words.back().empty()) line += " ";
    RunResult r = run("fish", {"-c", "source c.fish; complete -C $argv[1]", line}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    std::istringstream in(r.out);
    std::string row;
    while (std::getline(in, row)) got.push_back(row.substr(0, row.find('\t')));
    // fish sorts what it offers.
    std::vector<std::string> want = split_words(e.offered);
    // Both sides are sorted, so this test checks which words are offered but not their order.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(joined(got), joined(want)) << line;
  }
}

TEST(Completion, ZshCompletes) {
  TempDir dir;
  dir.write("c.zsh", script(Shell::Zsh));
  dir.write("file.svg", "");
  // compsys is stood in for by functions that print what they are given.
  const char* driver = R"(
_describe() { local arr=("${(@P)${@[-1]}}"); print -rl -- "${arr[@]%%:*}" }
_files() { print -rl -- ${~PREFIX}*(N) }
_message() { }
compset() { }
compdef() { }
source ./c.zsh
words=("$@")
CURRENT=$#words
PREFIX=${words[CURRENT]}
_corvantile | grep -- "^$PREFIX")";
  // The exit status isn't checked: it comes from grep, which returns 1 when no line matches, as in
  // the rows that expect no offer.
  for (const Expect& e : cases()) {
    std::vector<std::string> args{"-c", driver, "zsh"};
    args.insert(args.end(), e.words.begin(), e.words.end());
    RunResult r = run("zsh", args, dir);
    EXPECT_EQ(r.err, "") << joined(e.words);
    EXPECT_EQ(joined(split_words(r.out)), e.offered) << joined(e.words);
  }
}

TEST(Completion, ElvishCompletes) {
  TempDir dir;
  // The editor's two helpers are stood in for by functions that put words.
  std::string closure = elvish_closure(script(Shell::Elvish));
  for (auto [from, to] : {std::pair<std::string, std::string>{"edit:complex-candidate", "cc"},
                          std::pair<std::string, std::string>{"edit:complete-filename", "cf"}}) {
    // The search resumes at the replaced spot; it ends because neither short name contains the
    // text being looked for.
    for (std::size_t at = 0; (at = closure.find(from, at)) != std::string::npos;)
      closure.replace(at, from.size(), to);
  }
  dir.write("c.elv", "fn cc {|w &display=''| put $w }\nfn cf {|p| put (ls) }\n" + closure +
                         "\n$completer $@args | each {|w| if (str:has-prefix $w $args[-1]) { echo $w } }\n");
  dir.write("file.svg", "");
  for (const Expect& e : cases()) {
    std::vector<std::string> args{"c.elv"};
    args.insert(args.end(), e.words.begin(), e.words.end());
    RunResult r = run("elvish", args, dir);
    EXPECT_EQ(r.err, "") << joined(e.words);
    EXPECT_EQ(joined(split_words(r.out)), e.offered) << joined(e.words);
  }
}

TEST(Completion, PowerShellScriptIsBalanced) {
  // No PowerShell is at hand here: check that quotes pair up and that braces,
  // brackets and parentheses close in order outside the quoted strings.
  std::string text = script(Shell::PowerShell);
  std::string stack;
  bool in_single = false;
  bool in_double = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_single) {
      if (c == '\'') {
        // A doubled quote inside a single-quoted string is a literal quote: in 'it''s' both middle
        // quotes are skipped and the string goes on.
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          ++i;
        } else {
          in_single = false;
        }
      }
      continue;
    }
    if (in_double) {
      if (c == '"') in_double = false;
      continue;
    }
    // Comments that start a line are skipped, since an apostrophe in one would otherwise seem to
    // open a string.
    if (c == '#' && (i == 0 || text[i - 1] == '\n')) {
      i = text.find('\n', i);
      continue;
    }
    if (c == '\'') in_single = true;
    if (c == '"') in_double = true;
    if (c == '{' || c == '(' || c == '[') stack += c;
    if (c == '}' || c == ')' || c == ']') {
      char open = c == '}' ? '{' : c == ')' ? '(' : '[';
      // Must come before stack.back(), which is undefined on an empty string; ASSERT leaves the
      // test at once.
      ASSERT_FALSE(stack.empty()) << "unbalanced at " << i;
      // Comparing with the latest opener catches wrong nesting such as "([)]", which a plain count
      // would accept.
      ASSERT_EQ(stack.back(), open) << "unbalanced at " << i;
      stack.pop_back();
    }
  }
  EXPECT_FALSE(in_single);
  EXPECT_FALSE(in_double);
  EXPECT_EQ(stack, "");
  EXPECT_NE(text.find("Register-ArgumentCompleter -Native -CommandName 'corvantile'"), std::string::npos);
}

}  // namespace
}  // namespace corvantile::cmdline
