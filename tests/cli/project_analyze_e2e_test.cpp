// `corvantile project analyze` end to end: text, --quiet and --json output,
// the exit status of clean, warned and failed shapes, and the refusals
// before any output.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/mesh/mesh_fixtures.h"
#include "e2e_support.h"
#include "support/font_fixture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// An open path beside a closed one: a warning of the analysis.
const std::string kOpen =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40mm" height="20mm" viewBox="0 0 40 20">)"
    R"(<path d="M0 0 L10 0 L10 10" fill="none" stroke="black"/><rect x="20" width="5" height="5"/></svg>)";

// The notes of a mesh name the import's options, which `apply` sets, not
// flags that `project analyze` doesn't take; followed, the advice holds.
TEST(ProjectAnalyze, AdviceNamesTheImportsOptions) {
  TempDir dir;
  // A 1 mm cube is small enough to raise the note about inches, which alone turns the status to 2.
  dir.write("tiny.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::cube({}, 1))));
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
  ASSERT_EQ(run_in(dir, {"project", "add", "p.corvantile", "tiny.stl"}).status, 0);
  RunResult r = run_in(dir, {"project", "analyze", "p.corvantile"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.out.find("largest dimension is 1.00 mm; if this was modelled in inches, pass "
                       "options.mesh_to_solid.units in"),
            std::string::npos)
      << r.out;
  // Node 1 is the mesh just added. Read as inches, its 1 unit becomes 25.4 mm, so the note goes
  // away and the second analysis ends with 0.
  dir.write("inches.json",
            R"([{"op": "set", "id": 1, "path": "options.mesh_to_solid.units", "value": "in"}])");
  ASSERT_EQ(run_in(dir, {"apply", "inches.json", "p.corvantile"}).status, 0);
  r = run_in(dir, {"project", "analyze", "p.corvantile"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// One project grows through the whole test: closed is node 1, open node 2 and broken node 3. The
// blocks depend on that order, since each status is the worst among the shapes added so far: 0,
// then 2 for the warning, then 1 for the failure.
TEST(ProjectAnalyze, StatusesAndOutputs) {
  TempDir dir;
  dir.write("closed.svg", kRectMmSvg);
  dir.write("open.svg", kOpen);
  mesh::TriMesh open_cube = mesh_fixtures::cube({}, 10);
  // Drops two of the cube's twelve triangles. They share an edge, so the hole has four sides,
  // which is the "4 open edges" of the message expected below.
  open_cube.triangles.resize(10);
  dir.write("broken.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(open_cube)));
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
  ASSERT_EQ(run_in(dir, {"project", "add", "p.corvantile", "closed.svg", "--view", "extrude"}).status, 0);

  // Clean: status 0, the report on standard output.
  RunResult r = run_in(dir, {"project", "analyze", "p.corvantile", "--precision", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("1 closed (import): clean\n")) << r.out;
  // The drawing gives 40 × 20; the 3.0 is the extrusion depth used when no option sets one.
  // Precision 1 gives the single decimal.
  EXPECT_NE(r.out.find("  size: 40.0 × 20.0 × 3.0 mm"), std::string::npos) << r.out;
  // With nothing to warn about, a quiet run prints nothing at all, so a script can rely on the
  // status alone.
  r = run_in(dir, {"project", "analyze", "p.corvantile", "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  // A warning: status 2 in every mode.
  ASSERT_EQ(run_in(dir, {"project", "add", "p.corvantile", "open.svg"}).status, 0);
  r = run_in(dir, {"project", "analyze", "p.corvantile"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.out.find("2 open (import): needs attention\n"), std::string::npos) << r.out;
  r = run_in(dir, {"project", "analyze", "p.corvantile", "--quiet"});
  EXPECT_EQ(r.status, 2);
  // Quiet output names the shape and its warning on one line, without the "(import)" heading of
  // the full report.
  EXPECT_TRUE(r.out.starts_with("2 open: 1 open path(s) will not extrude in CAD")) << r.out;
  // JSON wins over quiet: the whole array is still printed, with the clean shape in it as well as
  // the one that needs attention.
  r = run_in(dir, {"project", "analyze", "p.corvantile", "--json", "--quiet"});
  EXPECT_EQ(r.status, 2);
  const nlohmann::json shapes = nlohmann::json::parse(r.out);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0]["needsAttention"], false);
  EXPECT_EQ(shapes[1]["needsAttention"], true);
  EXPECT_TRUE(shapes[1]["analysis"]["report"].contains("openPaths")) << shapes[1].dump();
  EXPECT_TRUE(shapes[1]["analysis"]["report"].contains("hasWarnings"));

  // A failed shape: its line on standard error, status 1 over the warning;
  // ids choose the shapes.
  ASSERT_EQ(run_in(dir, {"project", "add", "p.corvantile", "broken.stl"}).status, 0);
  // Open still has its warning here, so status 1 shows that a failure outranks it. The report goes
  // on to standard output all the same, with the broken shape marked as failed.
  r = run_in(dir, {"project", "analyze", "p.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "3 broken: mesh is not watertight: 4 open edges, 0 non-manifold edges (try "
            "options.mesh_to_solid.repair, or options.mesh_to_solid.surface_body for a surface body)\n");
  EXPECT_NE(r.out.find("3 broken (import): failed\n"), std::string::npos) << r.out;
  // Naming only node 1 leaves the warned and the failed shape out of the status, which is 0 again.
  // The repeated id isn't merged: the shape is reported twice.
  r = run_in(dir, {"project", "analyze", "p.corvantile", "1", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string line = "1 closed (import): clean\n";
  EXPECT_TRUE(r.out.starts_with(line)) << r.out;
  // The first copy was matched at position 0, so the search starts just past it and can only find
  // a second one.
  EXPECT_NE(r.out.find(line, line.size()), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("(import): needs attention"), std::string::npos) << r.out;
}

// A font folder a project names is read only inside the project's folder:
// elsewhere it is ignored with a note, and the text falls back to another
// font.
TEST(ProjectAnalyze, FontFoldersOnlyInsideTheProjectsFolder) {
  TempDir dir;
  const std::string font = font_with_names({{{3, 1, 0x409, "Folder Face"}}});
  // The same font lies in both folders, so only where the folder stands can decide whether it is
  // found.
  dir.write("project/fonts/face.ttf", font);
  dir.write("outside/face.ttf", font);
  struct Case {
    std::string folder;
    bool read;
  };
  const Case cases[] = {
      {(dir / "project/fonts").string(), true},
      {"project/fonts", true},  // relative to the current folder, as every path given
      {(dir / "outside").string(), false},
      {"/", false},
  };
  for (const Case& c : cases) {
    const nlohmann::json command = {
        {"op", "add_text"},
        {"options",
         {{"text", {{"text", "AB"}, {"font", "Folder Face"}}}, {"sketch", {{"font_dir", c.folder}}}}}};
    dir.write("text.json", command.dump());
    // Each round needs a new project, which apply creates when the file is missing. Kept from the
    // round before, the project would gain a second text, and shapes[0] below would still be the
    // earlier folder's. On the first round there is nothing to remove, which isn't an error.
    std::filesystem::remove(dir / "project/p.corvantile");
    ASSERT_EQ(run_in(dir, {"apply", "text.json", "project/p.corvantile"}).status, 0);
    RunResult r = run_in(dir, {"project", "analyze", "project/p.corvantile", "--json"});
    // A refused folder doesn't fail the shape: the text is still made with another font, and the
    // run ends with 2, not 1.
    EXPECT_EQ(r.status, c.read ? 0 : 2) << c.folder << "\n" << r.err;
    const nlohmann::json shapes = nlohmann::json::parse(r.out);
    std::vector<std::string> notes;
    for (const nlohmann::json& n : shapes[0]["report"]["report"]["notes"]) notes.push_back(n["message"]);
    // The note repeats the folder as the options gave it, so a relative path isn't expected in its
    // absolute form.
    const std::string ignored =
        "the font folder " + c.folder +
        " was not read: a project reads fonts only from folders inside its own folder";
    // Exactly one of the two notes must be there, once: the font was found, or its folder was
    // ignored. Counting also catches a note given twice.
    EXPECT_EQ(std::ranges::count(notes, "font 'Folder Face' found"), c.read ? 1 : 0) << c.folder;
    EXPECT_EQ(std::ranges::count(notes, ignored), c.read ? 0 : 1) << c.folder << "\n" << r.out;
  }
}

TEST(ProjectAnalyze, RefusedBeforeAnyOutput) {
  TempDir dir;
  dir.write("damaged.corvantile", "not a zip");
  ASSERT_EQ(run_in(dir, {"project", "new", "empty.corvantile"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // first line
  };
  // A project without shapes is a success: no text, or an empty array as JSON so that a parser
  // still gets a valid document. The failing rows expect empty standard output, so an error never
  // follows half a report.
  const Case cases[] = {
      {{"empty.corvantile"}, 0, "", ""},
      {{"empty.corvantile", "--json"}, 0, "[]\n", ""},
      {{"empty.corvantile", "4"}, 1, "", "Error: there is no node 4"},
      {{"damaged.corvantile"}, 1, "", "Error: damaged.corvantile: not a Corvantile project"},
      {{"missing.corvantile"}, 1, "", "Error: reading missing.corvantile"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"project", "analyze"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_TRUE(first_line(r.err).starts_with(c.err)) << r.err;
  }
  // Refusing a file that isn't a project must leave its bytes as they were.
  EXPECT_EQ(read_file(dir / "damaged.corvantile"), "not a zip");
}

}  // namespace
}  // namespace corvantile::testing
