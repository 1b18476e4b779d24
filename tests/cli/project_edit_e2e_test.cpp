// `corvantile project new`, `add`, `add-font` and `remove-font` end to end:
// what each writes into the archive (read back by Python's zipfile and by
// our reader), the lines on standard error, and the failures that leave the
// project file exactly as it was.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/mesh/mesh_fixtures.h"
#include "doc/project.h"
#include "e2e_support.h"
#include "support/font_fixture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// The entry names of an archive as Python's zipfile lists them.
std::string zip_names(const std::filesystem::path& file) {
  RunResult r = run_python("import sys, zipfile\nprint(' '.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                           {file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(ProjectEdit, NewAddInfoRoad) {
  TempDir dir;
  dir.write("logo.svg", kSvg);
  dir.write("part.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::cube({}, 10))));
  RunResult r = run_in(dir, {"project", "new", "p.corvantile"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "new project → p.corvantile\n");
  EXPECT_EQ(zip_names(dir / "p.corvantile"), "project.json\n");

  r = run_in(dir, {"project", "add", "p.corvantile", "logo.svg", "part.stl", "--options",
                   " \n {\"extrude\": {\"depth\": 3}}"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "logo.svg → node 1 (logo, Sketch)\npart.stl → node 2 (part, Solidify)\n");
  EXPECT_EQ(zip_names(dir / "p.corvantile"), "project.json assets/logo.svg assets/part.stl\n");
  doc::ProjectModel p = reopen(dir / "p.corvantile");
  EXPECT_EQ(p.name, "p");
  ASSERT_EQ(p.nodes.size(), 2u);
  for (const doc::Node& n : p.nodes) {
    const auto& import = std::get<doc::kind::Import>(n.kind);
    EXPECT_EQ(import.options->extrude.depth, 3.0);
  }
  EXPECT_EQ(std::get<doc::kind::Import>(p.nodes[0].kind).file, "logo.svg");
  EXPECT_EQ(*p.assets.at("assets/logo.svg").load().value(), kSvg);

  r = run_in(dir, {"project", "add", "p.corvantile", "logo.svg", "--view", "extrude"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "logo.svg → node 3 (logo, Extrude)\n");

  r = run_in(dir, {"project", "info", "p.corvantile"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "p (3 shape(s))\nexport: p.step\n  1 logo: logo.svg as sketch\n  2 part: part.stl as solid\n"
            "  3 logo: logo.svg as extrusion\n");
  r = run_in(dir, {"project", "info", "p.corvantile", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, project::write_project_json(reopen(dir / "p.corvantile")) + "\n");
  EXPECT_EQ(nlohmann::json::parse(r.out)["name"], "p");
}

TEST(ProjectEdit, NewTargetsAndDryRuns) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string err;
    const char* written;  // the file that must exist afterwards, or null
    const char* name;     // its project name
  };
  const Case cases[] = {
      {{"new", "a.corvantile", "-o", "b.corvantile"}, "new project → b.corvantile\n", "b.corvantile", "a"},
      {{"new", "c.corvantile", "--name", "Plate"}, "new project → c.corvantile\n", "c.corvantile", "Plate"},
      {{"new", "d.corvantile", "--dry-run"},
       "new project → d.corvantile (dry run, nothing written)\n",
       nullptr,
       nullptr},
      {{"new", "b.corvantile", "--dry-run"},
       "new project → b.corvantile (dry run; exists — would need --overwrite)\n",
       nullptr,
       nullptr},
      {{"new", "b.corvantile", "--dry-run", "--overwrite"},
       "new project → b.corvantile (dry run, nothing written)\n",
       nullptr,
       nullptr},
      {{"new", "e.corvantile", "--quiet"}, "", "e.corvantile", "e"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"project"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.written) {
      EXPECT_EQ(reopen(dir / c.written).name, c.name);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a.corvantile"));
  EXPECT_FALSE(std::filesystem::exists(dir / "d.corvantile"));

  // A new project never replaces an existing file unasked, even its own path.
  const std::string before = read_file(dir / "b.corvantile");
  RunResult r = run_in(dir, {"project", "new", "b.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(first_line(r.err), "Error: b.corvantile already exists; pass --overwrite to replace it");
  EXPECT_EQ(read_file(dir / "b.corvantile"), before);
  r = run_in(dir, {"project", "new", "b.corvantile", "--overwrite", "--name", "Fresh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reopen(dir / "b.corvantile").name, "Fresh");
}

TEST(ProjectEdit, FailuresLeaveTheProjectAsItWas) {
  TempDir dir;
  dir.write("logo.svg", kSvg);
  dir.write("opts.json", R"({"sketch": {"mirror": true}})");
  dir.write("bad-opts.json", R"({"sketch": {"mirror": "yes"}})");
  dir.write("damaged.corvantile", "PK\x03\x04 not really");
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
  const std::string before = read_file(dir / "p.corvantile");

  struct Case {
    std::vector<std::string> args;
    std::string error;  // the first line of standard error
    std::string out;    // what came before it on standard error
  };
  const Case cases[] = {
      // The second file fails: nothing is saved, and no line claims the
      // first one's import.
      {{"add", "p.corvantile", "logo.svg", "missing.svg"},
       "Error: reading missing.svg\n\nCaused by:\n    No such file or directory",
       ""},
      {{"add", "p.corvantile", "logo.svg", "--options", "{\"sketch\": "},
       "Error: --options: unexpected end of input",
       ""},
      {{"add", "p.corvantile", "logo.svg", "--options", "bad-opts.json"},
       "Error: --options: bad options JSON: `sketch.mirror`: invalid type: string \"yes\", expected a "
       "boolean",
       ""},
      {{"add", "p.corvantile", "logo.svg", "--options", "nothing.json"},
       "Error: reading nothing.json\n\nCaused by:\n    No such file or directory",
       ""},
      {{"add", "damaged.corvantile", "logo.svg"}, "Error: damaged.corvantile: not a Corvantile project", ""},
      {{"add", "p.corvantile", "logo.svg", "-o", "./p.corvantile"},
       "Error: ./p.corvantile already exists; pass --overwrite to replace it",
       ""},
      {{"add-font", "p.corvantile", "logo.svg"}, "Error: logo.svg: ", ""},
      {{"remove-font", "p.corvantile", "Nope"},
       "Error: Nope: the project has no font by that path or family (see `project info`)",
       ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"project"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    ASSERT_TRUE(r.err.starts_with(c.out)) << r.err;
    EXPECT_TRUE(r.err.substr(c.out.size()).starts_with(c.error)) << r.err;
    EXPECT_EQ(read_file(dir / "p.corvantile"), before) << c.args[1];
  }
  EXPECT_EQ(read_file(dir / "damaged.corvantile"), "PK\x03\x04 not really");

  // An options file, and -o naming another file: the copy has the import, the
  // opened project stays as it was.
  RunResult r = run_in(
      dir, {"project", "add", "p.corvantile", "logo.svg", "--options", "opts.json", "-o", "q.corvantile"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);
  doc::ProjectModel q = reopen(dir / "q.corvantile");
  ASSERT_EQ(q.nodes.size(), 1u);
  EXPECT_TRUE(std::get<doc::kind::Import>(q.nodes[0].kind).options->sketch.mirror);
  // Saving over the opened file needs no --overwrite, however the path is written.
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(run_in(dir, {"project", "new", "sub/p.corvantile"}).status, 0);
  r = run_in(dir, {"project", "add", "sub/p.corvantile", "logo.svg", "--quiet", "-o", "sub//./p.corvantile"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(reopen(dir / "sub/p.corvantile").nodes.size(), 1u);
}

// A binary STL of `triangles` triangles of zeros: the most compressible
// file an import takes.
std::string zero_stl(std::size_t triangles) {
  std::string stl(84 + 50 * triangles, '\0');
  for (std::size_t i = 0; i < 4; ++i) stl[80 + i] = static_cast<char>((triangles >> (8 * i)) & 0xFF);
  return stl;
}

// A save writes only a project that opens again: files that would unpack
// to more than their archive may hold are refused before anything is
// written, and the project stays as it was and opens.
TEST(ProjectEdit, SavesOnlyWhatOpensAgain) {
  TempDir dir;
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
  dir.write("fits.stl", zero_stl((std::size_t{60} << 20) / 50));
  RunResult r = run_in(dir, {"project", "add", "p.corvantile", "fits.stl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string before = read_file(dir / "p.corvantile");
  EXPECT_LT(before.size(), std::size_t{1} << 20);
  EXPECT_EQ(run_in(dir, {"project", "info", "p.corvantile"}).status, 0);

  dir.write("over.stl", zero_stl((std::size_t{5} << 20) / 50));
  r = run_in(dir, {"project", "add", "p.corvantile", "over.stl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: the project can't be saved: its files come to "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" bytes uncompressed, more than the 67108864 that an archive of "), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);
  r = run_in(dir, {"project", "info", "p.corvantile"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(ProjectEdit, FontsByPathAndFamily) {
  TempDir dir;
  dir.write("alpha.ttf", font_with_names({{{3, 1, 0x409, "Alpha"}}}));
  dir.write("shared1.ttf", font_with_names({{{3, 1, 0x409, "Shared"}}}));
  dir.write("shared2.ttf", font_with_names({{{3, 1, 0x409, "Shared"}, {3, 1, 0x409, "Other"}}}));
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
  RunResult r =
      run_in(dir, {"project", "add-font", "p.corvantile", "alpha.ttf", "shared1.ttf", "shared2.ttf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "alpha.ttf → Alpha\nshared1.ttf → Shared\nshared2.ttf → Other, Shared\n");
  EXPECT_EQ(zip_names(dir / "p.corvantile"),
            "project.json assets/fonts/alpha.ttf assets/fonts/shared1.ttf assets/fonts/shared2.ttf\n");
  r = run_in(dir, {"project", "info", "p.corvantile"});
  EXPECT_EQ(r.out,
            "p (0 shape(s))\nexport: p.step\nfont: assets/fonts/alpha.ttf (Alpha)\n"
            "font: assets/fonts/shared1.ttf (Shared)\nfont: assets/fonts/shared2.ttf (Other, Shared)\n");

  // A shared family names no one font; the second name failing removes nothing.
  const std::string before = read_file(dir / "p.corvantile");
  r = run_in(dir, {"project", "remove-font", "p.corvantile", "Shared"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(first_line(r.err),
            "Error: Shared: more than one font has that family (assets/fonts/shared1.ttf, "
            "assets/fonts/shared2.ttf); name one by its path");
  r = run_in(dir, {"project", "remove-font", "p.corvantile", "alpha.ttf", "Missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("removed"), std::string::npos);
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);

  // By bare file name, by family and by full path; a font named twice goes once.
  r = run_in(dir, {"project", "remove-font", "p.corvantile", "alpha.ttf", "Alpha", "Other",
                   "assets/fonts/shared1.ttf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "removed assets/fonts/alpha.ttf\nremoved assets/fonts/shared2.ttf\nremoved assets/fonts/shared1.ttf\n");
  EXPECT_EQ(zip_names(dir / "p.corvantile"), "project.json\n");
}

}  // namespace
}  // namespace corvantile::testing
