/*
 * Generates closed triangle meshes from formulas, then places, rounds, serialises or measures
 * them. Each generator pushes its vertices in a fixed order and computes triangle indices from
 * that same layout, so the two parts must change together. Neighbouring triangles share vertices
 * by index, and wrapping indices close the seams without duplicate points. The outward winding
 * makes `polyhedral_volume` positive.
 */
#include "mesh_body_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace corvantile::kernel_ops_test {

namespace {

using lib::BodyMesh;
using lib::Vec3;

// Narrows without a check, so a mesh must stay within 32-bit vertex indices.
std::uint32_t index_of(std::size_t i) {
  return static_cast<std::uint32_t>(i);
}

}  // namespace

BodyMesh uv_sphere(double r, int segments) {
  // At least 2 rows leave one ring between the poles. With 6 segments there are 3 rows, 14
  // vertices and 24 triangles.
  const int rings = std::max(2, segments / 2);
  BodyMesh m;
  // Vertex 0 is the pole at −z, then ring 1 .. rings − 1 of `segments`
  // points each, then the pole at +z.
  m.positions.push_back({0, 0, -r});
  for (int k = 1; k < rings; ++k) {
    const double t = std::numbers::pi * k / rings;
    for (int j = 0; j < segments; ++j) {
      const double a = 2 * std::numbers::pi * j / segments;
      m.positions.push_back({r * std::sin(t) * std::cos(a), r * std::sin(t) * std::sin(a), -r * std::cos(t)});
    }
  }
  m.positions.push_back({0, 0, r});
  const std::uint32_t top = index_of(m.positions.size() - 1);
  // Maps a grid position to a vertex index: a pole row gives its single vertex whatever j is, and
  // j = `segments` wraps to the ring's first point. With 6 segments, at(2, 6) is 1 + 6 + 0 = 7.
  auto at = [&](int k, int j) -> std::uint32_t {
    if (k == 0) return 0;
    if (k == rings) return top;
    return index_of(1 + static_cast<std::size_t>(k - 1) * segments + static_cast<std::size_t>(j % segments));
  };
  for (int k = 0; k < rings; ++k) {
    for (int j = 0; j < segments; ++j) {
      const std::uint32_t a = at(k, j), b = at(k, j + 1), c = at(k + 1, j + 1), d = at(k + 1, j);
      // In the first row a and b are both the lower pole, and in the last row c and d are both the
      // upper one. Skipping the triangle that would use the pole twice keeps zero-area faces out.
      if (k > 0) m.triangles.push_back({a, b, c});
      if (k < rings - 1) m.triangles.push_back({a, c, d});
    }
  }
  return m;
}

BodyMesh cylinder(double r, double h, int sides, int stacks) {
  BodyMesh m;
  // Ring k of `sides` points at z = −h/2 + h·k/stacks, then the two cap
  // centres.
  for (int k = 0; k <= stacks; ++k) {
    const double z = -h / 2 + h * k / stacks;
    for (int j = 0; j < sides; ++j) {
      const double a = 2 * std::numbers::pi * j / sides;
      m.positions.push_back({r * std::cos(a), r * std::sin(a), z});
    }
  }
  const auto n = static_cast<std::uint32_t>(sides);
  const auto top_ring = static_cast<std::uint32_t>(stacks) * n;
  m.positions.push_back({0, 0, -h / 2});
  m.positions.push_back({0, 0, h / 2});
  // The cap centres follow the last ring. With 4 sides and 2 stacks the top ring starts at 8 and
  // the centres are 12 and 13.
  const std::uint32_t bottom = top_ring + n, top = top_ring + n + 1;
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t k = (j + 1) % n;
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(stacks); ++s) {
      const std::uint32_t lo = s * n, hi = (s + 1) * n;
      m.triangles.push_back({lo + j, lo + k, hi + k});
      m.triangles.push_back({lo + j, hi + k, hi + j});
    }
    // The bottom fan runs from k to j and the top fan from j to k, so that one faces down and the
    // other up.
    m.triangles.push_back({bottom, k, j});
    m.triangles.push_back({top, top_ring + j, top_ring + k});
  }
  return m;
}

// Needs big > small, or the tube would reach the z axis and cross itself.
BodyMesh torus(double big, double small, int rings, int sides) {
  BodyMesh m;
  for (int i = 0; i < rings; ++i) {
    const double u = 2 * std::numbers::pi * i / rings;
    for (int j = 0; j < sides; ++j) {
      const double v = 2 * std::numbers::pi * j / sides;
      const double d = big + small * std::cos(v);
      m.positions.push_back({d * std::cos(u), d * std::sin(u), small * std::sin(v)});
    }
  }
  // Both indices wrap, since the grid closes around the axis and around the tube. A torus of 12
  // rings and 3 sides has 36 vertices and 72 triangles.
  auto at = [&](int i, int j) {
    return index_of(static_cast<std::size_t>(i % rings) * sides + static_cast<std::size_t>(j % sides));
  };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      m.triangles.push_back({a, b, c});
      m.triangles.push_back({a, c, d});
    }
  }
  return m;
}

BodyMesh placed_mesh(const BodyMesh& mesh, Vec3 u, double degrees, Vec3 move) {
  // Rodrigues' rotation.
  const double t = degrees * std::numbers::pi / 180.0;
  // The axis isn't normalised here, so a length other than 1 would distort the mesh. At 0 degrees
  // the matrix is the identity and only the move remains.
  const double c = std::cos(t), s = std::sin(t), k = 1 - c;
  const double m[3][3] = {{c + u.x * u.x * k, u.x * u.y * k - u.z * s, u.x * u.z * k + u.y * s},
                          {u.y * u.x * k + u.z * s, c + u.y * u.y * k, u.y * u.z * k - u.x * s},
                          {u.z * u.x * k - u.y * s, u.z * u.y * k + u.x * s, c + u.z * u.z * k}};
  BodyMesh out = mesh;
  for (Vec3& p : out.positions) {
    const Vec3 q = p;
    p = {m[0][0] * q.x + m[0][1] * q.y + m[0][2] * q.z + move.x,
         m[1][0] * q.x + m[1][1] * q.y + m[1][2] * q.z + move.y,
         m[2][0] * q.x + m[2][1] * q.y + m[2][2] * q.z + move.z};
  }
  return out;
}

// Applies the same rounding as `binary_stl`, so the volume of this mesh is that of the triangles
// in the file.
BodyMesh float_rounded(BodyMesh mesh) {
  for (Vec3& p : mesh.positions) {
    p = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
  }
  return mesh;
}

std::string binary_stl(const BodyMesh& mesh) {
  // An 80-byte header and a 4-byte count come before 50 bytes per triangle, so two triangles take
  // 184 bytes. The zero fill supplies the header, the normals and the two trailing bytes of each
  // record.
  std::string out(84 + 50 * mesh.triangles.size(), '\0');
  const auto n = static_cast<std::uint32_t>(mesh.triangles.size());
  std::memcpy(out.data() + 80, &n, 4);
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
    // Skips the 12 bytes of the normal. Records aren't aligned to 4 bytes (the second one's
    // corners start at 146), hence the `memcpy`. It copies the host's byte order, which must be
    // little-endian to match the format.
    char* r = out.data() + 84 + 50 * i + 12;
    for (const std::uint32_t v : mesh.triangles[i]) {
      const Vec3& p = mesh.positions[v];
      for (const double c : {p.x, p.y, p.z}) {
        const auto f = static_cast<float>(c);
        std::memcpy(r, &f, 4);
        r += 4;
      }
    }
  }
  return out;
}

double polyhedral_volume(const BodyMesh& mesh) {
  long double sum = 0;
  for (const auto& t : mesh.triangles) {
    const Vec3 &a = mesh.positions[t[0]], &b = mesh.positions[t[1]], &c = mesh.positions[t[2]];
    const long double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z, cx = c.x, cy = c.y,
                      cz = c.z;
    // Adds six times the signed volume of the tetrahedron from the origin to this triangle. On a
    // closed mesh the parts outside cancel, wherever the origin lies; inward winding would turn
    // the sum negative.
    sum += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
  }
  return static_cast<double>(sum / 6);
}

}  // namespace corvantile::kernel_ops_test
