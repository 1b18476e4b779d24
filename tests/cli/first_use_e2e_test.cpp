// What a first user runs into: messages that say what happened, options a
// command can't honour refused by name instead of dropped, and a project
// file's mode kept when it is saved again.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/mesh/mesh_fixtures.h"
#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// The folder of these tests: a drawing, a 10 mm cube and an empty project.
void fill(const TempDir& dir) {
  dir.write("plate.svg", kRectMmSvg);
  dir.write("cube.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::cube({}, 10))));
  dir.write("edits.json", R"([{"op": "add_sketch"}])");
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
}

TEST(FirstUse, FailuresSayWhatHappened) {
  TempDir dir;
  fill(dir);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"extrude", "plate.svg", "--depth", "0"},
       "plate.svg: nothing to extrude: a depth of 0 mm makes no solid; give a depth above 0\n"},
      {{"section", "cube.stl", "--at", "100"},
       "cube.stl: nothing to cut: Z=100 is outside the mesh, which spans Z 0 to 10\n"},
      {{"section", "cube.stl", "--at", "30,40", "--axis", "x"},
       "cube.stl: nothing to cut: X=30, X=40 are outside the mesh, which spans X 0 to 10\n"},
      {{"solidify", "cube.stl", "--scale", "0"},
       "cube.stl: invalid option: a scale of 0 shrinks the mesh to a point; give a scale other than 0\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args.front();
    EXPECT_EQ(r.err, c.err + kHint) << c.args.front();
  }
  // Nothing was written by the failures.
  EXPECT_FALSE(std::filesystem::exists(dir / "plate.step"));
  EXPECT_FALSE(std::filesystem::exists(dir / "cube.dxf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "cube.step"));
}

TEST(FirstUse, OptionsACommandCantHonourAreRefusedByName) {
  TempDir dir;
  fill(dir);
  std::filesystem::create_directory(dir / "out");
  const std::string project_before = read_file(dir / "p.corvantile");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"apply", "edits.json", "p.corvantile", "-d", "out"},
       "apply doesn't take -d/--out-dir: it saves the project to PROJECT, or to -o"},
      {{"apply", "edits.json", "p.corvantile", "--stdout"},
       "apply doesn't take --stdout: it saves the project to PROJECT, or to -o"},
      {{"completions", "bash", "-o", "comp.bash"},
       "completions doesn't take -o/--output: it prints the script on standard output; redirect it to a "
       "file"},
      {{"licenses", "--overwrite"},
       "licenses doesn't take --overwrite: it prints on standard output; redirect it to keep a copy"},
      {{"--dry-run", "licenses"},
       "licenses doesn't take --dry-run: it prints on standard output; redirect it to keep a copy"},
      {{"telemetry", "off", "--dry-run"},
       "telemetry doesn't take --dry-run: it only turns usage events on or off or shows them"},
      {{"telemetry", "status", "-o", "t.txt"},
       "telemetry doesn't take -o/--output: it only turns usage events on or off or shows them"},
      {{"analyze", "cube.stl", "--preview", "an.png"},
       "analyze doesn't take --preview: it writes nothing; `corvantile preview FILE` draws a picture"},
      {{"analyze", "cube.stl", "-o", "cube.txt"}, "analyze doesn't take -o/--output: it writes nothing"},
      {{"solidify", "--list", "cube.stl", "-o", "cube.step"},
       "solidify --list doesn't take -o/--output: it writes nothing"},
      {{"preview", "cube.stl", "--preview", "other.svg"},
       "preview doesn't take --preview: the picture is what it writes; name it with -o"},
      {{"text", "Hi", "-r"},
       "text doesn't take -r/--recursive: it reads no input files and draws no picture"},
      {{"project", "info", "p.corvantile", "-o", "info.txt"},
       "project info doesn't take -o/--output: it prints on standard output and writes no file"},
      {{"project", "info", "p.corvantile", "--overwrite", "--dry-run"},
       "project info doesn't take --overwrite: it prints on standard output and writes no file"},
      {{"project", "measure", "p.corvantile", "-d", "out"},
       "project measure doesn't take -d/--out-dir: it prints on standard output and writes no file"},
      {{"project", "analyze", "p.corvantile", "--dry-run"},
       "project analyze doesn't take --dry-run: it prints on standard output and writes no file"},
      {{"project", "add", "p.corvantile", "plate.svg", "--name", "Plate"},
       "project add doesn't take --name: only `project new` and `apply` name a project"},
      {{"project", "new", "q.corvantile", "--preview", "q.svg"},
       "project new doesn't take --preview: it only changes the project and saves it"},
      {{"project", "export", "p.corvantile", "-r"},
       "project export doesn't take -r/--recursive: it writes the project's export files only"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args.front();
    EXPECT_EQ(r.out, "") << c.args.front();
    EXPECT_EQ(r.err, "Error: " + c.err + "\n") << c.args.front();
  }
  // Refused before anything ran: the project, the output folder and the
  // named files are as they were.
  EXPECT_EQ(read_file(dir / "p.corvantile"), project_before);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
  for (const char* name : {"comp.bash", "t.txt", "an.png", "cube.txt", "cube.step", "other.svg", "info.txt",
                           "q.corvantile", "q.svg"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
}

TEST(FirstUse, OptionsACommandUsesOrIsMeantToPassOverStayAccepted) {
  TempDir dir;
  fill(dir);
  const std::vector<std::vector<std::string>> accepted{
      // --json and --quiet are never refused.
      {"licenses", "--json", "-q"},
      {"completions", "zsh", "--stdout"},
      {"telemetry", "status", "--json"},
      {"project", "info", "p.corvantile", "--json", "--stdout"},
      {"analyze", "cube.stl", "--json", "--stdout"},
      // validate forces a dry run and draws no picture; section draws none.
      {"validate", "plate.svg", "--preview", "v.svg", "--dry-run", "-o", "v.dxf"},
      {"section", "cube.stl", "--at", "5", "--preview", "s.svg", "-o", "s.dxf"},
      // The editing actions save to PROJECT or -o, whatever --out-dir says.
      {"project", "new", "n.corvantile", "-d", "elsewhere", "--name", "Named"},
      {"apply", "edits.json", "p.corvantile", "--name", "Plate", "--overwrite", "-q"},
      {"apply", "edits.json", "p.corvantile", "-o", "copy.corvantile", "--dry-run"},
  };
  for (const std::vector<std::string>& args : accepted) {
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 0) << args.front() << " " << args[1] << ": " << r.err;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "n.corvantile"));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(dir / "v.svg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.corvantile"));
}

TEST(FirstUse, SavingAProjectKeepsItsMode) {
  TempDir dir;
  fill(dir);
  ASSERT_EQ(::chmod((dir / "p.corvantile").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"apply", "edits.json", "p.corvantile"},
        std::vector<std::string>{"project", "add", "p.corvantile", "plate.svg"}}) {
    const RunResult r = run_in(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "p.corvantile").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << args.front() << ": mode " << std::oct << (st.st_mode & 0777);
  }
  EXPECT_EQ(reopen(dir / "p.corvantile").nodes.size(), 2u);
}

TEST(FirstUse, AMistypedCommandStopsBeforeAnyWork) {
  TempDir dir;
  fill(dir);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"solidfy", "cube.stl"},
       "error: unknown command `solidfy`; did you mean `solidify`?\n\n"
       "Usage: corvantile [OPTIONS] [FILE]... [COMMAND]\n\n"
       "For more information, try 'corvantile --help'.\n"},
      {{"meassure", "p.corvantile"},
       "error: unknown command `meassure`; did you mean `project measure`?\n\n"
       "Usage: corvantile [OPTIONS] [FILE]... [COMMAND]\n\n"
       "For more information, try 'corvantile --help'.\n"},
      {{"project", "meassure", "p.corvantile"},
       "error: unknown command `meassure`; did you mean `project measure`?\n\n"
       "Usage: corvantile project [OPTIONS] <FILE>...\n"
       "       corvantile project <COMMAND>\n\n"
       "For more information, try 'corvantile project --help'.\n"},
      {{"project", "exprot", "p.corvantile", "-o", "cube.step"},
       "error: unknown command `exprot`; did you mean `project export`?\n\n"
       "Usage: corvantile project [OPTIONS] <FILE>...\n"
       "       corvantile project <COMMAND>\n\n"
       "For more information, try 'corvantile project --help'.\n"},
      {{"--overwrite", "skecth", "plate.svg"},
       "error: unknown command `skecth`; did you mean `sketch`?\n\n"
       "Usage: corvantile [OPTIONS] [FILE]... [COMMAND]\n\n"
       "For more information, try 'corvantile --help'.\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args.front();
    EXPECT_EQ(r.err, c.err) << c.args.front();
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "cube.step"));
  EXPECT_FALSE(std::filesystem::exists(dir / "plate.dxf"));

  // A word far from every command, or written as a path, is an input as
  // before; so is a file that exists under a command-like name.
  RunResult far = run_in(dir, {"bracket", "cube.stl"});
  EXPECT_EQ(far.status, 1);
  EXPECT_TRUE(far.err.starts_with("bracket: reading bracket: No such file or directory\n")) << far.err;
  RunResult path = run_in(dir, {"./solidfy"});
  EXPECT_TRUE(path.err.starts_with("./solidfy: reading ./solidfy:")) << path.err;
  dir.write("skecth", kRectMmSvg);
  RunResult real = run_in(dir, {"skecth"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "skecth.dxf"));
}

}  // namespace
}  // namespace corvantile::testing
