// Mesh files of every format through the binary: each kind is recognised and
// read by its own reader, a broken file is reported with that reader's text,
// and a chain of conversions passes one mesh through every reader and writer.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/mesh/mesh_write.h"
#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// A closed 10 mm cube: 8 vertices, 12 triangles wound outwards.
model::MeshPart ten_mm_cube_part() {
  model::MeshPart p;
  p.name = "cube";
  for (int i = 0; i < 8; ++i) p.vertices.push_back({10.0 * (i & 1), 10.0 * ((i >> 1) & 1), 10.0 * (i >> 2)});
  p.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return p;
}

std::string encode(core::MeshFormat format) {
  const auto bytes =
      mesh_write::write_mesh(format, "cube", std::vector<model::MeshPart>{ten_mm_cube_part()}, {});
  EXPECT_TRUE(bytes);
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

TEST(MeshFormatsE2e, BrokenFilesReportTheirReadersText) {
  TempDir dir;
  // An external glTF buffer is refused by name, even when the file is there.
  dir.write("d.bin", std::string(36, '\0'));
  struct Case {
    std::string name;
    std::string bytes;
    std::string err;
  };
  const Case cases[] = {
      {"a.obj", "v 1 2\nf 1 1 1\n", "a.obj: could not parse mesh: OBJ: position parse error\n"},
      {"b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", "b.obj: mesh contained no triangles\n"},
      {"c.ply", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
       "c.ply: could not parse mesh: PLY: Property 'x' found without preceding element.\n"},
      {"d.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"uri":"d.bin","byteLength":36}]})",
       "d.gltf: unsupported input: glTF buffer 'd.bin' is an external file; save as .glb or embed the "
       "buffer\n"},
      {"e.glb", std::string("glTF\x02\0\0\0\x0c\0\0\0", 12),
       "e.glb: could not parse mesh: glTF: could not completely read the object\n"},
      {"f.3mf", "PK\x03\x04 not really a zip",
       "f.3mf: could not parse mesh: 3MF zip: not a ZIP archive (no end of central directory record)\n"},
  };
  for (const Case& c : cases) {
    dir.write(c.name, c.bytes);
    const RunResult r = run_corvantile({"convert", c.name, "--format", "stl"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err + kHint) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / (c.name.substr(0, 1) + ".stl"))) << c.name;
  }
}

// The triangle count assimp reads from a file.
std::uint64_t assimp_faces(const std::filesystem::path& file) {
  RunOptions run;
  run.args = {"info", file.native()};
  const RunResult r = run_program("assimp", run);
  EXPECT_EQ(r.status, 0) << file << r.out << r.err;
  const std::size_t at = r.out.find("\nFaces:");
  if (at == std::string::npos) return 0;
  return std::strtoull(r.out.c_str() + at + 7, nullptr, 10);
}

TEST(MeshFormatsE2e, OneMeshThroughEveryReaderAndWriter) {
  TempDir dir;
  dir.write("cube.stl", encode(core::MeshFormat::Stl));
  // Each step reads the file the step before wrote.
  const std::pair<std::string, std::string> chain[] = {
      {"stl", "obj"}, {"obj", "ply"}, {"ply", "gltf"}, {"gltf", "glb"}, {"glb", "3mf"}, {"3mf", "stl-ascii"},
  };
  std::string from = "cube.stl";
  for (const auto& [in, out] : chain) {
    const std::string ext = out == "stl-ascii" ? "stl" : out;
    const std::string to = "cube_" + out + "." + ext;
    const RunResult r = run_corvantile({"convert", from, "--format", out, "-o", to}, dir.path());
    ASSERT_EQ(r.status, 0) << from << " → " << to << ": " << r.err;
    EXPECT_EQ(assimp_faces(dir / to), 12U) << to;
    from = to;
  }
}

}  // namespace
}  // namespace corvantile::testing
