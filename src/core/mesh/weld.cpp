/*
 * Merges triangle corners that share a cell of a tolerance grid into common vertices, and counts
 * open and overused edges. A weld floors the tolerance, sends the soup through the grid, takes the
 * vertex list from it and only then removes triangles without area. The grid's table holds just
 * hash tags and vertex indices, so growing it works the cells out again from the vertex positions.
 */
#include "core/mesh/weld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/mesh/mesh_edges.h"
#include "core/mesh/sliver.h"
#include "core/util/fatal.h"
#include "core/util/hugepages.h"

namespace corvantile::mesh {

double floor_tolerance(double t) {
  return t > 1e-9 ? t : 1e-9;
}

WeldGrid::WeldGrid(double tolerance, std::size_t expected_vertices) : t_(tolerance) {
  // Grow past 70 % load; start large enough for the expected count.
  std::size_t want = expected_vertices + expected_vertices / 2 + 16;
  want = std::max<std::size_t>(want, 64);
  // A power of two lets a mask pick the slot. For 1000 expected vertices, 1516 rounds up to 2048
  // slots, and the table grows past 204 * 7 = 1428 vertices.
  const std::size_t cap = std::bit_ceil(want);
  hugepages::assign(slots_, cap, weld_detail::kEmpty);
  mask_ = cap - 1;
  grow_at_ = cap / 10 * 7;
  hugepages::reserve(vertices_, expected_vertices);
}

std::vector<Vec3> WeldGrid::take_vertices() {
  std::vector<Vec3> out = std::move(vertices_);
  vertices_.clear();
  // The grid is done with: let the table go rather than clear it.
  std::vector<std::uint64_t>().swap(slots_);
  mask_ = 0;
  grow_at_ = 0;
  return out;
}

// The slot must be the empty one at which the probe for this cell ended.
std::uint32_t WeldGrid::add(Vec3 p, std::uint64_t tag, std::uint64_t slot) {
  // Every vertex comes from a distinct corner and meshes hold at most
  // kMaxTriangles triangles, so the count stays below the empty mark.
  if (vertices_.size() >= weld_detail::kIndexMask - 1) {
    fatal::fail("weld grid holds too many vertices");
  }
  const auto index = static_cast<std::uint32_t>(vertices_.size());
  vertices_.push_back(p);
  if (vertices_.size() > grow_at_) {
    // Growing moves the slots, so the given one no longer applies; the vertex is already in the
    // list and is entered with the rest.
    grow();
  } else {
    slots_[slot] = (tag << 32) | index;
  }
  return index;
}

// Compares no cells, as the vertices entered are known to differ. The load limit leaves empty
// slots, so the probe ends.
void WeldGrid::insert_new(std::uint64_t hash, std::uint32_t index) {
  std::uint64_t i = hash & mask_;
  while (slots_[i] != weld_detail::kEmpty) i = (i + 1) & mask_;
  slots_[i] = ((hash >> 32) << 32) | index;
}

void WeldGrid::grow() {
  // Every vertex has a cell of its own: re-enter them all from their
  // positions (the newest one included).
  const std::size_t cap = slots_.size() * 2;
  hugepages::assign(slots_, cap, weld_detail::kEmpty);
  mask_ = cap - 1;
  grow_at_ = cap / 10 * 7;
  for (std::size_t v = 0; v < vertices_.size(); ++v) {
    insert_new(hash_of(cell_of(vertices_[v])), static_cast<std::uint32_t>(v));
  }
}

std::uint32_t weld_lookup(WeldGrid& grid, Vec3 p) {
  const WeldGrid::Cell c = grid.cell_of(p);
  return grid.find_or_add(p, c, WeldGrid::hash_of(c));
}

bool triangle_has_area(const std::vector<Vec3>& vertices, double t, const Tri& tri) {
  const Vec3 a = vertices[tri[0]];
  const Vec3 n = cross(vertices[tri[1]] - a, vertices[tri[2]] - a);
  // With t = 1, legs of 1 and 1 at a right angle give 1 and fail, legs of 2 and 1 give 2 and pass.
  // A NaN length fails too.
  return std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) > t * t;
}

TriMesh weld_vertices(std::span<const SoupTri> soup, double t) {
  if (soup.size() > mesh::kMaxTriangles) {
    fatal::fail("a soup of " + std::to_string(soup.size()) + " triangles exceeds the mesh limit");
  }
  const double tol = floor_tolerance(t);
  // A closed triangle mesh has about half as many vertices as triangles.
  WeldGrid grid(tol, soup.size() / 2);
  TriMesh out;
  hugepages::reserve(out.triangles, soup.size());
  weld_triangles(
      grid, soup.size(), [&](std::size_t i, SoupTri& tri) { tri = soup[i]; }, out.triangles, true);
  out.vertices = grid.take_vertices();
  sliver::remove_without_area(out, tol);
  return out;
}

EdgeCounts count_edge_uses(std::span<const Tri> triangles) {
  return count_edge_uses(mesh_edges::build(triangles, true));
}

EdgeCounts count_edge_uses(const mesh_edges::EdgeTable& table) {
  EdgeCounts counts;
  mesh_edges::for_each_edge(table,
                            [&](std::uint32_t, std::uint32_t, std::span<const mesh_edges::EdgeUse> uses) {
                              // An edge with two uses counts in neither; a lone triangle gives
                              // three open edges.
                              if (uses.size() == 1) ++counts.open;
                              if (uses.size() > 2) ++counts.nonmanifold;
                            });
  return counts;
}

}  // namespace corvantile::mesh
