// Other programs read what we write: the glTF validator finds no error in
// our glTF and GLB files, lib3mf reads our 3MF packages object for object,
// and assimp counts the same triangles in every format it reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/mesh/mesh_write.h"
#include "mesh_fixtures.h"
#include "mesh_part_support.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::mesh_write {
namespace {

using core::MeshFormat;
using mesh_part_test::part_of;
using model::MeshPart;

// The first executable of that name on PATH.
std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

std::string write_file(const testing::TempDir& dir, const std::string& name, MeshFormat f,
                       const std::vector<MeshPart>& parts, PlateOptions plate = {}) {
  const auto bytes = write_mesh(f, "interop", parts, plate);
  EXPECT_TRUE(bytes);
  return dir.write(name, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
      .string();
}

// Parts that cover the writers' cases: colours, a blank name, a part without
// triangles, a triangle whose corners repeat.
std::vector<MeshPart> sample_parts() {
  MeshPart odd = part_of(mesh_fixtures::cube({20, 0, 0}, 5), "odd & <named>");
  odd.triangles.push_back({3, 3, 4});
  return {part_of(mesh_fixtures::torus(40, 24), "ring", model::Rgb{200, 30, 30}),
          MeshPart{"nothing", {{1, 2, 3}}, {}, model::Rgb{1, 2, 3}},
          part_of(mesh_fixtures::cube({-20, 0, 0}, 10), " "), odd};
}

TEST(FormatInterop, GltfValidatorFindsNoError) {
  const auto node = find_program("node");
  if (!node) GTEST_SKIP() << "node is not installed, so the glTF validator can't run";
  const std::string source = CORVANTILE_SOURCE_DIR;
  // The validator comes from the npm registry, which CI can't reach.
  if (!std::filesystem::exists(source + "/tests/node/node_modules/gltf-validator")) {
    GTEST_SKIP() << "the glTF validator is not installed (scripts/install-deps.sh needs the npm registry)";
  }
  const testing::TempDir dir;
  const std::vector<std::pair<std::string, std::vector<MeshPart>>> cases{
      {"sample", sample_parts()},
      {"none", {}},
      {"empty", {MeshPart{"", {}, {}, std::nullopt}, MeshPart{"v", {{0, 0, 0}}, {}, model::Rgb{9, 9, 9}}}},
  };
  testing::RunOptions run;
  run.args = {source + "/tests/node/validate_gltf.cjs"};
  for (const auto& [name, parts] : cases) {
    run.args.push_back(write_file(dir, name + ".gltf", MeshFormat::Gltf, parts));
    run.args.push_back(write_file(dir, name + ".glb", MeshFormat::Glb, parts));
  }
  const testing::RunResult r = testing::run_program(*node, run);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::size_t reports = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(" ")) continue;
    ++reports;
    EXPECT_NE(line.find(" errors 0 "), std::string::npos) << r.out;
  }
  EXPECT_EQ(reports, 2 * cases.size()) << r.out;
}

TEST(FormatInterop, Lib3mfReadsEveryObject) {
  const testing::TempDir dir;
  const std::vector<MeshPart> parts = sample_parts();
  const auto check = [&](const std::string& path, bool lenient = false) {
    testing::RunOptions run;
    if (lenient) run.args.push_back("--lenient");
    run.args.push_back(path);
    run.env["ASAN_OPTIONS"] = "detect_leaks=0";
    const testing::RunResult r = testing::run_program(CORVANTILE_LIB3MF_CHECK, run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
  };
  // The part without triangles has no object; the coloured one its base
  // material; the repeated-corner triangle is left out.
  const std::string objects =
      "objects 3\n"
      "object ring vertices 960 triangles 1920 material 0\n"
      "object   vertices 8 triangles 12 material none\n"
      "object odd & <named> vertices 8 triangles 12 material none\n"
      "item ring\nitem  \nitem odd & <named>\n";
  EXPECT_EQ(check(write_file(dir, "plain.3mf", MeshFormat::ThreeMf, parts)), objects + "warnings 0\n");
  EXPECT_EQ(check(write_file(dir, "none.3mf", MeshFormat::ThreeMf, {})), "objects 0\nwarnings 0\n");
  // Laid out on plates, the items carry the "printable" attribute that the
  // build-plate slicer reads; the core schema does not know it, so lib3mf
  // reads such a file only leniently, with one warning per item.
  PlateOptions arranged;
  arranged.arrange = true;
  const std::string path = write_file(dir, "arranged.3mf", MeshFormat::ThreeMf, parts, arranged);
  const std::string lenient = check(path, true);
  EXPECT_TRUE(lenient.starts_with(objects + "warnings 3\n")) << lenient;
}

TEST(FormatInterop, AssimpCountsTheSameTriangles) {
  const auto assimp = find_program("assimp");
  ASSERT_TRUE(assimp) << "assimp is missing: run scripts/install-deps.sh";
  const testing::TempDir dir;
  const std::vector<MeshPart> parts = sample_parts();
  // The repeated-corner triangle is written but for 3MF, which forbids it.
  std::uint64_t all = 0;
  for (const MeshPart& p : parts) all += p.triangles.size();
  const std::pair<MeshFormat, std::string> formats[] = {
      {MeshFormat::Obj, "m.obj"}, {MeshFormat::Ply, "m.ply"},     {MeshFormat::Gltf, "m.gltf"},
      {MeshFormat::Glb, "m.glb"}, {MeshFormat::ThreeMf, "m.3mf"},
  };
  for (const auto& [format, name] : formats) {
    testing::RunOptions run;
    run.args = {"info", write_file(dir, name, format, parts)};
    const testing::RunResult r = testing::run_program(*assimp, run);
    ASSERT_EQ(r.status, 0) << name << r.out << r.err;
    const std::size_t at = r.out.find("\nFaces:");
    ASSERT_NE(at, std::string::npos) << name << r.out;
    const std::uint64_t faces = std::strtoull(r.out.c_str() + at + 7, nullptr, 10);
    EXPECT_EQ(faces, format == MeshFormat::ThreeMf ? all - 1 : all) << name;
  }
}

}  // namespace
}  // namespace corvantile::mesh_write
