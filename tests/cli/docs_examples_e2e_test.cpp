// The examples of the documentation, run as they are written, so that the
// reference cannot drift from the program: every command file of docs/ is
// applied in order to one fresh project, the recipes of docs/ run in page
// order beside it, and the README's worked example runs end to end, their
// outputs read back by OpenCASCADE and lib3mf.
//
// Fenced blocks are picked by their info string: "json" is a command file
// to apply to the session's project; "json NAME" is a file that commands
// read, saved as NAME; "sh run" (docs/) and "sh worked-example" (README)
// hold commands, run one line after another. Blocks with any other info
// string ("json excerpt", "text", "sh" …) are not run. No `apply` of them
// may print a note about a key it doesn't read.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/step_check.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

const std::filesystem::path kSource = CORVANTILE_SOURCE_DIR;

struct Block {
  std::string info;
  std::string body;
  int line = 0;  // of the opening fence, from 1
};

// The fenced code blocks of a Markdown text, in order.
std::vector<Block> fenced_blocks(const std::string& text) {
  std::vector<Block> blocks;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  Block* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (line.starts_with("```")) {
      if (open == nullptr) {
        std::string info = line.substr(3);
        while (!info.empty() && info.back() == ' ') info.pop_back();
        blocks.push_back({info, "", number});
        open = &blocks.back();
      } else {
        open = nullptr;
      }
      continue;
    }
    if (open != nullptr) open->body += line + "\n";
  }
  EXPECT_EQ(open, nullptr) << "a fence opened at line " << (open ? open->line : 0) << " is never closed";
  return blocks;
}

// A folder holding the repository's examples/ as the documentation expects.
void copy_examples(const TempDir& dir) {
  std::filesystem::copy(kSource / "examples", dir / "examples", std::filesystem::copy_options::recursive);
}

// The reference files under docs/, by name.
std::vector<std::filesystem::path> doc_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(kSource / "docs")) {
    if (e.path().extension() == ".md") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The words of a documented command line, without the program's name.
std::vector<std::string> command_words(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> args;
  std::string word;
  while (words >> word) args.push_back(word);
  EXPECT_EQ(args.front(), "corvantile") << line;
  args.erase(args.begin());
  return args;
}

// The documented lines of an "sh" block, in order.
std::vector<std::string> lines_of(const Block& b) {
  std::istringstream lines(b.body);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// OpenCASCADE reads one valid solid without free edges from `file`; its
// report line, for the callers' own checks.
std::string expect_one_valid_solid(const std::filesystem::path& file) {
  const std::string step = step_check(CORVANTILE_STEP_CHECK, file);
  EXPECT_EQ(step_check_value(step, "solids"), 1) << file << step;
  EXPECT_EQ(step_check_value(step, "valid"), 1) << file << step;
  EXPECT_EQ(step_check_value(step, "free_edges"), 0) << file << step;
  return step;
}

// lib3mf reads one object from `file`.
void expect_one_3mf_object(const std::filesystem::path& file) {
  RunOptions run;
  run.args = {"--lenient", file.string()};
  run.env["ASAN_OPTIONS"] = "detect_leaks=0";
  const RunResult read3mf = run_program(CORVANTILE_LIB3MF_CHECK, run);
  EXPECT_EQ(read3mf.status, 0) << read3mf.out << read3mf.err;
  EXPECT_TRUE(read3mf.out.starts_with("objects 1\n")) << file << read3mf.out;
}

TEST(DocsExamples, EveryCommandFileAppliesInOrderToOneProject) {
  TempDir dir;
  copy_examples(dir);
  std::vector<std::string> applied;
  for (const std::filesystem::path& doc : doc_files()) {
    const std::string name = doc.filename().string();
    for (const Block& b : fenced_blocks(read_file(doc))) {
      // Whatever is not run is still well-formed JSON when it claims to be.
      if (b.info.starts_with("json")) {
        EXPECT_FALSE(nlohmann::json::parse(b.body, nullptr, false).is_discarded())
            << name << ":" << b.line << " is not JSON:\n"
            << b.body;
      }
      if (b.info.starts_with("json ")) {
        dir.write(b.info.substr(5), b.body);
        applied.push_back(b.body);
        continue;
      }
      if (b.info == "sh run") {
        for (const std::string& line : lines_of(b)) {
          const RunResult r = run_in(dir, command_words(line));
          ASSERT_EQ(r.status, 0) << name << ":" << b.line << ": " << line << "\n" << r.err;
          EXPECT_EQ(r.err.find("isn't read"), std::string::npos) << name << ":" << b.line << ": " << r.err;
        }
        continue;
      }
      if (b.info != "json") continue;
      const std::string file = "example-" + std::to_string(applied.size() + 1) + ".json";
      dir.write(file, b.body);
      const RunResult r = run_in(dir, {"apply", file, "demo.corvantile"});
      ASSERT_EQ(r.status, 0) << name << ":" << b.line << " failed:\n" << b.body << r.err;
      EXPECT_EQ(r.err.find("isn't read"), std::string::npos) << name << ":" << b.line << ": " << r.err;
      applied.push_back(b.body);
    }
  }

  // Each of the 26 operations has at least one example that ran.
  for (const char* op :
       {"import",        "add_text",       "add_sketch",   "add_plane",     "sketch_add",  "sketch_set",
        "sketch_remove", "sketch_boolean", "sketch_trim",  "sketch_offset", "group",       "add_feature",
        "move_modifier", "move_layers",    "ungroup",      "duplicate",     "delete",      "set",
        "set_project",   "move",           "transform_by", "add_font",      "remove_font", "batch",
        "add_node",      "restore"}) {
    const std::string quoted = std::string("\"") + op + "\"";
    EXPECT_TRUE(std::any_of(applied.begin(), applied.end(),
                            [&](const std::string& body) { return body.find(quoted) != std::string::npos; }))
        << "no example of " << op;
  }

  // The project the examples built evaluates: every shown solid exports, and
  // OpenCASCADE reads what was written.
  const RunResult exported = run_in(dir, {"project", "export", "demo.corvantile", "--split", "-d", "out"});
  EXPECT_NE(exported.status, 1) << exported.err;
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
    ++files;
    const std::string read = step_check(CORVANTILE_STEP_CHECK, e.path());
    EXPECT_EQ(step_check_value(read, "valid"), 1) << e.path() << read;
  }
  EXPECT_GT(files, 5u) << exported.err;

  // The recipes' enclosure is one exact solid: a rounded box less its
  // rounded cavity, with four rings 10 mm above the floor; lib3mf reads its
  // 3MF as one object.
  const double pi = 3.141592653589793;
  const auto rounded = [&](double r) { return 80 * 50 + 2 * r * (80 + 50) + pi * r * r; };
  const double ring = pi * (3.5 * 3.5 - 1.25 * 1.25);
  const std::string enclosure = expect_one_valid_solid(dir / "enclosure.step");
  EXPECT_EQ(step_check_value(enclosure, "bsplines"), 0) << enclosure;
  EXPECT_NEAR(step_check_value(enclosure, "volume"), rounded(5) * 30 - rounded(3) * 28 + 4 * ring * 10, 0.5)
      << enclosure;
  expect_one_3mf_object(dir / "enclosure.3mf");
  // The block copied out of the tree exports alone.
  const std::string block = expect_one_valid_solid(dir / "block.step");
  EXPECT_NEAR(step_check_value(block, "volume"), rounded(5) * 30, 0.5) << block;

  // What the other recipes say of their parts: the boss overlapping its
  // plate makes one solid with it, the badge's letters stand on the plate as
  // one solid, and the knob's two rims are rounded by exact tori.
  for (const char* part : {"plate", "badge", "knob"}) {
    const RunResult r = run_in(
        dir, {"project", "export", std::string(part) + ".corvantile", "-o", std::string(part) + ".step"});
    ASSERT_EQ(r.status, 0) << part << "\n" << r.err;
  }
  const double plate_rounded = 52 * 32 + 2 * 4 * (52 + 32) + pi * 4 * 4;
  const std::string plate = expect_one_valid_solid(dir / "plate.step");
  EXPECT_NEAR(step_check_value(plate, "volume"), plate_rounded * 3 + pi * 4 * 4 * 8, 0.5) << plate;
  expect_one_valid_solid(dir / "badge.step");
  // A cylinder of radius 15 and height 12 less two rounds of radius 2, each
  // a quarter disc's complement swept round at its centroid's radius.
  const double knob_round = 2 * 2 * (1 - pi / 4);
  const double knob_centroid = 15 - 2 * (10 - 3 * pi) / (12 - 3 * pi);
  const std::string knob = expect_one_valid_solid(dir / "knob.step");
  EXPECT_EQ(step_check_value(knob, "tori"), 2) << knob;
  EXPECT_NEAR(step_check_value(knob, "volume"), pi * 15 * 15 * 12 - 2 * 2 * pi * knob_centroid * knob_round,
              0.5)
      << knob;
}

TEST(DocsExamples, TheReadmeWorkedExampleRunsEndToEnd) {
  TempDir dir;
  copy_examples(dir);
  std::vector<std::string> commands;
  for (const Block& b : fenced_blocks(read_file(kSource / "README.md"))) {
    if (b.info == "sh worked-example") {
      for (const std::string& line : lines_of(b)) commands.push_back(line);
    } else if (b.info.starts_with("json ")) {
      dir.write(b.info.substr(5), b.body);
    }
  }
  ASSERT_FALSE(commands.empty()) << "the README has no worked-example block";
  for (const std::string& command : commands) {
    const RunResult r = run_in(dir, command_words(command));
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    EXPECT_EQ(r.err.find("isn't read"), std::string::npos) << command << "\n" << r.err;
  }

  // One exact solid, the plate less its five holes and its rounded corners.
  const std::string step = expect_one_valid_solid(dir / "mount.step");
  const double pi = 3.141592653589793;
  const double holes = (4 * pi * 3 * 3 + pi * 10 * 10) * 6;
  const double corners = 4 * (1 - pi / 4) * 3 * 3 * 6;
  EXPECT_NEAR(step_check_value(step, "volume"), 80 * 50 * 6 - holes - corners, 1.0) << step;

  // lib3mf reads the arranged 3MF: one object.
  expect_one_3mf_object(dir / "mount.3mf");
}

}  // namespace
}  // namespace corvantile::testing
