#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/model/trimesh.h"

// The flat edge table that the edge census, shells, fans, winding and hole
// filling share: every use of an undirected edge, grouped by the edge's
// smaller vertex and sorted by the larger one, in two arrays (no map, no
// allocation per edge).
namespace corvantile::mesh_edges {

using mesh::Tri;

// One use of an undirected edge (lo, hi): the edge of triangle `use / 3`
// from its corner `use % 3` to the next corner.
struct EdgeUse {
  std::uint32_t hi = 0;
  std::uint32_t use = 0;
};

inline std::uint32_t tri_of(std::uint32_t use) {
  return use / 3;
}
inline std::uint32_t corner_of(std::uint32_t use) {
  return use % 3;
}

struct EdgeTable {
  // The uses of the edges whose smaller vertex is lo are
  // uses[first[lo] .. first[lo + 1]), sorted by (hi, use).
  std::vector<std::uint32_t> first;
  std::vector<EdgeUse> uses;
  // How many triangles (from the start of the list) the table holds.
  std::size_t triangles = 0;
  bool stopped = false;
};

// The table of the triangle list. With `tick`, a progress tick per triangle
// while the uses are counted; a stop keeps the triangles before it.
// Requires at most `mesh::kMaxTriangles` triangles.
EdgeTable build(std::span<const Tri> triangles, bool tick);

// Calls f(lo, hi, uses) once per distinct edge, in ascending (lo, hi).
template <typename F>
void for_each_edge(const EdgeTable& table, F&& f) {
  const std::size_t vertices = table.first.empty() ? 0 : table.first.size() - 1;
  for (std::size_t lo = 0; lo < vertices; ++lo) {
    const EdgeUse* it = table.uses.data() + table.first[lo];
    const EdgeUse* end = table.uses.data() + table.first[lo + 1];
    while (it != end) {
      const EdgeUse* run = it;
      while (it != end && it->hi == run->hi) ++it;
      f(static_cast<std::uint32_t>(lo), run->hi, std::span<const EdgeUse>(run, it));
    }
  }
}

// The uses of edge (lo, hi) with lo ≤ hi; empty when no triangle has it.
std::span<const EdgeUse> find(const EdgeTable& table, std::uint32_t lo, std::uint32_t hi);

// Disjoint sets over 0 .. n-1 whose representative is always the smallest
// member: a union links the larger root under the smaller one, so the
// result does not depend on the order of the unions.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n);
  std::uint32_t find(std::uint32_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void unite(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a < b) {
      parent_[b] = a;
    } else if (b < a) {
      parent_[a] = b;
    }
  }

 private:
  std::vector<std::uint32_t> parent_;
};

}  // namespace corvantile::mesh_edges
