// `corvantile project export` and `project measure` end to end on a project
// made by the binary itself (new, add, apply): every written file read back
// by an independent reader (OpenCASCADE, lib3mf, ezdxf), the overrides of
// one run, the order of the refusals, and the exit status 2 of an export
// that needs attention.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/mesh/mesh_fixtures.h"
#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/step_check.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// A cube missing two triangles: no solid can be made of it.
std::string open_cube_stl() {
  mesh::TriMesh m = mesh_fixtures::cube({}, 10);
  m.triangles.resize(10);
  return mesh_fixtures::binary_stl(mesh_fixtures::soup_of(m));
}

// The project of these tests:
//   1 logo   logo.svg shown as a sketch
//   2 plate  logo.svg extruded 2 mm (40 × 20 × 2)
//   3 part   a 10 mm cube, as a solid
//   4 Frame  a group holding 5
//   5 Box    a 10 × 20 × 30 box
void make_project(const TempDir& dir) {
  dir.write("logo.svg", kRectMmSvg);
  dir.write("plate.svg", kRectMmSvg);
  dir.write("part.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::cube({}, 10))));
  dir.write("box.json", R"([{"op": "add_feature", "id": 5, "name": "Box", "feature": "primitive",
     "shape": "box", "size": [10, 20, 30]}, {"op": "group", "id": 4, "name": "Frame", "children": [5]}])");
  ASSERT_EQ(run_in(dir, {"project", "new", "p.corvantile"}).status, 0);
  RunResult r = run_in(dir, {"project", "add", "p.corvantile", "logo.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_in(dir, {"project", "add", "p.corvantile", "plate.svg", "--view", "extrude", "--options",
                   R"({"extrude": {"depth": 2}})"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_in(dir, {"project", "add", "p.corvantile", "part.stl"});
  ASSERT_EQ(r.err, "part.stl → node 3 (part, Solidify)\n");
  r = run_in(dir, {"apply", "box.json", "p.corvantile"});
  ASSERT_EQ(r.status, 0) << r.err;
}

// lib3mf's reading; lenient: attributes of other extensions (the printable
// flag of arranged build items) are warnings, not refusals.
std::string lib3mf_check(const std::filesystem::path& file, bool lenient = false) {
  RunOptions run;
  if (lenient) run.args.push_back("--lenient");
  run.args.push_back(file.string());
  run.env["ASAN_OPTIONS"] = "detect_leaks=0";
  RunResult r = run_program(CORVANTILE_LIB3MF_CHECK, run);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return r.out;
}

TEST(ProjectExport, FormatsReadBackByIndependentReaders) {
  TempDir dir;
  make_project(dir);
  const std::string before = read_file(dir / "p.corvantile");

  // STEP: the three solids, OpenCASCADE finds them valid and closed.
  RunResult r = run_in(dir, {"project", "export", "p.corvantile"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("p.corvantile → p.step\n")) << r.err;
  EXPECT_NE(r.err.find("size: "), std::string::npos) << r.err;
  const std::string step = step_check(CORVANTILE_STEP_CHECK, dir / "p.step");
  EXPECT_NE(step.find(" solids=3 "), std::string::npos) << step;
  EXPECT_NE(step.find(" valid=1 "), std::string::npos) << step;
  EXPECT_NEAR(step_check_value(step, "volume"), 40 * 20 * 2 + 1000 + 6000, 1.0) << step;

  // 3MF laid out on a plate: lib3mf reads one object per body.
  r = run_in(dir, {"project", "export", "p.corvantile", "--format", "3mf", "--arrange", "--plate", "200×180",
                   "--spacing", "0", "-o", "out/plate.3mf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 plate(s) of 200 × 180 mm"), std::string::npos) << r.err;
  const std::string arranged = lib3mf_check(dir / "out/plate.3mf", true);
  EXPECT_TRUE(arranged.starts_with("objects 3\n")) << arranged;
  EXPECT_NE(arranged.find("item Box\n"), std::string::npos) << arranged;
  r = run_in(dir, {"project", "export", "p.corvantile", "--format", "3mf", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string plain = lib3mf_check(dir / "p.3mf");
  EXPECT_TRUE(plain.starts_with("objects 3\n")) << plain;
  EXPECT_TRUE(plain.ends_with("warnings 0\n")) << plain;

  // DXF of the one shown sketch, as ezdxf reads it.
  r = run_in(dir, {"project", "export", "p.corvantile", "--format", "dxf", "--out-dir", "dxf"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult dxf = run_python(
      "import sys, ezdxf\n"
      "doc = ezdxf.readfile(sys.argv[1])\n"
      "print(' '.join(sorted(e.dxftype() for e in doc.modelspace())))\n",
      {(dir / "dxf/p.dxf").string()});
  EXPECT_EQ(dxf.status, 0) << dxf.err;
  EXPECT_EQ(dxf.out, "LWPOLYLINE\n");

  // -o names the format by its extension, in any letter case.
  r = run_in(dir, {"project", "export", "p.corvantile", "-o", "whole.STL"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir / "whole.STL").size() > 84);

  // The project file is never written.
  EXPECT_EQ(read_file(dir / "p.corvantile"), before);
}

TEST(ProjectExport, SubsetsSplitsAndTargets) {
  TempDir dir;
  make_project(dir);
  // The box alone (its group kept as its ancestor), named after it.
  RunResult r = run_in(dir, {"project", "export", "p.corvantile", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string step = step_check(CORVANTILE_STEP_CHECK, dir / "Box.step");
  EXPECT_NE(step.find(" solids=1 "), std::string::npos) << step;
  EXPECT_NEAR(step_check_value(step, "volume"), 6000, 1.0);

  // One file per body; -o cannot hold them all and nothing is written.
  r = run_in(dir, {"project", "export", "p.corvantile", "--split", "-o", "one.step"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(first_line(r.err),
            "Error: this export writes 3 files; use --out-dir instead of --output or --stdout");
  EXPECT_FALSE(std::filesystem::exists(dir / "one.step"));
  r = run_in(dir, {"project", "export", "p.corvantile", "--split", "--format", "stl", "--out-dir", "parts",
                   "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir / "parts"))
    files.push_back(e.path().filename());
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<std::string>{"Box.stl", "part.stl", "plate.stl"}));

  // A preset replaces the project's options; --format still wins over its
  // format. The JSON report in key order, a dry run writing nothing.
  r = run_in(dir, {"project", "export", "p.corvantile", "--target", "bambu", "--plate", "300x300", "--json",
                   "--dry-run", "--out-dir", "dry"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::ordered_json report = nlohmann::ordered_json::parse(r.err);
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"dry_run", "format", "outputs", "project", "report"}));
  EXPECT_EQ(report["dry_run"], true);
  EXPECT_EQ(report["format"], "3mf");
  EXPECT_EQ(report["outputs"][0]["output"], "dry/p.3mf");
  EXPECT_EQ(report["project"], "p.corvantile");
  EXPECT_FALSE(std::filesystem::exists(dir / "dry"));
  r = run_in(dir,
             {"project", "export", "p.corvantile", "--target", "shapr3d", "--format", "glb", "--stdout"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("glTF")) << r.out.substr(0, 8);
}

TEST(ProjectExport, RefusalsInOrder) {
  TempDir dir;
  make_project(dir);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      // An unknown id comes first, then --bambu, the layout, --plate, --mesh-tolerance.
      {{"9", "--bambu", "--plate", "200"}, "Error: there is no node 9"},
      {{"--bambu", "--arrange"}, "Error: --bambu opens Bambu Studio on macOS only"},
      {{"--arrange", "--plate", "200"},
       "Error: --arrange, --plate and --spacing lay out a 3MF: add --format 3mf (or -o NAME.3mf)"},
      {{"--format", "3mf", "--plate", "200", "--mesh-tolerance", "6"},
       "Error: --plate 200: give WIDTHxDEPTH in mm, like 256x256"},
      {{"-o", "x.3mf", "--plate", "0x100"}, "Error: --plate 0x100: give WIDTHxDEPTH in mm, like 256x256"},
      {{"-o", "x.3mf", "--spacing=-1"}, "Error: --spacing is zero or more mm"},
      {{"--mesh-tolerance", "6"}, "Error: --mesh-tolerance 6: give 0.001 to 5 mm"},
      {{"--mesh-tolerance", "0.0005"}, "Error: --mesh-tolerance 0.0005: give 0.001 to 5 mm"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"project", "export", "p.corvantile"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(first_line(r.err), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "p.step"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.3mf"));
  // The limits themselves pass.
  for (const char* tolerance : {"0.001", "5"}) {
    RunResult r = run_in(dir, {"project", "export", "p.corvantile", "--mesh-tolerance", tolerance, "--format",
                               "stl", "--overwrite", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(ProjectExport, NeedsAttention) {
  TempDir dir;
  make_project(dir);
  dir.write("open.stl", open_cube_stl());
  ASSERT_EQ(run_in(dir, {"project", "add", "p.corvantile", "open.stl"}).status, 0);
  // The open mesh is left out with a warning; the rest is written.
  RunResult r = run_in(dir, {"project", "export", "p.corvantile"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("WARN: open was left out: mesh is not watertight"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("See https://docs.corvantile.app/troubleshooting/ for what to do.\n")) << r.err;
  EXPECT_NE(step_check(CORVANTILE_STEP_CHECK, dir / "p.step").find(" solids=3 "), std::string::npos);
  r = run_in(dir, {"project", "export", "p.corvantile", "--quiet", "--overwrite"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "p.corvantile: open was left out: mesh is not watertight: 4 open edges, 0 non-manifold edges "
            "(try options.mesh_to_solid.repair, or options.mesh_to_solid.surface_body for a surface "
            "body)\n");
  r = run_in(dir, {"project", "export", "p.corvantile", "--json", "--overwrite"});
  EXPECT_EQ(r.status, 2);
  const nlohmann::json notes = nlohmann::json::parse(r.err)["report"]["notes"];
  EXPECT_EQ(std::ranges::count_if(notes, [](const nlohmann::json& n) { return n["level"] == "warn"; }), 1);
  // The advice, followed, mends it.
  dir.write("repair.json",
            R"([{"op": "set", "id": 6, "path": "options.mesh_to_solid.repair", "value": true}])");
  ASSERT_EQ(run_in(dir, {"apply", "repair.json", "p.corvantile"}).status, 0);
  r = run_in(dir, {"project", "export", "p.corvantile", "--quiet", "--overwrite"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(step_check(CORVANTILE_STEP_CHECK, dir / "p.step").find(" solids=4 "), std::string::npos);
}

// A box scaled below what the kernel can tessellate has no solid: export
// refuses it as measure does and writes nothing; beside a sound solid it is
// left out with a warning.
TEST(ProjectExport, ShapesWithoutASolid) {
  struct Case {
    const char* scale;
    const char* format;
  };
  const Case cases[] = {{"1e-9", "step"}, {"1e-300", "step"}, {"1e-9", "stl"}, {"1e-300", "3mf"}};
  const std::string box = R"([{"op": "add_feature", "id": 1, "name": "Box", "feature": "primitive",
      "shape": "box", "size": [30, 20, 10]}, {"op": "set", "id": 1, "path": "transform.scale", "value": )";
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("tiny.json", box + c.scale + "}]");
    ASSERT_EQ(run_in(dir, {"apply", "tiny.json", "p.corvantile"}).status, 0);
    RunResult r = run_in(dir, {"project", "export", "p.corvantile", "--format", c.format});
    EXPECT_EQ(r.status, 1) << c.scale << " " << c.format;
    EXPECT_EQ(first_line(r.err), "Error: Box has no solid") << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string("p.") + c.format))) << c.scale << " " << c.format;
    r = run_in(dir, {"project", "measure", "p.corvantile"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), "Error: Box has no solid");

    if (std::string_view(c.format) != "step") continue;
    dir.write("sound.json", R"({"op": "add_feature", "id": 2, "name": "Sound", "feature": "primitive",
        "shape": "box", "size": [10, 10, 10]})");
    ASSERT_EQ(run_in(dir, {"apply", "sound.json", "p.corvantile"}).status, 0);
    r = run_in(dir, {"project", "export", "p.corvantile"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("WARN: Box was left out: Box has no solid"), std::string::npos) << r.err;
    EXPECT_NE(step_check(CORVANTILE_STEP_CHECK, dir / "p.step").find(" solids=1 "), std::string::npos);
  }
}

TEST(ProjectMeasure, SolidsWhereTheyStand) {
  TempDir dir;
  make_project(dir);
  RunResult r = run_in(dir, {"project", "measure", "p.corvantile"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2 plate: 40 × 20 × 2 mm, 1600 mm³, 1840 mm²\n"
            "3 part: 10 × 10 × 10 mm, 1000 mm³, 600 mm²\n"
            "5 Box: 10 × 20 × 30 mm, 6000 mm³, 2200 mm²\n");
  // Named ids in their order, repeats kept; JSON unrounded.
  r = run_in(dir, {"project", "measure", "p.corvantile", "5", "3", "5", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], 5);
  EXPECT_EQ(list[1]["name"], "part");
  EXPECT_EQ(list[0]["measure"]["min"], nlohmann::json({-5.0, -10.0, 0.0}));
  EXPECT_EQ(list[0]["measure"]["volume_mm3"], 6000.0);
  EXPECT_TRUE(r.out.ends_with("]\n"));

  // A hidden group hides the box from the default choice, not from an id.
  dir.write("hide.json", R"({"op": "set", "id": 4, "path": "visible", "value": false})");
  ASSERT_EQ(run_in(dir, {"apply", "hide.json", "p.corvantile"}).status, 0);
  r = run_in(dir, {"project", "measure", "p.corvantile", "--precision", "0"});
  EXPECT_EQ(r.out,
            "2 plate: 40 × 20 × 2 mm, 1600 mm³, 1840 mm²\n3 part: 10 × 10 × 10 mm, 1000 mm³, 600 mm²\n");
  r = run_in(dir, {"project", "measure", "p.corvantile", "5"});
  EXPECT_EQ(r.out, "5 Box: 10 × 20 × 30 mm, 6000 mm³, 2200 mm²\n");

  // Failures print nothing on standard output.
  r = run_in(dir, {"project", "measure", "p.corvantile", "3", "9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(first_line(r.err), "Error: there is no node 9");
  r = run_in(dir, {"project", "measure", "p.corvantile", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(first_line(r.err), "Error: logo isn't a solid to measure");

  // Nothing shown as a solid.
  ASSERT_EQ(run_in(dir, {"project", "new", "empty.corvantile"}).status, 0);
  r = run_in(dir, {"project", "measure", "empty.corvantile"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no solids to measure\n");
  r = run_in(dir, {"project", "measure", "empty.corvantile", "--json"});
  EXPECT_EQ(r.out, "[]\n");
}

}  // namespace
}  // namespace corvantile::testing
