/*
 * Checks which option keys a command line is reported to have changed, and the two tables behind
 * that answer. A flag maps to one or more keys of the form group.name, and the command decides
 * which of them applies. The first test runs whole command lines through the lookup; the second
 * compares the tables with the command definition, so that a renamed flag or group is noticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cli/args/definition.h"
#include "cli/args/option_keys.h"

namespace corvantile::args {
namespace {

// Joins the keys with single spaces in the order they come back, so the expected strings below
// check the order as well as the content.
std::string keys_of(std::vector<std::string> words) {
  std::string out;
  for (const std::string& k : changed_option_keys(words)) out += (out.empty() ? "" : " ") + k;
  return out;
}

TEST(OptionKeys, ChangedKeysByCommand) {
  struct Case {
    std::vector<std::string> words;
    std::string keys;
  };
  // The keys come back sorted and without repeats, whatever the order of the flags: two --select
  // give one key. The same flag changes group with the command, as --format does for sketch,
  // solidify and extrude. A flag counts because it was given, even with its default value, as
  // --size 10 does. The input's extension plays no part: analyze --scale on an .stl still reports
  // sketch.scale.
  const Case cases[] = {
      {{"sketch", "--no-simplify", "a.svg"}, "sketch.simplify"},
      {{"solidify", "--no-simplify", "a.stl"}, "mesh_to_solid.simplify_edges"},
      {{"section", "--format", "dxf", "--at", "1", "m"}, "section.at sketch.format"},
      {{"project", "--format", "dxf", "m"}, "sketch.format"},
      {{"solidify", "--format", "stl", "m"}, "mesh_to_solid.format"},
      {{"text", "--format", "dxf", "Hi"}, "extrude.format"},
      {{"extrude", "--format", "step", "a"}, "extrude.format"},
      {{"preview", "--width", "800", "a"}, "picture.width"},
      {{"sketch", "--width", "100", "a"}, "sketch.width"},
      {{"analyze", "--scale", "2", "a.stl"}, "sketch.scale"},
      {{"section", "--units", "cm", "--at", "1", "m"}, "mesh_to_solid.units section.at"},
      {{"text", "--font", "Sans", "Hi"}, "text.font"},
      {{"analyze", "--font", "Sans", "a"}, "sketch.font"},
      {{"sketch", "--union", "--close-gaps", "1", "--mirror", "a"},
       "sketch.close_gaps sketch.mirror sketch.union"},
      {{"sketch", "--select", "a", "--select", "b", "x"}, "sketch.select"},
      {{"text", "--size", "10", "Hi"}, "text.size_mm"},
      {{"text", "Hi"}, ""},
      {{"--format", "dxf", "a.svg"}, "sketch.format"},
      {{"convert", "--format", "step", "a.stl"}, "sketch.format"},
      {{"convert", "--json", "--out-dir", "o", "--overwrite", "-q", "a"}, ""},
      {{"solidify", "--list", "--split", "a"}, ""},
      {{"a.svg"}, ""},
      {{"project", "add", "p", "a", "--view", "extrude", "--options", "{}"}, ""},
      {{"mesh-to-solid", "--repair", "a"}, "mesh_to_solid.repair"},
      {{"preview", "a"}, ""},
      {{"preview", "--view", "iso", "--no-axes", "a"}, "picture.axes picture.view"},
      {{"section", "--axis", "z", "--at", "-1", "m"}, "section.at section.axis"},
      {{"preview", "--units", "mm", "a"}, "sketch.units"},
      {{"extrude", "--depth", "2", "a"}, "extrude.depth"},
      {{"section", "--z", "1", "m"}, "section.at"},
      {{"project", "--axis", "x", "--repair", "m"}, "mesh_to_solid.repair section.axis"},
      // A command line that does not parse changes nothing.
      {{"sketch", "--mirror"}, ""},
      {{"--help"}, ""},
  };
  for (const Case& c : cases) {
    std::string argv;
    for (const std::string& w : c.words) argv += " " + w;
    EXPECT_EQ(keys_of(c.words), c.keys) << argv;
  }
}

TEST(OptionKeys, TablesAreConsistentWithTheDefinition) {
  // The row counts are pinned, so adding or removing a row means changing the numbers here too.
  ASSERT_EQ(FLAG_OPTION_KEYS.size(), 57u);
  EXPECT_EQ(COMMAND_OPTION_GROUPS.size(), 15u);
  EXPECT_TRUE(
      std::is_sorted(FLAG_OPTION_KEYS.begin(), FLAG_OPTION_KEYS.end(),
                     [](const FlagOptionKeys& a, const FlagOptionKeys& b) { return a.flag < b.flag; }));
  // Every flag of the table is a long name the definition declares.
  std::set<std::string> longs;
  // A lambda cannot name itself, so it takes itself as its first argument. The written return type
  // is needed because the body calls it before a type could be deduced.
  auto walk = [&](auto&& self, const cmdline::Command& c) -> void {
    for (const cmdline::Arg& a : c.args) longs.insert(a.long_name);
    for (const cmdline::Command& s : c.subcommands) self(self, s);
  };
  walk(walk, build_cli_command());
  const std::set<std::string_view> groups{"sketch", "mesh_to_solid", "text", "extrude", "section", "picture"};
  for (const FlagOptionKeys& row : FLAG_OPTION_KEYS) {
    EXPECT_TRUE(longs.count(std::string(row.flag))) << row.flag;
    EXPECT_GE(row.keys.size(), 1u);
    EXPECT_LE(row.keys.size(), 3u);
    // The part before the dot is the group: "sketch.format" gives "sketch", which must be one of
    // the six above.
    for (std::string_view k : row.keys) EXPECT_TRUE(groups.count(k.substr(0, k.find('.')))) << k;
  }
  EXPECT_EQ(option_keys_for_flag("no-simplify").size(), 2u);
  EXPECT_TRUE(option_keys_for_flag("json").empty());
  std::span<const std::string_view> text = option_groups_for_command("text");
  // The order matters here: text has extrude ahead of sketch, which agrees with text --format
  // reporting extrude.format above. A span has no equality operator, hence the copy into a vector.
  EXPECT_EQ(std::vector<std::string_view>(text.begin(), text.end()),
            (std::vector<std::string_view>{"text", "extrude", "sketch"}));
  EXPECT_TRUE(option_groups_for_command("apply").empty());
  EXPECT_TRUE(option_groups_for_command("new").empty());
}

}  // namespace
}  // namespace corvantile::args
