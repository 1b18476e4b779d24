#include "core/mesh/coplanar.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "core/geom/geom3d.h"
#include "core/mesh/mesh_edges.h"
#include "core/mesh/mesh_geom.h"
#include "core/progress.h"
#include "core/util/pool.h"

namespace corvantile::mesh {

namespace {

using geom3d::cross;
using geom3d::dot;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kChunk = 2048;

// The first two distinct groups met at a vertex and how many distinct
// groups meet there (saturating at 3).
struct VertexFaces {
  std::uint32_t groups[2] = {kNone, kNone};
  std::uint8_t count = 0;
};

// Groups as one flat member list: group g holds members[begin[g] … begin[g + 1]).
struct Groups {
  std::vector<std::uint32_t> members;
  std::vector<std::size_t> begin{0};
  std::size_t size() const { return begin.size() - 1; }
  std::span<const std::uint32_t> of(std::size_t g) const {
    return std::span(members).subspan(begin[g], begin[g + 1] - begin[g]);
  }
};

// For every corner (3·t + k), the triangle across the edge from corner k to
// corner k + 1 that runs it the other way (the last such triangle when there
// are several), or kNone.
std::vector<std::uint32_t> opposite_triangles(const TriMesh& mesh) {
  const auto& tris = mesh.triangles;
  std::vector<std::uint32_t> twin(3 * tris.size(), kNone);
  const mesh_edges::EdgeTable table = mesh_edges::build(tris, false);
  mesh_edges::for_each_edge(
      table, [&](std::uint32_t lo, std::uint32_t, std::span<const mesh_edges::EdgeUse> uses) {
        std::uint32_t last_up = kNone;    // runs lo → hi
        std::uint32_t last_down = kNone;  // runs hi → lo
        for (const mesh_edges::EdgeUse& u : uses) {
          const std::uint32_t t = mesh_edges::tri_of(u.use);
          (tris[t][mesh_edges::corner_of(u.use)] == lo ? last_up : last_down) = t;
        }
        for (const mesh_edges::EdgeUse& u : uses) {
          const bool up = tris[mesh_edges::tri_of(u.use)][mesh_edges::corner_of(u.use)] == lo;
          twin[u.use] = up ? last_down : last_up;
        }
      });
  return twin;
}

struct ChunkContext {
  const TriMesh& mesh;
  const std::vector<std::uint32_t>& twin;
  const std::vector<std::uint32_t>& group_of;
  const Groups& groups;
  std::size_t chunks = 0;
  const std::shared_ptr<progress::SharedProgress>& share;
};

// The boundary edges of a group walked into loops: from the lowest start
// vertex with an edge left, each step takes the most recently recorded
// edge leaving the current vertex, until the walk comes back to its start
// or cannot go on. Walks of fewer than three vertices are dropped.
std::vector<std::vector<std::uint32_t>> walk_loops(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges, std::size_t vertex_count) {
  std::vector<std::uint32_t> order(edges.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return edges[a].first < edges[b].first; });
  // One range of `order` per distinct start vertex; `end` shrinks as edges
  // are taken from the back.
  std::vector<std::uint32_t> starts;
  std::vector<std::size_t> begin;
  std::vector<std::size_t> end;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint32_t v = edges[order[i]].first;
    if (starts.empty() || starts.back() != v) {
      starts.push_back(v);
      begin.push_back(i);
      end.push_back(i);
    }
    end.back() = i + 1;
  }
  auto range_of = [&](std::uint32_t v) -> std::optional<std::size_t> {
    const auto it = std::lower_bound(starts.begin(), starts.end(), v);
    if (it == starts.end() || *it != v) return std::nullopt;
    return static_cast<std::size_t>(it - starts.begin());
  };
  std::vector<std::vector<std::uint32_t>> loops;
  std::size_t cursor = 0;
  while (true) {
    while (cursor < starts.size() && end[cursor] == begin[cursor]) ++cursor;
    if (cursor == starts.size()) break;
    const std::uint32_t first = starts[cursor];
    std::vector<std::uint32_t> loop{first};
    std::uint32_t current = first;
    while (true) {
      const auto r = range_of(current);
      if (!r || end[*r] == begin[*r]) break;
      const std::uint32_t next = edges[order[--end[*r]]].second;
      if (next == first) break;
      loop.push_back(next);
      current = next;
      if (loop.size() > vertex_count) break;
    }
    if (loop.size() >= 3) loops.push_back(std::move(loop));
  }
  return loops;
}

// The faces of the groups of chunk q (loops not yet simplified or ordered),
// one entry per group; nothing at all when the chunk starts cancelled.
std::vector<std::optional<PlanarFace>> merge_chunk(const ChunkContext& c, std::size_t q) {
  const progress::WorkerScope scope = progress::install_worker(c.share);
  if (c.share) {
    const std::uint64_t s = c.share->counter.fetch_add(1) + 1;
    const double f =
        0.5 + (static_cast<double>(s) * 0.5) / static_cast<double>(std::max<std::size_t>(c.chunks, 1));
    if (progress::progress_stage("merge", f)) return {};
  }
  const std::size_t first = q * kChunk;
  const std::size_t last = std::min(first + kChunk, c.groups.size());
  const auto& v = c.mesh.vertices;
  std::vector<std::optional<PlanarFace>> out;
  out.reserve(last - first);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::size_t g = first; g < last; ++g) {
    const std::span<const std::uint32_t> members = c.groups.of(g);
    Vec3 sum;
    edges.clear();
    for (const std::uint32_t t : members) {
      const Tri& tri = c.mesh.triangles[t];
      sum = sum + cross(v[tri[1]] - v[tri[0]], v[tri[2]] - v[tri[0]]);
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t w = c.twin[3 * t + k];
        if (w != kNone && c.group_of[w] == g) continue;
        edges.emplace_back(tri[k], tri[(k + 1) % 3]);
      }
    }
    auto loops = walk_loops(edges, v.size());
    if (loops.empty()) {
      out.emplace_back();
      continue;
    }
    out.emplace_back(PlanarFace{std::move(loops), geom3d::normalized(sum), members.size()});
  }
  return out;
}

// ---- simplification ------------------------------------------------------------

struct Simplifier {
  const std::vector<Vec3>& v;
  double tolerance;
  std::vector<std::uint8_t> removed;

  bool removable(std::uint32_t prev, std::uint32_t cur, std::uint32_t next) const {
    const Vec3 chord = v[next] - v[prev];
    const double d = geom3d::length(chord);
    if (!(d >= 1e-12)) return false;
    const Vec3 off = v[cur] - v[prev];
    const double u = dot(off, chord) / (d * d);
    if (!(u > 0.0 && u < 1.0)) return false;
    return geom3d::length(cross(chord, off)) / d <= tolerance;
  }

  // A chain [e0, c1 … ck, e1] with fixed ends: the first removable vertex
  // is dropped and the scan goes on from its predecessor (the only earlier
  // vertex whose neighbours changed), which is a restart from the front.
  void open_chain(const std::vector<std::uint32_t>& chain) {
    const std::size_t n = chain.size();
    std::vector<std::size_t> prev(n), next(n);
    for (std::size_t i = 0; i < n; ++i) {
      prev[i] = i == 0 ? 0 : i - 1;
      next[i] = i + 1;
    }
    std::size_t j = 1;
    while (j + 1 < n) {
      if (removable(chain[prev[j]], chain[j], chain[next[j]])) {
        removed[chain[j]] = 1;
        next[prev[j]] = next[j];
        prev[next[j]] = prev[j];
        j = prev[j] != 0 ? prev[j] : next[j];
      } else {
        j = next[j];
      }
    }
  }

  // A whole loop of removable candidates: as above on a cycle, never below
  // three vertices.
  void closed_chain(const std::vector<std::uint32_t>& loop) {
    const std::size_t n = loop.size();
    if (n < 4) return;
    std::vector<std::size_t> prev(n), next(n);
    for (std::size_t i = 0; i < n; ++i) {
      prev[i] = (i + n - 1) % n;
      next[i] = (i + 1) % n;
    }
    std::size_t alive = n;
    std::size_t j = 0;
    bool wrapped = false;
    while (!wrapped && alive > 3) {
      if (removable(loop[prev[j]], loop[j], loop[next[j]])) {
        removed[loop[j]] = 1;
        next[prev[j]] = next[j];
        prev[next[j]] = prev[j];
        --alive;
        j = std::min(prev[j], next[j]);
      } else {
        const std::size_t k = next[j];
        wrapped = k <= j;
        j = k;
      }
    }
  }
};

// Where each vertex stands in the loops: how often (saturating at 3) and
// the neighbours of its first two occurrences.
struct Occurrence {
  std::uint8_t count = 0;
  std::uint32_t prev[2] = {kNone, kNone};
  std::uint32_t next[2] = {kNone, kNone};
};

void simplify(std::vector<std::optional<PlanarFace>>& faces, const std::vector<VertexFaces>& vf,
              const std::vector<Vec3>& vertices, double tolerance) {
  std::vector<Occurrence> occ(vertices.size());
  for (const auto& face : faces) {
    if (!face) continue;
    for (const auto& loop : face->loops) {
      for (std::size_t i = 0; i < loop.size(); ++i) {
        Occurrence& o = occ[loop[i]];
        if (o.count < 2) {
          o.prev[o.count] = loop[(i + loop.size() - 1) % loop.size()];
          o.next[o.count] = loop[(i + 1) % loop.size()];
        }
        if (o.count < 3) ++o.count;
      }
    }
  }
  // A candidate lies between exactly two faces, once on each, with the same
  // two neighbours on both sides: dropping it changes both faces alike.
  auto candidate = [&](std::uint32_t x) {
    const Occurrence& o = occ[x];
    return vf[x].count == 2 && o.count == 2 && o.prev[0] == o.next[1] && o.next[0] == o.prev[1];
  };
  Simplifier s{vertices, tolerance, std::vector<std::uint8_t>(vertices.size(), 0)};
  std::vector<std::uint32_t> chain;
  for (std::size_t g = 0; g < faces.size(); ++g) {
    if (!faces[g]) continue;
    for (const auto& loop : faces[g]->loops) {
      const std::size_t n = loop.size();
      // Each shared chain is simplified once, from the lower group's side.
      auto owns = [&](std::uint32_t x) {
        const std::uint32_t other = vf[x].groups[0] == g ? vf[x].groups[1] : vf[x].groups[0];
        return g < other;
      };
      std::size_t start = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (!candidate(loop[i])) {
          start = i;
          break;
        }
      }
      if (start == n) {
        if (owns(loop[0])) s.closed_chain(loop);
        continue;
      }
      for (std::size_t step = 0; step < n;) {
        const std::size_t i = (start + step) % n;
        if (!candidate(loop[i])) {
          ++step;
          continue;
        }
        chain.assign(1, loop[(i + n - 1) % n]);
        std::size_t k = step;
        while (k < n && candidate(loop[(start + k) % n])) chain.push_back(loop[(start + k++) % n]);
        chain.push_back(loop[(start + k) % n]);
        if (owns(chain[1])) s.open_chain(chain);
        step = k;
      }
    }
  }
  // A loop never drops below three vertices: put back the first removed
  // ones it holds (which only adds vertices to the faces beside it).
  for (auto& face : faces) {
    if (!face) continue;
    for (const auto& loop : face->loops) {
      std::size_t left = 0;
      for (const std::uint32_t x : loop) left += s.removed[x] == 0;
      for (std::size_t i = 0; left < 3 && i < loop.size(); ++i) {
        if (s.removed[loop[i]]) {
          s.removed[loop[i]] = 0;
          ++left;
        }
      }
    }
  }
  for (auto& face : faces) {
    if (!face) continue;
    for (auto& loop : face->loops) std::erase_if(loop, [&](std::uint32_t x) { return s.removed[x] != 0; });
  }
}

// Outer loop first: loops by decreasing projected area, ties in walk order.
void order_loops(PlanarFace& face, const std::vector<Vec3>& vertices) {
  if (face.loops.size() < 2) return;
  std::vector<std::pair<double, std::size_t>> keys;
  keys.reserve(face.loops.size());
  for (std::size_t i = 0; i < face.loops.size(); ++i)
    keys.emplace_back(loop_area_key(vertices, face.loops[i], face.normal), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::vector<std::uint32_t>> loops;
  loops.reserve(keys.size());
  for (const auto& k : keys) loops.push_back(std::move(face.loops[k.second]));
  face.loops = std::move(loops);
}

}  // namespace

double loop_area_key(const std::vector<Vec3>& vertices, const std::vector<std::uint32_t>& loop, Vec3 normal) {
  if (loop.size() < 3) return 0.0;
  const Vec3 p0 = vertices[loop[0]];
  Vec3 sum;
  for (std::size_t i = 1; i + 1 < loop.size(); ++i)
    sum = sum + cross(vertices[loop[i]] - p0, vertices[loop[i + 1]] - p0);
  return std::fabs(dot(normal, sum));
}

CoplanarMerge merge_coplanar_faces(const TriMesh& mesh, const options::MeshOptions& options,
                                   std::span<const std::uint8_t> apart) {
  const std::size_t n = mesh.triangles.size();
  CoplanarMerge result;
  result.triangle_faces.assign(n, kNoFace);
  if (n == 0) return result;

  // Phase one: groups by flood fill against each seed's plane.
  std::vector<Vec3> normals(n);
  for (std::size_t t = 0; t < n; ++t) normals[t] = mesh::triangle_normal(mesh, t);
  const double cos_limit = std::cos(options.coplanar_angle * 0.017453292519943295);
  const double distance = options.coplanar_distance;
  const std::vector<std::uint32_t> twin = opposite_triangles(mesh);
  std::vector<std::uint32_t> group_of(n, kNone);
  Groups groups;
  groups.members.reserve(n);
  std::vector<std::uint32_t> stack;
  const bool active = progress::is_active();
  const auto& v = mesh.vertices;
  for (std::size_t k = 0; k < n; ++k) {
    if (active) {
      const bool stop = k % 4096 == 0 ? progress::progress_stage(
                                            "merge", static_cast<double>(k) / static_cast<double>(n) * 0.5)
                                      : progress::is_cancelled();
      if (stop) return result;
    }
    if (group_of[k] != kNone) continue;
    const auto g = static_cast<std::uint32_t>(groups.size());
    const Vec3 N = normals[k];
    const Vec3 P = v[mesh.triangles[k][0]];
    group_of[k] = g;
    stack.assign(1, static_cast<std::uint32_t>(k));
    const bool alone = !apart.empty() && apart[k] != 0;
    while (!stack.empty()) {
      const std::uint32_t t = stack.back();
      stack.pop_back();
      groups.members.push_back(t);
      for (int e = 0; e < 3 && !alone; ++e) {
        const std::uint32_t w = twin[3 * t + e];
        if (w == kNone || group_of[w] != kNone) continue;
        if (!apart.empty() && apart[w] != 0) continue;
        if (dot(normals[w], N) < cos_limit) continue;
        bool near = true;
        for (const std::uint32_t p : mesh.triangles[w])
          near = near && std::fabs(dot(v[p] - P, N)) <= distance;
        if (!near) continue;
        group_of[w] = g;
        stack.push_back(w);
      }
    }
    groups.begin.push_back(groups.members.size());
  }

  std::vector<VertexFaces> vertex_faces(v.size());
  for (std::size_t t = 0; t < n; ++t) {
    const std::uint32_t h = group_of[t];
    for (const std::uint32_t x : mesh.triangles[t]) {
      VertexFaces& f = vertex_faces[x];
      if (f.count == 0) {
        f.groups[0] = h;
        f.count = 1;
      } else if (h == f.groups[0]) {
      } else if (f.count == 1) {
        f.groups[1] = h;
        f.count = 2;
      } else if (h == f.groups[1]) {
      } else {
        f.count = static_cast<std::uint8_t>(std::min(f.count + 1, 3));
      }
    }
  }

  // Phase two: the faces of the groups, in chunks on the pool.
  const std::shared_ptr<progress::SharedProgress> share = progress::share_progress();
  const std::size_t chunks = (groups.size() + kChunk - 1) / kChunk;
  const ChunkContext context{mesh, twin, group_of, groups, chunks, share};
  std::vector<std::vector<std::optional<PlanarFace>>> slots(chunks);
  pool::run_chunks(chunks, [&](std::size_t q) { slots[q] = merge_chunk(context, q); });
  progress::absorb_shared(share);
  if (progress::cancel_requested()) return result;

  std::vector<std::optional<PlanarFace>> faces;
  faces.reserve(groups.size());
  for (auto& slot : slots) {
    for (auto& f : slot) faces.push_back(std::move(f));
  }
  slots.clear();
  if (options.simplify_edges) simplify(faces, vertex_faces, v, 10.0 * options.merge_distance);
  pool::run_chunks(chunks, [&](std::size_t q) {
    const std::size_t last = std::min((q + 1) * kChunk, faces.size());
    for (std::size_t g = q * kChunk; g < last; ++g) {
      if (faces[g]) order_loops(*faces[g], v);
    }
  });

  std::vector<std::uint32_t> face_of_group(groups.size(), kNoFace);
  for (std::size_t g = 0; g < faces.size(); ++g) {
    if (!faces[g]) continue;
    face_of_group[g] = static_cast<std::uint32_t>(result.faces.size());
    result.faces.push_back(std::move(*faces[g]));
  }
  for (std::size_t t = 0; t < n; ++t) result.triangle_faces[t] = face_of_group[group_of[t]];
  return result;
}

}  // namespace corvantile::mesh
