// glTF and GLB writing: one glTF 2.0 document, one mesh and node per part,
// every vertex and index in one buffer; metres and Y up.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/io/base64.h"
#include "core/mesh/mesh_write_formats.h"
#include "core/util/hugepages.h"
#include "core/util/json.h"

namespace corvantile::mesh_write {

namespace {

using json::Value;

constexpr std::uint64_t kArrayBuffer = 34962;
constexpr std::uint64_t kElementArrayBuffer = 34963;
constexpr std::uint64_t kFloat = 5126;
constexpr std::uint64_t kUnsignedInt = 5125;

void put_u32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, 4);
}

// Min or max as written: the double of the float, or null when no value is a
// number.
Value bound(float v) {
  return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(nullptr);
}

// The glTF 2.0 document of the parts with their vertex and index data
// appended to `buffer`: per part with triangles one mesh, one node, two
// accessors and two views; a material per coloured part; millimetres Z-up
// become metres Y-up. Parts without triangles are left out, and so are
// arrays that would be empty and a buffer without data.
Value build_gltf_json(std::string_view product_name, const Parts& parts, Bytes& buffer) {
  // Parts without triangles would make accessors of count 0 and views of
  // length 0, which glTF does not allow: they are left out.
  std::vector<std::size_t> written;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i]->triangles.empty()) continue;
    written.push_back(i);
    bytes += 12 * (parts[i]->vertices.size() + parts[i]->triangles.size());
  }
  hugepages::reserve(buffer, buffer.size() + bytes);
  buffer.resize(buffer.size() + bytes);
  std::uint8_t* out = buffer.data() + buffer.size() - bytes;

  Value accessors = Value::array();
  Value views = Value::array();
  Value materials = Value::array();
  Value meshes = Value::array();
  Value nodes = Value::array();
  Value scene_nodes = Value::array();
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < written.size(); ++k) {
    const model::MeshPart& part = *parts[written[k]];
    const std::string name = part_name(part.name, written[k] + 1);
    const std::uint64_t n = part.vertices.size();
    const std::uint64_t t = part.triangles.size();

    constexpr float kInf = std::numeric_limits<float>::infinity();
    float lo[3] = {kInf, kInf, kInf};
    float hi[3] = {-kInf, -kInf, -kInf};
    for (const geom3d::Vec3& v : part.vertices) {
      const float p[3] = {static_cast<float>(v.x * 0.001), static_cast<float>(v.z * 0.001),
                          static_cast<float>(v.y * -0.001)};
      for (std::size_t c = 0; c < 3; ++c) {
        // Comparisons with NaN are false: NaN takes no part.
        if (p[c] < lo[c]) lo[c] = p[c];
        if (p[c] > hi[c]) hi[c] = p[c];
        put_u32(out, std::bit_cast<std::uint32_t>(p[c]));
        out += 4;
      }
    }
    for (const auto& tri : part.triangles) {
      for (const std::uint32_t index : tri) {
        put_u32(out, index);
        out += 4;
      }
    }

    accessors.push_back({{"bufferView", 2 * k},
                         {"componentType", kFloat},
                         {"count", n},
                         {"max", {bound(hi[0]), bound(hi[1]), bound(hi[2])}},
                         {"min", {bound(lo[0]), bound(lo[1]), bound(lo[2])}},
                         {"type", "VEC3"}});
    accessors.push_back(
        {{"bufferView", 2 * k + 1}, {"componentType", kUnsignedInt}, {"count", 3 * t}, {"type", "SCALAR"}});
    views.push_back(
        {{"buffer", 0}, {"byteLength", 12 * n}, {"byteOffset", offset}, {"target", kArrayBuffer}});
    views.push_back({{"buffer", 0},
                     {"byteLength", 12 * t},
                     {"byteOffset", offset + 12 * n},
                     {"target", kElementArrayBuffer}});
    offset += 12 * (n + t);

    Value primitive = {{"attributes", {{"POSITION", 2 * k}}}, {"indices", 2 * k + 1}, {"mode", 4}};
    if (part.colour) {
      primitive["material"] = materials.size();
      const model::Rgb& c = *part.colour;
      materials.push_back(
          {{"name", name},
           {"pbrMetallicRoughness",
            {{"baseColorFactor", {c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0}}, {"metallicFactor", 0.0}}}});
    }
    meshes.push_back({{"name", name}, {"primitives", Value::array({std::move(primitive)})}});
    nodes.push_back({{"mesh", k}, {"name", name}});
    scene_nodes.push_back(k);
  }

  Value doc = Value::object();
  doc["asset"] = {{"generator", "Corvantile"}, {"version", "2.0"}};
  Value scene = {{"name", std::string(product_name)}};
  if (!written.empty()) {
    doc["accessors"] = std::move(accessors);
    doc["bufferViews"] = std::move(views);
    doc["buffers"] = Value::array({{{"byteLength", bytes}}});
    doc["meshes"] = std::move(meshes);
    doc["nodes"] = std::move(nodes);
    scene["nodes"] = std::move(scene_nodes);
  }
  if (!materials.empty()) doc["materials"] = std::move(materials);
  doc["scene"] = 0;
  doc["scenes"] = Value::array({std::move(scene)});
  return doc;
}

}  // namespace

core::CoreResult<Bytes> write_gltf(std::string_view product_name, const Parts& parts, bool binary) {
  Bytes buffer;
  Value doc = build_gltf_json(product_name, parts, buffer);
  const std::string_view data(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  if (!binary) {
    // The base64 text goes into the written document, not through the JSON
    // value and writer: the uri is written as its prefix, and the encoded
    // buffer put in behind it. Nothing written before it holds free text
    // (keys come in byte order: accessors, asset, bufferViews, buffers), so
    // its first occurrence is the buffer's.
    static constexpr std::string_view kPrefix = "data:application/octet-stream;base64,";
    if (!buffer.empty()) doc["buffers"][0]["uri"] = kPrefix;
    const std::string text = json::write(doc, json::Layout::Pretty);
    const std::size_t at = buffer.empty() ? text.size() : text.find(kPrefix) + kPrefix.size();
    std::string encoded;
    encoded.reserve((data.size() + 2) / 3 * 4);
    hugepages::advise(encoded.data(), encoded.capacity());
    base64::encode_append(data, encoded);
    Bytes out;
    hugepages::reserve(out, text.size() + encoded.size() + 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), encoded.begin(), encoded.end());
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
    out.push_back('\n');
    return out;
  }
  std::string text = json::write(doc, json::Layout::Compact);
  text.resize((text.size() + 3) / 4 * 4, ' ');
  // The data blocks are whole multiples of 12 bytes, so no padding is needed;
  // without data there is no binary chunk.
  const std::uint64_t total = 12 + 8 + text.size() + (buffer.empty() ? 0 : 8 + buffer.size());
  if (auto refused = check_u32_count("GLB", total, "bytes")) return std::unexpected(*refused);
  Bytes out;
  hugepages::reserve(out, total);
  out.resize(total);
  std::uint8_t* p = out.data();
  std::memcpy(p, "glTF", 4);
  put_u32(p + 4, 2);
  put_u32(p + 8, static_cast<std::uint32_t>(total));
  put_u32(p + 12, static_cast<std::uint32_t>(text.size()));
  std::memcpy(p + 16, "JSON", 4);
  std::memcpy(p + 20, text.data(), text.size());
  p += 20 + text.size();
  if (!buffer.empty()) {
    put_u32(p, static_cast<std::uint32_t>(buffer.size()));
    std::memcpy(p + 4, "BIN\0", 4);
    std::memcpy(p + 8, buffer.data(), buffer.size());
  }
  return out;
}

}  // namespace corvantile::mesh_write
