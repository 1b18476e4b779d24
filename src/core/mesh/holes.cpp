// Hole filling: boundary loops traced from the half-edges without a twin,
// small simple loops covered by ear clipping in their best-fit plane.
#include <algorithm>
#include <cmath>

#include "core/mesh/mesh_edges.h"
#include "core/mesh/repair.h"
#include "core/progress.h"

namespace corvantile::repair {

namespace {

using geom3d::Vec3;
using mesh::Tri;

struct P2 {
  double x = 0.0;
  double y = 0.0;
};

double cross2(P2 a, P2 b) {
  return a.x * b.y - a.y * b.x;
}
P2 sub(P2 a, P2 b) {
  return {a.x - b.x, a.y - b.y};
}

// The successor lists of the boundary: for each vertex a, the b of every
// boundary half-edge (a, b), consumed from the back while tracing.
struct Successors {
  std::vector<std::uint32_t> from;  // distinct a, ascending
  std::vector<std::uint32_t> begin;
  std::vector<std::uint32_t> end;  // shrinks as entries are taken
  std::vector<std::uint32_t> to;

  // Position of vertex a in `from`, or -1 when it has no list.
  std::ptrdiff_t slot(std::uint32_t a) const {
    const auto it = std::lower_bound(from.begin(), from.end(), a);
    return it != from.end() && *it == a ? it - from.begin() : -1;
  }
};

// Covers one closed loop; `steps` counts work for progress ticks, and a stop
// leaves the loop uncovered and returns false.
bool cover_loop(TriMesh& mesh, std::vector<std::uint32_t> loop, std::uint64_t& steps) {
  std::reverse(loop.begin(), loop.end());
  const std::size_t m = loop.size();
  std::vector<Tri>& tris = mesh.triangles;
  if (m == 3) {
    tris.push_back({loop[0], loop[1], loop[2]});
    return true;
  }
  const std::vector<Vec3>& p = mesh.vertices;
  Vec3 normal;
  for (std::size_t i = 0; i < m; ++i) {
    const Vec3 a = p[loop[i]];
    const Vec3 b = p[loop[(i + 1) % m]];
    normal = normal + Vec3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
  }
  const double len = length(normal);
  const Vec3 n = len < 1e-15 ? Vec3{} : (1.0 / len) * normal;
  const Vec3 h = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 u = cross(n, h);
  const double ulen = length(u);
  u = ulen < 1e-15 ? Vec3{} : (1.0 / ulen) * u;
  const Vec3 v = cross(n, u);
  std::vector<P2> pts(m);
  for (std::size_t i = 0; i < m; ++i) pts[i] = {dot(p[loop[i]], u), dot(p[loop[i]], v)};

  std::vector<std::size_t> ring(m);
  for (std::size_t i = 0; i < m; ++i) ring[i] = i;
  std::vector<Tri> made;
  std::uint64_t ears = 0;
  const std::uint64_t max_ears = static_cast<std::uint64_t>(m) * m;
  while (ring.size() >= 4 && ears < max_ears) {
    const std::size_t r = ring.size();
    bool found = false;
    for (std::size_t i = 0; i < r && !found; ++i) {
      // Large holes make this cubic; let a stop request through.
      if (progress::progress_tick(++steps)) return false;
      const std::size_t ip = (i + r - 1) % r;
      const std::size_t in = (i + 1) % r;
      const P2 a = pts[ring[ip]];
      const P2 b = pts[ring[i]];
      const P2 c = pts[ring[in]];
      if (!(cross2(sub(b, a), sub(c, a)) > 1e-12)) continue;
      bool ear = true;
      for (std::size_t k = 0; k < r && ear; ++k) {
        if (k == ip || k == i || k == in) continue;
        const P2 q = pts[ring[k]];
        if (cross2(sub(b, a), sub(q, a)) >= 0 && cross2(sub(c, b), sub(q, b)) >= 0 &&
            cross2(sub(a, c), sub(q, c)) >= 0) {
          ear = false;
        }
      }
      if (!ear) continue;
      made.push_back({loop[ring[ip]], loop[ring[i]], loop[ring[in]]});
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
      ++ears;
      found = true;
    }
    if (!found) break;
  }
  if (ring.size() == 3) {
    made.push_back({loop[ring[0]], loop[ring[1]], loop[ring[2]]});
  } else {
    made.clear();
    for (std::size_t k = 1; k + 1 < m; ++k) made.push_back({loop[0], loop[k], loop[k + 1]});
  }
  tris.insert(tris.end(), made.begin(), made.end());
  return true;
}

}  // namespace

HoleCounts fill_holes(TriMesh& mesh, std::uint32_t max_hole) {
  return fill_holes(mesh, max_hole, mesh_edges::build(mesh.triangles, true));
}

HoleCounts fill_holes(TriMesh& mesh, std::uint32_t max_hole, const mesh_edges::EdgeTable& table) {
  HoleCounts counts;
  if (table.stopped) return counts;

  // Boundary half-edges: a direction of an edge that no triangle runs the
  // other way. Each distinct one is listed once.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> half;
  mesh_edges::for_each_edge(
      table, [&](std::uint32_t lo, std::uint32_t hi, std::span<const mesh_edges::EdgeUse> uses) {
        bool forward = false;
        bool backward = false;
        for (const mesh_edges::EdgeUse& e : uses) {
          const Tri& t = mesh.triangles[mesh_edges::tri_of(e.use)];
          for (std::uint32_t c = 0; c < 3; ++c) {
            const std::uint32_t a = t[c];
            const std::uint32_t b = t[(c + 1) % 3];
            if (a == lo && b == hi) forward = true;
            if (a == hi && b == lo) backward = true;
          }
        }
        if (forward && !backward) half.emplace_back(lo, hi);
        if (backward && !forward) half.emplace_back(hi, lo);
      });
  std::sort(half.begin(), half.end());
  Successors next;
  for (std::size_t i = 0; i < half.size(); ++i) {
    if (i == 0 || half[i].first != half[i - 1].first) {
      next.from.push_back(half[i].first);
      next.begin.push_back(static_cast<std::uint32_t>(i));
      next.end.push_back(static_cast<std::uint32_t>(i));
    }
    ++next.end.back();
    next.to.push_back(half[i].second);
  }

  const std::uint64_t give_up_at = 4ull * max_hole;
  std::uint64_t steps = 0;
  std::vector<std::uint32_t> loop;
  for (std::size_t si = 0; si < next.from.size(); ++si) {
    if (progress::progress_tick(si)) return counts;
    if (next.end[si] == next.begin[si]) continue;
    const std::uint32_t s = next.from[si];
    loop.assign(1, s);
    bool simple = true;
    bool closed = false;
    std::uint32_t current = s;
    while (true) {
      const std::ptrdiff_t k = next.slot(current);
      if (k < 0) break;
      const auto at = static_cast<std::size_t>(k);
      if (next.end[at] - next.begin[at] >= 2) simple = false;
      if (next.end[at] == next.begin[at]) break;
      const std::uint32_t b = next.to[--next.end[at]];
      if (b == s) {
        closed = true;
        break;
      }
      if (loop.size() >= give_up_at) break;
      loop.push_back(b);
      current = b;
    }
    if (closed && simple && loop.size() >= 3 && loop.size() <= max_hole) {
      if (!cover_loop(mesh, loop, steps)) return counts;
      ++counts.filled;
    } else {
      ++counts.left;
    }
  }
  return counts;
}

}  // namespace corvantile::repair
