#include "mesh_fixtures.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/mesh/mesh.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh_fixtures {

TriMesh cube(Vec3 o, double s) {
  TriMesh m;
  for (int i = 0; i < 8; ++i) {
    m.vertices.push_back({o.x + s * (i & 1), o.y + s * ((i >> 1) & 1), o.z + s * ((i >> 2) & 1)});
  }
  m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                 {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return m;
}

std::vector<SoupTri> soup_of(const TriMesh& m) {
  std::vector<SoupTri> out;
  for (const Tri& t : m.triangles) out.push_back({m.vertices[t[0]], m.vertices[t[1]], m.vertices[t[2]]});
  return out;
}

TriMesh concat(const TriMesh& a, const TriMesh& b) {
  TriMesh m = a;
  const auto off = static_cast<std::uint32_t>(a.vertices.size());
  m.vertices.insert(m.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (const Tri& t : b.triangles) m.triangles.push_back({t[0] + off, t[1] + off, t[2] + off});
  return m;
}

TriMesh torus(std::size_t rings, std::size_t sides) {
  TriMesh m;
  const double big = 50.0;
  const double small = 15.0;
  for (std::size_t i = 0; i < rings; ++i) {
    const double u = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(rings);
    for (std::size_t j = 0; j < sides; ++j) {
      const double v = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(sides);
      const double r = big + small * std::cos(v);
      m.vertices.push_back({r * std::cos(u), r * std::sin(u), small * std::sin(v)});
    }
  }
  const auto at = [&](std::size_t i, std::size_t j) {
    return static_cast<std::uint32_t>((i % rings) * sides + (j % sides));
  };
  for (std::size_t i = 0; i < rings; ++i) {
    for (std::size_t j = 0; j < sides; ++j) {
      const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      m.triangles.push_back({a, b, c});
      m.triangles.push_back({a, c, d});
    }
  }
  return m;
}

std::string binary_stl(const std::vector<SoupTri>& soup, std::string_view header) {
  std::string out(84 + 50 * soup.size(), '\0');
  std::memcpy(out.data(), header.data(), std::min<std::size_t>(header.size(), 80));
  const auto n = static_cast<std::uint32_t>(soup.size());
  std::memcpy(out.data() + 80, &n, 4);
  for (std::size_t i = 0; i < soup.size(); ++i) {
    char* r = out.data() + 84 + 50 * i + 12;
    for (const Vec3& p : soup[i]) {
      for (const double c : {p.x, p.y, p.z}) {
        const auto f = static_cast<float>(c);
        std::memcpy(r, &f, 4);
        r += 4;
      }
    }
  }
  return out;
}

std::string ascii_stl(const std::vector<SoupTri>& soup, std::string_view eol) {
  std::string out = "solid test" + std::string(eol);
  for (const SoupTri& t : soup) {
    out += "  facet normal 0 0 0" + std::string(eol) + "    outer loop" + std::string(eol);
    for (const Vec3& p : t) {
      out += "      vertex " + numfmt::shortest_plain(p.x) + " " + numfmt::shortest_plain(p.y) + " " +
             numfmt::shortest_plain(p.z) + std::string(eol);
    }
    out += "    endloop" + std::string(eol) + "  endfacet" + std::string(eol);
  }
  out += "endsolid test" + std::string(eol);
  return out;
}

std::string read_outcome(const core::CoreResult<mesh::RawMesh>& read) {
  if (!read) return core::display_core_error(read.error());
  std::string out;
  for (const core::Note& n : read->notes) out += (out.empty() ? "" : " | ") + n.message;
  return out;
}

std::string objects_of(const mesh::RawMesh& raw) {
  std::string out;
  for (const mesh::RawMeshObject& o : raw.objects) {
    if (!out.empty()) out += ", ";
    out += o.id + ":" + o.name + ":" + std::to_string(o.triangles.size());
    if (o.color) out += ":" + mesh::color_hex(*o.color);
  }
  return out;
}

}  // namespace corvantile::mesh_fixtures
