// Small meshes that once gave broken STEP files with exit 0, each run
// through the binary and its STEP output read back by OpenCASCADE (the
// checker program): every written solid is valid and holds the volume of
// the mesh it stands for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "../core/mesh/mesh_fixtures.h"
#include "core/mesh/mesh_geom.h"
#include "core/mesh/prepare.h"
#include "core/mesh/shells.h"
#include "core/mesh/weld.h"
#include "core/mesh_input/mesh_input.h"
#include "core/solid/solid.h"
#include "core/step/export_file.h"
#include "support/run_binary.h"
#include "support/step_check.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

double soup_volume(const std::vector<mesh::SoupTri>& soup) {
  double v = 0.0;
  for (const mesh::SoupTri& t : soup) v += geom3d::dot(t[0], geom3d::cross(t[1], t[2])) / 6.0;
  return v;
}

// Two boxes of side 2 that share a face, written by our own writer as two
// solids of one STEP file.
std::string touching_boxes_step() {
  options::MeshOptions o;
  std::vector<mesh::PreparedMesh> bodies{{"a", mesh_fixtures::cube({0, 0, 0}, 2), {}, std::nullopt},
                                         {"b", mesh_fixtures::cube({2, 0, 0}, 2), {}, std::nullopt}};
  auto request = solid::build_solid_export(std::move(bodies), {}, o, true);
  EXPECT_TRUE(request);
  if (!request) return {};
  auto out = mesh_write::export_job(std::move(*request));
  EXPECT_TRUE(out);
  return out ? std::string(out->data.begin(), out->data.end()) : std::string();
}

// OpenCASCADE reads `solids` valid solids, closed, from the STEP file,
// whose volume is within `share` of `volume`.
void expect_valid_solids(const std::filesystem::path& step, int solids, double volume, double share) {
  const std::string check = step_check(CORVANTILE_STEP_CHECK, step);
  EXPECT_EQ(step_check_value(check, "solids"), solids) << check;
  EXPECT_EQ(step_check_value(check, "valid"), 1) << check;
  EXPECT_EQ(step_check_value(check, "free_edges"), 0) << check;
  EXPECT_NEAR(step_check_value(check, "volume"), volume, share * volume) << check;
}

// Converts `dir`'s in.step to every mesh format, expecting exit `status`
// and each of `notes` on standard error, and hands each file, read back, to
// `check`.
template <class Check>
void convert_to_every_mesh_format(const TempDir& dir, int status, const std::vector<std::string>& notes,
                                  Check check) {
  const std::pair<const char*, core::InputFormat> outputs[] = {{"stl", core::InputFormat::Stl},
                                                               {"obj", core::InputFormat::Obj},
                                                               {"ply", core::InputFormat::Ply},
                                                               {"3mf", core::InputFormat::ThreeMf},
                                                               {"glb", core::InputFormat::Gltf}};
  for (const auto& [extension, kind] : outputs) {
    SCOPED_TRACE(extension);
    const std::string out = std::string("out.") + extension;
    const RunResult r = run_corvantile({"convert", "in.step", "-o", out}, dir.path());
    ASSERT_EQ(r.status, status) << r.err;
    for (const std::string& note : notes) EXPECT_TRUE(has(r.err, note)) << r.err;
    auto loaded = mesh::load_mesh(read_file(dir / out), kind, options::MeshOptions{});
    ASSERT_TRUE(loaded);
    check(*loaded);
  }
}

// A STEP file of one solid per mesh, each triangle a face of its own, as
// the writer writes it without checking the shells: what a file made
// elsewhere may hold.
std::string shells_step(std::vector<mesh::TriMesh> shells) {
  model::ExportRequest request;
  for (std::size_t i = 0; i < shells.size(); ++i)
    request.pending.push_back({"s" + std::to_string(i + 1), {std::move(shells[i]), {}}, {}, std::nullopt});
  auto out = mesh_write::export_job(std::move(request));
  EXPECT_TRUE(out);
  return out ? std::string(out->data.begin(), out->data.end()) : std::string();
}

// A box of side 2 with a fin on its top front edge: two triangles of
// opposite sides, one on the other, as a mesher leaves a face that meets
// its neighbour along a line.
mesh::TriMesh finned_box() {
  mesh::TriMesh m = mesh_fixtures::cube({0, 0, 0}, 2);
  m.vertices.push_back({1, -0.5, 3});
  m.triangles.push_back({4, 5, 8});
  m.triangles.push_back({5, 4, 8});
  return m;
}

// Every edge of the objects' welded triangles run as often one way as the
// other, and how many triangles they hold.
std::pair<bool, std::size_t> balanced_edges(const mesh::LoadedMesh& loaded) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> runs;
  std::size_t triangles = 0;
  bool balanced = true;
  for (const mesh::MeshObject& o : loaded.objects) {
    runs.clear();
    triangles += o.mesh.triangles.size();
    for (const mesh::Tri& t : o.mesh.triangles) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = t[k], b = t[(k + 1) % 3];
        runs[{std::min(a, b), std::max(a, b)}] += a < b ? 1 : -1;
      }
    }
    for (const auto& [edge, sum] : runs) balanced = balanced && sum == 0;
  }
  return {balanced, triangles};
}

// Solids of one file that touch one another, or a shell that touches
// itself, go to every mesh format as they are, each shell closed, with a
// note; to STEP where each solid is valid, and otherwise STEP output is
// refused, naming the stage, and nothing is written.
TEST(FacetedSolids, TouchingShellsGoToEveryFormat) {
  // Two boxes that touch along an edge, joined by three more into a ring:
  // one shell that touches itself.
  const mesh::TriMesh ring = mesh_fixtures::cells({0, 2, 4}, {0, 2, 4}, {0, 2, 4}, [](int i, int j, int k) {
    return k == 0 ? i == j : !(i == 1 && j == 0);
  });
  // A block pinched along an edge by two pockets, one in from the side and
  // one from below, whose inner edges meet; the block is whole beyond both
  // ends of that edge, so its four faces join up around each end and no
  // vertex copy parts them.
  const mesh::TriMesh pinched = mesh_fixtures::cells({0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2},
                                                     [](int i, int j, int k) { return j != 1 || i == k; });
  struct Case {
    const char* name;
    std::vector<mesh::TriMesh> shells;
    const char* note;
    std::size_t triangles;  // in each mesh output, read back
    int step_solids;        // 0: STEP output refused with `refusal`
    double volume;
    const char* refusal = nullptr;
  };
  const char* const no_valid_solid =
      "makes no valid solid: even with one face per triangle its faces don't close up on the STEP writer's "
      "0.000001 mm vertex grid (stage: merge); nothing was written";
  const std::vector<Case> cases = {
      {"two boxes sharing an edge",
       {mesh_fixtures::cube({0, 0, 0}, 2), mesh_fixtures::cube({2, 2, 0}, 2)},
       "note: the 2 shells touch one another: kept apart, each closed on its own\n",
       24,
       2,
       16.0},
      {"two boxes sharing a face",
       {mesh_fixtures::cube({0, 0, 0}, 2), mesh_fixtures::cube({2, 0, 0}, 2)},
       "note: the 2 shells touch one another: kept apart, each closed on its own\n",
       24,
       2,
       16.0},
      {"a box with a fin",
       {finned_box()},
       "note: shells that touch themselves or one another are kept as they are, each closed: 2 duplicate "
       "triangle(s) left out\n",
       12,
       1,
       8.0},
      {"one shell of two boxes sharing an edge",
       {mesh_fixtures::cells({0, 2, 4}, {0, 2, 4}, {0, 2}, [](int i, int j, int) { return i == j; })},
       "note: shells that touch themselves or one another are kept as they are, each closed: 2 vertex(es) "
       "where they touch kept apart\n",
       24,
       2,
       16.0},
      {"a ring that touches itself along an edge",
       {ring},
       "note: shells that touch themselves or one another are kept as they are, each closed: 1 vertex(es) "
       "where they touch kept apart\n",
       ring.triangles.size(),
       0,
       40.0,
       no_valid_solid},
      {"a block pinched along an edge",
       {pinched},
       "note: the shells are written as their faces were meshed, each closed; faces of one shell meet again "
       "along 1 edge(s), so no solid can be made of them\n",
       pinched.triangles.size(),
       0,
       10.0,
       "mesh is not watertight: 0 open edges, 1 non-manifold edges"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.step", shells_step(c.shells));
    convert_to_every_mesh_format(dir, 0, {c.note}, [&](const mesh::LoadedMesh& loaded) {
      const auto [balanced, triangles] = balanced_edges(loaded);
      EXPECT_TRUE(balanced);
      EXPECT_EQ(triangles, c.triangles);
    });
    const RunResult r = run_corvantile({"convert", "in.step", "-o", "out.step"}, dir.path());
    if (c.step_solids == 0) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(has(r.err, c.refusal)) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir / "out.step"));
      // Advice to repair must be advice that works.
      if (has(r.err, "--repair")) {
        const RunResult repaired =
            run_corvantile({"solidify", "in.step", "-o", "out.step", "--repair"}, dir.path());
        EXPECT_EQ(repaired.status, 0) << r.err << repaired.err;
      }
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, c.note)) << r.err;
    expect_valid_solids(dir / "out.step", c.step_solids, c.volume, 1e-9);
  }
}

// A box of side 2 with the triangles at the given places of the cube's list
// left out (0 and 1 its bottom, 2 and 3 its top).
mesh::TriMesh box_without(std::vector<std::size_t> dropped, geom3d::Vec3 origin = {}) {
  mesh::TriMesh m = mesh_fixtures::cube(origin, 2);
  std::vector<mesh::Tri> kept;
  for (std::size_t t = 0; t < m.triangles.size(); ++t) {
    if (std::find(dropped.begin(), dropped.end(), t) == dropped.end()) kept.push_back(m.triangles[t]);
  }
  m.triangles = std::move(kept);
  return m;
}

// A STEP file whose own shells stay open (faces its mesher left without
// triangles, or faces that don't meet) goes to every mesh format as its
// faces were meshed, gaps and all, with a warning (exit 2) that names the
// open edges and where the gaps lie; STEP output is refused as before and
// nothing is written.
TEST(FacetedSolids, OpenShellsOfAStepFileGoToMeshFormatsWithAWarning) {
  struct Case {
    const char* name;
    std::vector<mesh::TriMesh> shells;
    std::vector<std::string> notes;  // parts of the warning
    std::size_t triangles;           // in each mesh output, read back
    std::uint64_t open;              // open edges of each mesh output
  };
  const std::vector<Case> cases = {
      {"a box without its top",
       {box_without({2, 3})},
       {"the file's own solid is open: its faces leave 4 edge(s) open in 1 gap(s) where faces couldn't be "
        "read or meshed, or don't meet (4 edge(s) around (1, 1, 2) mm); the triangles are written as its "
        "faces "
        "were meshed, with those gaps open\n"},
       10,
       4},
      {"a box missing one triangle of its top",
       {box_without({3})},
       {"leave 3 edge(s) open in 1 gap(s)", "(3 edge(s) around (1, 1, 2) mm)"},
       11,
       3},
      {"a tube: a box without its top and bottom",
       {box_without({0, 1, 2, 3})},
       {"leave 8 edge(s) open in 2 gap(s)", "4 edge(s) around (1, 1, 0)", "4 edge(s) around (1, 1, 2)"},
       8,
       8},
      {"a whole box beside one without its side",
       {mesh_fixtures::cube({-5, 0, 0}, 2), box_without({10, 11}, {0, 0, -1.5})},
       {"leave 4 edge(s) open in 1 gap(s)", "(4 edge(s) around (2, 1, -0.5) mm)"},
       22,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.step", shells_step(c.shells));
    convert_to_every_mesh_format(dir, 2, c.notes, [&](const mesh::LoadedMesh& loaded) {
      std::size_t triangles = 0;
      std::uint64_t open = 0;
      for (const mesh::MeshObject& o : loaded.objects) {
        triangles += o.mesh.triangles.size();
        open += mesh::count_edge_uses(o.mesh.triangles).open;
      }
      EXPECT_EQ(triangles, c.triangles);
      EXPECT_EQ(open, c.open);
    });
    const RunResult r = run_corvantile({"convert", "in.step", "-o", "out.step"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "mesh is not watertight: " + std::to_string(c.open) + " open edges")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.step"));
  }
}

// A U of a base and two posts (6 × 2 × 3 mm); the box subtracted takes the
// left post, its side in the plane of the post's inner wall, its bottom and
// top 0.0000001 mm below the base's top and the post's: the boolean leaves
// a sheet of that thickness, in one plane with the post's top.
const char* const kSliderCrop = R"([
  {"op": "import", "file": "u.stl"},
  {"op": "add_feature", "feature": "primitive", "shape": "box", "size": [2, 6, 2],
   "transform": {"translate": [1, 1, 0.9999999]}},
  {"op": "add_feature", "feature": "boolean", "combine": "subtract", "children": [1, 2]}
])";

TEST(FacetedSolids, ReproducersWriteValidSolids) {
  const std::vector<mesh::SoupTri> pockets = mesh_fixtures::lipped_holes(2);
  const mesh::TriMesh band = mesh_fixtures::false_cylinder_band();
  const mesh::TriMesh u = mesh_fixtures::cells({0, 2, 4, 6}, {0, 2}, {0, 1, 3},
                                               [](int i, int, int k) { return k == 0 || i != 1; });
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::vector<std::string>> commands;  // the last one writes out.step
    const char* note;                                // on the last command's standard error
    int solids;
    double volume;
    double share;    // of the volume the solid may differ by
    int status = 0;  // of the last command
  };
  const Case cases[] = {
      // A block 2.5 mm long: the conversion warns that it may be in inches.
      {"two 1 µm pockets",
       {{"pockets.stl", mesh_fixtures::binary_stl(pockets)}},
       {{"solidify", "pockets.stl", "-o", "out.step"}},
       "merged face(s) would have broken the solid",
       1,
       soup_volume(pockets),
       0.001,
       2},
      {"a band of facets on a circle that isn't there",
       {{"cut.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(band))}},
       {{"solidify", "cut.stl", "--prismatic", "-o", "out.step"}},
       "note: no faceted cylinders recognized; curved surfaces stay faceted\n",
       1,
       mesh::signed_volume(band),
       1e-6},
      {"two boxes touching on a face",
       {{"two.step", touching_boxes_step()}},
       {{"convert", "two.step", "-o", "out.step"}},
       "note: the 2 shells touch one another: kept apart, each closed on its own\n",
       2,
       16.0,
       1e-9},
      {"a box cut away in the plane of a wall",
       {{"u.stl", mesh_fixtures::binary_stl(mesh_fixtures::soup_of(u))}, {"crop.json", kSliderCrop}},
       {{"project", "new", "p.corvantile"},
        {"apply", "crop.json", "p.corvantile"},
        {"project", "export", "p.corvantile", "-o", "out.step"}},
       "note: Subtract: 1 flat piece(s) of no thickness left out (faces that lie in one plane)\n",
       1,
       20.0,
       1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    RunResult r;
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
      r = run_corvantile(c.commands[i], dir.path());
      ASSERT_EQ(r.status, i + 1 == c.commands.size() ? c.status : 0) << r.err;
    }
    EXPECT_TRUE(has(r.err, c.note)) << r.err;
    expect_valid_solids(dir / "out.step", c.solids, c.volume, c.share);
  }
}

// A 48 x 12.5 x 12.5 box written to STEP by a project and read back into
// another, cut by boxes whose sides pass through the centres of its faces
// (where the diagonals the import meshes each face with cross): the
// rounding of the mesh boolean once flipped a face there across a bend and
// cut a wedge off (5625 mm³ came out as 4058 with exit 0). Each cut keeps
// the volume of its closed form, in `project measure` and in the STEP file.
TEST(FacetedSolids, CutsThroughFaceCentresOfAStepBoxKeepTheirVolume) {
  struct Case {
    const char* name;
    const char* size;       // of the cutter
    const char* translate;  // of the cutter: the centre of its bottom
    double volume;
  };
  const Case cases[] = {
      {"a corner, through the part's height", "[29.34, 7.25, 17.5]", "[42.61, 3.625, -4]", 5625},
      {"the top of one end", "[29.34, 14.5, 8.25]", "[42.61, 0, 6.25]", 5625},
      {"a top corner", "[29.34, 7.25, 8.25]", "[42.61, 3.625, 6.25]", 6562.5},
      {"an eighth, flush with three faces", "[24, 6.25, 6.25]", "[39.94, 3.125, 6.25]", 6562.5},
  };
  TempDir dir;
  dir.write("box.json", R"([{"op": "add_feature", "id": 1, "name": "Box", "feature": "primitive",
      "shape": "box", "size": [48, 12.5, 12.5], "transform": {"translate": [27.94, 0, 0]}}])");
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"project", "new", "box.corvantile"},
                                             {"apply", "box.json", "box.corvantile"},
                                             {"project", "export", "box.corvantile", "-o", "box.step"}}) {
    const RunResult r = run_corvantile(command, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("cut.json", std::string(R"([{"op": "import", "id": 2, "file": "box.step"},
        {"op": "add_feature", "id": 3, "name": "Cutter", "feature": "primitive", "shape": "box", "size": )") +
                              c.size + R"(, "transform": {"translate": )" + c.translate + R"(}},
        {"op": "add_feature", "id": 1, "name": "Cut", "feature": "boolean", "combine": "subtract",
         "children": [2, 3]}])");
    std::filesystem::remove(dir / "cut.corvantile");
    std::filesystem::remove(dir / "out.step");
    RunResult r;
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"project", "new", "cut.corvantile"},
                                               {"apply", "cut.json", "cut.corvantile"},
                                               {"project", "measure", "cut.corvantile", "1", "--json"}}) {
      r = run_corvantile(command, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const nlohmann::json measured = nlohmann::json::parse(r.out);
    ASSERT_EQ(measured.size(), 1u) << r.out;
    EXPECT_NEAR(measured[0]["measure"]["volume_mm3"].get<double>(), c.volume, 1e-9 * c.volume) << r.out;
    r = run_corvantile({"project", "export", "cut.corvantile", "-o", "out.step"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_valid_solids(dir / "out.step", 1, c.volume, 1e-9);
  }
}

// A STEP file of the given solids, each triangle a face of its own.
std::string solids_step(std::vector<model::PlanarSolid> solids) {
  model::ExportRequest request;
  request.pending = std::move(solids);
  auto out = mesh_write::export_job(std::move(request));
  EXPECT_TRUE(out);
  return out ? std::string(out->data.begin(), out->data.end()) : std::string();
}

// A STEP file states its solids: each stays a solid of its own, with its
// own voids, also where one lies inside another (which once became a void
// of it), in conversions to STEP and to meshes, solidify and project
// exports; `analyze` and the written files agree on the volume.
TEST(FacetedSolids, StepSolidsStaySolidsOfTheirOwn) {
  const auto solid = [](std::string name, mesh::TriMesh m, std::vector<mesh::TriMesh> voids = {}) {
    model::PlanarSolid s{std::move(name), {std::move(m), {}}, {}, std::nullopt};
    for (mesh::TriMesh& v : voids) s.voids.push_back({std::move(v), {}});
    return s;
  };
  struct Case {
    const char* name;
    std::vector<model::PlanarSolid> solids;
    int step_solids;
    double volume;
    const char* note;  // of a conversion
  };
  const Case cases[] = {
      {"a 2 mm cube solid inside a 10 mm one",
       {solid("big", mesh_fixtures::cube({0, 0, 0}, 10)), solid("small", mesh_fixtures::cube({4, 4, 4}, 2))},
       2,
       1008,
       "note: 2 separate solids\n"},
      {"a solid in the cavity of another",
       {solid("hollow", mesh_fixtures::cube({0, 0, 0}, 10), {mesh_fixtures::cube({3, 3, 3}, 4)}),
        solid("inside", mesh_fixtures::cube({4.5, 4.5, 4.5}, 1))},
       2,
       1000 - 64 + 1,
       "note: 1 internal cavity kept as a void\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.step", solids_step(c.solids));
    const RunResult analyzed = run_corvantile({"analyze", "in.step", "--json"}, dir.path());
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    EXPECT_NEAR(nlohmann::json::parse(analyzed.out)["analysis"]["mesh"][0]["volume_mm3"].get<double>(),
                c.volume, 1e-9)
        << analyzed.out;
    const std::vector<std::vector<std::string>> to_step = {
        {"convert", "in.step", "-o", "out.step"}, {"solidify", "in.step", "-o", "out.step", "--overwrite"}};
    for (const std::vector<std::string>& command : to_step) {
      const RunResult r = run_corvantile(command, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(has(r.err, c.note)) << r.err;
      expect_valid_solids(dir / "out.step", c.step_solids, c.volume, 1e-9);
    }
    convert_to_every_mesh_format(dir, 0, {c.note}, [&](const mesh::LoadedMesh& loaded) {
      double volume = 0;
      for (const core::MeshObjectReport& row : mesh::mesh_stats(loaded.objects)) {
        EXPECT_EQ(row.open_edges + row.nonmanifold_edges, 0u);
        volume += row.volume_mm3;
      }
      EXPECT_NEAR(volume, c.volume, 1e-6 * c.volume);  // glTF holds floats
    });
    // Imported into a project and exported from it.
    RunResult r = run_corvantile({"project", "new", "p.corvantile"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_corvantile({"project", "add", "p.corvantile", "in.step", "--view", "solidify"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_corvantile({"project", "export", "p.corvantile", "-o", "project.step"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_valid_solids(dir / "project.step", c.step_solids, c.volume, 1e-9);
  }
}

// A plate with a pocket in its top and a box that lies in the plate's box,
// partly in its material, partly in the pocket: taken for a cavity of the
// plate (a vertex of it lies inside), it crosses the pocket's floor. Once
// written as a solid whose cavity reaches out of it, it is refused by
// every conversion with nothing written, and `analyze` says so.
TEST(FacetedSolids, ACavityThatCrossesItsBodyIsRefused) {
  const mesh::TriMesh plate =
      mesh_fixtures::cells({0, 5, 15, 20}, {0, 5, 15, 20}, {0, 2, 4},
                           [](int i, int j, int k) { return !(i == 1 && j == 1 && k == 1); });
  const mesh::TriMesh insert =
      mesh_fixtures::cells({4, 16}, {4, 16}, {1, 3}, [](int, int, int) { return true; });
  TempDir dir;
  dir.write("cross.stl",
            mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::concat(plate, insert))));
  const std::vector<std::vector<std::string>> commands = {{"solidify", "cross.stl"},
                                                          {"solidify", "cross.stl", "--prismatic"},
                                                          {"convert", "cross.stl", "--format", "3mf"},
                                                          {"split", "cross.stl", "--out-dir", "parts"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    const RunResult r = run_corvantile(command, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(
        has(r.err,
            "cross.stl: unsupported input: 'cross' makes no valid solid: a shell inside it, taken for a "
            "cavity, crosses its outer faces around (10, 10, 2) mm, so the solid would reach out of "
            "itself (stage: shells); nothing was written"))
        << r.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
  const RunResult analyzed = run_corvantile({"analyze", "cross.stl"}, dir.path());
  EXPECT_TRUE(has(analyzed.out, "needs attention")) << analyzed.out;
  EXPECT_TRUE(has(analyzed.out,
                  "WARN: a shell that lies partly inside another is taken for its cavity but "
                  "crosses its faces, so no valid solid can be made of them"))
      << analyzed.out;
}

// A box in a plate's pocket, against the pocket's far wall, with the
// first of its corners on that wall: a ray from there runs into the plate,
// and the box was once taken for a cavity of the plate although it lies
// outside it (a solid with a void beside it in STEP, a box turned inside
// out in meshes). It stays a solid of its own in every output.
TEST(FacetedSolids, ABoxAgainstAPocketWallIsASolidOfItsOwn) {
  const mesh::TriMesh plate =
      mesh_fixtures::cells({0, 5, 15, 20}, {0, 5, 15, 20}, {0, 2, 4},
                           [](int i, int j, int k) { return !(i == 1 && j == 1 && k == 1); });
  // Mirrored through all three axes and turned outward again: its first
  // corner is its highest one, (15, 11, 3.5).
  const mesh::TriMesh box = mesh_fixtures::reversed(mesh_fixtures::cube({15, 11, 3.5}, -3));
  TempDir dir;
  dir.write("pocket.stl",
            mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::concat(plate, box))));
  const double volume = 20 * 20 * 4 - 10 * 10 * 2 + 27;
  RunResult r = run_corvantile({"solidify", "pocket.stl", "-o", "out.step"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "note: 2 separate solids\n")) << r.err;
  expect_valid_solids(dir / "out.step", 2, volume, 1e-9);
  r = run_corvantile({"solidify", "pocket.stl", "-o", "out.stl"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto loaded = mesh::load_mesh(read_file(dir / "out.stl"), core::InputFormat::Stl, options::MeshOptions{});
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->objects.size(), 1u);
  const std::vector<std::vector<std::uint64_t>> shells =
      mesh::split_shells(loaded->objects[0].mesh.triangles);
  ASSERT_EQ(shells.size(), 2u);
  for (const std::vector<std::uint64_t>& shell : shells) {
    EXPECT_GT(mesh::signed_volume(mesh::extract_submesh(loaded->objects[0].mesh, shell)), 0.0);
  }
  EXPECT_NEAR(mesh::signed_volume(loaded->objects[0].mesh), volume, 1e-6 * volume);
}

// A written mesh's triangles, each with its three corners as written.
std::vector<std::array<float, 9>> stl_triangles(const std::string& bytes) {
  std::vector<std::array<float, 9>> out;
  if (bytes.size() < 84) return out;
  std::uint32_t n = 0;
  std::memcpy(&n, bytes.data() + 80, 4);
  for (std::uint32_t i = 0; i < n && 84 + 50 * (i + 1) <= bytes.size(); ++i) {
    std::array<float, 9> t{};
    std::memcpy(t.data(), bytes.data() + 84 + 50 * i + 12, 36);
    out.push_back(t);
  }
  return out;
}

bool has_area(const std::array<float, 9>& t) {
  const geom3d::Vec3 a{t[0], t[1], t[2]}, b{t[3], t[4], t[5]}, c{t[6], t[7], t[8]};
  return geom3d::length(geom3d::cross(b - a, c - a)) > 0.0;
}

// Mesh outputs of the same reproducers: every part closed on its own, no
// triangle without area.
TEST(FacetedSolids, MeshOutputsKeepTheirParts) {
  TempDir dir;
  dir.write("two.step", touching_boxes_step());
  const RunResult stl =
      run_corvantile({"convert", "two.step", "--format", "stl", "-o", "two.stl"}, dir.path());
  ASSERT_EQ(stl.status, 0) << stl.err;
  EXPECT_TRUE(has(stl.err, "note: the 2 shells touch one another: kept apart, each closed on its own\n"))
      << stl.err;
  const auto boxes = stl_triangles(read_file(dir / "two.stl"));
  EXPECT_EQ(boxes.size(), 24u);

  dir.write("pockets.stl", mesh_fixtures::binary_stl(mesh_fixtures::lipped_holes(2)));
  dir.write("u.stl",
            mesh_fixtures::binary_stl(mesh_fixtures::soup_of(mesh_fixtures::cells(
                {0, 2, 4, 6}, {0, 2}, {0, 1, 3}, [](int i, int, int k) { return k == 0 || i != 1; }))));
  dir.write("crop.json", kSliderCrop);
  // 2: the hint that a part of 2.5 mm may be in inches.
  ASSERT_EQ(
      run_corvantile({"solidify", "pockets.stl", "--format", "stl", "-o", "pockets-out.stl"}, dir.path())
          .status,
      2);
  ASSERT_EQ(run_corvantile({"project", "new", "p.corvantile"}, dir.path()).status, 0);
  ASSERT_EQ(run_corvantile({"apply", "crop.json", "p.corvantile"}, dir.path()).status, 0);
  const RunResult crop = run_corvantile({"project", "export", "p.corvantile", "-o", "crop.stl"}, dir.path());
  ASSERT_EQ(crop.status, 0) << crop.err;
  for (const char* file : {"pockets-out.stl", "crop.stl"}) {
    SCOPED_TRACE(file);
    const auto triangles = stl_triangles(read_file(dir / file));
    ASSERT_FALSE(triangles.empty());
    for (const auto& t : triangles) EXPECT_TRUE(has_area(t));
  }
}

}  // namespace
}  // namespace corvantile::testing
