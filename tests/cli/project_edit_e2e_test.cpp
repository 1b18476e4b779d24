// `corvantile project new`, `add`, `add-font` and `remove-font` end to end:
// what each writes into the archive (read back by Python's zipfile and by
// our reader), the lines on standard error, and the failures that leave the
// project file exactly as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "core/mesh/mesh_fixtures.h"
#include "doc/project.h"
#include "e2e_support.h"
#include "support/font_fixture.h"
#include "support/raw_zip.h"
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

// Little-endian bytes of a number, `n` of them.
std::string le_bytes(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A file that no reader takes is refused at `add` with the message its
// evaluation would give, and the project stays as it was: `add` reads each
// file with the reader and the options its node is evaluated with.
TEST(ProjectEdit, AddRefusesWhatNoReaderTakes) {
  TempDir dir;
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
  const std::string before = read_file(dir / "p.corvantile");

  std::string nan_stl(84, '\0');
  nan_stl[80] = 1;
  const float corners[12] = {0, 0, 0, 0, 0, 0, 1, 0, 0, std::numeric_limits<float>::quiet_NaN(), 1, 0};
  nan_stl.append(reinterpret_cast<const char*>(corners), sizeof corners);
  nan_stl.append(2, '\0');
  const std::string huge_ply =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4294967295\nproperty float x\nproperty float y\n"
      "property float z\nend_header\n" +
      std::string(36, '\0');
  // A GLB whose buffer claims a megabyte that its binary chunk doesn't hold.
  std::string json =
      R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":1000000}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":1000000}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
  json.append((4 - json.size() % 4) % 4, ' ');
  const std::string bin(16, '\0');
  const std::string glb = "glTF" + le_bytes(2, 4) + le_bytes(12 + 8 + json.size() + 8 + bin.size(), 4) +
                          le_bytes(json.size(), 4) + "JSON" + json + le_bytes(bin.size(), 4) +
                          std::string("BIN\0", 4) + bin;
  // A 3MF whose model part inflates to 16 MB of blanks from a few kilobytes.
  const std::string bomb = build_zip({{.name = "3D/3dmodel.model",
                                       .content = "<model>" + std::string(16 << 20, ' '),
                                       .method = zip_io::kDeflate}});
  const std::string nan_dxf =
      "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n8\n0\n90\n3\n70\n1\n10\n0\n20\n0\n10\n1e400\n20\n0\n10\n5\n20"
      "\n5\n"
      "0\nENDSEC\n0\nEOF\n";
  struct Case {
    std::string file;
    std::string bytes;
    std::string error;  // standard error begins so
  };
  const Case cases[] = {
      {"nan.stl", nan_stl,
       "Error: nan.stl: could not parse mesh: triangle 1 has a coordinate that is not a finite number\n"},
      {"index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n",
       "Error: index.obj: could not parse mesh: OBJ: face vertex index out of bounds\n"},
      {"huge.ply", huge_ply,
       "Error: huge.ply: could not parse mesh: PLY: element 'vertex' declares 4294967295 entries, more than "
       "the "
       "36 bytes left can hold\n"},
      {"lies.glb", glb, "Error: lies.glb: "},
      {"bomb.3mf", bomb, "Error: bomb.3mf: could not parse mesh: 3MF 3D/3dmodel.model: "},
      {"nan.dxf", nan_dxf,
       "Error: nan.dxf: could not parse DXF: LWPOLYLINE on layer '0' has a coordinate that is not a finite "
       "number\n"},
      {"crash.step",
       read_file(std::filesystem::path(CORVANTILE_SOURCE_DIR) /
                 "tests/cli/damaged_step/self_referencing_offset_surface.step"),
       "Error: crash.step: could not parse mesh: could not read STEP: the reader stopped on signal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dir.write(c.file, c.bytes);
    // A crash ends the sanitizer build's STEP reader by its signal too, as
    // it ends the release build's.
    const RunResult r = run_in(dir, {"project", "add", "p.corvantile", c.file},
                               {{"ASAN_OPTIONS", "detect_leaks=0:handle_segv=0"}});
    EXPECT_EQ(r.status, 1) << r.err;
    // (The STEP reader lists the records it skips before.)
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" → node "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "p.corvantile"), before);
  }

  // A file readable with the defaults but not with the node's options.
  dir.write("box.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::cube({0, 0, 0}, 2))));
  RunResult r = run_in(
      dir, {"project", "add", "p.corvantile", "box.stl", "--options", R"({"mesh_to_solid": {"scale": 0}})"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("Error: box.stl: invalid option: a scale of 0 shrinks the mesh to a point"))
      << r.err;
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);

  // A project given as a file to import says what it is.
  ASSERT_EQ(run_in(dir, {"project", "new", "q.corvantile"}).status, 0);
  r = run_in(dir, {"project", "add", "p.corvantile", "./p.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("Error: reading ./p.corvantile\n\nCaused by:\n    it is the project being added to, "
                        "not a file to import\n"))
      << r.err;
  r = run_in(dir, {"project", "add", "p.corvantile", "q.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("it isn't a 3MF package: it is a Corvantile project, which can't be imported"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);

  // Where the project can't be saved, that is said before any file is read
  // (the unreadable one would be named first otherwise).
  r = run_in(dir, {"project", "add", "p.corvantile", "nan.stl", "-o", "missing/p.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("Error: writing missing/p.corvantile\n\nCaused by:\n    No such file or "
                        "directory\n"))
      << r.err;
  r = run_in(dir, {"project", "add", "p.corvantile", "nan.stl", "-o", "q.corvantile"});
  EXPECT_TRUE(r.err.starts_with("Error: q.corvantile already exists; pass --overwrite to replace it"))
      << r.err;
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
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
