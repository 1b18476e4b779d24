// `corvantile apply` end to end: command files with imports read beside
// them, saving and reopening, failures that leave the project as it was,
// dry runs, the same-file rule, and no solid modelling while editing.

#include <gtest/gtest.h>

#include <algorithm>

#include "doc/command_tree.h"
#include "doc/project.h"
#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// An import from the commands file's folder and a box, as one file.
const std::string kCommands = R"([
  {"op": "import", "file": "art/logo.svg", "name": "Logo"},
  {"op": "add_node", "node": {"id": 7, "name": "Block", "visible": true,
    "transform": {"translate": [0, 0, 0], "rotate": [0, 0, 0], "scale": 1},
    "kind": "feature", "feature": "primitive", "shape": "box", "size": [10, 20, 30]}},
  {"op": "set", "id": 1, "path": "transform.translate", "value": [10, 0, 0]}
])";

TEST(ApplyCommand, BuildsSavesAndReopens) {
  TempDir dir;
  std::filesystem::create_directories(dir / "cmds/art");
  dir.write("cmds/art/logo.svg", kSvg);
  dir.write("cmds/build.json", kCommands);
  RunResult r = run_in(dir, {"apply", "cmds/build.json", "part.corvantile"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "cmds/build.json → part.corvantile (2 shape(s))\n");
  doc::ProjectModel p = reopen(dir / "part.corvantile");
  EXPECT_EQ(p.name, "part");
  ASSERT_EQ(p.nodes.size(), 2u);
  const auto& import = std::get<doc::kind::Import>(p.nodes[0].kind);
  EXPECT_EQ(import.file, "logo.svg");
  EXPECT_EQ(import.asset, "assets/logo.svg");
  EXPECT_EQ(p.nodes[0].name, "Logo");
  EXPECT_EQ(p.nodes[0].transform.translate, (doc::Point3{10, 0, 0}));
  EXPECT_EQ(*p.assets.at("assets/logo.svg").load().value(), kSvg);
  EXPECT_TRUE(std::holds_alternative<doc::kind::Feature>(p.nodes[1].kind));
  EXPECT_EQ(p.next_id, 8u);

  // Opened again: one more command on the saved project, over the same file.
  dir.write("more.json", R"({"op": "add_sketch", "name": "S"})");
  r = run_in(dir, {"apply", "more.json", "part.corvantile"});
  ASSERT_EQ(r.status, 0) << r.err;
  p = reopen(dir / "part.corvantile");
  EXPECT_EQ(p.nodes.size(), 3u);
  EXPECT_EQ(p.nodes.back().id, 8u);

  // -o naming the project itself is the same file; another existing file isn't.
  r = run_in(dir, {"apply", "more.json", "part.corvantile", "-o", "part.corvantile"});
  EXPECT_EQ(r.status, 0) << r.err;
  dir.write("other.corvantile", "x");
  r = run_in(dir, {"apply", "more.json", "part.corvantile", "-o", "other.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "Error: other.corvantile already exists; pass --overwrite to replace it");
  EXPECT_EQ(read_file(dir / "other.corvantile"), "x");
  // --name names a new project.
  r = run_in(dir, {"apply", "more.json", "fresh.corvantile", "--name", "Fresh", "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(reopen(dir / "fresh.corvantile").name, "Fresh");
}

TEST(ApplyCommand, FailuresLeaveTheProjectAsItWas) {
  TempDir dir;
  dir.write("one.json", R"({"op": "add_plane"})");
  ASSERT_EQ(run_in(dir, {"apply", "one.json", "p.corvantile"}).status, 0);
  const std::string before = read_file(dir / "p.corvantile");
  dir.write("bad.json", "[{\"op\": \"add_plane\"},\n nope]");
  dir.write("unknown.json", R"([{"op": "add_plane"}, {"op": "nope"}])");
  dir.write("second.json", R"([{"op": "add_plane"}, {"op": "delete", "id": 9}, {"op": "add_plane"}])");
  dir.write("noimport.json", R"([{"op": "import", "file": "missing.svg"}])");
  struct Case {
    const char* file;
    std::string err;
  };
  const Case cases[] = {
      {"bad.json", "Error: bad.json: bad commands: "},
      {"unknown.json", "Error: unknown.json: command 2: unknown variant `nope`, expected one of `import`"},
      {"second.json", "Error: second.json: command 2: there is no node 9\n"},
      {"noimport.json", "Error: reading missing.svg\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_in(dir, {"apply", c.file, "p.corvantile"});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(read_file(dir / "p.corvantile"), before) << c.file;
  }
  EXPECT_NE(run_in(dir, {"apply", "bad.json", "p.corvantile"}).err.find("at line 2 column"),
            std::string::npos);

  // A dry run writes nothing and says so.
  RunResult dry = run_in(dir, {"apply", "one.json", "p.corvantile", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "one.json → p.corvantile (dry run, nothing written) (2 shape(s))\n");
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);
  RunResult fresh = run_in(dir, {"apply", "one.json", "new.corvantile", "--dry-run"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.corvantile"));
  // A file that is no project.
  dir.write("junk.corvantile", "junk");
  RunResult junk = run_in(dir, {"apply", "one.json", "junk.corvantile"});
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.err.substr(0, 45), "Error: junk.corvantile: not a Corvantile proj");
}

// A command file is read up to a bound far below memory: a longer file is
// refused by its size, a pipe that doesn't end once that much came.
TEST(ApplyCommand, CommandFilesAreBounded) {
  TempDir dir;
  dir.write("one.json", R"({"op": "add_plane"})");
  ASSERT_EQ(run_in(dir, {"apply", "one.json", "p.corvantile"}).status, 0);
  const std::string before = read_file(dir / "p.corvantile");
  const std::string bound = "larger than 64 MiB, the most a file read here may hold";

  // A file of the bound itself is read (and fails as JSON at its first
  // byte); one byte more is refused unread.
  std::string text = "x";
  text.resize(std::size_t{64} << 20, ' ');
  dir.write("at.json", text);
  RunResult r = run_in(dir, {"apply", "at.json", "p.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: at.json: bad commands: ")) << r.err.substr(0, 200);
  text.push_back(' ');
  dir.write("over.json", text);
  r = run_in(dir, {"apply", "over.json", "p.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: reading over.json\n")) << r.err;
  EXPECT_NE(r.err.find(bound), std::string::npos) << r.err;

  // A pipe that never ends.
  RunOptions endless;
  endless.args = {"-c", "yes '[' | exec \"$0\" apply /dev/stdin p.corvantile", corvantile_binary()};
  endless.cwd = dir.path();
  r = run_program("/bin/sh", endless);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: reading /dev/stdin\n")) << r.err;
  EXPECT_NE(r.err.find(bound), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);
}

// Editing records features; it never builds one. Under lazy binding the
// dynamic linker binds a function of a shared library at its first call, so
// no binding into OpenCASCADE's libraries means no modelling ran.
TEST(ApplyCommand, EditingCallsNoModellingKernel) {
  TempDir dir;
  std::filesystem::create_directories(dir / "cmds/art");
  dir.write("cmds/art/logo.svg", kSvg);
  dir.write("cmds/build.json", kCommands);
  dir.write("edit.json", R"([
    {"op": "add_sketch", "name": "S"},
    {"op": "group", "children": [1, 7]},
    {"op": "duplicate", "id": 7},
    {"op": "transform_by", "ids": [7], "by": {"rotate": {"axis": [0, 0, 1], "degrees": 30, "pivot": [1, 2, 3]}}},
    {"op": "set_project", "path": "export.format", "value": "stl"},
    {"op": "ungroup", "id": 9}
  ])");
  ASSERT_EQ(run_in(dir, {"apply", "cmds/build.json", "p.corvantile"}).status, 0);
  RunResult r = run_in(dir, {"apply", "edit.json", "p.corvantile"}, {{"LD_DEBUG", "bindings"}});
  ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  // Lines "binding file A [0] to B [0]: normal symbol `name' …".
  std::size_t calls = 0;
  std::string first;
  // What the dynamic linker binds before it hands control to the program
  // (the relocations of vtables and type information of a program linked
  // with the modelling libraries) is no call.
  std::size_t at = r.err.find("transferring control: ");
  ASSERT_NE(at, std::string::npos) << "the dynamic linker's trace is missing";
  while ((at = r.err.find("binding file ", at)) != std::string::npos) {
    const std::size_t end = std::min(r.err.find('\n', at), r.err.size());
    const std::string line = r.err.substr(at, end - at);
    at = end;
    const std::size_t to = line.find(" to ");
    const std::size_t tick = line.find('`');
    if (to == std::string::npos || tick == std::string::npos) continue;
    const std::string target = line.substr(to + 4, line.find(' ', to + 4) - (to + 4));
    const std::string symbol = line.substr(tick + 1, line.find('\'', tick) - tick - 1);
    if (target.find("libTK") == std::string::npos && target.find("occt") == std::string::npos) continue;
    if (symbol.starts_with("_ZTI") || symbol.starts_with("_ZTV") || symbol.starts_with("_ZTS")) continue;
    // Only calls made by this program count, not a standard library function
    // that the system's libraries bind to a copy a modelling library holds.
    const std::string source = line.substr(13, line.find(' ', 13) - 13);
    if (source.starts_with("/lib/") || source.starts_with("/usr/lib/") || source.starts_with("/lib64/"))
      continue;
    if (calls++ == 0) first = line;
  }
  EXPECT_EQ(calls, 0u) << first;
  EXPECT_NE(r.err.find("binding file"), std::string::npos) << "the dynamic linker's trace is missing";
}

}  // namespace
}  // namespace corvantile::testing
