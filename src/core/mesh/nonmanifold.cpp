// Fans of corners around each vertex, pinched vertices and the split of
// non-manifold edges and vertices.
#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "core/mesh/mesh_edges.h"
#include "core/mesh/repair.h"
#include "core/progress.h"
#include "core/util/hugepages.h"
#include "core/util/math_constants.h"

namespace corvantile::repair {

namespace {

using geom3d::Vec3;
using mesh::Tri;
using mesh_edges::EdgeUse;

constexpr double kAngleTol = 1e-7;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The corner of the use's triangle that holds vertex v (one of the use's
// two ends).
std::uint32_t corner_holding(const std::vector<Tri>& tris, std::uint32_t use, std::uint32_t v) {
  const std::uint32_t t = mesh_edges::tri_of(use);
  const std::uint32_t c = mesh_edges::corner_of(use);
  return 3 * t + (tris[t][c] == v ? c : (c + 1) % 3);
}

// A key whose integer order is the total order of doubles.
std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ 0x7FFFFFFFFFFFFFFF : bits;
}

struct Turn {
  double angle = 0.0;
  bool backward = false;
  std::size_t use = 0;  // position in the edge's list of uses
};

// Pairs the faces around an edge of three or more uses: each face that runs
// the edge from lo to hi with the face met first when turning from it in
// the negative sense about the edge, when that face runs it the other way.
void pair_around_edge(const TriMesh& mesh, std::uint32_t lo, std::uint32_t hi, std::span<const EdgeUse> uses,
                      std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  const std::vector<Vec3>& p = mesh.vertices;
  Vec3 axis = p[hi] - p[lo];
  const double axis_sq = dot(axis, axis);
  if (axis_sq == 0.0) return;
  axis = (1.0 / std::sqrt(axis_sq)) * axis;
  std::vector<Vec3> dirs(uses.size());
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const std::uint32_t t = mesh_edges::tri_of(uses[i].use);
    const std::uint32_t c = mesh_edges::corner_of(uses[i].use);
    const Vec3 third = p[mesh.triangles[t][(c + 2) % 3]];
    Vec3 d = third - p[lo];
    d = d - dot(d, axis) * axis;
    const double d_sq = dot(d, d);
    if (d_sq == 0.0) return;
    dirs[i] = (1.0 / std::sqrt(d_sq)) * d;
  }
  const Vec3 r = dirs[0];
  const Vec3 w = cross(axis, r);
  std::vector<Turn> turns(uses.size());
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const std::uint32_t t = mesh_edges::tri_of(uses[i].use);
    const std::uint32_t c = mesh_edges::corner_of(uses[i].use);
    turns[i] = {std::atan2(dot(dirs[i], w), dot(dirs[i], r)), mesh.triangles[t][c] != lo, i};
  }
  std::stable_sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) {
    return total_order_key(a.angle) < total_order_key(b.angle);
  });
  const auto gap = [](double from, double to) {
    double g = std::fmod(from - to, kTwoPi);
    if (g < 0) g += kTwoPi;
    return g;
  };
  for (const Turn& f : turns) {
    if (f.backward) continue;
    double best = INFINITY;
    for (const Turn& q : turns) {
      const double g = gap(f.angle, q.angle);
      if (g > kAngleTol && g < kTwoPi - kAngleTol) best = std::min(best, g);
    }
    for (const Turn& q : turns) {
      if (q.backward && std::fabs(gap(f.angle, q.angle) - best) < kAngleTol) {
        pairs.emplace_back(f.use, q.use);
        break;
      }
    }
  }
}

}  // namespace

namespace {

// The union-find of the corners: joined lo and hi corners of the chosen
// pairs of uses of every shared edge.
mesh_edges::UnionFind fan_sets(const TriMesh& mesh, bool split, const mesh_edges::EdgeTable& table) {
  const std::vector<Tri>& tris = mesh.triangles;
  mesh_edges::UnionFind fans(3 * tris.size());
  std::uint64_t entry = 0;
  bool stop = false;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  mesh_edges::for_each_edge(table, [&](std::uint32_t lo, std::uint32_t hi, std::span<const EdgeUse> uses) {
    if (stop || progress::progress_tick(entry++)) {
      stop = true;
      return;
    }
    if (uses.size() < 2) return;
    pairs.clear();
    if (!split) {
      for (std::size_t k = 1; k < uses.size(); ++k) pairs.emplace_back(0, k);
    } else if (uses.size() == 2) {
      pairs.emplace_back(0, 1);
    } else {
      pair_around_edge(mesh, lo, hi, uses, pairs);
    }
    for (const auto& [a, b] : pairs) {
      fans.unite(corner_holding(tris, uses[a].use, lo), corner_holding(tris, uses[b].use, lo));
      fans.unite(corner_holding(tris, uses[a].use, hi), corner_holding(tris, uses[b].use, hi));
    }
  });
  return fans;
}

}  // namespace

std::vector<std::uint32_t> corner_fans(const TriMesh& mesh, bool split) {
  return corner_fans(mesh, split, mesh_edges::build(mesh.triangles, true));
}

std::vector<std::uint32_t> corner_fans(const TriMesh& mesh, bool split, const mesh_edges::EdgeTable& table) {
  mesh_edges::UnionFind fans = fan_sets(mesh, split, table);
  std::vector<std::uint32_t> out;
  hugepages::reserve(out, 3 * mesh.triangles.size());
  for (std::size_t i = 0; i < 3 * mesh.triangles.size(); ++i)
    out.push_back(fans.find(static_cast<std::uint32_t>(i)));
  return out;
}

std::uint64_t count_pinched_vertices(const TriMesh& mesh) {
  return count_pinched_vertices(mesh, mesh_edges::build(mesh.triangles, true));
}

std::uint64_t count_pinched_vertices(const TriMesh& mesh, const mesh_edges::EdgeTable& table) {
  mesh_edges::UnionFind fans = fan_sets(mesh, false, table);
  std::vector<std::uint32_t> first_fan(mesh.vertices.size(), kNone);
  std::vector<std::uint8_t> pinched(mesh.vertices.size(), 0);
  std::uint64_t count = 0;
  const std::size_t corners = 3 * mesh.triangles.size();
  for (std::size_t i = 0; i < corners; ++i) {
    if (progress::progress_tick(i)) break;
    const std::uint32_t v = mesh.triangles[i / 3][i % 3];
    const std::uint32_t fan = fans.find(static_cast<std::uint32_t>(i));
    if (first_fan[v] == kNone) {
      first_fan[v] = fan;
    } else if (first_fan[v] != fan && !pinched[v]) {
      pinched[v] = 1;
      ++count;
    }
  }
  return count;
}

std::uint64_t split_nonmanifold(TriMesh& mesh) {
  return split_nonmanifold(mesh, mesh_edges::build(mesh.triangles, true));
}

std::uint64_t split_nonmanifold(TriMesh& mesh, const mesh_edges::EdgeTable& table) {
  const std::vector<std::uint32_t> fan = corner_fans(mesh, true, table);
  std::vector<std::uint32_t> owner(mesh.vertices.size(), kNone);
  // Fan ids are corner numbers, and each fan belongs to one vertex, so the
  // fan alone names the (vertex, fan) pair. Copies are rare: a map will do.
  std::unordered_map<std::uint32_t, std::uint32_t> copy_of;
  std::uint64_t copies = 0;
  for (std::size_t i = 0; i < fan.size(); ++i) {
    if (progress::progress_tick(i)) break;
    std::uint32_t& corner = mesh.triangles[i / 3][i % 3];
    const std::uint32_t v = corner;
    if (owner[v] == kNone) owner[v] = fan[i];
    if (fan[i] == owner[v]) continue;
    auto [it, added] = copy_of.try_emplace(fan[i], 0);
    if (added) {
      const Vec3 position = mesh.vertices[v];
      it->second = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.push_back(position);
      ++copies;
    }
    corner = it->second;
  }
  return copies;
}

}  // namespace corvantile::repair
