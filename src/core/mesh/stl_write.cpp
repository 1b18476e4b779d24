// Binary and ASCII STL writing.
#include <algorithm>
#include <cmath>

#include "core/mesh/byte_sink.h"
#include "core/mesh/mesh_write_formats.h"
#include "core/progress.h"
#include "core/util/hugepages.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::mesh_write {

namespace {

using geom3d::Vec3;

// A record is 12 floats of 4 bytes, the normal and three corners, plus 2 attribute bytes: 48 + 2 =
// 50.
constexpr std::size_t kHeader = 80;
constexpr std::size_t kRecord = 50;

// The solid name: white space and control characters become "_"; bytes that
// are not UTF-8 are kept.
std::string solid_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const auto cp = utf8::decode(name, pos);
    // A character of several bytes becomes a single "_", so the result is never longer than the
    // name. The loop ends only if `decode` moves `pos` forward even when it yields no code point.
    if (cp && (utf8::is_white_space(*cp) || *cp <= 0x1F || (*cp >= 0x7F && *cp <= 0x9F))) {
      out.push_back('_');
    } else {
      out.append(name.substr(start, pos - start));
    }
  }
  return out;
}

// Needs 64 writable bytes at `p` and returns the position after the text, for the next write.
char* put_float(char* p, float v) {
  return numfmt::shortest_plain_f32_to(p, p + 64, v);
}

}  // namespace

// Summed in 64 bits, so the total can be checked before it is narrowed to the 32-bit count field.
std::uint64_t total_triangles(const Parts& parts) {
  std::uint64_t n = 0;
  for (const model::MeshPart* p : parts) n += p->triangles.size();
  return n;
}

std::uint64_t total_vertices(const Parts& parts) {
  std::uint64_t n = 0;
  for (const model::MeshPart* p : parts) n += p->vertices.size();
  return n;
}

// The normalised cross product of the edges from `a`, so the corner order sets the direction:
// (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), and swapping two corners turns it round. Narrowing to
// float comes last.
std::array<float, 3> facet_normal(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 e1 = b - a;
  const Vec3 e2 = c - a;
  const double nx = e1.y * e2.z - e1.z * e2.y;
  const double ny = e1.z * e2.x - e1.x * e2.z;
  const double nz = e1.x * e2.y - e1.y * e2.x;
  const double len = std::sqrt((nx * nx + ny * ny) + nz * nz);
  // The length is twice the triangle's area. Corners on one line, such as (0,0,0), (1,0,0),
  // (2,0,0), give 0, and the zero normal avoids dividing by it.
  if (len < 1e-15) return {0.0f, 0.0f, 0.0f};
  const double inv = 1.0 / len;
  return {static_cast<float>(nx * inv), static_cast<float>(ny * inv), static_cast<float>(nz * inv)};
}

core::CoreResult<Bytes> write_binary_stl(const Parts& parts) {
  const std::uint64_t count = total_triangles(parts);
  // Has to precede the cast of `count` to 32 bits, which would otherwise drop the high bits.
  if (auto refused = check_u32_count("binary STL", count, "triangles")) return std::unexpected(*refused);
  Bytes out;
  // The spaces pad the title to 80 bytes; the count and the records overwrite the rest. Two
  // triangles take 80 + 4 + 100 = 184 bytes.
  hugepages::assign(out, kHeader + 4 + kRecord * count, std::uint8_t{' '});
  static constexpr std::string_view kTitle = "Binary STL from Corvantile, units mm";
  std::copy(kTitle.begin(), kTitle.end(), out.begin());
  char* p =
      ByteSink::put_u32_at(reinterpret_cast<char*>(out.data()) + kHeader, static_cast<std::uint32_t>(count));
  for (const model::MeshPart* part : parts) {
    const std::vector<Vec3>& v = part->vertices;
    for (const auto& t : part->triangles) {
      // Indices are local to their part, so each part is read with its own vertex list.
      const Vec3& a = v[t[0]];
      const Vec3& b = v[t[1]];
      const Vec3& c = v[t[2]];
      for (const float f : facet_normal(a, b, c)) p = ByteSink::put_f32_at(p, f);
      for (const Vec3* corner : {&a, &b, &c}) {
        p = ByteSink::put_f32_at(p, static_cast<float>(corner->x));
        p = ByteSink::put_f32_at(p, static_cast<float>(corner->y));
        p = ByteSink::put_f32_at(p, static_cast<float>(corner->z));
      }
      *p++ = 0;
      *p++ = 0;
    }
  }
  return out;
}

core::CoreResult<Bytes> write_ascii_stl(std::string_view product_name, const Parts& parts) {
  const std::string name = solid_name(product_name);
  // The name is written twice, in the first and the last line; 64 covers the fixed words around
  // it.
  ByteSink sink(64 + 2 * name.size() + 250 * total_triangles(parts));
  sink.put("solid " + name + "\n");
  std::uint64_t facet = 0;
  for (const model::MeshPart* part : parts) {
    const std::vector<Vec3>& v = part->vertices;
    for (const auto& t : part->triangles) {
      if (progress::progress_tick(facet++)) return std::unexpected(core::CoreError::cancelled());
      const Vec3& a = v[t[0]];
      const Vec3& b = v[t[1]];
      const Vec3& c = v[t[2]];
      // Enough for the longest facet: 12 numbers of at most 64 bytes make 768, and the fixed text
      // adds 104, in all 872. Longer wording or more numbers must stay within 1024.
      char* p = sink.grab(1024);
      p = ByteSink::put_text_at(p, "  facet normal ");
      const auto n = facet_normal(a, b, c);
      p = put_float(p, n[0]);
      *p++ = ' ';
      p = put_float(p, n[1]);
      *p++ = ' ';
      p = put_float(p, n[2]);
      p = ByteSink::put_text_at(p, "\n    outer loop\n");
      for (const Vec3* corner : {&a, &b, &c}) {
        p = ByteSink::put_text_at(p, "      vertex ");
        // Narrowed to float as in the binary writer, so both formats start from the same values.
        p = put_float(p, static_cast<float>(corner->x));
        *p++ = ' ';
        p = put_float(p, static_cast<float>(corner->y));
        *p++ = ' ';
        p = put_float(p, static_cast<float>(corner->z));
        *p++ = '\n';
      }
      p = ByteSink::put_text_at(p, "    endloop\n  endfacet\n");
      sink.commit(p);
    }
  }
  sink.put("endsolid " + name + "\n");
  return sink.take();
}

}  // namespace corvantile::mesh_write
