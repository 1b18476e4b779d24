// What a first user runs into: messages that say what happened, options a
// command can't honour refused by name instead of dropped, a project file's
// mode kept when it is saved again, mistyped commands and the mistakes of a
// command file named with their fix.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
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
  // The expected messages below quote these file names and sizes, so a change to an input here has
  // to be carried into the texts the tests compare.
  dir.write("plate.svg", kRectMmSvg);
  // The cube reaches from 0 to 10 along X and Z, the spans the section messages quote. Cuts at
  // 100, 30 and 40 therefore miss it, and the accepted cut at 5 goes through.
  dir.write("cube.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::cube({}, 10))));
  dir.write("edits.json", R"([{"op": "add_sketch"}])");
  // A failed ASSERT leaves fill() only, not the test that called it, so the test would go on
  // without its project. gtest allows ASSERT only in functions that return void, which fill() has
  // to stay.
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
}

// A command line and what it prints on standard error.
struct Case {
  std::vector<std::string> args;
  // Each test compares this differently: the first appends kHint, the second puts "Error: " before
  // it and a line end after it, and the mistyped commands take it as the whole output.
  std::string err;
};

// These command lines parse, but their values leave nothing to make, so they end with status 1,
// where a mistyped command ends with 2. Standard error is compared whole, so an extra warning
// fails the test too.
TEST(FirstUse, FailuresSayWhatHappened) {
  TempDir dir;
  fill(dir);
  // A single missed height reads `Z=100 is outside`. With `30,40` along x both miss, and one
  // message lists them as `X=30, X=40 are outside` instead of stopping at the first.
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
    // The arguments are names relative to the folder, and the messages repeat them as typed, so no
    // temporary path gets into the expected text.
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args.front();
    EXPECT_EQ(r.err, c.err + kHint) << c.args.front();
  }
  // Nothing was written by the failures.
  EXPECT_FALSE(std::filesystem::exists(dir / "plate.step"));
  // No case gives -o, so these checks look for the input's name with an output extension.
  EXPECT_FALSE(std::filesystem::exists(dir / "cube.dxf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "cube.step"));
}

// Each message gives the option in both spellings where it has a short one, so `-d` comes back as
// `-d/--out-dir`, and then the command's own reason. Where two options are refused, as in
// `--overwrite --dry-run`, a single one is named.
TEST(FirstUse, OptionsACommandCantHonourAreRefusedByName) {
  TempDir dir;
  fill(dir);
  // The folder has to exist beforehand: is_empty() below throws for a path that isn't there.
  std::filesystem::create_directory(dir / "out");
  // The bytes are kept to show that neither `apply` case, nor a `project` action, saved the file
  // before the option was refused.
  const std::string project_before = read_file(dir / "p.corvantile");
  // An option in front of the command, as in `--dry-run licenses`, is refused like one after it.
  // The answer can also hang on a mode: the message for the --list case speaks of `solidify
  // --list`, not of `solidify`.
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
    // Empty standard output shows that the refusal came first: `licenses`, `completions` and
    // `project info` would otherwise have printed their text already.
    EXPECT_EQ(r.out, "") << c.args.front();
    EXPECT_EQ(r.err, "Error: " + c.err + "\n") << c.args.front();
  }
  // Refused before anything ran: the project, the output folder and the
  // named files are as they were.
  EXPECT_EQ(read_file(dir / "p.corvantile"), project_before);
  // Two cases pass `-d out`, one to `apply` and one to `project measure`.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
  // The list holds the file names the cases hand to -o and --preview, plus the project that
  // `project new` was asked to make. A new case that names another file needs its name added here.
  for (const char* name : {"comp.bash", "t.txt", "an.png", "cube.txt", "cube.step", "other.svg", "info.txt",
                           "q.corvantile", "q.svg"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
}

// The counterpart of the test above: a check that refuses too much fails here. An option may be
// accepted and still have no effect, which the file checks after the loop pin down.
TEST(FirstUse, OptionsACommandUsesOrIsMeantToPassOverStayAccepted) {
  TempDir dir;
  fill(dir);
  // The cases run in this order in one folder and share p.corvantile, so a later one works on what
  // an earlier `apply` saved.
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
  // The label reads args[1], so each command line in the list needs at least two words.
  for (const std::vector<std::string>& args : accepted) {
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 0) << args.front() << " " << args[1] << ": " << r.err;
  }
  // `project new` was given `-d elsewhere`, yet the project lands beside the others and that
  // folder isn't even created.
  EXPECT_TRUE(std::filesystem::exists(dir / "n.corvantile"));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  // `validate` accepted --preview without drawing the picture.
  EXPECT_FALSE(std::filesystem::exists(dir / "v.svg"));
  // With --dry-run the copy named by -o isn't written, although the run succeeds.
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.corvantile"));
}

// The mode 0600 is narrower than the 0644 a new file gets under the common umask of 022, so a save
// that swaps in a fresh file without carrying the mode over would show.
TEST(FirstUse, SavingAProjectKeepsItsMode) {
  TempDir dir;
  fill(dir);
  ASSERT_EQ(::chmod((dir / "p.corvantile").c_str(), 0600), 0);
  // Both ways of changing a project are tried, a command file and a `project` action. The element
  // type is spelled out because the loop can't deduce it from nested braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"apply", "edits.json", "p.corvantile"},
        std::vector<std::string>{"project", "add", "p.corvantile", "plate.svg"}}) {
    const RunResult r = run_in(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The word `struct` is needed, since `stat` is also the name of the function called next.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "p.corvantile").c_str(), &st), 0);
    // The mask drops the file type bits: a regular file with mode 0600 has st_mode 0100600, and
    // only the last three octal digits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << args.front() << ": mode " << std::oct << (st.st_mode & 0777);
  }
  // One node comes from the sketch in edits.json and one from plate.svg. The count proves that
  // both runs really saved, so the mode wasn't kept merely because nothing was written.
  EXPECT_EQ(reopen(dir / "p.corvantile").nodes.size(), 2u);
}

// The guess reaches across levels: `meassure` typed at the root leads to `project measure`. The
// usage lines follow the place where the word was typed, so the same word after `project` gets the
// usage of `project`.
TEST(FirstUse, AMistypedCommandStopsBeforeAnyWork) {
  TempDir dir;
  fill(dir);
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
    // Status 2 marks a command line that couldn't be understood, and the whole text is compared,
    // with no kHint after it.
    EXPECT_EQ(r.status, 2) << c.args.front();
    EXPECT_EQ(r.err, c.err) << c.args.front();
    EXPECT_EQ(r.out, "");
  }
  // The `exprot` case names cube.step with -o, so a run that went on regardless could leave it
  // here.
  EXPECT_FALSE(std::filesystem::exists(dir / "cube.step"));
  EXPECT_FALSE(std::filesystem::exists(dir / "plate.dxf"));

  // A word far from every command, or written as a path, is an input as
  // before; so is a file that exists under a command-like name.
  RunResult far = run_in(dir, {"bracket", "cube.stl"});
  EXPECT_EQ(far.status, 1);
  EXPECT_TRUE(far.err.starts_with("bracket: reading bracket: No such file or directory\n")) << far.err;
  // The leading `./` makes the word a path, so no command is suggested although `solidfy` is one
  // letter short of `solidify`.
  RunResult path = run_in(dir, {"./solidfy"});
  EXPECT_TRUE(path.err.starts_with("./solidfy: reading ./solidfy:")) << path.err;
  // This file may be written only after the loop, which expects `skecth` to be an unknown command.
  // Once the file exists, the same word is read as an input, and its drawing is recognised without
  // an extension.
  dir.write("skecth", kRectMmSvg);
  RunResult real = run_in(dir, {"skecth"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "skecth.dxf"));
}

// The new user's mistakes in a command file, each applied to the empty
// project and saved elsewhere: a key no reader takes is noted with the key
// it most likely meant and the run goes on (exit status 0); a value of the
// wrong type names its field and stops the run, as does a command that is
// no object. Nothing is saved by a run that fails.
TEST(FirstUse, CommandFileMistakesNameTheirFix) {
  TempDir dir;
  fill(dir);
  struct FileCase {
    std::string json;
    int status;
    std::string err;  // before the line that reports a saved project
  };
  // A key's note counts commands from 1, even for a lone object. A wrong type in a lone object
  // reads `bad command`, while in a list it reads `command 2`. Notes come before the error, as the
  // `centre` case shows: the unknown key is noted, then the missing `center` stops the run.
  const FileCase cases[] = {
      // Misspelt keys, level by level.
      {R"({"op": "add_feature", "feature": "primitive", "shape": "box", "size": [10, 10, 10],)"
       R"( "transfrom": {"translate": [5, 0, 0]}})",
       0, "note: command 1: `transfrom` isn't read by `add_feature`; did you mean `transform`?\n"},
      {R"([{"op": "add_plane"}, {"op": "move", "id": 1, "translate": [100, 0, 0]}])", 0,
       "note: command 2: `translate` isn't read by `move`, which reads `id`, `parent` and `index`\n"},
      {R"({"op": "add_plane", "transform": {"translation": [50, 0, 0]}})", 0,
       "note: command 1: `translation` in `transform` isn't read; did you mean `translate`?\n"},
      {R"({"op": "import", "file": "plate.svg", "view": "extrude", "options": {"extrude": {"dept": 4}}})", 0,
       "note: command 1: `dept` in `options.extrude` isn't read; did you mean `depth`?\n"},
      {R"({"op": "add_feature", "feature": "primitive", "shape": "cylinder", "radius": 4, "height": 10,)"
       R"( "hieght": 12})",
       0, "note: command 1: `hieght` isn't read by `add_feature`; did you mean `height`?\n"},
      {R"([{"op": "add_plane"}, {"op": "set", "id": 1, "path": "transform", "value": {"translation": [1, 2, 3]}}])",
       0, "note: command 2: `translation` in `transform` isn't read; did you mean `translate`?\n"},
      {R"({"op": "set_project", "path": "export.options", "value": {"print": {"arange": true}}})", 0,
       "note: command 1: `arange` in `export.options.print` isn't read; did you mean `arrange`?\n"},
      {R"({"op": "set_project", "path": "export", "value": {"fromat": "step"}})", 0,
       "note: command 1: `fromat` in `export` isn't read; did you mean `format`?\n"},
      {R"([{"op": "add_sketch"}, {"op": "sketch_add", "id": 1, "shapes": [{"type": "circle", "centre": [0, 0],)"
       R"( "radius": 5}]}])",
       1,
       "note: command 2: `centre` in `shapes[0]` isn't read; did you mean `center`?\n"
       "Error: case.json: command 2: `shapes[0]`: missing field `center`\n"},
      // Values of the wrong type, field by field.
      {R"([{"op": "add_sketch"}, {"op": "sketch_offset", "id": 1, "entities": [1], "distance": "6mm"}])", 1,
       "Error: case.json: command 2: `distance`: invalid type: string \"6mm\", expected f64\n"},
      {R"({"op": "add_feature", "feature": "primitive", "shape": "box", "size": [10, 20]})", 1,
       "Error: case.json: bad command: `size`: invalid length 2, expected an array of length 3\n"},
      {R"({"op": "add_feature", "feature": "pattern", "pattern": "linear", "children": [1], "count": 3.0})",
       1, "Error: case.json: bad command: `count`: invalid type: floating point `3.0`, expected u32\n"},
      {R"({"op": "delete", "id": "3"})", 1,
       "Error: case.json: bad command: `id`: invalid type: string \"3\", expected u64\n"},
      {R"({"op": "add_plane", "transform": {"translate": [0, 0, "1"]}})", 1,
       "Error: case.json: bad command: `transform.translate[2]`: invalid type: string \"1\", expected f64\n"},
      {R"({"op": "import", "file": "plate.svg", "options": {"extrude": {"depth": "4"}}})", 1,
       "Error: case.json: command 1: bad options JSON: `extrude.depth`: invalid type: string \"4\", expected "
       "f64\n"},
      {R"(["add_plane"])", 1,
       "Error: case.json: command 1: invalid type: string \"add_plane\", expected internally tagged enum "
       "Command; a command is an object with an \"op\" key, such as {\"op\": \"add_plane\", …}\n"},
      // A misspelt path of set.
      {R"([{"op": "add_sketch"}, {"op": "set", "id": 1, "path": "options.extrude.dept", "value": 4}])", 1,
       "Error: case.json: command 2: there is no options.extrude.dept; did you mean "
       "options.extrude.depth?\n"},
  };
  // Saving to out.corvantile keeps the project empty for each case, so the first node a case adds
  // gets id 1, which the commands after it rely on.
  const std::string empty = read_file(dir / "p.corvantile");
  for (const FileCase& c : cases) {
    dir.write("case.json", c.json);
    // A file left by an earlier success would make a failing case look as if it had saved.
    // Removing a file that isn't there is no error, so the first round passes too.
    std::filesystem::remove(dir / "out.corvantile");
    const RunResult r = run_in(dir, {"apply", "case.json", "p.corvantile", "-o", "out.corvantile"});
    EXPECT_EQ(r.status, c.status) << c.json << "\n" << r.err;
    // A successful run must follow its note directly with the report of the save. The text stops
    // at the opening bracket, so the details inside it aren't compared.
    const std::string saved = c.status == 0 ? "case.json → out.corvantile (" : "";
    EXPECT_TRUE(r.err.starts_with(c.err + saved)) << c.json << "\n" << r.err;
    EXPECT_EQ(std::filesystem::exists(dir / "out.corvantile"), c.status == 0) << c.json;
  }
  EXPECT_EQ(read_file(dir / "p.corvantile"), empty);
  // -q keeps the notes back, not the errors.
  dir.write("case.json", cases[0].json);
  // The first case prints a note without -q. With it standard error is empty, so the report of the
  // saved project is held back as well.
  const RunResult quiet = run_in(dir, {"apply", "case.json", "p.corvantile", "-o", "q.corvantile", "-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// An import deleted in one run and restored in the next: its file was left
// out when the project was saved, which the failure says with what to do.
TEST(FirstUse, RestoringAnImportWhoseFileASaveDroppedSaysWhy) {
  TempDir dir;
  fill(dir);
  dir.write("import.json", R"({"op": "import", "file": "plate.svg"})");
  ASSERT_EQ(run_in(dir, {"apply", "import.json", "p.corvantile"}).status, 0);
  const RunResult info = run_in(dir, {"project", "info", "p.corvantile", "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  // The node has to be read before the deletion, since `restore` takes the full node back. It is
  // copied out of the parsed document, which is gone at the end of this statement.
  const nlohmann::json node = nlohmann::json::parse(info.out)["nodes"][0];
  dir.write("delete.json", R"({"op": "delete", "id": 1})");
  ASSERT_EQ(run_in(dir, {"apply", "delete.json", "p.corvantile"}).status, 0);
  // The braces build an object of three keys, with `nodes` and `positions` as lists of one entry:
  // the saved node and position 0.
  dir.write("restore.json", nlohmann::json{{"op", "restore"}, {"nodes", {node}}, {"positions", {0}}}.dump());
  const RunResult r = run_in(dir, {"apply", "restore.json", "p.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "Error: restore.json: command 1: the project has no file assets/plate.svg: its file was dropped when "
      "the project was saved; import plate.svg again\n");
}

// A text node whose font isn't installed: the warning gives the project's
// fix, and no note claims the text was set in the missing family.
TEST(FirstUse, AProjectsMissingFontGetsTheProjectsFix) {
  TempDir dir;
  fill(dir);
  dir.write("text.json", R"({"op": "add_text", "view": "extrudedText",)"
                         R"( "options": {"text": {"text": "HI", "font": "No Such Font"}}})");
  // Adding the text succeeds although the font is missing; the warning is looked for in the
  // export.
  ASSERT_EQ(run_in(dir, {"apply", "text.json", "p.corvantile"}).status, 0);
  const RunResult r = run_in(dir, {"project", "export", "p.corvantile", "-o", "hi.step"});
  EXPECT_EQ(r.status, 2) << r.err;
  // The warning is searched for anywhere in the output, as other lines may stand around it.
  EXPECT_NE(
      r.err.find("WARN: font 'No Such Font' is not installed; text was set in a system fallback font "
                 "instead (set options.text.font to an installed family, or keep the font in the project "
                 "with `corvantile project add-font`)\n"),
      std::string::npos)
      << r.err;
  // The advice has to point at options.text.font, which the project stores, and not at a command
  // line option.
  EXPECT_EQ(r.err.find("--font"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("text set in"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace corvantile::testing
