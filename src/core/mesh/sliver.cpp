#include "core/mesh/sliver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/mesh/mesh_geom.h"
#include "core/mesh/shells.h"
#include "core/mesh/weld.h"
#include "core/progress.h"
#include "core/util/total_order.h"

namespace corvantile::sliver {

namespace {

using geom3d::cross;
using geom3d::dot;
using mesh::Tri;

// The share of a mesh's volume that its sliver collapses may change in all.
constexpr double kVolumeShare = 0.0005;

double length2(Vec3 v) {
  return dot(v, v);
}

bool is_sliver(const Vec3& a, const Vec3& b, const Vec3& c) {
  const double s = length2(cross(b - a, c - a));
  if (s == 0.0) return true;
  const double l2 = std::max({length2(a - b), length2(b - c), length2(c - a)});
  return l2 / std::sqrt(s) > 50.0;  // false for NaN
}

// The surface as it came in: every vertex's triangles and their unit
// normals (zero for a triangle without area), which no collapse changes.
struct Reference {
  std::vector<Vec3> normals;
  std::vector<std::uint32_t> start;  // vertex v's triangles: faces[start[v] .. start[v + 1])
  std::vector<std::uint32_t> faces;

  Reference(const std::vector<Tri>& tris, std::size_t vertices, const std::vector<Vec3>& pos)
      : normals(tris.size()), start(vertices + 1, 0), faces(3 * tris.size()) {
    for (std::size_t t = 0; t < tris.size(); ++t) {
      const Tri& tri = tris[t];
      const Vec3 c = cross(pos[tri[1]] - pos[tri[0]], pos[tri[2]] - pos[tri[0]]);
      const double len = std::sqrt(length2(c));
      normals[t] = len > 0.0 ? (1.0 / len) * c : Vec3{};
      for (const std::uint32_t x : tri) ++start[x + 1];
    }
    for (std::size_t v = 0; v < vertices; ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t t = 0; t < tris.size(); ++t)
      for (const std::uint32_t x : tris[t]) faces[fill[x]++] = static_cast<std::uint32_t>(t);
  }

  // Whether a triangle of unit normal n, with a corner at v, faces within 60
  // degrees of one of the triangles v had at the start (or v had none with
  // area to tell).
  [[nodiscard]] bool agrees(std::uint32_t v, Vec3 n) const {
    bool any = false;
    for (std::uint32_t i = start[v]; i < start[v + 1]; ++i) {
      const Vec3& r = normals[faces[i]];
      if (r == Vec3{}) continue;
      if (dot(r, n) >= 0.5) return true;
      any = true;
    }
    return !any;
  }
};

struct Work {
  std::vector<Tri> tris;
  std::vector<std::uint8_t> alive;
  std::vector<std::vector<std::uint32_t>> faces;
  const std::vector<Vec3>& pos;
  double tolerance;
  // When set, a collapse must also leave every triangle it turns facing as
  // the incoming surface did at each of its corners: the per-step turn limit
  // alone lets a run of collapses wheel a triangle round by steps (a pole
  // fan of a fine sphere folds over that way).
  const Reference* reference = nullptr;
  // When set, a collapse must leave every triangle it reshapes with area
  // (its height at least a millionth of its longest edge), and the volume
  // the collapses change, summed unsigned, stays within `volume_budget`.
  bool keep_area = false;
  double volume_budget = std::numeric_limits<double>::infinity();
  double volume_spent = 0.0;
  // The two ends' neighbours in `collapse`, kept from one call to the next.
  std::vector<std::uint32_t> nk{}, nr{};
  // The two triangles the last collapse took away.
  std::array<std::uint32_t, 2> last_removed{};

  bool collapse(std::uint32_t keep, std::uint32_t remove) {
    std::array<std::uint32_t, 2> edge{};
    int found = 0;
    for (const std::uint32_t t : faces[keep]) {
      if (!alive[t]) continue;
      const Tri& tri = tris[t];
      if (tri[0] != remove && tri[1] != remove && tri[2] != remove) continue;
      if (found < 2) edge[found] = t;
      ++found;
    }
    if (found != 2) return false;
    const Vec3 kp = pos[keep];
    // The volume the collapse adds: the triangles around `remove` become
    // fans from `keep`, whose cones from `keep` hold nothing.
    double added = 0.0;
    for (const std::uint32_t t : faces[remove]) {
      if (!alive[t] || t == edge[0] || t == edge[1]) continue;
      if (keep_area) {
        const Tri& tri = tris[t];
        added -= dot(pos[tri[0]] - kp, cross(pos[tri[1]] - kp, pos[tri[2]] - kp)) / 6.0;
      }
      const Tri& tri = tris[t];
      Vec3 p[3], q[3];
      for (int k = 0; k < 3; ++k) {
        p[k] = pos[tri[k]];
        q[k] = tri[k] == remove ? kp : p[k];
      }
      const Vec3 c_old = cross(p[1] - p[0], p[2] - p[0]);
      const Vec3 c_new = cross(q[1] - q[0], q[2] - q[0]);
      const double lo = length2(c_old);
      const double ln = length2(c_new);
      if (lo == 0.0 || ln == 0.0) return false;
      const double so = std::sqrt(lo);
      if (dot(c_old, c_new) < 0.5 * so * std::sqrt(ln)) return false;
      if (std::fabs(dot(kp - p[0], c_old)) / so > tolerance) return false;
      if (reference != nullptr) {
        const Vec3 n = (1.0 / std::sqrt(ln)) * c_new;
        for (int k = 0; k < 3; ++k)
          if (!reference->agrees(tri[k] == remove ? keep : tri[k], n)) return false;
      }
      if (keep_area) {
        const double longest = std::max({length2(q[1] - q[0]), length2(q[2] - q[1]), length2(q[0] - q[2])});
        if (!(std::sqrt(ln) > 1e-6 * longest)) return false;
      }
    }
    // The ends share no neighbour but the two across the edge, and keep
    // more than three each (the same answer whichever test comes first; the
    // shapes above turn most collapses down for less).
    vertex_neighbours(tris, alive, faces[keep], keep, nk);
    vertex_neighbours(tris, alive, faces[remove], remove, nr);
    if (nk.size() <= 3 || nr.size() <= 3) return false;
    if (mesh::count_shared(nk, nr) != 2) return false;
    if (keep_area) {
      if (!(volume_spent + std::fabs(added) <= volume_budget)) return false;
      volume_spent += std::fabs(added);
    }
    alive[edge[0]] = 0;
    alive[edge[1]] = 0;
    last_removed = edge;
    std::vector<std::uint32_t> moved = std::move(faces[remove]);
    faces[remove].clear();
    for (const std::uint32_t t : moved) {
      if (!alive[t]) continue;
      for (std::uint32_t& x : tris[t]) {
        if (x == remove) x = keep;
      }
      faces[keep].push_back(t);
    }
    std::erase_if(faces[keep], [&](std::uint32_t t) { return !alive[t]; });
    return true;
  }

  // The alive triangles other than `skip` that hold both a and b.
  std::size_t edge_users(std::uint32_t a, std::uint32_t b, std::uint32_t skip, std::uint32_t* last) const {
    std::size_t n = 0;
    for (const std::uint32_t f : faces[a]) {
      if (!alive[f] || f == skip) continue;
      const Tri& tri = tris[f];
      if (tri[0] == b || tri[1] == b || tri[2] == b) {
        ++n;
        if (last) *last = f;
      }
    }
    return n;
  }

  // How many alive triangles run the edge a→b (in that direction).
  std::size_t directed_users(std::uint32_t a, std::uint32_t b) const {
    std::size_t n = 0;
    for (const std::uint32_t f : faces[a]) {
      if (!alive[f]) continue;
      const Tri& tri = tris[f];
      for (int k = 0; k < 3; ++k) n += tri[k] == a && tri[(k + 1) % 3] == b ? 1 : 0;
    }
    return n;
  }

  // Turns the edge a→b of triangle s (a, b, c) into c–d, where (b, a, d) is
  // the one triangle on its other side: (a, d, c) takes the place of s and
  // (d, b, c) that of the neighbour. Only when both have area (doubled area
  // above t²), keep the neighbour's facing and c lies within t of its
  // plane, so the surface stays where it was.
  bool flip(std::uint32_t s, int corner, double t) {
    const Tri tri = tris[s];
    const std::uint32_t a = tri[corner], b = tri[(corner + 1) % 3], c = tri[(corner + 2) % 3];
    std::uint32_t other = 0;
    if (edge_users(a, b, s, &other) != 1) return false;
    const Tri o = tris[other];
    int j = 0;
    while (j < 3 && !(o[j] == b && o[(j + 1) % 3] == a)) ++j;
    if (j == 3) return false;
    const std::uint32_t d = o[(j + 2) % 3];
    if (d == c || edge_users(c, d, s, nullptr) != 0) return false;
    const Tri first{a, d, c}, second{d, b, c};
    if (!mesh::triangle_has_area(pos, t, first) || !mesh::triangle_has_area(pos, t, second)) return false;
    const Vec3 n = cross(pos[a] - pos[b], pos[d] - pos[b]);
    const double len = std::sqrt(length2(n));
    if (dot(cross(pos[d] - pos[a], pos[c] - pos[a]), n) <= 0.0) return false;
    if (dot(cross(pos[b] - pos[d], pos[c] - pos[d]), n) <= 0.0) return false;
    if (std::fabs(dot(pos[c] - pos[a], n)) > t * len) return false;
    tris[s] = first;
    tris[other] = second;
    std::erase(faces[a], other);
    std::erase(faces[b], s);
    faces[c].push_back(other);
    faces[d].push_back(s);
    return true;
  }
};

// The corner at which the edge of a triangle starts, shortest edge first
// (equal lengths keep corner order).
std::array<int, 3> edges_by_length(const std::vector<Vec3>& pos, const Tri& tri) {
  std::array<double, 3> len{};
  for (int k = 0; k < 3; ++k) len[k] = length2(pos[tri[(k + 1) % 3]] - pos[tri[k]]);
  std::array<int, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(),
                   [&](int x, int y) { return total_order::key(len[x]) < total_order::key(len[y]); });
  return order;
}

// Takes the triangles `gone` (without area) away and mends the T-junctions
// that leaves: an open edge u→w of a triangle (u, w, x) with a corner m of
// `gone` lying between u and w is split there into (u, m, x) and (m, w, x),
// the second appended. Nothing moves. Succeeds, leaving `w` changed, only
// when every edge between the corners of `gone` ends up closed by exactly
// one triangle the other way and every split triangle has area; else `w` is
// as it was.
bool mend_on_line(Work& w, const std::vector<std::uint32_t>& gone, double t) {
  const std::vector<Tri> tris = w.tris;
  const std::vector<std::uint8_t> alive = w.alive;
  const std::vector<std::vector<std::uint32_t>> faces = w.faces;
  const auto restore = [&] {
    w.tris = tris;
    w.alive = alive;
    w.faces = faces;
    return false;
  };
  std::vector<std::uint32_t> corners;
  for (const std::uint32_t s : gone) {
    w.alive[s] = 0;
    corners.insert(corners.end(), w.tris[s].begin(), w.tris[s].end());
  }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  const auto corner = [&](std::uint32_t x) { return std::binary_search(corners.begin(), corners.end(), x); };
  const auto& pos = w.pos;
  for (bool changed = true; changed;) {
    changed = false;
    for (const std::uint32_t u : corners) {
      for (std::size_t i = 0; i < w.faces[u].size() && !changed; ++i) {
        const std::uint32_t f = w.faces[u][i];
        if (!w.alive[f]) continue;
        const Tri tri = w.tris[f];
        int k = 0;
        while (k < 3 && tri[k] != u) ++k;
        if (k == 3) continue;
        const std::uint32_t x = tri[(k + 1) % 3], apex = tri[(k + 2) % 3];
        if (!corner(x) || w.directed_users(x, u) != 0) continue;
        // The corner of `gone` on u–x nearest u.
        const Vec3 e = pos[x] - pos[u];
        const double e2 = length2(e);
        std::uint32_t m = 0;
        double best = std::numeric_limits<double>::infinity();
        for (const std::uint32_t c : corners) {
          if (c == u || c == x || c == apex) continue;
          const double along = dot(pos[c] - pos[u], e);
          if (!(along > 0.0 && along < e2) || mesh::triangle_has_area(pos, t, Tri{u, x, c})) continue;
          if (along < best) {
            best = along;
            m = c;
          }
        }
        if (best == std::numeric_limits<double>::infinity()) continue;
        const Tri first{u, m, apex}, second{m, x, apex};
        if (!mesh::triangle_has_area(pos, t, first) || !mesh::triangle_has_area(pos, t, second) ||
            w.edge_users(m, apex, f, nullptr) != 0)
          return restore();
        const auto added = static_cast<std::uint32_t>(w.tris.size());
        w.tris[f] = first;
        w.tris.push_back(second);
        w.alive.push_back(1);
        std::erase(w.faces[x], f);
        w.faces[m].push_back(f);
        w.faces[m].push_back(added);
        w.faces[x].push_back(added);
        w.faces[apex].push_back(added);
        changed = true;
      }
      if (changed) break;
    }
  }
  for (const std::uint32_t u : corners) {
    for (const std::uint32_t f : w.faces[u]) {
      if (!w.alive[f]) continue;
      const Tri& tri = w.tris[f];
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
        if (a == u && corner(b) && (w.directed_users(a, b) != 1 || w.directed_users(b, a) != 1))
          return restore();
      }
    }
  }
  return true;
}

}  // namespace

void vertex_neighbours(const std::vector<Tri>& triangles, const std::vector<std::uint8_t>& alive,
                       const std::vector<std::uint32_t>& faces, std::uint32_t vertex,
                       std::vector<std::uint32_t>& out) {
  out.clear();
  for (const std::uint32_t t : faces) {
    if (!alive[t]) continue;
    for (const std::uint32_t x : triangles[t]) {
      if (x != vertex) out.push_back(x);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<std::uint32_t> vertex_neighbours(const std::vector<Tri>& triangles,
                                             const std::vector<std::uint8_t>& alive,
                                             const std::vector<std::uint32_t>& faces, std::uint32_t vertex) {
  std::vector<std::uint32_t> out;
  vertex_neighbours(triangles, alive, faces, vertex, out);
  return out;
}

std::uint64_t collapse_slivers(TriMesh& mesh, double tolerance) {
  const std::size_t n = mesh.triangles.size();
  if (n < 8) return 0;
  const auto& v = mesh.vertices;
  // Without a sliver nothing can change: skip the working lists.
  const bool any = std::any_of(mesh.triangles.begin(), mesh.triangles.end(),
                               [&](const Tri& t) { return is_sliver(v[t[0]], v[t[1]], v[t[2]]); });
  if (!any) return 0;

  const Reference reference(mesh.triangles, v.size(), v);
  Work w{mesh.triangles,
         std::vector<std::uint8_t>(n, 1),
         std::vector<std::vector<std::uint32_t>>(v.size()),
         v,
         tolerance,
         &reference};
  w.keep_area = true;
  w.volume_budget = kVolumeShare * std::fabs(mesh::signed_volume(mesh));
  for (std::size_t t = 0; t < n; ++t) {
    for (const std::uint32_t x : w.tris[t]) w.faces[x].push_back(static_cast<std::uint32_t>(t));
  }
  // A collapse looks at nothing but the triangles around its two ends, so a
  // sliver none of whose collapses went fails again until a collapse changes
  // the triangles around one of its corners (or the list of them): until
  // then it is passed over. Failing for the volume budget is no exception,
  // as the volume spent only grows. `touched[x]` is the number of collapses
  // made when the triangles around x last changed, `failed[t]` the number
  // when all of t's collapses failed (kNever: not yet).
  constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> touched(v.size(), 0);
  std::vector<std::uint32_t> failed(n, kNever);
  std::uint32_t collapses = 0;
  const auto mark = [&](const Tri& tri) {
    for (const std::uint32_t x : tri) touched[x] = collapses;
  };
  std::uint64_t removed = 0;
  // A stop ends the passes; what was collapsed so far is kept whole.
  bool stopped = false;
  for (int pass = 0; pass < 8 && !stopped; ++pass) {
    bool changed = false;
    for (std::size_t t = 0; t < n; ++t) {
      if (progress::progress_tick(t)) {
        stopped = true;
        break;
      }
      if (!w.alive[t]) continue;
      const Tri tri = w.tris[t];
      if (failed[t] != kNever && touched[tri[0]] <= failed[t] && touched[tri[1]] <= failed[t] &&
          touched[tri[2]] <= failed[t])
        continue;
      const Vec3 &A = v[tri[0]], &B = v[tri[1]], &C = v[tri[2]];
      if (!is_sliver(A, B, C)) continue;
      struct Cand {
        double length;
        std::uint32_t first, second;
      };
      std::array<Cand, 3> edges{Cand{geom3d::length(A - B), tri[0], tri[1]},
                                Cand{geom3d::length(B - C), tri[1], tri[2]},
                                Cand{geom3d::length(C - A), tri[2], tri[0]}};
      std::stable_sort(edges.begin(), edges.end(), [](const Cand& a, const Cand& b) {
        const std::int64_t ka = total_order::key(a.length), kb = total_order::key(b.length);
        if (ka != kb) return ka < kb;
        return std::min(a.first, a.second) < std::min(b.first, b.second);
      });
      bool went = false;
      for (const Cand& e : edges) {
        const bool first_kept = w.collapse(e.first, e.second);
        if (first_kept || w.collapse(e.second, e.first)) {
          removed += 2;
          changed = went = true;
          // The triangles taken away, and every one around the end that
          // stays: those that took the other end's place among them.
          ++collapses;
          for (const std::uint32_t gone : w.last_removed) mark(w.tris[gone]);
          for (const std::uint32_t f : w.faces[first_kept ? e.first : e.second]) mark(w.tris[f]);
          break;
        }
      }
      if (!went) failed[t] = collapses;
    }
    if (!changed) break;
  }
  if (removed == 0) return 0;
  mesh.triangles = std::move(w.tris);
  mesh::compact_mesh(mesh, w.alive);
  return removed;
}

void remove_without_area(TriMesh& mesh, double t) {
  const auto& v = mesh.vertices;
  std::vector<std::uint32_t> work;
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
    if (!mesh::triangle_has_area(v, t, mesh.triangles[i])) work.push_back(static_cast<std::uint32_t>(i));
  }
  if (work.empty()) return;

  const std::size_t n = mesh.triangles.size();
  Work w{std::move(mesh.triangles), std::vector<std::uint8_t>(n, 1),
         std::vector<std::vector<std::uint32_t>>(v.size()), v, t};
  for (std::size_t i = 0; i < n; ++i) {
    for (const std::uint32_t x : w.tris[i]) w.faces[x].push_back(static_cast<std::uint32_t>(i));
  }
  // A flip never leaves a triangle without area and a collapse removes a
  // vertex, so the list ends; a triangle neither could take away is looked
  // at again once its neighbours have changed.
  for (int pass = 0; pass < 8 && !work.empty(); ++pass) {
    std::vector<std::uint32_t> left;
    bool changed = false;
    for (std::size_t k = 0; k < work.size(); ++k) {
      const std::uint32_t s = work[k];
      if (!w.alive[s] || mesh::triangle_has_area(v, t, w.tris[s])) continue;
      const Tri tri = w.tris[s];
      const std::array<int, 3> order = edges_by_length(v, tri);
      if (w.flip(s, order[2], t)) {
        changed = true;
        continue;
      }
      bool collapsed = false;
      for (const int e : order) {
        const std::uint32_t a = tri[e], b = tri[(e + 1) % 3];
        std::uint32_t keep = a;
        if (w.collapse(a, b) || (keep = b, w.collapse(b, a))) {
          for (const std::uint32_t f : w.faces[keep]) {
            if (w.alive[f] && !mesh::triangle_has_area(v, t, w.tris[f])) work.push_back(f);
          }
          collapsed = true;
          break;
        }
      }
      if (collapsed) {
        changed = true;
      } else {
        left.push_back(s);
      }
    }
    work = std::move(left);
    if (!changed) break;
  }
  // What is left stays where taking it away would open an edge that another
  // triangle closes, as long as it has a direction to face; else it goes.
  // Where one with its corners on one line would open the mesh so, they all
  // go and the T-junctions that leaves are mended, if that closes it.
  const auto closes = [&](std::uint32_t s) {
    const Tri& tri = w.tris[s];
    bool any = false;
    for (int k = 0; k < 3; ++k) any = any || w.edge_users(tri[k], tri[(k + 1) % 3], s, nullptr) == 1;
    return any;
  };
  const auto on_line = [&](std::uint32_t s) {
    const Tri& tri = w.tris[s];
    return length2(cross(v[tri[1]] - v[tri[0]], v[tri[2]] - v[tri[0]])) == 0.0;
  };
  std::vector<std::uint32_t> gone = work;
  std::erase_if(gone,
                [&](std::uint32_t s) { return !w.alive[s] || mesh::triangle_has_area(v, t, w.tris[s]); });
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  const bool opens =
      std::any_of(gone.begin(), gone.end(), [&](std::uint32_t s) { return closes(s) && on_line(s); });
  if (!opens || !mend_on_line(w, gone, t)) {
    for (const std::uint32_t s : work) {
      if (!closes(s) || on_line(s)) w.alive[s] = 0;
    }
  }
  mesh.triangles = std::move(w.tris);
  std::size_t out = 0;
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
    if (w.alive[i]) mesh.triangles[out++] = mesh.triangles[i];
  }
  mesh.triangles.resize(out);
}

}  // namespace corvantile::sliver
