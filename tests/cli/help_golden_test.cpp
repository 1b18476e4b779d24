/*
 * Renders the help of the command tree from build_cli_command() and holds it against checked-in
 * pages and against the tree itself. pages() walks the tree and gives each page a file name and a
 * command path, which render_help() turns into text. One test compares that text byte for byte or,
 * in update mode, writes it out. Another looks up each option's entry, so an update can't quietly
 * accept a missing, misplaced or exposed option.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/args/definition.h"
#include "cli/cmdline/help.h"
#include "support/temp_dir.h"

namespace corvantile::args {
namespace {

// The help of the root, of every subcommand and of every `project` action is
// checked in under tests/cli/golden/help/. Run the test with
// CORVANTILE_UPDATE_GOLDEN=1 to write them anew, then review the diff.
std::filesystem::path golden_dir() {
  // The path leads into the source tree, so an update rewrites the checked-in pages themselves.
  return std::filesystem::path(CORVANTILE_SOURCE_DIR) / "tests" / "cli" / "golden" / "help";
}

struct HelpPage {
  std::string file;
  // Empty for the root; {"project", "new"} for the page project-new.txt.
  std::vector<std::string> path;
};

std::vector<HelpPage> pages(const cmdline::Command& root) {
  std::vector<HelpPage> out{{"corvantile.txt", {}}, {"help.txt", {"help"}}};
  for (const cmdline::Command& sub : root.subcommands) {
    out.push_back({sub.name + ".txt", {sub.name}});
    for (const cmdline::Command& action : sub.subcommands) {
      out.push_back({sub.name + "-" + action.name + ".txt", {sub.name, action.name}});
    }
  }
  return out;
}

TEST(HelpGolden, MatchesTheCheckedInPages) {
  cmdline::Command root = build_cli_command();
  // Only the presence of the variable counts, so a value of 0 switches updating on as well.
  bool update = std::getenv("CORVANTILE_UPDATE_GOLDEN") != nullptr;
  std::vector<HelpPage> all = pages(root);
  // The root and `help`, 15 subcommands and 8 actions. The loop sees just the pages listed, so
  // this count is what notices a command that vanished.
  EXPECT_EQ(all.size(), 2u + 15u + 8u);
  for (const HelpPage& page : all) {
    std::string text = cmdline::render_help(root, page.path);
    std::filesystem::path file = golden_dir() / page.file;
    if (update) {
      std::filesystem::create_directories(golden_dir());
      std::ofstream(file, std::ios::binary) << text;
      continue;
    }
    EXPECT_EQ(text, testing::read_file(file)) << page.file;
  }
}

// Where "--name" stands in a help text as an option entry: at the start of a
// line after blanks or a short letter ("  -o, --output"), before a blank or
// a line end.
std::size_t find_option(const std::string& text, const std::string& long_name) {
  std::string shown = "--" + long_name;
  for (std::size_t at = 0; (at = text.find(shown, at)) != std::string::npos; ++at) {
    std::size_t end = at + shown.size();
    // Passes over longer names that start alike: `--out` isn't found in `--out-dir`.
    if (end >= text.size() || (text[end] != ' ' && text[end] != '\n')) continue;
    // On the first line rfind() gives npos, and adding 1 wraps it to 0, the start of the text.
    std::size_t line = text.rfind('\n', at) + 1;
    std::string lead = text.substr(line, at - line);
    // Both leads are six characters wide, as in `  -o, `, so a mention within a sentence doesn't
    // count.
    if (lead == "      " || (lead.size() == 6 && lead.starts_with("  -") && lead.ends_with(", "))) return at;
  }
  return std::string::npos;
}

TEST(HelpGolden, ShowsEveryVisibleEntryAndNothingHidden) {
  cmdline::Command root = build_cli_command();
  for (const HelpPage& page : pages(root)) {
    if (page.file == "help.txt") continue;
    std::string text = cmdline::render_help(root, page.path);
    std::optional<std::vector<const cmdline::Command*>> cmds = cmdline::command_path(root, page.path);
    ASSERT_TRUE(cmds);
    const cmdline::Command& cmd = *cmds->back();
    // The last command is the page's own; those before it are passed as its parents.
    std::vector<const cmdline::Arg*> args =
        cmdline::effective_args(std::span(cmds->data(), cmds->size() - 1), cmd);
    std::size_t last = 0;
    for (const cmdline::Arg* a : args) {
      if (a->positional()) continue;
      std::size_t at = find_option(text, a->long_name);
      if (a->hidden) {
        EXPECT_EQ(at, std::string::npos) << page.file << ": " << a->long_name;
        continue;
      }
      ASSERT_NE(at, std::string::npos) << page.file << ": " << a->long_name;
      // Entries must follow the order of effective_args(). Starting from 0 works because an entry
      // has six characters before it.
      EXPECT_GT(at, last) << page.file << ": " << a->long_name << " out of order";
      last = at;
    }
    // These are plain substring searches, so the words may not appear even inside a longer one.
    EXPECT_EQ(text.find("mesh-to-solid"), std::string::npos) << page.file;
    EXPECT_EQ(text.find("stp"), std::string::npos) << page.file;
    EXPECT_EQ(text.find("colour"), std::string::npos) << page.file;
    EXPECT_EQ(text.find("centre"), std::string::npos) << page.file;
  }
}

TEST(HelpGolden, RootHelpEndsWithTheTextAfterTheHelp) {
  std::string text = cmdline::render_help(build_cli_command(), {});
  std::string tail =
      "CORVANTILE_TELEMETRY=0 or DO_NOT_TRACK=1; it is always off when CI is set.\n"
      "See `corvantile telemetry status`. Privacy policy: https://corvantile.app/privacy\n";
  // Without this stop a shorter text would make the subtraction wrap and substr() throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find("Bring vector art and mesh files into parametric CAD\n"), 0u);
}

}  // namespace
}  // namespace corvantile::args
