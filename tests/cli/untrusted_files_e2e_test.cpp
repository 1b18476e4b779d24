// Command files and projects from someone else, end to end: imports read
// only files that are what they claim to be, texts from files reach the
// terminal escaped and quoted in part, and a small file can't start a long
// or large run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "e2e_support.h"

namespace corvantile::testing {
namespace {

// The first line of standard error.
std::string error_line(const RunResult& r) {
  return first_line(r.err);
}

TEST(UntrustedFiles, ImportsReadOnlyWhatTheyClaimToBe) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.svg").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder.svg");
  dir.write("passwd",
            "root:x:0:0:root:/root:/bin/bash\nuser:x:1000:1000::/home/user:/bin/sh\n"
            "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n");
  dir.write("page.html.svg", "<html><body>not a drawing</body></html>");
  dir.write("logo.svg", kSvg);
  dir.write("huge.stl", "");
  std::filesystem::resize_file(dir / "huge.stl", std::uintmax_t{3} << 30);  // sparse: nothing on disk
  struct Case {
    std::string command;
    std::string error;
  };
  const std::vector<Case> cases{
      // The environment under /proc: a "regular file" that is no regular file.
      {R"({"op": "import", "file": "/proc/self/environ"})", "Error: reading /proc/self/environ"},
      {R"({"op": "import", "file": "/proc/self/pagemap"})", "Error: reading /proc/self/pagemap"},
      {R"({"op": "import", "file": "passwd"})", "Error: reading passwd"},
      {R"({"op": "import", "file": "page.html.svg"})", "Error: reading page.html.svg"},
      {R"({"op": "import", "file": "logo.svg\u0000.stl"})", "Error: reading logo.svg"},
      {R"({"op": "import", "file": "pipe.svg"})", "Error: reading pipe.svg"},
      {R"({"op": "import", "file": "folder.svg"})", "Error: reading folder.svg"},
      {R"({"op": "import", "file": "huge.stl"})", "Error: reading huge.stl"},
  };
  const std::vector<std::string> causes{
      "not a regular file: it gives more bytes than its size",
      "not a regular file: it gives more bytes than its size",
      "it isn't an STL file: a binary STL of 1633958449 triangle(s) holds 81697922534 bytes, not 117, and "
      "the "
      "file isn't STL text",
      "it isn't an SVG file: its root element is <html>, not <svg>",
      "a file path can't hold a NUL character",
      "not a regular file",
      "not a regular file",
      "larger than 2 GiB, the most a file read here may hold",
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    dir.write("cmds.json", cases[i].command);
    RunResult r = run_in(dir, {"apply", "cmds.json", "p.corvantile"});
    EXPECT_EQ(r.status, 1) << cases[i].command;
    EXPECT_EQ(error_line(r).substr(0, cases[i].error.size()), cases[i].error) << r.err;
    EXPECT_NE(r.err.find(causes[i]), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "p.corvantile")) << cases[i].command;
  }
  // The same file named by `project add`, and a real one.
  ASSERT_EQ(run_in(dir, {"project", "new", "q.corvantile"}).status, 0);
  RunResult add = run_in(dir, {"project", "add", "q.corvantile", "passwd"});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(error_line(add), "Error: reading passwd");
  EXPECT_EQ(run_in(dir, {"project", "add", "q.corvantile", "logo.svg"}).status, 0);
}

TEST(UntrustedFiles, TextsFromFilesReachTheTerminalEscaped) {
  TempDir dir;
  // A box named with a title change, a screen clear and a fake line.
  dir.write("cmds.json", R"([
    {"op": "add_feature", "id": 1, "name": "Box\u001b]0;owned\u0007\u001b[2J\nError: fake", "feature": "primitive",
     "shape": "box", "size": [10, 20, 30]},
    {"op": "add_plane", "id": 2, "name": "Plane\u001b[2J\nok", "transform": {"translate": [0, 0, 0],
     "rotate": [0, 0, 0], "scale": 1}}
  ])");
  ASSERT_EQ(run_in(dir, {"apply", "cmds.json", "p.corvantile"}).status, 0);
  const std::string shown = "Box\\x1b]0;owned\\x07\\x1b[2J\\nError: fake";
  RunResult info = run_in(dir, {"project", "info", "p.corvantile"});
  EXPECT_NE(info.out.find("  1 " + shown + ": primitive"), std::string::npos) << info.out;
  RunResult measure = run_in(dir, {"project", "measure", "p.corvantile"});
  EXPECT_EQ(measure.status, 0) << measure.err;
  EXPECT_EQ(measure.out, "1 " + shown + ": 10 × 20 × 30 mm, 6000 mm³, 2200 mm²\n");
  RunResult analyze = run_in(dir, {"project", "analyze", "p.corvantile"});
  EXPECT_EQ(first_line(analyze.out), "1 " + shown + " (feature): clean") << analyze.out;
  // An error quoting a name: one line, escaped.
  RunResult error = run_in(dir, {"project", "measure", "p.corvantile", "2"});
  EXPECT_EQ(error.status, 1);
  EXPECT_EQ(error.err, "Error: Plane\\x1b[2J\\nok isn't a solid to measure\n");
  for (const RunResult* r : {&info, &measure, &analyze, &error}) {
    EXPECT_EQ(r->out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r->err.find('\x1b'), std::string::npos);
  }
}

TEST(UntrustedFiles, MessagesQuoteOnlyAnExcerpt) {
  TempDir dir;
  const std::string long_name(1 << 20, 'x');
  dir.write("op.json", "{\"op\": \"" + long_name + "\"}");
  dir.write("type.json", "{\"op\": \"delete\", \"id\": \"" + long_name + "\"}");
  dir.write("syntax.json", "[\"" + long_name);
  for (const char* file : {"op.json", "type.json", "syntax.json"}) {
    RunResult r = run_in(dir, {"apply", file, "p.corvantile"});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_LT(r.err.size(), 1000u) << file;
    EXPECT_NE(r.err.find(std::string(59, 'x') + "…"), std::string::npos) << r.err;
  }
}

TEST(UntrustedFiles, TheLargestIdSaysWhatIsWrongWithIt) {
  TempDir dir;
  dir.write("id.json", R"({"op": "add_plane", "id": 18446744073709551615})");
  RunResult r = run_in(dir, {"apply", "id.json", "p.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: id.json: command 1: node id 18446744073709551615 is too large: the largest id a node may "
            "have is "
            "18446744073709551614\n");
}

// Runs a project action on a project built by the commands; it must end
// within the test's time with a message, status 1.
void expect_refused(const std::string& commands, const std::vector<std::string>& action,
                    const std::string& message) {
  TempDir dir;
  dir.write("cmds.json", commands);
  RunResult made = run_in(dir, {"apply", "cmds.json", "p.corvantile"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::string> args{"project"};
  args.insert(args.end(), action.begin(), action.end());
  args.push_back("p.corvantile");
  RunOptions o;
  o.args = args;
  o.cwd = dir.path();
  o.timeout = std::chrono::seconds(120);
  RunResult r = run_corvantile(o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
}

std::string box(std::uint64_t id, const std::string& extra = "") {
  return R"({"op": "add_feature", "id": )" + std::to_string(id) +
         R"(, "name": "Box", "feature": "primitive", "shape": "box", "size": [10, 10, 10])" + extra + "}";
}

TEST(UntrustedFiles, SmallFilesCantStartLargeRuns) {
  // A box scaled by 1e200: refused before the kernel meshes it.
  expect_refused("[" + box(1) + R"(, {"op": "set", "id": 1, "path": "transform.scale", "value": 1e200}])",
                 {"measure"}, "Box would reach beyond ±10000000 mm of the origin");
  // A sphere too large for the tolerance it is meshed at.
  expect_refused(R"([{"op": "add_feature", "id": 1, "name": "Ball", "feature": "primitive", "shape": "sphere",
                      "radius": 100000}])",
                 {"measure"}, "Ball would be");
  // 1000 overlapping copies in a circle.
  expect_refused("[" + box(2) + R"(, {"op": "add_feature", "id": 1, "name": "Ring", "feature": "pattern",
      "pattern": "circular", "count": 1000, "angle": 360, "axis": [0, 0, 1], "origin": [0, 0, 0], "children": [2]}])",
                 {"export", "-o", "out.stl"}, "Ring would unite 1000 overlapping copies one after another");
  // Patterns of two nested 30 deep: 2^30 copies.
  std::string nested = "[" + box(100);
  for (std::uint64_t i = 1; i <= 30; ++i) {
    nested += R"(, {"op": "add_feature", "id": )" + std::to_string(i) +
              R"(, "name": "Row", "feature": "pattern",
        "pattern": "linear", "count": 2, "direction": [1, 0, 0], "spacing": 5, "children": [)" +
              std::to_string(i == 1 ? 100 : i - 1) + "]}";
  }
  expect_refused(nested + "]", {"measure"}, "Row would make more than 10000 copies of the bodies beneath it");
  // A union of 1000 boxes.
  std::string many = "[";
  std::string children;
  for (std::uint64_t i = 2; i <= 1001; ++i) {
    many += box(i, R"(, "transform": {"translate": [)" + std::to_string(i * 3) +
                       R"(, 0, 0], "rotate": [0, 0, 0], "scale": 1})") +
            ",";
    children += (children.empty() ? "" : ", ") + std::to_string(i);
  }
  many +=
      R"({"op": "add_feature", "id": 1, "name": "All", "feature": "boolean", "combine": "union", "children": [)" +
      children + "]}]";
  expect_refused(many, {"measure"}, "All would join 1000 bodies, more than the 100 one boolean may join");
}

TEST(UntrustedFiles, ActionsInflateOnlyTheFilesTheyUse) {
  // A project whose imported file is damaged: info lists it, measure fails
  // when it reads it.
  TempDir dir;
  dir.write("logo.svg", kRectMmSvg);
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
  ASSERT_EQ(run_in(dir, {"project", "add", "p.corvantile", "logo.svg", "--view", "extrude"}).status, 0);
  std::string archive = read_file(dir / "p.corvantile");
  // The CRC-32 of the file's record in the central directory, which stands
  // 46 bytes into the record, before the name.
  const std::size_t name = archive.rfind("assets/logo.svg");
  ASSERT_NE(name, std::string::npos);
  archive[name - 46 + 16] = static_cast<char>(archive[name - 46 + 16] ^ 0x55);
  dir.write("p.corvantile", archive);
  RunResult info = run_in(dir, {"project", "info", "p.corvantile"});
  EXPECT_EQ(info.status, 0) << info.err;
  RunResult measure = run_in(dir, {"project", "measure", "p.corvantile"});
  EXPECT_EQ(measure.status, 1);
  EXPECT_NE(measure.err.find("assets/logo.svg: CRC-32 does not match"), std::string::npos) << measure.err;
}

}  // namespace
}  // namespace corvantile::testing
