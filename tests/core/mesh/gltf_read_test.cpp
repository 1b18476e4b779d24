/*
 * Checks how read_gltf turns glTF and GLB bytes into triangles, or into an exact error message.
 * Asset builds the input from the bottom up: points and indices become views and accessors, then
 * primitives, meshes, nodes and scenes, and each step returns the index that the next one refers
 * to. The views share one binary buffer, which glb(), gltf() or json_text() packs together with
 * the document at the end. Tests may alter `doc` directly before that, to produce files that are
 * odd or broken in one chosen place. Results are compared as short texts: read_outcome gives the
 * summary or the error, objects_of lists node index, name, triangle count and colour per object.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "core/io/base64.h"
#include "core/mesh/mesh_read.h"
#include "core/progress.h"
#include "core/util/json.h"
#include "mesh_fixtures.h"

namespace corvantile::mesh {
namespace {

using json::Value;
using mesh_fixtures::objects_of;
using mesh_fixtures::read_outcome;

using Points = std::vector<std::array<float, 3>>;
// Corner 1 is (1, 0, 0), the point the transform tests follow, since scaling, turning and moving
// each leave a visible trace on it.
const Points kUnitTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// Copies the elements as they lie in memory, so a point takes 12 bytes without gaps. glTF data is
// little-endian, so this relies on a host of that byte order.
template <typename T>
std::string bytes_of(const std::vector<T>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T)};
}

// Builds a glTF asset: buffer data, views, accessors, meshes, nodes, scenes.
struct Asset {
  std::string bin;
  Value doc = {{"asset", {{"version", "2.0"}}}};

  // The returned index is how other entries refer to this one, so accessors must exist before the
  // primitives that use them, and meshes before their nodes.
  std::size_t add(std::string_view key, Value v) {
    doc[key].push_back(std::move(v));
    return doc[key].size() - 1;
  }
  std::size_t view(std::string_view data, std::size_t stride = 0) {
    while (bin.size() % 4 != 0) bin.push_back('\0');
    // The offset is taken after the padding and before the data is appended, so it points at the
    // first byte of this view. byteLength leaves the padding out: 7 one-byte indices have length
    // 7, though the next view starts 8 bytes on.
    Value v = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", data.size()}};
    if (stride != 0) v["byteStride"] = stride;
    bin += data;
    return add("bufferViews", std::move(v));
  }
  // Nothing checks that `count` elements fit into the view, so tests can describe data that is not
  // there. Without a view the accessor has no bytes of its own, which glTF reads as zeros.
  std::size_t accessor(std::optional<std::size_t> view, int component, std::size_t count, std::string type,
                       std::size_t offset = 0) {
    Value a = {{"componentType", component}, {"count", count}, {"type", type}, {"byteOffset", offset}};
    if (view) a["bufferView"] = *view;
    return add("accessors", std::move(a));
  }
  std::size_t positions(const Points& p) { return accessor(view(bytes_of(p)), 5126, p.size(), "VEC3"); }
  template <typename T>
  std::size_t indices(const std::vector<T>& i) {
    // The type follows from the element size alone: 1 byte gives 5121, 2 bytes 5123, anything else
    // 5125. Float data must therefore go through accessor() with its own type.
    const int type = sizeof(T) == 1 ? 5121 : sizeof(T) == 2 ? 5123 : 5125;
    return accessor(view(bytes_of(i)), type, i.size(), "SCALAR");
  }
  // Optional fields are left out rather than written as null, so the reader's defaults come into
  // play; without a mode glTF means a list of triangles.
  static Value primitive(std::size_t positions, std::optional<std::size_t> indices = {},
                         std::optional<std::size_t> material = {}, std::optional<int> mode = {}) {
    Value p = {{"attributes", {{"POSITION", positions}}}};
    if (indices) p["indices"] = *indices;
    if (material) p["material"] = *material;
    if (mode) p["mode"] = *mode;
    return p;
  }
  std::size_t mesh(std::vector<Value> primitives, std::string name = "") {
    Value m = {{"primitives", std::move(primitives)}};
    if (!name.empty()) m["name"] = name;
    return add("meshes", std::move(m));
  }
  std::size_t material(double r, double g, double b, double a) {
    return add("materials", {{"pbrMetallicRoughness", {{"baseColorFactor", {r, g, b, a}}}}});
  }
  std::size_t node(Value n) { return add("nodes", std::move(n)); }
  void scene(std::vector<std::size_t> roots) { add("scenes", {{"nodes", roots}}); }

  std::string json_text(std::optional<std::string> uri) const {
    // Works on a copy, so one Asset can be written in several forms and changed in between.
    Value d = doc;
    if (!bin.empty() || uri) {
      // byteLength is the size of `bin` whatever the URI holds, so a URI that decodes to less
      // leaves the declared data missing.
      Value b = {{"byteLength", bin.size()}};
      if (uri) b["uri"] = *uri;
      d["buffers"] = Value::array({b});
    }
    return json::write(d);
  }
  std::string gltf(std::string_view prefix = "data:application/octet-stream;base64,") const {
    return json_text(std::string(prefix) + base64::encode(bin));
  }
  // Both chunks are padded to 4 bytes, JSON with spaces so that it still parses and binary data
  // with zeros. The lengths are taken after padding, as the chunk headers must count it.
  std::string glb() const {
    std::string json = json_text(std::nullopt);
    while (json.size() % 4 != 0) json.push_back(' ');
    std::string data = bin;
    while (data.size() % 4 != 0) data.push_back('\0');
    std::string out = "glTF";
    const auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    u32(2);
    // 12 bytes of file header, 8 of JSON chunk header, and 8 more for the binary chunk header if
    // there is data.
    u32(static_cast<std::uint32_t>(12 + 8 + json.size() + (data.empty() ? 0 : 8 + data.size())));
    u32(static_cast<std::uint32_t>(json.size()));
    out += "JSON" + json;
    if (!data.empty()) {
      u32(static_cast<std::uint32_t>(data.size()));
      // The explicit length 4 keeps the closing zero byte of the chunk type, which a plain C
      // string would lose.
      out += std::string("BIN\0", 4) + data;
    }
    return out;
  }
};

// One node holding one triangle, in scene 0.
Asset one_triangle() {
  Asset a;
  // The node and its mesh have different names, so a test can see which of them the object takes.
  // Each array holds one entry, which is why the refusal tests address everything by index 0.
  const std::size_t m = a.mesh({Asset::primitive(a.positions(kUnitTriangle))}, "mesh name");
  a.node({{"mesh", m}, {"name", "node name"}});
  a.scene({0});
  a.doc["scene"] = 0;
  return a;
}

core::CoreResult<RawMesh> read(std::string_view bytes,
                               options::LengthUnit units = options::LengthUnit::Auto) {
  options::MeshOptions o;
  o.units = units;
  return read_gltf(bytes, o);
}

// The same triangle must come out of a GLB, a plain data URI and a data URI with another media
// type and a line break in it.
TEST(GltfRead, ContainersAndBuffers) {
  const Asset a = one_triangle();
  // Line breaks and the URL-safe alphabet decode as well.
  std::string text = base64::encode(a.bin);
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The 36 bytes of three points encode to 48 characters, so position 8 falls inside the text.
  text.insert(8, "\r\n");
  const std::string wrapped = a.json_text("data:application/gltf-buffer;base64," + text);
  for (const std::string& bytes : {a.glb(), a.gltf(), wrapped}) {
    const auto raw = read(bytes);
    ASSERT_TRUE(raw) << read_outcome(raw);
    EXPECT_EQ(read_outcome(raw), "glTF with 1 triangle(s)");
    EXPECT_EQ(objects_of(*raw), "0:node name:1");
    EXPECT_TRUE(raw->y_up);
    // With units on Auto a glTF counts as metres, hence 1000 to reach millimetres. An explicit
    // unit replaces that, as the checks for Mm and In below show.
    EXPECT_EQ(raw->unit_scale, 1000.0);
    EXPECT_EQ(raw->objects[0].triangles[0][1], (Vec3{1, 0, 0}));
  }
  EXPECT_EQ(read(a.glb(), options::LengthUnit::Mm)->unit_scale, 1.0);
  EXPECT_EQ(read(a.glb(), options::LengthUnit::In)->unit_scale, 25.4);
  // A data URI without a comma is an empty buffer: the data is not there.
  EXPECT_EQ(read_outcome(read(a.json_text("data:nothing"))), "mesh contained no triangles");
  EXPECT_EQ(
      read_outcome(read(a.json_text("scan.bin"))),
      "unsupported input: glTF buffer 'scan.bin' is an external file; save as .glb or embed the buffer");
  EXPECT_EQ(
      read_outcome(read(a.json_text("file:///etc/passwd"))),
      "unsupported input: glTF buffer 'file:///etc/passwd' is an external file; save as .glb or embed the "
      "buffer");
}

TEST(GltfRead, NodeTreesAndTransforms) {
  Asset a;
  const std::size_t pos = a.positions(kUnitTriangle);
  const std::size_t m = a.mesh({Asset::primitive(pos)}, "shared");
  // 0 (translation 0 1 0) → 1 (scale 2, mesh) → 3 (mesh, no name); 0 → 2
  // (matrix wins over translation).
  a.node({{"translation", {0, 1, 0}}, {"children", {1, 2}}, {"mesh", m}, {"name", "root"}});
  a.node({{"scale", {2, 2, 2}}, {"mesh", m}, {"children", {3}}, {"name", "scaled"}});
  // The matrix is stored column by column, so its translation (5, 0, 0) stands in elements 12 to
  // 14.
  a.node({{"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}},
          {"translation", {9, 9, 9}},
          {"mesh", m}});
  // A quaternion in the order x, y, z, w: the sine and cosine of 45 degrees make a turn of 90
  // degrees about Z.
  a.node({{"rotation", {0, 0, 0.70710678, 0.70710678}}, {"mesh", m}});
  a.scene({0});
  const auto raw = read(a.glb());
  ASSERT_TRUE(raw) << read_outcome(raw);
  // Depth first, a node before its children; names fall back to the mesh's.
  EXPECT_EQ(objects_of(*raw), "0:root:1, 1:scaled:1, 3:shared:1, 2:shared:1");
  EXPECT_EQ(read_outcome(raw), "glTF with 4 triangle(s) in 4 object(s)");
  // `object` counts in the order of the result, not by node index: object 2 is node 3 and object 3
  // is node 2.
  const auto corner = [&](std::size_t object, std::size_t k) { return raw->objects[object].triangles[0][k]; };
  EXPECT_EQ(corner(0, 1), (Vec3{1, 1, 0}));
  EXPECT_EQ(corner(1, 1), (Vec3{2, 1, 0}));  // scaled by 2, then moved by 1 along Y
  EXPECT_EQ(corner(3, 1), (Vec3{6, 1, 0}));  // the matrix's x 5, the parent's y 1
  // A quarter turn about Z under the scaled node: (1, 0, 0) → (0, 2, 0) + (0, 1, 0).
  EXPECT_NEAR(corner(2, 1).x, 0.0, 1e-6);
  // Compared with a tolerance because the quaternion is rounded to eight digits, while the other
  // transforms give exact values.
  EXPECT_NEAR(corner(2, 1).y, 3.0, 1e-6);
}

TEST(GltfRead, ScenesPrimitivesAndColours) {
  Asset a;
  const std::size_t pos = a.positions(kUnitTriangle);
  const std::size_t white_translucent = a.material(1, 1, 1, 0.5);
  // In the object list this colour reads #8033FF: 0.5 · 255 = 127.5 rounds to 128 (80), 0.2 · 255
  // = 51 (33), and 1.0 is FF. The white material shows up as no colour at all.
  const std::size_t violet = a.material(0.5, 0.2, 1.0, 1.0);
  // A strip adds nothing; a primitive without data can still give the colour.
  const std::size_t m0 =
      a.mesh({Asset::primitive(pos, {}, white_translucent, 5), Asset::primitive(pos, {}, white_translucent)});
  // Three positions need 36 bytes, but the view holds 12 and the accessor starts at 24, so no
  // position can be read.
  const std::size_t no_data = a.accessor(a.view(std::string(12, '\0')), 5126, 3, "VEC3", 24);
  const std::size_t m1 =
      a.mesh({Asset::primitive(no_data, {}, violet), Asset::primitive(pos, {}, white_translucent)});
  a.node({{"mesh", m0}});
  a.node({{"mesh", m1}});
  a.scene({0, 1});
  a.scene({1});
  // Without a default scene every scene is walked; node 1 comes twice.
  auto raw = read(a.glb());
  ASSERT_TRUE(raw) << read_outcome(raw);
  EXPECT_EQ(objects_of(*raw), "0::1, 1::1:#8033FF, 1::1:#8033FF");
  // A default scene limits the walk to that scene, so node 1 now comes once and node 0 not at all.
  a.doc["scene"] = 1;
  raw = read(a.glb());
  EXPECT_EQ(objects_of(*raw), "1::1:#8033FF");
  // The nodes and their meshes are still in the file, but with no scene to reach them they add
  // nothing.
  a.doc.erase("scenes");
  a.doc.erase("scene");
  EXPECT_EQ(read_outcome(read(a.glb())), "mesh contained no triangles");
}

TEST(GltfRead, AccessorLayouts) {
  Asset a;
  const Points quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // Interleaved: position, then a 4-byte value, 16 bytes apart.
  std::string interleaved;
  for (const auto& p : quad) {
    // 12 bytes of position and 4 of filler make the stride of 16. A reader that ignored the stride
    // would take the filler for coordinates from the second point on.
    interleaved.append(reinterpret_cast<const char*>(p.data()), 12);
    interleaved.append("abcd");
  }
  const std::size_t strided = a.accessor(a.view(interleaved, 16), 5126, 4, "VEC3");
  const std::size_t plain = a.positions(quad);
  const std::size_t i8 = a.indices(std::vector<std::uint8_t>{0, 1, 2, 0, 2, 3, 0});
  const std::size_t i16 = a.indices(std::vector<std::uint16_t>{0, 2, 3});
  const std::size_t i32 = a.indices(std::vector<std::uint32_t>{0, 1, 9, 0, 1, 3});
  // Sparse: no view (zeros), element 1 and 2 substituted.
  const std::size_t sparse = a.accessor(std::nullopt, 5126, 3, "VEC3");
  a.doc["accessors"][sparse]["sparse"] = {
      {"count", 2},
      {"indices",
       {{"bufferView", a.view(bytes_of(std::vector<std::uint16_t>{1, 2}))}, {"componentType", 5123}}},
      {"values", {{"bufferView", a.view(bytes_of(Points{{3, 0, 0}, {0, 3, 0}}))}}}};
  const std::size_t floats = a.accessor(a.view(bytes_of(std::vector<float>{0, 1, 2})), 5126, 3, "SCALAR");
  // Three 4-byte indices from offset 4 would end at byte 16 of a view of 8.
  const std::size_t beyond = a.accessor(a.view(std::string(8, '\0')), 5125, 3, "SCALAR", 4);
  const std::size_t m = a.mesh({
      Asset::primitive(strided, i8),    // 2 triangles; the trailing index is ignored
      Asset::primitive(plain, i16),     // 1
      Asset::primitive(plain, i32),     // the triple naming vertex 9 is dropped: 1
      Asset::primitive(sparse),         // 1, from zeros and the substitutes
      Asset::primitive(plain, floats),  // indices of another type: nothing
      Asset::primitive(plain, beyond),  // indices outside their view: 0, 1, 2, 3 → 1
  });
  a.node({{"mesh", m}});
  a.scene({0});
  const auto raw = read(a.glb());
  ASSERT_TRUE(raw) << read_outcome(raw);
  // All primitives of a mesh go into one object, in order: 2 + 1 + 1 + 1 + 0 + 1 = 6.
  ASSERT_EQ(objects_of(*raw), "0::6");
  const auto& t = raw->objects[0].triangles;
  // Each check picks a corner that shows which source was used. t[1] is the second triple of `i8`,
  // t[2] comes from `i16`, t[3] is the triple of `i32` that was kept, t[4] is the sparse one, and
  // t[5] takes the vertices in their stored order.
  EXPECT_EQ(t[1][2], (Vec3{0, 1, 0}));
  EXPECT_EQ(t[2][1], (Vec3{1, 1, 0}));
  EXPECT_EQ(t[3][2], (Vec3{0, 1, 0}));
  EXPECT_EQ(t[4][0], (Vec3{0, 0, 0}));
  EXPECT_EQ(t[4][1], (Vec3{3, 0, 0}));
  EXPECT_EQ(t[4][2], (Vec3{0, 3, 0}));
  EXPECT_EQ(t[5][2], (Vec3{1, 1, 0}));
}

// Writes the header fields just as given, without comparing them with the real sizes, so that each
// can be made wrong by itself.
std::string glb_with(std::uint32_t version, std::uint32_t length, std::uint32_t json_length,
                     std::string_view type, std::string_view rest) {
  std::string out = "glTF";
  const auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  u32(version);
  u32(length);
  u32(json_length);
  out += type;
  out += rest;
  return out;
}

TEST(GltfRead, Refusals) {
  const std::string json = one_triangle().json_text(std::nullopt);
  const auto n = static_cast<std::uint32_t>(json.size());
  // A well-formed file has length 20 + n, from 12 bytes of header, 8 of chunk header and n of
  // JSON. The cases depart from that: 21 + n claims one byte too many, n + 1 makes the chunk
  // longer than what follows, and 28 + n adds a binary chunk header that promises 8 bytes and has
  // none.
  const std::pair<std::string, std::string> container[] = {
      {"glTF\x02", "could not completely read the object"},
      {glb_with(1, 20 + n, n, "JSON", json), "unsupported version"},
      {glb_with(2, 21 + n, n, "JSON", json), "could not completely read the object"},
      {glb_with(2, 20 + n, n + 1, "JSON", json), "JSON chunk length exceeds that of slice"},
      {glb_with(2, 20 + n, n, std::string("BIN\0", 4), json), "was not expecting BIN\\0 chunk"},
      {glb_with(2, 20 + n, n, "JSOX", json), "unknown chunk type"},
      {glb_with(2, 28 + n, n, "JSON", json + std::string("\x08\0\0\0BIN\0", 8)),
       "BIN\\0 chunk length exceeds that of slice"},
      {glb_with(2, 20 + 2 * n + 8, n, "JSON",
                json + std::string(reinterpret_cast<const char*>(&n), 4) + "JSON" + json),
       "was not expecting JSON chunk"},
      {"{\"asset\": {\"version\": \"2.0\"}, \"nodes\": [}",
       "unexpected '}'; expected '[', '{', or a literal at line 1 column 41"},
  };
  for (const auto& [bytes, error] : container) {
    EXPECT_EQ(read_outcome(read(bytes)), "could not parse mesh: glTF: " + error);
  }

  // Starts from a new valid asset for each case, so the message can come only from the change
  // made. The binary data stays as it was; the changes touch the document.
  const auto invalid = [](const std::function<void(Asset&)>& change) {
    Asset a = one_triangle();
    change(a);
    return read_outcome(read(a.glb()));
  };
  const std::pair<std::function<void(Asset&)>, std::string> documents[] = {
      {[](Asset& a) { a.doc.erase("asset"); }, "asset: missing"},
      {[](Asset& a) { a.doc["nodes"][0]["mesh"] = 3; }, "nodes[0].mesh: no meshes[3]"},
      {[](Asset& a) { a.doc["scene"] = 2; }, "scene: no scenes[2]"},
      {[](Asset& a) { a.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = "0"; },
       "meshes[0].primitives[0].attributes.POSITION: not an index"},
      {[](Asset& a) { a.doc["accessors"][0]["bufferView"] = 7; },
       "accessors[0].bufferView: no bufferViews[7]"},
      {[](Asset& a) { a.doc["accessors"][0]["type"] = "VEC5"; }, "accessors[0].type: not an accessor type"},
      {[](Asset& a) { a.doc["accessors"][0].erase("count"); }, "accessors[0].count: missing"},
      {[](Asset& a) { a.doc["bufferViews"][0]["buffer"] = 1; }, "bufferViews[0].buffer: no buffers[1]"},
      {[](Asset& a) { a.doc["meshes"][0]["primitives"] = Value::array(); },
       "meshes[0].primitives: not a non-empty array"},
      {[](Asset& a) {
         // Node 0 has child 1 and node 1 has child 0, a loop that a plain walk down the tree would
         // not leave.
         a.doc["nodes"][0]["children"] = {1};
         a.doc["nodes"].push_back({{"children", {0}}});
       },
       "nodes[0]: its children lead back to it"},
      {[](Asset& a) {
         // Nodes 1 and 2 both claim node 0. The second claim is the one reported, with its place
         // in the children list.
         a.doc["nodes"].push_back({{"children", {0}}});
         a.doc["nodes"].push_back({{"children", {0}}});
       },
       "nodes[2].children[0]: node 0 already has a parent"},
      {[](Asset& a) {
         // The message names index 1, so the first extension is accepted and the second alone is
         // refused.
         a.doc["extensionsRequired"] = {"KHR_materials_unlit", "KHR_draco_mesh_compression"};
       },
       "extensionsRequired[1]: extension KHR_draco_mesh_compression is not supported"},
      {[](Asset& a) {
         // Two faults in one document: both are reported, joined by a semicolon.
         a.doc["nodes"][0]["mesh"] = 5;
         a.doc["scene"] = "first";
       },
       "nodes[0].mesh: no meshes[5]; scene: not an index"},
  };
  for (const auto& [change, problem] : documents) {
    EXPECT_EQ(invalid(change), "could not parse mesh: glTF: invalid glTF: " + problem);
  }
}

TEST(GltfRead, RepeatedMeshesAreBoundedBeforeAnythingIsMade) {
  // 200 primitives share one accessor of 300000 indices: 60 million
  // triangles from a file of 300 kB.
  Asset a;
  const std::size_t pos = a.positions(kUnitTriangle);
  // 900000 one-byte indices form 300000 triples, so 14 primitives would already pass the limit of
  // 4000000. All indices are 0, yet the expected message is that of the limit, so the bound goes
  // by the declared count and not by the triangles that would remain.
  const std::size_t idx = a.indices(std::vector<std::uint8_t>(900000, 0));
  std::vector<Value> prims(200, Asset::primitive(pos, idx));
  a.node({{"mesh", a.mesh(prims)}});
  a.scene({0});
  EXPECT_EQ(read_outcome(read(a.glb())),
            "unsupported input: this glTF repeats its meshes to more than 4000000 triangles");
}

TEST(GltfRead, WhatAFileCostsIsInProportionToWhatItHolds) {
  // An accessor of 150 million positions with no view: zeros, no triangle.
  Asset empty;
  // Taken at its word this is 50 million triangles, or 1.8 GB of positions. The expected message
  // is not that of the triangle limit: an accessor without data is settled before its count
  // matters.
  empty.node(
      {{"mesh", empty.mesh({Asset::primitive(empty.accessor(std::nullopt, 5126, 150000000, "VEC3"))})}});
  empty.scene({0});
  EXPECT_EQ(read_outcome(read(empty.gltf())), "mesh contained no triangles");
  // Indices with no view name corner 0 three times.
  Asset zeros;
  const std::size_t pos = zeros.positions(kUnitTriangle);
  zeros.node({{"mesh", zeros.mesh({Asset::primitive(
                           pos, zeros.accessor(std::nullopt, 5125, 150000000, "SCALAR"))})}});
  zeros.scene({0});
  EXPECT_EQ(read_outcome(read(zeros.glb())), "mesh contained no triangles");
  // One node listed 200,000 times by a scene of about a megabyte: each
  // listing would be an object of its own.
  Asset listed = one_triangle();
  // 200000 listings of one node are twice the limit of 100000, although the file has a single node
  // and triangle.
  listed.doc["scenes"][0]["nodes"] = Value::array();
  for (int i = 0; i < 200000; ++i) listed.doc["scenes"][0]["nodes"].push_back(0);
  EXPECT_EQ(read_outcome(read(listed.glb())),
            "unsupported input: the scenes of this glTF reach more than 100000 nodes");
}

TEST(GltfRead, StopRequestCancels) {
  Asset a;
  const std::size_t pos = a.positions(kUnitTriangle);
  // 30000 equal indices give 10000 triangles without area. The read must end as cancelled, not
  // with the message about a mesh without triangles.
  a.node({{"mesh", a.mesh({Asset::primitive(pos, a.indices(std::vector<std::uint8_t>(30000, 1)))})}});
  a.scene({0});
  // A callback that returns false asks for a stop. The result is kept in a named variable because
  // the reporter must still be installed while read runs.
  auto scope =
      progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
  const auto raw = read(a.glb());
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().kind, core::CoreErrorKind::Cancelled);
}

}  // namespace
}  // namespace corvantile::mesh
