/*
 * Groups triangles into shells with a union-find over their shared edges, and sums a mesh's signed
 * volume. Listing and counting shells go through the same join, so they agree on what belongs
 * together.
 */
#include "core/mesh/shells.h"

namespace corvantile::mesh {

namespace {

// Joins every triangle on an edge with the first one on it.
mesh_edges::UnionFind join_across_edges(const mesh_edges::EdgeTable& table) {
  mesh_edges::UnionFind sets(table.triangles);
  mesh_edges::for_each_edge(table,
                            [&](std::uint32_t, std::uint32_t, std::span<const mesh_edges::EdgeUse> uses) {
                              // Joining to the first is enough: triangles 4, 7 and 9 on one edge
                              // become one set through 4–7 and 4–9.
                              const std::uint32_t first = mesh_edges::tri_of(uses[0].use);
                              for (std::size_t k = 1; k < uses.size(); ++k)
                                sets.unite(first, mesh_edges::tri_of(uses[k].use));
                            });
  return sets;
}

}  // namespace

std::vector<std::vector<std::uint64_t>> split_shells(std::span<const mesh::Tri> triangles) {
  const mesh_edges::EdgeTable table = mesh_edges::build(triangles, false);
  mesh_edges::UnionFind sets = join_across_edges(table);
  // Representatives are the smallest members, so numbering the roots in
  // ascending order numbers the shells by their first triangle.
  const std::size_t n = table.triangles;
  std::vector<std::uint32_t> shell_of(n);
  std::vector<std::vector<std::uint64_t>> shells;
  for (std::size_t t = 0; t < n; ++t) {
    // A root is never larger than t, so its shell number is already set. With sets {0, 2} and {1},
    // triangles 0 and 1 open shells 0 and 1, and 2 joins shell 0.
    const std::uint32_t root = sets.find(static_cast<std::uint32_t>(t));
    if (root == t) {
      shell_of[t] = static_cast<std::uint32_t>(shells.size());
      shells.emplace_back();
    } else {
      shell_of[t] = shell_of[root];
    }
    shells[shell_of[t]].push_back(t);
  }
  return shells;
}

std::uint64_t count_shells(const mesh_edges::EdgeTable& table) {
  mesh_edges::UnionFind sets = join_across_edges(table);
  std::uint64_t count = 0;
  for (std::size_t t = 0; t < table.triangles; ++t) {
    if (sets.find(static_cast<std::uint32_t>(t)) == t) ++count;
  }
  return count;
}

double signed_volume(const mesh::TriMesh& mesh) {
  double sum = 0.0;
  for (const mesh::Tri& t : mesh.triangles) {
    const Vec3 a = mesh.vertices[t[0]];
    const Vec3 b = mesh.vertices[t[1]];
    const Vec3 c = mesh.vertices[t[2]];
    // Six times the signed volume of the tetrahedron from the origin to this triangle. Over a
    // closed mesh the parts outside cancel; an open mesh's sum can depend on where the origin
    // lies.
    sum += dot(a, cross(b, c));
  }
  return sum / 6.0;
}

}  // namespace corvantile::mesh
