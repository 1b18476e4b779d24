// Damaged files: every prefix of a small file of each format, and the file
// with any one byte changed, is read or refused with a message; never a
// crash or a read outside the bytes (the sanitizers watch).
#include <gtest/gtest.h>

#include "core/mesh/mesh_read.h"
#include "core/mesh/mesh_write.h"
#include "core/mesh_input/mesh_input.h"
#include "mesh_fixtures.h"

namespace corvantile::mesh {
namespace {

using core::InputFormat;
using core::MeshFormat;

TEST(FormatDamage, EveryPrefixAndEveryChangedByteIsReadOrRefused) {
  const TriMesh cube = mesh_fixtures::cube({1, 2, 3}, 4);
  const std::vector<model::MeshPart> parts{{"a", cube.vertices, cube.triangles, model::Rgb{10, 20, 30}},
                                           {"b", cube.vertices, {{0, 1, 2}}, std::nullopt}};
  const std::pair<MeshFormat, InputFormat> formats[] = {
      {MeshFormat::Obj, InputFormat::Obj},         {MeshFormat::Ply, InputFormat::Ply},
      {MeshFormat::Gltf, InputFormat::Gltf},       {MeshFormat::Glb, InputFormat::Gltf},
      {MeshFormat::ThreeMf, InputFormat::ThreeMf},
  };
  for (const auto& [out, in] : formats) {
    SCOPED_TRACE(static_cast<int>(out));
    const auto bytes = mesh_write::write_mesh(out, "damaged", parts, {});
    ASSERT_TRUE(bytes);
    const std::string file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const auto read = [&, in = in](const std::string& data, std::size_t at) {
      const auto r = read_mesh_file(data, in, {});
      if (!r) {
        EXPECT_FALSE(core::display_core_error(r.error()).empty()) << at;
      }
    };
    for (std::size_t n = 0; n < file.size(); ++n) read(file.substr(0, n), n);
    for (std::size_t at = 0; at < file.size(); ++at) {
      for (const unsigned char flip : {0x01, 0xff}) {
        std::string changed = file;
        changed[at] = static_cast<char>(static_cast<unsigned char>(changed[at]) ^ flip);
        read(changed, at);
      }
    }
  }
}

}  // namespace
}  // namespace corvantile::mesh
