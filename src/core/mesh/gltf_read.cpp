// glTF 2.0 reading, from a GLB container or JSON text with embedded
// buffers: the document is checked, the buffers decoded (data URIs only; no
// file is ever opened), and the node trees of the scenes walked, one object
// per node with a mesh, its points placed by the node's world matrix.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/io/base64.h"
#include "core/mesh/mesh_read.h"
#include "core/progress.h"
#include "core/util/hugepages.h"
#include "core/util/json.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh {

namespace {

using core::CoreError;
using json::Value;

// ---- GLB container --------------------------------------------------------------

struct GlbChunks {
  // Both members are views into the bytes given to read_glb, so the caller's input must outlive
  // them.
  std::string_view json;
  // None when the container has no BIN chunk; an empty chunk gives an empty view instead.
  std::optional<std::string_view> bin;
};

// Reads a little-endian 32-bit value. It is copied out with memcpy because chunk data may start at
// any address, and no bounds are checked here: the caller makes sure that at + 4 does not pass the
// end of b.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// The type is compared as a number read low byte first, so 0x4E4F534A stands for the bytes 4A 4F
// 53 4E in the file.
constexpr std::uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;   // "BIN\0"

// Splits the container into its JSON chunk, which must come first, and at most one BIN chunk.
// Nothing is copied. The magic word at offset 0 is not looked at here, since read_gltf has matched
// it before calling.
std::expected<GlbChunks, std::string> read_glb(std::string_view bytes) {
  constexpr const char* kShort = "could not completely read the object";
  if (bytes.size() < 12) return std::unexpected(kShort);
  if (u32_at(bytes, 4) != 2) return std::unexpected("unsupported version");
  const std::uint32_t length = u32_at(bytes, 8);
  // A length below 12 has to be refused as well: data would then be shorter than the header, and
  // data.size() - pos below would wrap to a huge number.
  if (length > bytes.size() || length < 12) return std::unexpected(kShort);
  // From here on the declared length counts, not the input size, so bytes after the container's
  // end are ignored.
  const std::string_view data = bytes.substr(0, length);
  std::size_t pos = 12;
  if (data.size() - pos < 8) return std::unexpected(kShort);
  GlbChunks chunks;
  {
    const std::uint32_t chunk_length = u32_at(data, pos);
    const std::uint32_t type = u32_at(data, pos + 4);
    if (type == kChunkBin) return std::unexpected("was not expecting BIN\\0 chunk");
    if (type != kChunkJson) return std::unexpected("unknown chunk type");
    // The chunk length is compared with the room left rather than added to pos. The check above
    // ensures that at least 8 bytes follow pos, so the subtraction cannot wrap.
    if (chunk_length > data.size() - pos - 8)
      return std::unexpected("JSON chunk length exceeds that of slice");
    chunks.json = data.substr(pos + 8, chunk_length);
    // Widened before the addition so that a chunk length near the 32-bit limit cannot wrap. After
    // this step pos is at most data.size(), which the loop condition relies on.
    pos += 8 + std::size_t{chunk_length};
  }
  // Chunks of other types after the JSON one are for extensions: passed over.
  while (data.size() - pos >= 8) {
    // Each turn starts with room for a whole chunk header; one to seven bytes left at the end are
    // ignored without an error.
    const std::uint32_t chunk_length = u32_at(data, pos);
    const std::uint32_t type = u32_at(data, pos + 4);
    if (type == kChunkJson) return std::unexpected("was not expecting JSON chunk");
    if (type == kChunkBin) {
      if (chunks.bin) return std::unexpected("was not expecting BIN\\0 chunk");
      if (chunk_length > data.size() - pos - 8)
        return std::unexpected("BIN\\0 chunk length exceeds that of slice");
      chunks.bin = data.substr(pos + 8, chunk_length);
    }
    // An overlong chunk of another type ends the search and keeps what was found. The test must
    // stand before the advance, or pos would pass the end and the loop's subtraction would wrap.
    if (chunk_length > data.size() - pos - 8) break;
    pos += 8 + std::size_t{chunk_length};
  }
  return chunks;
}

// ---- the document ---------------------------------------------------------------

constexpr int kFloat = 5126;
constexpr int kUnsignedByte = 5121;
constexpr int kUnsignedShort = 5123;
constexpr int kUnsignedInt = 5125;

// A buffer without a uri takes its bytes from the container's BIN chunk. The declared byteLength
// is not read; views are checked against the bytes really present.
struct Buffer {
  std::optional<std::string> uri;
};

// A byte range of one buffer. The buffer index is checked while the document is read, but whether
// offset and length fit is settled only in view_bytes, once the buffers are decoded.
struct BufferView {
  std::size_t buffer = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t stride = 0;  // 0: tightly packed
};

// Replacement values for single elements: count element numbers in one view, and as many tightly
// packed values in another. The two offsets are in bytes, each from the start of its own view.
struct Sparse {
  std::uint64_t count = 0;
  std::size_t index_view = 0;
  std::uint64_t index_offset = 0;
  int index_type = kUnsignedInt;
  std::size_t value_view = 0;
  std::uint64_t value_offset = 0;
};

// Describes typed elements within a view, with offset in bytes from the view's start. Without a
// view the elements read as zeros, except those that sparse replaces.
struct Accessor {
  std::optional<std::size_t> view;
  std::uint64_t offset = 0;
  int component = kFloat;
  std::uint64_t count = 0;
  std::string type;  // "SCALAR", "VEC3", …
  std::optional<Sparse> sparse;
};

// The indices into accessors and materials are kept as read. Mode 4, the default, is a list of
// separate triangles, and open_mesh passes over the other modes.
struct Primitive {
  std::optional<std::size_t> position;
  std::optional<std::size_t> indices;
  std::optional<std::size_t> material;
  std::uint64_t mode = 4;
};

struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;
};

// Column-major 4 × 4, as glTF writes matrices.
using Mat4 = std::array<float, 16>;
// In this layout element (row, column) lies at column * 4 + row, so a translation sits at 12, 13
// and 14.
constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The matrix is relative to the parent node; walk_gltf_nodes multiplies the matrices along the
// path to get the world matrix.
struct Node {
  Mat4 local = kIdentity;
  std::optional<std::size_t> mesh;
  std::vector<std::size_t> children;
  std::string name;
};

// The checked form of the JSON, holding copies and no pointers into the tree. When read_document
// returns one, each stored index lies within the vector it refers to, so the later stages index
// without testing again.
struct Document {
  std::vector<Buffer> buffers;
  std::vector<BufferView> views;
  std::vector<Accessor> accessors;
  std::vector<Mesh> meshes;
  std::vector<std::array<double, 3>> materials;  // base colour red, green, blue
  std::vector<Node> nodes;
  std::vector<std::vector<std::size_t>> scenes;
  // None when the file names no default scene; the walk then goes through all the scenes.
  std::optional<std::size_t> scene;
};

// The number of components in one element of the type. An unknown name gives 0, which
// read_accessor uses as its test for a valid type.
std::size_t components_of(std::string_view type) {
  static constexpr std::pair<std::string_view, std::size_t> kTypes[] = {
      {"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT2", 4}, {"MAT3", 9}, {"MAT4", 16}};
  for (const auto& [name, n] : kTypes) {
    if (name == type) return n;
  }
  return 0;
}

// Bytes per component. The default covers 5125 and 5126, the two four-byte types that
// read_accessor accepts.
std::size_t component_size(int type) {
  switch (type) {
    case 5120:
    case kUnsignedByte:
      return 1;
    case 5122:
    case kUnsignedShort:
      return 2;
    default:
      return 4;
  }
}

// Extensions that change only how things look, which a mesh reader may pass
// over even when a file requires them.
bool appearance_only(std::string_view ext) {
  // The families are matched by prefix: KHR_texture_transform passes, while
  // KHR_draco_mesh_compression does not, since the geometry could not be read without decoding it.
  return ext.starts_with("KHR_materials_") || ext.starts_with("KHR_texture_") ||
         ext.starts_with("EXT_texture_") || ext == "KHR_lights_punctual";
}

// Reads the parts of the document this reader uses, checking their types and
// that every index names an existing item; each problem is noted with its
// path.
class Checker {
 public:
  // Problems are collected instead of ending the read at the first one, so a message can name
  // several. Readers go on with placeholder values after noting a problem, so the document may be
  // used only while this list is empty.
  std::vector<std::string> problems;

  void problem(const std::string& path, std::string_view what) {
    problems.push_back(path + ": " + std::string(what));
  }

  // The member, when present.
  static const Value* member(const Value& obj, std::string_view key) {
    // The returned pointer refers into obj and is good only as long as the parsed tree is kept
    // unchanged.
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  // A non-negative integer (an integral float is one too).
  static std::optional<std::uint64_t> as_unsigned(const Value& v) {
    // Tested first so that a value above the signed 64-bit range is not forced through
    // std::int64_t below.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if (i >= 0) return static_cast<std::uint64_t>(i);
      return std::nullopt;
    }
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // The bound lies just under 2^64, about 1.845e19, which keeps the cast defined. So 3.0 gives
      // 3, while 3.5 and negative values give none.
      if (d >= 0 && d < 1.8e19 && std::floor(d) == d) return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
  }

  std::optional<std::uint64_t> number(const Value& obj, std::string_view key, const std::string& path,
                                      bool required, std::uint64_t min = 0,
                                      std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    // None comes back both for an absent member and for a bad one; only the bad one, or a missing
    // required one, leaves a problem behind. Callers can therefore supply a default with value_or
    // without hiding an error.
    const Value* v = member(obj, key);
    const std::string where = path + "." + std::string(key);
    if (v == nullptr) {
      if (required) problem(where, "missing");
      return std::nullopt;
    }
    const auto n = as_unsigned(*v);
    // Both bounds are inclusive. A byteStride of 256 with bounds 4 and 252 is reported as "not a
    // whole number from 4 to 252".
    if (!n || *n < min || *n > max) {
      problem(where,
              "not a whole number from " + numfmt::integer(min) +
                  (max == std::numeric_limits<std::uint64_t>::max() ? " up" : " to " + numfmt::integer(max)));
      return std::nullopt;
    }
    return n;
  }

  std::optional<std::size_t> index(const Value& v, const std::string& where, std::size_t limit,
                                   std::string_view target) {
    const auto n = as_unsigned(v);
    if (!n) {
      problem(where, "not an index");
      return std::nullopt;
    }
    // limit is the length of the target array, so index 3 into three accessors is reported as "no
    // accessors[3]", and an empty array accepts no index. Passing this test also means the value
    // fits std::size_t for the cast below.
    if (*n >= limit) {
      problem(where, "no " + std::string(target) + "[" + numfmt::integer(*n) + "]");
      return std::nullopt;
    }
    return static_cast<std::size_t>(*n);
  }

  std::optional<std::size_t> index(const Value& obj, std::string_view key, const std::string& path,
                                   std::size_t limit, std::string_view target, bool required) {
    // An optional member that is absent gives none silently; one that is present goes through the
    // same checks as an array element.
    const Value* v = member(obj, key);
    if (v == nullptr) {
      if (required) problem(path + "." + std::string(key), "missing");
      return std::nullopt;
    }
    return index(*v, path + "." + std::string(key), limit, target);
  }

  std::string text(const Value& obj, std::string_view key, const std::string& path) {
    const Value* v = member(obj, key);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      problem(path + "." + std::string(key), "not a string");
      return {};
    }
    return v->get<std::string>();
  }

  // An array of exactly n numbers, when present.
  std::optional<std::vector<double>> numbers(const Value& obj, std::string_view key, const std::string& path,
                                             std::size_t n) {
    const Value* v = member(obj, key);
    if (v == nullptr) return std::nullopt;
    const std::string where = path + "." + std::string(key);
    // The length must match exactly: a rotation of three numbers is reported and then treated by
    // the caller as absent.
    if (!v->is_array() || v->size() != n) {
      problem(where, "not an array of " + numfmt::integer(n) + " numbers");
      return std::nullopt;
    }
    std::vector<double> out;
    for (const Value& e : *v) {
      if (!e.is_number()) {
        problem(where, "not an array of " + numfmt::integer(n) + " numbers");
        return std::nullopt;
      }
      out.push_back(e.get<double>());
    }
    return out;
  }

  // The objects of a top-level array (an absent one is empty).
  std::vector<const Value*> objects(const Value& root, std::string_view key) {
    std::vector<const Value*> out;
    const Value* v = member(root, key);
    if (v == nullptr) return out;
    if (!v->is_array()) {
      problem(std::string(key), "not an array");
      return out;
    }
    for (std::size_t i = 0; i < v->size(); ++i) {
      const Value& e = (*v)[i];
      if (!e.is_object()) problem(std::string(key) + "[" + numfmt::integer(i) + "]", "not an object");
      // A wrong element is reported but still added, because the position in this list is the
      // index the rest of the document refers to. That is why callers test is_object again before
      // reading members.
      out.push_back(&e);
    }
    return out;
  }
};

// Builds the path used in messages: item("nodes", 2) gives "nodes[2]".
std::string item(std::string_view array, std::size_t i) {
  return std::string(array) + "[" + numfmt::integer(i) + "]";
}

// T × R × S of a node, in 32-bit floats.
Mat4 trs_matrix(const std::vector<double>& t, const std::vector<double>& r, const std::vector<double>& s) {
  const auto f = [](double v) { return static_cast<float>(v); };
  // The rotation is a quaternion in the order x, y, z, w. The matrix below is a pure rotation when
  // its length is 1.
  const float x = f(r[0]), y = f(r[1]), z = f(r[2]), w = f(r[3]);
  const float rot[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
  };
  Mat4 m{};
  // Each column of the rotation is multiplied by the scale of its axis, so a point is scaled
  // first, then turned. With rotation (0, 0, 0, 1) and scale (2, 3, 4), m[0], m[5] and m[10]
  // become 2, 3 and 4.
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t row = 0; row < 3; ++row) m[c * 4 + row] = rot[row][c] * f(s[c]);
  }
  m[12] = f(t[0]);
  m[13] = f(t[1]);
  m[14] = f(t[2]);
  m[15] = 1;
  return m;
}

void read_accessor(Checker& ck, const Value& a, const std::string& path, std::size_t views, Accessor& out) {
  // Nothing is reported here because Checker::objects has already noted an element that is not an
  // object.
  if (!a.is_object()) return;
  out.view = ck.index(a, "bufferView", path, views, "bufferViews", false);
  out.offset = ck.number(a, "byteOffset", path, false).value_or(0);
  const auto component = ck.number(a, "componentType", path, true);
  if (component && !(*component == 5120 || *component == 5121 || *component == 5122 || *component == 5123 ||
                     *component == 5125 || *component == 5126)) {
    ck.problem(path + ".componentType", "not a component type");
  }
  // A missing or unknown component type still leaves some value here. It does no harm to later
  // code, because the problem noted above makes read_document discard the whole document.
  out.component = static_cast<int>(component.value_or(kFloat));
  // The minimum is 1, so an accessor in an accepted document has at least one element.
  out.count = ck.number(a, "count", path, true, 1).value_or(0);
  const Value* type = Checker::member(a, "type");
  if (type == nullptr) {
    ck.problem(path + ".type", "missing");
  } else if (!type->is_string() || components_of(type->get_ref<const std::string&>()) == 0) {
    ck.problem(path + ".type", "not an accessor type");
  } else {
    out.type = type->get_ref<const std::string&>();
  }
  const Value* sparse = Checker::member(a, "sparse");
  if (sparse == nullptr) return;
  const std::string sp = path + ".sparse";
  if (!sparse->is_object()) {
    ck.problem(sp, "not an object");
    return;
  }
  // Filled in a local and stored only at the end, so that out.sparse is not set with an index
  // view, value view or index type still missing.
  Sparse s;
  s.count = ck.number(*sparse, "count", sp, true, 1).value_or(0);
  const Value* indices = Checker::member(*sparse, "indices");
  const Value* values = Checker::member(*sparse, "values");
  if (indices == nullptr || !indices->is_object()) {
    ck.problem(sp + ".indices", indices == nullptr ? "missing" : "not an object");
    return;
  }
  if (values == nullptr || !values->is_object()) {
    ck.problem(sp + ".values", values == nullptr ? "missing" : "not an object");
    return;
  }
  const auto iv = ck.index(*indices, "bufferView", sp + ".indices", views, "bufferViews", true);
  s.index_offset = ck.number(*indices, "byteOffset", sp + ".indices", false).value_or(0);
  const auto it = ck.number(*indices, "componentType", sp + ".indices", true);
  if (it && *it != kUnsignedByte && *it != kUnsignedShort && *it != kUnsignedInt) {
    ck.problem(sp + ".indices.componentType", "not an unsigned integer type");
  }
  const auto vv = ck.index(*values, "bufferView", sp + ".values", views, "bufferViews", true);
  s.value_offset = ck.number(*values, "byteOffset", sp + ".values", false).value_or(0);
  // The checker has already noted why one of these is absent, so no further message is needed.
  if (!iv || !vv || !it) return;
  s.index_view = *iv;
  s.index_type = static_cast<int>(*it);
  s.value_view = *vv;
  out.sparse = s;
}

// Every node has at most one parent, and following children never leads back:
// the nodes form trees, so every walk ends.
void check_hierarchy(Checker& ck, const Document& doc) {
  // Indexes has_parent and nodes by child number without a test, so it must run only after
  // read_node's checks have passed; read_document calls it only when no problem was noted.
  const std::size_t n = doc.nodes.size();
  std::vector<std::uint8_t> has_parent(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t k = 0; k < doc.nodes[p].children.size(); ++k) {
      const std::size_t c = doc.nodes[p].children[k];
      // A child listed twice by the same node is caught here too, since its first mention has set
      // the flag.
      if (has_parent[c]) {
        ck.problem(item("nodes", p) + ".children[" + numfmt::integer(k) + "]",
                   "node " + numfmt::integer(c) + " already has a parent");
      }
      has_parent[c] = 1;
    }
  }
  // The search below needs the single-parent rule: a node is then pushed at most once, either as a
  // root or by its one parent, so the loop ends within n steps.
  if (!ck.problems.empty()) return;
  // With one parent each, the nodes that no walk from a parentless node
  // reaches lie on a cycle of children or below one.
  std::vector<std::uint8_t> reached(n, 0);
  std::vector<std::size_t> stack;
  // With nodes 0 → 1 → 0 both have a parent, so no search starts, neither is reached, and node 0
  // is the one reported.
  for (std::size_t i = 0; i < n; ++i) {
    if (!has_parent[i]) stack.push_back(i);
  }
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    reached[i] = 1;
    for (const std::size_t c : doc.nodes[i].children) stack.push_back(c);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!reached[i]) {
      ck.problem(item("nodes", i), "its children lead back to it");
      // One report is enough, since a single loop leaves all its nodes and everything below them
      // unreached.
      return;
    }
  }
}

// The asset record with its version, and required extensions that only
// change how the model looks.
void check_asset(Checker& ck, const Value& root) {
  // The version must be present as a string; its value is not compared with anything.
  const Value* asset = Checker::member(root, "asset");
  if (asset == nullptr || !asset->is_object()) {
    ck.problem("asset", asset == nullptr ? "missing" : "not an object");
  } else if (const Value* version = Checker::member(*asset, "version");
             version == nullptr || !version->is_string()) {
    ck.problem("asset.version", version == nullptr ? "missing" : "not a string");
  }
  if (const Value* required = Checker::member(root, "extensionsRequired")) {
    if (!required->is_array()) {
      ck.problem("extensionsRequired", "not an array");
    } else {
      for (std::size_t i = 0; i < required->size(); ++i) {
        const Value& e = (*required)[i];
        // Any other required extension refuses the file, because it may change how the geometry is
        // stored or placed. Extensions that are merely used, not required, are not examined.
        if (!e.is_string() || !appearance_only(e.get_ref<const std::string&>())) {
          ck.problem(
              item("extensionsRequired", i),
              e.is_string() ? "extension " + e.get<std::string>() + " is not supported" : "not a string");
        }
      }
    }
  }
}

// A mesh's name and primitives: the accessors its attributes and indices
// name, its material and its mode.
void read_mesh(Checker& ck, const Value& m, const std::string& path, std::size_t accessors,
               std::size_t materials, Mesh& out) {
  out.name = ck.text(m, "name", path);
  const Value* prims = Checker::member(m, "primitives");
  if (prims == nullptr || !prims->is_array() || prims->empty()) {
    ck.problem(path + ".primitives", prims == nullptr ? "missing" : "not a non-empty array");
    return;
  }
  for (std::size_t k = 0; k < prims->size(); ++k) {
    const Value& p = (*prims)[k];
    const std::string pp = path + ".primitives[" + numfmt::integer(k) + "]";
    Primitive prim;
    if (!p.is_object()) {
      ck.problem(pp, "not an object");
      continue;
    }
    const Value* attributes = Checker::member(p, "attributes");
    if (attributes == nullptr || !attributes->is_object()) {
      ck.problem(pp + ".attributes", attributes == nullptr ? "missing" : "not an object");
    } else {
      // Each attribute's index is checked, though only POSITION is kept, so a bad NORMAL index
      // refuses the document as well. A primitive without POSITION is no problem here; it simply
      // yields no triangles later.
      for (auto it = attributes->begin(); it != attributes->end(); ++it) {
        const auto a = ck.index(it.value(), pp + ".attributes." + it.key(), accessors, "accessors");
        if (it.key() == "POSITION") prim.position = a;
      }
    }
    prim.indices = ck.index(p, "indices", pp, accessors, "accessors", false);
    prim.material = ck.index(p, "material", pp, materials, "materials", false);
    // Modes 0 to 6 are accepted as valid even though only 4 is used, so that a file mixing lines
    // or points with triangles can still be read.
    prim.mode = ck.number(p, "mode", pp, false, 0, 6).value_or(4);
    out.primitives.push_back(prim);
  }
}

// A node's name, mesh, children and local matrix (given whole, or as
// translation, rotation and scale).
void read_node(Checker& ck, const Value& n, const std::string& path, std::size_t meshes, std::size_t nodes,
               Node& node) {
  node.name = ck.text(n, "name", path);
  node.mesh = ck.index(n, "mesh", path, meshes, "meshes", false);
  if (const Value* children = Checker::member(n, "children")) {
    if (!children->is_array()) {
      ck.problem(path + ".children", "not an array");
    } else {
      for (std::size_t k = 0; k < children->size(); ++k) {
        const auto c =
            ck.index((*children)[k], path + ".children[" + numfmt::integer(k) + "]", nodes, "nodes");
        // Children with a bad index are left out, which keeps the list free of numbers beyond the
        // node array.
        if (c) node.children.push_back(*c);
      }
    }
  }
  // All four members are read before one form is chosen, so a malformed translation is reported
  // even when a matrix is given too.
  const auto matrix = ck.numbers(n, "matrix", path, 16);
  const auto t = ck.numbers(n, "translation", path, 3);
  const auto r = ck.numbers(n, "rotation", path, 4);
  const auto s = ck.numbers(n, "scale", path, 3);
  // A whole matrix wins over the separate parts. Its sixteen numbers are already in column order
  // and are copied as they stand. With parts, an absent one takes its neutral value: no shift, no
  // turn, scale 1.
  if (matrix) {
    for (std::size_t k = 0; k < 16; ++k) node.local[k] = static_cast<float>((*matrix)[k]);
  } else if (t || r || s) {
    node.local =
        trs_matrix(t.value_or(std::vector<double>{0, 0, 0}), r.value_or(std::vector<double>{0, 0, 0, 1}),
                   s.value_or(std::vector<double>{1, 1, 1}));
  }
}

// The message of a document's problems: the first eight, and how many more.
std::string problems_text(const std::vector<std::string>& problems) {
  std::string text = "invalid glTF: ";
  constexpr std::size_t kShown = 8;
  for (std::size_t i = 0; i < problems.size() && i < kShown; ++i) {
    if (i > 0) text += "; ";
    // The default scene is read with an empty path, which makes its problem start with ".scene";
    // the leading dot is cut off here.
    text += problems[i].starts_with(".") ? problems[i].substr(1) : problems[i];
  }
  // Ten problems print as the first eight followed by "; and 2 more".
  if (problems.size() > kShown) text += "; and " + numfmt::integer(problems.size() - kShown) + " more";
  return text;
}

// Turns the parsed JSON into a Document, or into one message listing the problems. The tree is
// only read, and the result does not depend on it afterwards.
std::expected<Document, std::string> read_document(const Value& root) {
  Checker ck;
  Document doc;
  if (!root.is_object()) return std::unexpected("invalid glTF: the document is not a JSON object");
  check_asset(ck, root);

  // All the arrays are listed before any item is read, because checking a reference needs the
  // length of its target, and a node may name nodes that come after it.
  const auto buffers = ck.objects(root, "buffers");
  const auto views = ck.objects(root, "bufferViews");
  const auto accessors = ck.objects(root, "accessors");
  const auto meshes = ck.objects(root, "meshes");
  const auto materials = ck.objects(root, "materials");
  const auto nodes = ck.objects(root, "nodes");
  const auto scenes = ck.objects(root, "scenes");

  doc.buffers.resize(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    if (!buffers[i]->is_object()) continue;
    if (const Value* uri = Checker::member(*buffers[i], "uri")) {
      if (uri->is_string()) {
        doc.buffers[i].uri = uri->get<std::string>();
      } else {
        ck.problem(item("buffers", i) + ".uri", "not a string");
      }
    }
  }
  doc.views.resize(views.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    const Value& v = *views[i];
    if (!v.is_object()) continue;
    const std::string path = item("bufferViews", i);
    doc.views[i].buffer = ck.index(v, "buffer", path, buffers.size(), "buffers", true).value_or(0);
    doc.views[i].offset = ck.number(v, "byteOffset", path, false).value_or(0);
    doc.views[i].length = ck.number(v, "byteLength", path, true, 1).value_or(0);
    // An accepted stride is at least 4, so 0 can stand for an absent one without confusion.
    doc.views[i].stride = ck.number(v, "byteStride", path, false, 4, 252).value_or(0);
  }
  doc.accessors.resize(accessors.size());
  for (std::size_t i = 0; i < accessors.size(); ++i) {
    read_accessor(ck, *accessors[i], item("accessors", i), views.size(), doc.accessors[i]);
  }
  // White is the starting colour, and colour_of later takes white as no colour at all. From
  // baseColorFactor the first three numbers are kept; the fourth, the opacity, is dropped.
  doc.materials.resize(materials.size(), {1.0, 1.0, 1.0});
  for (std::size_t i = 0; i < materials.size(); ++i) {
    if (!materials[i]->is_object()) continue;
    const Value* pbr = Checker::member(*materials[i], "pbrMetallicRoughness");
    if (pbr == nullptr) continue;
    const std::string path = item("materials", i) + ".pbrMetallicRoughness";
    if (!pbr->is_object()) {
      ck.problem(path, "not an object");
      continue;
    }
    if (const auto f = ck.numbers(*pbr, "baseColorFactor", path, 4))
      doc.materials[i] = {(*f)[0], (*f)[1], (*f)[2]};
  }
  doc.meshes.resize(meshes.size());
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const Value& m = *meshes[i];
    if (!m.is_object()) continue;
    read_mesh(ck, m, item("meshes", i), accessors.size(), materials.size(), doc.meshes[i]);
  }
  doc.nodes.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Value& n = *nodes[i];
    if (!n.is_object()) continue;
    read_node(ck, n, item("nodes", i), meshes.size(), nodes.size(), doc.nodes[i]);
  }
  doc.scenes.resize(scenes.size());
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    if (!scenes[i]->is_object()) continue;
    const std::string path = item("scenes", i);
    const Value* roots = Checker::member(*scenes[i], "nodes");
    // A scene without nodes is allowed and stays empty.
    if (roots == nullptr) continue;
    if (!roots->is_array()) {
      ck.problem(path + ".nodes", "not an array");
      continue;
    }
    for (std::size_t k = 0; k < roots->size(); ++k) {
      const auto c =
          ck.index((*roots)[k], path + ".nodes[" + numfmt::integer(k) + "]", nodes.size(), "nodes");
      if (c) doc.scenes[i].push_back(*c);
    }
  }
  if (Checker::member(root, "scene") != nullptr)
    doc.scene = ck.index(root, "scene", "", scenes.size(), "scenes", true);
  // Runs only on an otherwise correct document, as it follows child indices without testing them.
  if (ck.problems.empty()) check_hierarchy(ck, doc);

  if (!ck.problems.empty()) {
    return std::unexpected(problems_text(ck.problems));
  }
  return doc;
}

// ---- accessor data ---------------------------------------------------------------

// The bytes of a view, when its buffer holds them.
std::optional<std::string_view> view_bytes(const Document& doc, const std::vector<std::string_view>& buffers,
                                           std::size_t view) {
  // The offset is tested first so that the subtraction cannot wrap. In a buffer of 100 bytes,
  // offset 90 with length 20 fails because 20 is more than the 10 bytes left.
  const BufferView& v = doc.views[view];
  const std::string_view b = buffers[v.buffer];
  if (v.offset > b.size() || v.length > b.size() - v.offset) return std::nullopt;
  return b.substr(v.offset, v.length);
}

// Whether `count` elements of `size` bytes, `stride` apart, fit in `bytes`
// from `offset` on.
bool fits(std::string_view bytes, std::uint64_t offset, std::uint64_t count, std::uint64_t stride,
          std::uint64_t size) {
  // The last element needs its size but not a full stride. Three elements of 12 bytes, 16 apart,
  // fit in 44 bytes: (44 - 12) / 16 is 2, which equals count - 1. Dividing avoids a product that a
  // huge count could overflow; stride must not be 0.
  if (count == 0) return offset <= bytes.size();
  if (offset > bytes.size() || size > bytes.size() - offset) return false;
  return (count - 1) <= (bytes.size() - offset - size) / stride;
}

// Reads an accessor's elements where they lie (no copy), with the sparse
// substitutions applied; an accessor without a view reads zeros.
class AccessorData {
 public:
  // None when its data (or its sparse data) lies outside the buffers.
  static std::optional<AccessorData> open(const Document& doc, const std::vector<std::string_view>& buffers,
                                          const Accessor& a) {
    // Does all bounds checking once, so that later reads of elements below count() need none. The
    // accessor's type and component must already have been checked by read_accessor.
    AccessorData d;
    d.count_ = a.count;
    d.component_ = a.component;
    d.element_size_ = components_of(a.type) * component_size(a.component);
    if (a.view) {
      const auto bytes = view_bytes(doc, buffers, *a.view);
      if (!bytes) return std::nullopt;
      // A stride of 0 in the view means that the elements follow each other directly, so the
      // element's own size serves as the step.
      d.stride_ = doc.views[*a.view].stride != 0 ? doc.views[*a.view].stride : d.element_size_;
      if (!fits(*bytes, a.offset, a.count, d.stride_, d.element_size_)) return std::nullopt;
      d.base_ = bytes->data() + a.offset;
    }
    if (a.sparse) {
      const Sparse& s = *a.sparse;
      const auto ib = view_bytes(doc, buffers, s.index_view);
      const auto vb = view_bytes(doc, buffers, s.value_view);
      // Sparse indices and values are read as tightly packed; a stride on their views is not used.
      const std::size_t isize = component_size(s.index_type);
      if (!ib || !vb || !fits(*ib, s.index_offset, s.count, isize, isize) ||
          !fits(*vb, s.value_offset, s.count, d.element_size_, d.element_size_)) {
        return std::nullopt;
      }
      // Reserved only after fits has shown that the buffers hold this many entries, so a false
      // count in the file cannot ask for unbounded memory.
      d.substitutes_.reserve(s.count);
      for (std::uint64_t k = 0; k < s.count; ++k) {
        const std::uint64_t at = read_unsigned(ib->data() + s.index_offset + k * isize, s.index_type);
        // An entry for an element beyond the accessor's end is dropped. Values are kept as
        // pointers into the buffer, not as copies.
        if (at < a.count) d.substitutes_.push_back({at, vb->data() + s.value_offset + k * d.element_size_});
      }
      // Later entries for the same element win.
      std::stable_sort(d.substitutes_.begin(), d.substitutes_.end(),
                       [](const auto& x, const auto& y) { return x.first < y.first; });
    }
    return d;
  }

  std::uint64_t count() const { return count_; }
  // Whether any element comes from the file: without a view and sparse
  // values every element reads as zeros.
  bool holds_data() const { return base_ != nullptr || !substitutes_.empty(); }

  // Element i as three 32-bit floats (a VEC3 of floats).
  std::array<float, 3> vec3(std::uint64_t i) const {
    // Starts as zeros, which is the result for an element with no data. The copy takes 12 bytes,
    // so open_mesh calls this only for a VEC3 of floats; memcpy is needed because the position in
    // the buffer may be unaligned.
    std::array<float, 3> p{0, 0, 0};
    if (const char* at = element(i)) std::memcpy(p.data(), at, 12);
    if constexpr (std::endian::native == std::endian::big) {
      for (float& c : p) c = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(c)));
    }
    return p;
  }

  // Element i as an unsigned integer (a SCALAR of unsigned bytes, shorts or
  // ints).
  std::uint64_t index(std::uint64_t i) const {
    const char* at = element(i);
    return at == nullptr ? 0 : read_unsigned(at, component_);
  }

 private:
  // Shared by ordinary index accessors and sparse index lists. Whatever is not a byte or a short
  // is read as four bytes, so callers must pass one of the three unsigned types.
  static std::uint64_t read_unsigned(const char* p, int type) {
    switch (type) {
      case kUnsignedByte:
        return static_cast<std::uint8_t>(*p);
      case kUnsignedShort: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        return v;
      }
      default: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        return v;
      }
    }
  }

  // Where element i starts, or null when it has neither a substitute nor a base; i must be below
  // count_.
  const char* element(std::uint64_t i) const {
    if (!substitutes_.empty()) {
      // Finds the first substitute after i and steps back one. With entries for 2, 5 and 5, asking
      // for 5 lands on the second 5, the later one in the file; asking for 3 lands on 2, does not
      // match, and falls through to the base data.
      auto it = std::upper_bound(substitutes_.begin(), substitutes_.end(), i,
                                 [](std::uint64_t v, const auto& s) { return v < s.first; });
      if (it != substitutes_.begin() && (--it)->first == i) return it->second;
    }
    return base_ == nullptr ? nullptr : base_ + i * stride_;
  }

  std::uint64_t count_ = 0;
  int component_ = kFloat;
  std::size_t element_size_ = 0;
  std::uint64_t stride_ = 0;
  // Points at element 0, with the accessor's offset already added. It borrows from the decoded
  // buffers, which must stay in place for as long as this object is used.
  const char* base_ = nullptr;
  // Pairs of element number and value position, ordered by element number; the binary search in
  // element depends on that order.
  std::vector<std::pair<std::uint64_t, const char*>> substitutes_;
};

// ---- walking the scenes --------------------------------------------------------------

Mat4 multiply(const Mat4& a, const Mat4& b) {
  // The product a × b applies b first and then a. The order matters: the walk passes the parent's
  // world matrix as a and the node's own matrix as b.
  Mat4 m{};
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t r = 0; r < 4; ++r) {
      m[c * 4 + r] =
          a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1] + a[8 + r] * b[c * 4 + 2] + a[12 + r] * b[c * 4 + 3];
    }
  }
  return m;
}

Vec3 place(const Mat4& w, const std::array<float, 3>& p) {
  // The point is taken with a fourth coordinate of 1, so w[12] to w[14] add the translation. The
  // bottom row of the matrix is not used.
  const float x = w[0] * p[0] + w[4] * p[1] + w[8] * p[2] + w[12];
  const float y = w[1] * p[0] + w[5] * p[1] + w[9] * p[2] + w[13];
  const float z = w[2] * p[0] + w[6] * p[1] + w[10] * p[2] + w[14];
  return {x, y, z};
}

// A primitive ready to read: its positions and its index source.
struct OpenPrimitive {
  AccessorData positions;
  std::optional<AccessorData> indices;  // none: 0, 1, 2, …

  // Corners left over after the last full triangle are not counted: 8 corners make 2 triangles.
  // This is an upper bound on the output, because triangles with an index out of range are skipped
  // later.
  std::uint64_t triangles() const { return (indices ? indices->count() : positions.count()) / 3; }
};

// The triangle primitives of a mesh whose data the buffers hold, in order,
// each with the material it names.
struct OpenMesh {
  // An entry without an OpenPrimitive yields no triangles but keeps its place, since its material
  // may still give the object its colour.
  std::vector<std::pair<std::optional<OpenPrimitive>, std::optional<std::size_t>>> primitives;
  // The sum over the primitives that could be opened; it serves both the budget count and the
  // reservation in read_gltf.
  std::uint64_t triangles = 0;
};

OpenMesh open_mesh(const Document& doc, const std::vector<std::string_view>& buffers, const Mesh& mesh) {
  OpenMesh out;
  for (const Primitive& p : mesh.primitives) {
    // Other modes are left out completely, so their materials have no say in the colour either.
    if (p.mode != 4) continue;
    std::optional<OpenPrimitive> open;
    if (p.position) {
      const Accessor& a = doc.accessors[*p.position];
      auto positions =
          a.type == "VEC3" && a.component == kFloat ? AccessorData::open(doc, buffers, a) : std::nullopt;
      // Positions that are all zeros make no triangle with area, however
      // many the accessor counts.
      if (positions && positions->holds_data()) {
        open = OpenPrimitive{std::move(*positions), std::nullopt};
        if (p.indices) {
          const Accessor& ia = doc.accessors[*p.indices];
          // AccessorData::index reads one unsigned number per element, so the type has to be
          // settled before the data is opened.
          const bool unsigned_scalar =
              ia.type == "SCALAR" && (ia.component == kUnsignedByte || ia.component == kUnsignedShort ||
                                      ia.component == kUnsignedInt);
          if (!unsigned_scalar) {
            // Indices of another kind: the primitive is passed over.
            open.reset();
          } else {
            open->indices = AccessorData::open(doc, buffers, ia);
            // Indices that are all zeros name one corner three times.
            if (open->indices && !open->indices->holds_data()) open.reset();
          }
        }
      }
    }
    // The count must be taken before the next line moves the primitive away.
    if (open) out.triangles += open->triangles();
    out.primitives.emplace_back(std::move(open), p.material);
  }
  return out;
}

// Calls f(node, world matrix) for every node the walked scenes reach, node
// before children, depth first; stops when f returns false.
template <typename F>
void walk_gltf_nodes(const Document& doc, F&& f) {
  // With a default scene only that one is walked; otherwise all scenes are walked in order. Nodes
  // that no walked scene reaches are not visited, and a node that several scenes share is visited
  // once for each.
  std::vector<std::size_t> walked;
  if (doc.scene) {
    walked.push_back(*doc.scene);
  } else {
    for (std::size_t i = 0; i < doc.scenes.size(); ++i) walked.push_back(i);
  }
  std::vector<std::pair<std::size_t, Mat4>> stack;
  for (const std::size_t s : walked) {
    const auto& roots = doc.scenes[s];
    // Pushed in reverse because the stack gives back the last one first; the roots thus come out
    // in the order of the file. The children below are pushed the same way.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, kIdentity});
    while (!stack.empty()) {
      // Taken by value, since pop_back destroys the entry and the pushes below may move the
      // stack's storage.
      const auto [node, parent] = stack.back();
      stack.pop_back();
      const Mat4 world = multiply(parent, doc.nodes[node].local);
      // Returning here ends the whole walk, including the scenes not yet started.
      if (!f(node, world)) return;
      const auto& children = doc.nodes[node].children;
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, world});
    }
  }
}

std::optional<model::Rgb> colour_of(const std::array<double, 3>& c) {
  // Exactly white counts as no colour, so in read_gltf a later primitive with a coloured material
  // can still set it.
  if (c[0] == 1.0 && c[1] == 1.0 && c[2] == 1.0) return std::nullopt;
  // Scales 0 to 1 onto 0 to 255 with rounding, and clamps first so that the cast stays in range:
  // 0.5 gives 127.5 and so 128, while 1.2 gives 306 and so 255.
  const auto byte = [](double v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0), 0.0, 255.0));
  };
  return model::Rgb{byte(c[0]), byte(c[1]), byte(c[2])};
}

}  // namespace

core::CoreResult<RawMesh> read_gltf(std::string_view bytes, const options::MeshOptions& options) {
  // Without the container's magic word the whole input is taken as JSON text, and there is no BIN
  // chunk.
  std::string_view text = bytes;
  std::optional<std::string_view> bin;
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "glTF") {
    auto glb = read_glb(bytes);
    if (!glb) return std::unexpected(CoreError::mesh_parse("glTF: " + glb.error()));
    text = glb->json;
    bin = glb->bin;
  }
  auto value = json::parse(text, {.max_depth = 128, .allow_bom = true});
  if (!value) return std::unexpected(CoreError::mesh_parse("glTF: " + value.error()));
  auto doc = read_document(*value);
  if (!doc) return std::unexpected(CoreError::mesh_parse("glTF: " + doc.error()));
  // The parsed tree can go before the buffers are decoded, because the Document has its own
  // copies, the data URIs included.
  value->clear();

  // The buffers, decoded once; an external file is never opened.
  std::vector<std::string> decoded;
  // This reserve is needed for correctness, not only speed: buffers holds views into these
  // strings, and if the vector grew, moving a short string would leave its view dangling. At most
  // one string is added per buffer, so the capacity suffices.
  decoded.reserve(doc->buffers.size());
  std::vector<std::string_view> buffers;
  for (const Buffer& b : doc->buffers) {
    if (!b.uri) {
      // Without a BIN chunk the buffer is empty. No view fits in it, since a view's length is at
      // least 1.
      buffers.push_back(bin.value_or(std::string_view{}));
      continue;
    }
    if (!b.uri->starts_with("data:")) {
      return std::unexpected(CoreError::unsupported(
          "glTF buffer '" + *b.uri + "' is an external file; save as .glb or embed the buffer"));
    }
    // What stands before the comma, the media type and encoding, is skipped without being read,
    // and the rest is decoded as base64. A URI without a comma gives an empty buffer.
    const std::size_t comma = b.uri->find(',');
    decoded.push_back(comma == std::string::npos
                          ? std::string()
                          : base64::decode_lenient(std::string_view(*b.uri).substr(comma + 1)));
    buffers.push_back(decoded.back());
  }

  std::vector<OpenMesh> meshes;
  meshes.reserve(doc->meshes.size());
  // Each mesh is opened once, however many nodes use it, and doc->nodes[node].mesh indexes this
  // list directly. The opened meshes point into buffers' data, which must not change from here on.
  for (const Mesh& m : doc->meshes) meshes.push_back(open_mesh(*doc, buffers, m));

  // What the walk would produce, counted before anything is made: meshes
  // that many nodes share, and scenes that share nodes, repeat triangles.
  const std::uint64_t max_triangles = expanded_triangle_budget(bytes.size());
  const std::uint64_t max_visits = expanded_use_budget(bytes.size());
  std::uint64_t total = 0;
  std::uint64_t visits = 0;
  bool too_many = false;
  walk_gltf_nodes(*doc, [&](std::size_t node, const Mat4&) {
    // Nodes without a mesh count as visits too, so a large tree of empty nodes is also bounded.
    ++visits;
    // A mesh of 1,000 triangles used by 50 nodes adds 50,000. The limit is tested after each node,
    // so the sum stops at the first one that passes it.
    if (const auto m = doc->nodes[node].mesh) total += meshes[*m].triangles;
    too_many = total > max_triangles || visits > max_visits;
    return !too_many;
  });
  if (too_many) {
    return std::unexpected(CoreError::unsupported(
        visits > max_visits
            ? "the scenes of this glTF reach more than " + numfmt::integer(max_visits) + " nodes"
            : "this glTF repeats its meshes to more than " + numfmt::integer(max_triangles) + " triangles"));
  }

  std::vector<RawMeshObject> objects;
  // Counts triangles across all objects, so progress runs on from one node to the next instead of
  // starting again.
  std::uint64_t done = 0;
  bool stopped = false;
  // The second walk visits the same nodes in the same order as the counting walk, so the totals
  // checked above hold for what is built here.
  walk_gltf_nodes(*doc, [&](std::size_t node, const Mat4& world) {
    const Node& n = doc->nodes[node];
    if (!n.mesh) return true;
    RawMeshObject object;
    const OpenMesh& mesh = meshes[*n.mesh];
    // Room for the highest possible count; fewer may be stored when indices are out of range.
    hugepages::reserve(object.triangles, mesh.triangles);
    // The object takes one colour, from the first primitive in order whose material is not white.
    for (const auto& [open, material] : mesh.primitives) {
      // The colour is taken before the positions are looked at.
      if (!object.colour)
        object.colour = colour_of(material ? doc->materials[*material] : std::array<double, 3>{1, 1, 1});
      if (!open) continue;
      const std::uint64_t points = open->positions.count();
      const std::uint64_t corners = open->indices ? open->indices->count() : points;
      // With 8 corners the loop runs for i = 0 and 3 and stops at 6, because 9 is past the end.
      for (std::uint64_t i = 0; i + 3 <= corners; i += 3) {
        // Called for each triangle before it is read, the skipped ones included. A true result
        // abandons the walk, and the objects built so far are thrown away below.
        if (progress::progress_tick(done++)) {
          stopped = true;
          return false;
        }
        std::uint64_t v[3];
        for (std::size_t c = 0; c < 3; ++c) v[c] = open->indices ? open->indices->index(i + c) : i + c;
        // Index values come from the file and are first tested here; without this vec3 would read
        // outside the buffer. With 4 points, a triangle naming point 4 is left out and the rest of
        // the primitive goes on.
        if (v[0] >= points || v[1] >= points || v[2] >= points) continue;
        object.triangles.push_back({place(world, open->positions.vec3(v[0])),
                                    place(world, open->positions.vec3(v[1])),
                                    place(world, open->positions.vec3(v[2]))});
      }
    }
    // A node whose triangles were all skipped makes no object.
    if (!object.triangles.empty()) {
      // The id is the node's index in the file, so a node reached through two scenes gives two
      // objects with the same id. The mesh's name stands in when the node has none, and may be
      // empty too.
      object.id = numfmt::integer(node);
      object.name = !n.name.empty() ? n.name : doc->meshes[*n.mesh].name;
      objects.push_back(std::move(object));
    }
    return true;
  });
  // Tested before the empty case, so that a cancel during the first object is not reported as an
  // empty mesh.
  if (stopped) return std::unexpected(CoreError::cancelled());
  if (objects.empty()) return std::unexpected(CoreError::mesh_empty());
  RawMesh raw = finish_raw_mesh(std::move(objects), options.units, "glTF", true);
  // glTF lengths are in metres by its standard. With the unit left on Auto, the scale from
  // finish_raw_mesh is replaced by 1000, so this must follow that call; a unit chosen in the
  // options keeps its own scale.
  if (options.units == options::LengthUnit::Auto) raw.unit_scale = 1000.0;
  return raw;
}

}  // namespace corvantile::mesh
