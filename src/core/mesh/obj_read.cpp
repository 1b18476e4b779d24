// OBJ reading: positions and faces of every object, faces fanned into
// triangles, points and lines kept as triangles without area. Materials play
// no part: no material library is ever opened.
#include <cstring>
#include <limits>

#include "core/mesh/mesh_read.h"
#include "core/mesh/text_scan.h"
#include "core/progress.h"
#include "core/util/hugepages.h"
#include "core/util/utf8.h"

namespace corvantile::mesh {

namespace {

using core::CoreError;
using text_scan::next_token;

struct ObjFailure {
  const char* text;
};

// One object as the file lists it: its name and its triangles as corner
// numbers into the file's position list (0-based, three per triangle).
struct ObjObject {
  std::string name;
  std::vector<std::uint32_t> corners;
};

constexpr std::string_view kUnnamed = "unnamed_object";

// The rest of the line after `pos`, without surrounding white space.
std::string_view rest_trimmed(std::string_view line, std::size_t pos) {
  text_scan::skip_space(line, pos);
  std::size_t end = line.size();
  while (end > pos) {
    // Step back over one character and see whether it is white space.
    std::size_t start = end - 1;
    while (start > pos && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    const auto cp = utf8::decode(line, probe);
    if (!cp || !utf8::is_white_space(*cp)) break;
    end = start;
  }
  return line.substr(pos, end - pos);
}

class ObjReader {
 public:
  explicit ObjReader(std::string_view text) : text_(text) {
    hugepages::reserve(positions_, text.size() / 40);
  }

  std::expected<void, ObjFailure> run() {
    std::size_t pos = 0;
    std::uint64_t line_no = 0;
    while (pos < text_.size()) {
      if (line_no++ % 4096 == 0 &&
          progress::progress_stage("read", static_cast<double>(pos) / static_cast<double>(text_.size()))) {
        cancelled_ = true;
        return {};
      }
      const std::string_view line = text_scan::next_line(text_, pos);
      if (auto done = read_line(line); !done) return done;
    }
    objects_.push_back(std::move(current_));
    // Faces may name vertices listed further down; what none of the lines
    // lists does not exist.
    if (max_position_ref_ >= positions_.size() && any_face_) return fail("face vertex index out of bounds");
    if (texcoords_.names_missing()) return fail("face texcoord index out of bounds");
    if (normals_.names_missing()) return fail("face normal index out of bounds");
    return {};
  }

  bool cancelled() const { return cancelled_; }
  const std::vector<std::array<float, 3>>& positions() const { return positions_; }
  std::vector<ObjObject>& objects() { return objects_; }

 private:
  static std::unexpected<ObjFailure> fail(const char* text) { return std::unexpected(ObjFailure{text}); }

  std::expected<void, ObjFailure> read_line(std::string_view line) {
    std::size_t pos = 0;
    const std::string_view word = next_token(line, pos);
    if (word == "v") return read_position(line, pos);
    if (word == "vt") return read_numbers(line, pos, 2, "texcoord parse error", texcoords_.count);
    if (word == "vn") return read_numbers(line, pos, 3, "normal parse error", normals_.count);
    if (word == "f" || word == "l") return read_face(line, pos);
    if (word == "o" || word == "g") {
      if (!current_.corners.empty()) objects_.push_back(std::move(current_));
      current_ = ObjObject{};
      const std::string_view name = rest_trimmed(line, pos);
      current_.name = name.empty() ? std::string(kUnnamed) : std::string(name);
      return {};
    }
    if (word == "usemtl") {
      // No material is ever known, so a named one changes nothing.
      if (rest_trimmed(line, pos).empty()) return fail("material parse error");
      return {};
    }
    // "p" lines, "mtllib" (nothing is loaded), comments and other words.
    return {};
  }

  std::expected<void, ObjFailure> read_position(std::string_view line, std::size_t pos) {
    std::array<float, 3> p{};
    for (float& c : p) {
      const auto v = text_scan::parse_float(next_token(line, pos));
      if (!v) return fail("position parse error");
      c = *v;
    }
    std::array<std::string_view, 4> extra;
    std::size_t n_extra = 0;
    for (std::string_view tok = next_token(line, pos); !tok.empty(); tok = next_token(line, pos)) {
      if (n_extra == extra.size()) return fail("color parse error (too many or too few components)");
      extra[n_extra++] = tok;
    }
    if (n_extra == 1) {
      const auto w = text_scan::parse_float(extra[0]);
      if (!w) return fail("position parse error");
      if (*w == 0.0f) return fail("scaling (w) by zero");
      for (float& c : p) c /= *w;
    } else if (n_extra == 3) {
      // A vertex colour: read, not used.
      for (std::size_t i = 0; i < 3; ++i) {
        if (!text_scan::parse_float(extra[i]))
          return fail("color parse error (too many or too few components)");
      }
    } else if (n_extra != 0) {
      return fail("color parse error (too many or too few components)");
    }
    if (positions_.size() == std::numeric_limits<std::uint32_t>::max()) return fail("generic failure");
    positions_.push_back(p);
    return {};
  }

  static std::expected<void, ObjFailure> read_numbers(std::string_view line, std::size_t pos, int need,
                                                      const char* error, std::uint64_t& count) {
    for (int i = 0; i < need; ++i) {
      if (!text_scan::parse_float(next_token(line, pos))) return fail(error);
    }
    ++count;
    return {};
  }

  // A 1-based or negative (counting back from the last one listed so far)
  // reference as a 0-based number; none when it can't name an item.
  static std::optional<std::uint64_t> resolve(std::int64_t ref, std::uint64_t listed) {
    if (ref > 0) return static_cast<std::uint64_t>(ref - 1);
    if (ref < 0 && static_cast<std::uint64_t>(-(ref + 1)) < listed) {
      return listed - static_cast<std::uint64_t>(-(ref + 1)) - 1;
    }
    return std::nullopt;
  }

  std::expected<void, ObjFailure> read_face(std::string_view line, std::size_t pos) {
    face_.clear();
    for (std::string_view tok = next_token(line, pos); !tok.empty(); tok = next_token(line, pos)) {
      // v, v/vt, v//vn or v/vt/vn.
      std::string_view parts[3];
      std::size_t n = 0;
      std::size_t start = 0;
      while (true) {
        const std::size_t slash = tok.find('/', start);
        if (n == 3) return fail("face parse error");
        parts[n++] =
            tok.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
      const auto v = text_scan::parse_signed(parts[0]);
      if (!v) return fail("face parse error");
      const auto vi = resolve(*v, positions_.size());
      if (!vi || *vi >= std::numeric_limits<std::uint32_t>::max())
        return fail("face vertex index out of bounds");
      if (n > 1) {
        if (auto ok = refer(parts[1], texcoords_, "face texcoord index out of bounds"); !ok) return ok;
      }
      if (n > 2) {
        if (auto ok = refer(parts[2], normals_, "face normal index out of bounds"); !ok) return ok;
      }
      max_position_ref_ = std::max(max_position_ref_, *vi);
      face_.push_back(static_cast<std::uint32_t>(*vi));
    }
    if (face_.empty()) return fail("invalid polygon");
    any_face_ = true;
    std::vector<std::uint32_t>& out = current_.corners;
    if (face_.size() == 1) {
      out.insert(out.end(), {face_[0], face_[0], face_[0]});
    } else if (face_.size() == 2) {
      out.insert(out.end(), {face_[0], face_[1], face_[1]});
    } else {
      for (std::size_t k = 1; k + 1 < face_.size(); ++k)
        out.insert(out.end(), {face_[0], face_[k], face_[k + 1]});
    }
    return {};
  }

  // Texture coordinates or normals: how many were listed, and the largest
  // one a face names (checked once the whole file is read).
  struct Listed {
    std::uint64_t count = 0;
    std::uint64_t max_ref = 0;
    bool referenced = false;
    bool names_missing() const { return referenced && max_ref >= count; }
  };

  // A texture coordinate or normal reference (absent when empty).
  static std::expected<void, ObjFailure> refer(std::string_view text, Listed& list,
                                               const char* out_of_bounds) {
    if (text.empty()) return {};
    const auto ref = text_scan::parse_signed(text);
    if (!ref) return fail("face parse error");
    const auto i = resolve(*ref, list.count);
    if (!i) return fail(out_of_bounds);
    list.max_ref = std::max(list.max_ref, *i);
    list.referenced = true;
    return {};
  }

  std::string_view text_;
  std::vector<std::array<float, 3>> positions_;
  Listed texcoords_;
  Listed normals_;
  std::uint64_t max_position_ref_ = 0;
  bool any_face_ = false;
  bool cancelled_ = false;
  std::vector<std::uint32_t> face_;
  ObjObject current_{std::string(kUnnamed), {}};
  std::vector<ObjObject> objects_;
};

}  // namespace

core::CoreResult<RawMesh> read_obj(std::string_view bytes, const options::MeshOptions& options) {
  if (!utf8::is_valid(bytes)) return std::unexpected(CoreError::mesh_parse("OBJ: read error"));
  // A byte-order mark is not part of the first line's keyword.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  ObjReader reader(bytes);
  if (auto done = reader.run(); !done) {
    return std::unexpected(CoreError::mesh_parse(std::string("OBJ: ") + done.error().text));
  }
  if (reader.cancelled()) return std::unexpected(CoreError::cancelled());

  const auto& positions = reader.positions();
  std::vector<RawMeshObject> kept;
  std::uint64_t counter = 0;
  for (ObjObject& object : reader.objects()) {
    ++counter;
    const std::size_t n = object.corners.size() / 3;
    if (n == 0) continue;
    RawMeshObject raw;
    raw.id = std::to_string(counter);
    raw.name = std::move(object.name);
    hugepages::reserve(raw.triangles, n);
    for (std::size_t i = 0; i < n; ++i) {
      SoupTri tri;
      for (std::size_t k = 0; k < 3; ++k) {
        const auto& p = positions[object.corners[3 * i + k]];
        tri[k] = {p[0], p[1], p[2]};
      }
      raw.triangles.push_back(tri);
    }
    std::vector<std::uint32_t>().swap(object.corners);
    kept.push_back(std::move(raw));
  }
  if (kept.empty()) return std::unexpected(CoreError::mesh_empty());
  return finish_raw_mesh(std::move(kept), options.units, "OBJ", false);
}

}  // namespace corvantile::mesh
