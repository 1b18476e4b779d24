#include "core/mesh/mesh_geom.h"

#include <cmath>
#include <limits>

#include "core/geom/geom3d.h"

namespace corvantile::mesh {

Vec3 triangle_normal(const mesh::TriMesh& mesh, std::size_t t) {
  const mesh::Tri& tri = mesh.triangles[t];
  const Vec3 a = mesh.vertices[tri[0]];
  return normalized(cross(mesh.vertices[tri[1]] - a, mesh.vertices[tri[2]] - a));
}

mesh::TriMesh extract_submesh(const mesh::TriMesh& mesh, std::span<const std::uint64_t> triangles) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> renumber(mesh.vertices.size(), kNone);
  mesh::TriMesh out;
  out.triangles.reserve(triangles.size());
  for (const std::uint64_t t : triangles) {
    mesh::Tri tri = mesh.triangles[t];
    for (std::uint32_t& v : tri) {
      if (renumber[v] == kNone) {
        renumber[v] = static_cast<std::uint32_t>(out.vertices.size());
        out.vertices.push_back(mesh.vertices[v]);
      }
      v = renumber[v];
    }
    out.triangles.push_back(tri);
  }
  return out;
}

bool point_in_mesh(Vec3 p, const mesh::TriMesh& mesh) {
  const Vec3 d{0.8017589394660398, 0.4728347593607879, 0.36552687086795255};
  std::uint64_t crossings = 0;
  for (const mesh::Tri& tri : mesh.triangles) {
    const std::optional<double> t =
        ray_hit(p, d, mesh.vertices[tri[0]], mesh.vertices[tri[1]], mesh.vertices[tri[2]], 1e-12);
    if (t && *t > 1e-9) ++crossings;
  }
  return crossings % 2 == 1;
}

void compact_mesh(mesh::TriMesh& mesh, const std::vector<std::uint8_t>& keep) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> renumber(mesh.vertices.size(), kNone);
  std::vector<mesh::Tri> triangles;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    if (!keep[t]) continue;
    triangles.push_back(mesh.triangles[t]);
    for (const std::uint32_t v : mesh.triangles[t]) renumber[v] = 0;
  }
  std::vector<Vec3> vertices;
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    if (renumber[v] == kNone) continue;
    renumber[v] = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back(mesh.vertices[v]);
  }
  for (mesh::Tri& tri : triangles) {
    for (std::uint32_t& v : tri) v = renumber[v];
  }
  mesh.vertices = std::move(vertices);
  mesh.triangles = std::move(triangles);
}

}  // namespace corvantile::mesh
