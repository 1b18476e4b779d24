/*
 * Checks the bytes that write_mesh produces for GLB and glTF, down to key order, offsets and
 * number format. The helpers take a GLB apart by its fixed layout: 12 bytes of header, a chunk
 * header of 8, the JSON text, then a second chunk header and the binary data. The first test pins
 * one whole document and shows that the glTF form holds the same document and buffer. The others
 * look at chosen fields for several parts, and at output without any triangles.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/io/base64.h"
#include "core/mesh/mesh_write.h"
#include "core/util/json.h"
#include "mesh_part_support.h"

namespace corvantile::mesh_write {
namespace {

using mesh_part_test::text;
using mesh_part_test::triangle;
using model::MeshPart;

// Uses EXPECT, since gtest's ASSERT macros can't stand in a function that returns a value; a
// failed write is recorded and gives an empty string.
std::string write(core::MeshFormat f, std::string_view product, const std::vector<MeshPart>& parts) {
  auto bytes = write_mesh(f, product, parts, {});
  EXPECT_TRUE(bytes);
  return bytes ? text(*bytes) : "";
}

// Copies the bytes because `at` need not be aligned for a 32-bit read. The caller must make sure
// that four bytes follow `at`.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The JSON chunk of a GLB, padding included.
std::string glb_json(std::string_view glb) {
  // The JSON chunk's length stands at byte 12, its type at 16 and its text at 20.
  return std::string(glb.substr(20, u32_at(glb, 12)));
}

TEST(GltfWrite, OnePartDocument) {
  // (x, y, z) mm becomes (x, z, -y) m.
  const std::vector<MeshPart> parts{triangle("", {0, -1000, 0}, {1000, -1000, 0}, {0, -1000, 1000})};
  const std::string glb = write(core::MeshFormat::Glb, "p", parts);
  // Keys are in alphabetical order and without spaces. The corners become (0, 0, 1), (1, 0, 1) and
  // (0, 1, 1), which gives min [0, 0, 1] and max [1, 1, 1].
  const std::string doc =
      "{\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"max\":[1.0,1.0,1.0],\"min\":[0."
      "0,"
      "0.0,1.0],\"type\":\"VEC3\"},{\"bufferView\":1,\"componentType\":5125,\"count\":3,\"type\":\"SCALAR\"}]"
      ","
      "\"asset\":{\"generator\":\"Corvantile\",\"version\":\"2.0\"},\"bufferViews\":[{\"buffer\":0,"
      "\"byteLength\":"
      "36,\"byteOffset\":0,\"target\":34962},{\"buffer\":0,\"byteLength\":12,\"byteOffset\":36,\"target\":"
      "34963}],"
      "\"buffers\":[{\"byteLength\":48}],\"meshes\":[{\"name\":\"Body 1\",\"primitives\":[{\"attributes\":{"
      "\"POSITION\":0},\"indices\":1,\"mode\":4}]}],\"nodes\":[{\"mesh\":0,\"name\":\"Body 1\"}],\"scene\":0,"
      "\"scenes\":[{\"name\":\"p\",\"nodes\":[0]}]}";
  std::string padded = doc;
  // Rounds the size up to the next multiple of 4, and leaves it alone if it is one already.
  padded.resize((doc.size() + 3) / 4 * 4, ' ');
  EXPECT_EQ(glb_json(glb), padded);
  const std::size_t j = padded.size();
  EXPECT_EQ(glb.substr(0, 4), "glTF");
  EXPECT_EQ(u32_at(glb, 4), 2u);
  // 28 is the file header of 12 and two chunk headers of 8; 48 is three positions of 12 bytes and
  // three indices of 4.
  EXPECT_EQ(u32_at(glb, 8), 28 + j + 48);
  EXPECT_EQ(glb.size(), 28 + j + 48);
  EXPECT_EQ(glb.substr(16, 4), "JSON");
  EXPECT_EQ(u32_at(glb, 20 + j), 48u);
  EXPECT_EQ(glb.substr(24 + j, 4), std::string("BIN\0", 4));
  float second_x = 0;
  // Byte 12 of the binary data is the x of the second vertex, 1000 mm written as 1 m.
  std::memcpy(&second_x, glb.data() + 28 + j + 12, 4);
  EXPECT_EQ(second_x, 1.0f);
  // The indices start after the 36 bytes of positions, so 8 bytes further on is the third one.
  EXPECT_EQ(u32_at(glb, 28 + j + 36 + 8), 2u);

  // glTF: the same document, indented, the buffer as a data URI.
  const std::string gltf = write(core::MeshFormat::Gltf, "p", parts);
  ASSERT_TRUE(gltf.ends_with("}\n"));
  EXPECT_NE(gltf.find("\n  \"accessors\": [\n    {\n      \"bufferView\": 0,\n"), std::string::npos) << gltf;
  const auto parsed = json::parse(gltf);
  ASSERT_TRUE(parsed);
  const std::string uri = (*parsed)["buffers"][0]["uri"].get<std::string>();
  const std::string prefix = "data:application/octet-stream;base64,";
  ASSERT_TRUE(uri.starts_with(prefix));
  EXPECT_EQ(base64::decode_lenient(uri.substr(prefix.size())), glb.substr(28 + j));
  // Without the URI, the indented document written compactly must equal the GLB's JSON, so the two
  // forms differ in layout and buffer storage alone.
  json::Value without_uri = *parsed;
  without_uri["buffers"][0].erase("uri");
  EXPECT_EQ(json::write(without_uri), doc);
}

TEST(GltfWrite, NumbersNamesAndMaterials) {
  const std::vector<MeshPart> parts{
      triangle("coloured", {10, 20, 30}, {10, 20, 30}, {10, 20, 30}, model::Rgb{255, 128, 0}),
      triangle(" ", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
      // No triangles: left out, the numbering of names goes on.
      MeshPart{"no faces", {{1, 2, 3}}, {}, std::nullopt},
      triangle("\t\n", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, model::Rgb{0, 0, 255}),
  };
  const auto doc = json::parse(glb_json(write(core::MeshFormat::Glb, "", parts)));
  ASSERT_TRUE(doc);
  const json::Value& d = *doc;
  // (10, 20, 30) mm becomes (0.01, 0.03, -0.02) m. The long digits are the 32-bit float values
  // that are stored, so the bounds match the data exactly. All three corners are equal, hence min
  // equals max.
  EXPECT_EQ(json::write(d["accessors"][0]["max"]),
            "[0.009999999776482582,0.029999999329447746,-0.019999999552965164]");
  EXPECT_EQ(json::write(d["accessors"][0]["min"]), json::write(d["accessors"][0]["max"]));
  EXPECT_EQ(json::write(d["materials"]),
            "[{\"name\":\"coloured\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1.0,0.5019607843137255,0."
            "0,1.0],"
            "\"metallicFactor\":0.0}},{\"name\":\"Body "
            "4\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.0,0.0,1.0,"
            "1.0],\"metallicFactor\":0.0}}]");
  ASSERT_EQ(d["meshes"].size(), 3u);
  // Material indices count the coloured parts, not the parts: the third mesh has material 1
  // because the second has none.
  EXPECT_EQ(d["meshes"][0]["primitives"][0]["material"], 0);
  EXPECT_FALSE(d["meshes"][1]["primitives"][0].contains("material"));
  EXPECT_EQ(d["meshes"][2]["primitives"][0]["material"], 1);
  EXPECT_EQ(d["meshes"][1]["name"], "Body 2");
  EXPECT_EQ(d["nodes"][2]["name"], "Body 4");
  EXPECT_EQ(d["nodes"][2]["mesh"], 2);
  EXPECT_EQ(d["scenes"][0]["name"], "");
  EXPECT_EQ(json::write(d["scenes"][0]["nodes"]), "[0,1,2]");
  // Offsets run on over the parts.
  EXPECT_EQ(d["bufferViews"][4]["byteOffset"], 96);
  // Each part written adds two views and two accessors, positions before indices, and 48 bytes.
  // View 4 thus opens the third part at 2 · 48 = 96, and accessor 5 holds its indices.
  EXPECT_EQ(d["accessors"][5]["count"], 3);
}

TEST(GltfWrite, NoPartsMakeAValidEmptyScene) {
  const std::vector<MeshPart> none;
  const std::vector<MeshPart> empty{MeshPart{"", {}, {}, std::nullopt},
                                    MeshPart{"v", {{0, 0, 0}}, {}, std::nullopt}};
  // No parts at all, and parts that have no triangles, must give the same output, without keys for
  // nodes, meshes or buffers.
  for (const auto* parts : {&none, &empty}) {
    EXPECT_EQ(write(core::MeshFormat::Gltf, "p", *parts),
              "{\n  \"asset\": {\n    \"generator\": \"Corvantile\",\n    \"version\": \"2.0\"\n  },\n"
              "  \"scene\": 0,\n  \"scenes\": [\n    {\n      \"name\": \"p\"\n    }\n  ]\n}\n");
    // No buffer, so no binary chunk.
    const std::string glb = write(core::MeshFormat::Glb, "p", *parts);
    const std::string json = glb_json(glb);
    EXPECT_EQ(glb.size(), 20 + json.size());
    EXPECT_EQ(u32_at(glb, 8), glb.size());
    // The text is 86 characters long, so two spaces pad it to 88.
    EXPECT_EQ(json,
              "{\"asset\":{\"generator\":\"Corvantile\",\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{"
              "\"name\":\"p\"}]}  ");
  }
}

}  // namespace
}  // namespace corvantile::mesh_write
