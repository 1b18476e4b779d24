#include "core/mesh/decimate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/geom/geom3d.h"
#include "core/mesh/mesh_edges.h"
#include "core/mesh/mesh_geom.h"
#include "core/progress.h"
#include "core/util/checked.h"

namespace corvantile::decimate {

namespace {

using geom3d::cross;
using geom3d::dot;
using geom3d::length;
using geom3d::Vec3;
using mesh::Tri;

struct Quadric {
  std::array<double, 10> q{};

  static Quadric plane(Vec3 n, double d, double w) {
    return {{w * n.x * n.x, w * n.x * n.y, w * n.x * n.z, w * n.x * d, w * n.y * n.y, w * n.y * n.z,
             w * n.y * d, w * n.z * n.z, w * n.z * d, w * d * d}};
  }
  Quadric& operator+=(const Quadric& o) {
    for (std::size_t i = 0; i < 10; ++i) q[i] += o.q[i];
    return *this;
  }
  friend Quadric operator+(Quadric a, const Quadric& b) { return a += b; }

  // The error at a point, never negative (NaN counts as 0).
  double error(Vec3 p) const {
    const double e = q[0] * p.x * p.x + 2 * q[1] * p.x * p.y + 2 * q[2] * p.x * p.z + 2 * q[3] * p.x +
                     q[4] * p.y * p.y + 2 * q[5] * p.y * p.z + 2 * q[6] * p.y + q[7] * p.z * p.z +
                     2 * q[8] * p.z + q[9];
    return e > 0.0 ? e : 0.0;
  }
};

struct CollapsePlan {
  Vec3 position;
  double cost = 0.0;
  double key = 0.0;
};

std::int64_t total_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  if (bits < 0) bits ^= 0x7FFFFFFFFFFFFFFF;
  return bits;
}

struct Candidate {
  double key = 0.0;
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
};

bool operator<(const Candidate& a, const Candidate& b) {
  const std::int64_t ka = total_key(a.key), kb = total_key(b.key);
  if (ka != kb) return ka < kb;
  if (a.lo != b.lo) return a.lo < b.lo;
  return a.hi < b.hi;
}

// The initial candidates sorted once and read front to back; later ones in
// a 4-ary min-heap.
class CandidateQueue {
 public:
  explicit CandidateQueue(std::vector<Candidate> sorted) : sorted_(std::move(sorted)) {}

  void push(Candidate c) {
    std::size_t i = heap_.size();
    heap_.push_back(c);
    while (i > 0) {
      const std::size_t parent = (i - 1) / 4;
      if (!(heap_[i] < heap_[parent])) break;
      std::swap(heap_[i], heap_[parent]);
      i = parent;
    }
  }

  const Candidate* peek() const {
    const Candidate* s = next_ < sorted_.size() ? &sorted_[next_] : nullptr;
    if (!heap_.empty() && (s == nullptr || heap_[0] < *s)) return &heap_[0];
    return s;
  }

  std::optional<Candidate> pop() {
    const Candidate* s = next_ < sorted_.size() ? &sorted_[next_] : nullptr;
    if (!heap_.empty() && (s == nullptr || heap_[0] < *s)) {
      const Candidate top = heap_[0];
      heap_[0] = heap_.back();
      heap_.pop_back();
      sift_down();
      return top;
    }
    if (s == nullptr) return std::nullopt;
    ++next_;
    return *s;
  }

 private:
  void sift_down() {
    std::size_t i = 0;
    const std::size_t n = heap_.size();
    while (true) {
      std::size_t smallest = i;
      for (std::size_t c = 4 * i + 1; c <= 4 * i + 4 && c < n; ++c) {
        if (heap_[c] < heap_[smallest]) smallest = c;
      }
      if (smallest == i) return;
      std::swap(heap_[i], heap_[smallest]);
      i = smallest;
    }
  }

  std::vector<Candidate> sorted_;
  std::size_t next_ = 0;
  std::vector<Candidate> heap_;
};

bool differs(Vec3 a, Vec3 b) {
  return !(a.x == b.x) || !(a.y == b.y) || !(a.z == b.z);
}

struct State {
  std::vector<Vec3> positions;
  std::vector<std::uint8_t> moved;
  std::vector<std::uint8_t> locked;
  std::vector<std::uint8_t> alive;
  std::vector<Quadric> quadrics;
  std::vector<Tri> triangles;
  std::vector<std::uint8_t> face_alive;
  std::vector<std::vector<std::uint32_t>> vertex_faces;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> deferred;
  std::vector<std::uint32_t> nk;
  std::vector<std::uint32_t> nr;
  double margin = 0.0;
  double tie = 0.0;

  // Keep and remove of an edge: the locked end stays; with none locked the
  // lower index stays; with both locked there is no candidate.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> roles(std::uint32_t lo, std::uint32_t hi) const {
    if (locked[lo] && locked[hi]) return std::nullopt;
    if (locked[hi]) return std::pair{hi, lo};
    return std::pair{lo, hi};
  }

  CollapsePlan collapse_cost(std::uint32_t keep, std::uint32_t remove) const {
    const Quadric Q = quadrics[keep] + quadrics[remove];
    const Vec3 pk = positions[keep];
    const Vec3 pr = positions[remove];
    const Vec3 diff = pk - pr;
    const double e2 = dot(diff, diff);
    Vec3 best = pk;
    double best_error = Q.error(pk);
    auto consider = [&](Vec3 p) {
      const double e = Q.error(p);
      if (e < best_error - margin) {
        best = p;
        best_error = e;
      }
    };
    if (!locked[keep]) {
      consider(pr);
      const auto& q = Q.q;
      const double V = (q[0] + q[4] + q[7]) / 3.0;
      const double det = q[0] * (q[4] * q[7] - q[5] * q[5]) - q[1] * (q[1] * q[7] - q[2] * q[5]) +
                         q[2] * (q[1] * q[5] - q[2] * q[4]);
      if (V > 0.0 && std::fabs(det) >= 1e-9 * V * V * V) {
        const double r1 = -q[3], r2 = -q[6], r3 = -q[8];
        const double dx = r1 * (q[4] * q[7] - q[5] * q[5]) - q[1] * (r2 * q[7] - q[5] * r3) +
                          q[2] * (r2 * q[5] - q[4] * r3);
        const double dy = q[0] * (r2 * q[7] - q[5] * r3) - r1 * (q[1] * q[7] - q[5] * q[2]) +
                          q[2] * (q[1] * r3 - r2 * q[2]);
        const double dz = q[0] * (q[4] * r3 - r2 * q[5]) - q[1] * (q[1] * r3 - r2 * q[2]) +
                          r1 * (q[1] * q[5] - q[4] * q[2]);
        const Vec3 x{dx / det, dy / det, dz / det};
        const Vec3 middle = 0.5 * (pk + pr);
        if (length(x - middle) <= 2.0 * std::sqrt(e2)) consider(x);
      }
      consider(0.5 * (pk + pr));
    }
    return {best, best_error, best_error + tie * e2};
  }

  void vertex_neighbours(std::uint32_t v, std::vector<std::uint32_t>& out) const {
    out.clear();
    for (const std::uint32_t t : vertex_faces[v]) {
      for (const std::uint32_t x : triangles[t]) {
        if (x != v) out.push_back(x);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  void defer(std::uint32_t a, std::uint32_t b) {
    for (const std::uint32_t v : {a, b}) {
      auto& list = deferred[v];
      if (std::find(list.begin(), list.end(), std::pair{a, b}) == list.end()) list.emplace_back(a, b);
    }
  }

  // The two faces on the edge from keep to remove; none when the edge has
  // another number of faces.
  std::optional<std::array<std::uint32_t, 2>> edge_faces(std::uint32_t keep, std::uint32_t remove) const {
    std::array<std::uint32_t, 2> edge{};
    std::size_t on_edge = 0;
    for (const std::uint32_t t : vertex_faces[keep]) {
      const Tri& tri = triangles[t];
      if (tri[0] != remove && tri[1] != remove && tri[2] != remove) continue;
      if (on_edge < 2) edge[on_edge] = t;
      ++on_edge;
    }
    if (on_edge != 2) return std::nullopt;
    return edge;
  }

  // Whether the edge's ends share exactly two neighbours (the corners across
  // its two faces) and are not both of three neighbours (a tetrahedron's):
  // a collapse then keeps the surface a manifold. Leaves the ends'
  // neighbours in nk and nr.
  bool link_holds(std::uint32_t keep, std::uint32_t remove) {
    vertex_neighbours(keep, nk);
    vertex_neighbours(remove, nr);
    return !((nk.size() == 3 && nr.size() == 3) || mesh::count_shared(nk, nr) != 2);
  }

  // Whether a face around the edge's ends (not one of the edge's own) turns
  // over, comes to nothing or turns sharply when both ends move to `to`.
  bool folds(std::uint32_t keep, std::uint32_t remove, Vec3 to,
             const std::array<std::uint32_t, 2>& edge) const {
    for (const std::uint32_t v : {keep, remove}) {
      for (const std::uint32_t t : vertex_faces[v]) {
        if (t == edge[0] || t == edge[1]) continue;
        const Tri& tri = triangles[t];
        Vec3 p[3], q[3];
        for (int k = 0; k < 3; ++k) {
          p[k] = positions[tri[k]];
          q[k] = tri[k] == keep || tri[k] == remove ? to : p[k];
        }
        const Vec3 c_old = cross(p[1] - p[0], p[2] - p[0]);
        const Vec3 c_new = cross(q[1] - q[0], q[2] - q[0]);
        const double lo2 = dot(c_old, c_old), ln2 = dot(c_new, c_new);
        if (lo2 == 0.0 || ln2 == 0.0 || dot(c_old, c_new) < 0.15 * std::sqrt(lo2) * std::sqrt(ln2))
          return true;
      }
    }
    return false;
  }

  // The edge collapsed: keep moved to `to` with both ends' quadrics, the
  // edge's two faces dropped and remove's other faces given to keep.
  void collapse(std::uint32_t keep, std::uint32_t remove, Vec3 to, const std::array<std::uint32_t, 2>& edge) {
    if (differs(to, positions[keep])) moved[keep] = 1;
    positions[keep] = to;
    quadrics[keep] += quadrics[remove];
    for (const std::uint32_t t : edge) {
      face_alive[t] = 0;
      for (const std::uint32_t x : triangles[t]) {
        if (x != remove) drop(vertex_faces[x], t);
      }
    }
    std::vector<std::uint32_t> taken = std::move(vertex_faces[remove]);
    vertex_faces[remove].clear();
    for (const std::uint32_t t : taken) {
      if (!face_alive[t]) continue;
      for (std::uint32_t& x : triangles[t]) {
        if (x == remove) x = keep;
      }
      vertex_faces[keep].push_back(t);
    }
    alive[remove] = 0;
  }

  static void drop(std::vector<std::uint32_t>& list, std::uint32_t t) {
    const auto it = std::find(list.begin(), list.end(), t);
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
  }
};

// The middle of the points' box and the square of its diagonal.
std::pair<Vec3, double> box_middle(const std::vector<Vec3>& points) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const Vec3& p : points) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  const Vec3 extent = hi - lo;
  return {0.5 * (lo + hi), dot(extent, extent)};
}

// The state of a mesh before its first collapse, its positions taken about
// `centre`: every vertex alive, unmoved and unlocked, without a quadric.
State start_state(const mesh::TriMesh& mesh, Vec3 centre) {
  const std::size_t nv = mesh.vertices.size();
  const std::size_t n = mesh.triangles.size();
  State s;
  s.positions.resize(nv);
  for (std::size_t v = 0; v < nv; ++v) s.positions[v] = mesh.vertices[v] - centre;
  s.moved.assign(nv, 0);
  s.locked.assign(nv, 0);
  s.alive.assign(nv, 1);
  s.quadrics.assign(nv, Quadric{});
  s.triangles = mesh.triangles;
  s.face_alive.assign(n, 1);
  s.vertex_faces.resize(nv);
  s.deferred.resize(nv);
  return s;
}

// Each face's plane added to its corners' quadrics, weighted by its area;
// its unit normal in `normals`. The faces' total area.
double add_face_planes(State& s, std::vector<Vec3>& normals) {
  double total_area = 0.0;
  for (std::size_t t = 0; t < s.triangles.size(); ++t) {
    const Tri& tri = s.triangles[t];
    const Vec3 p0 = s.positions[tri[0]];
    const Vec3 m = cross(s.positions[tri[1]] - p0, s.positions[tri[2]] - p0);
    const double L = length(m);
    const double area = L / 2;
    const Vec3 u = L < 1e-15 ? Vec3{} : Vec3{m.x / L, m.y / L, m.z / L};
    const Quadric plane = Quadric::plane(u, -dot(u, p0), area);
    for (const std::uint32_t x : tri) s.quadrics[x] += plane;
    normals[t] = u;
    total_area += area;
  }
  return total_area;
}

// Edge classes: creases get constraint planes, boundary and non-manifold
// edges lock their ends.
void classify_edges(State& s, const mesh_edges::EdgeTable& table, const std::vector<Vec3>& normals,
                    double crease_degrees) {
  const double cos_crease = std::cos(crease_degrees * 0.017453292519943295);
  mesh_edges::for_each_edge(table,
                            [&](std::uint32_t a, std::uint32_t b, std::span<const mesh_edges::EdgeUse> uses) {
                              if (uses.size() != 2) {
                                s.locked[a] = 1;
                                s.locked[b] = 1;
                                return;
                              }
                              const std::uint32_t t1 = mesh_edges::tri_of(uses[0].use);
                              const std::uint32_t t2 = mesh_edges::tri_of(uses[1].use);
                              if (!(dot(normals[t1], normals[t2]) < cos_crease)) return;
                              const Vec3 e = s.positions[b] - s.positions[a];
                              const double w = dot(e, e);
                              for (const std::uint32_t t : {t1, t2}) {
                                const Vec3 k = geom3d::normalized(cross(e, normals[t]));
                                const Quadric plane = Quadric::plane(k, -dot(k, s.positions[a]), w);
                                s.quadrics[a] += plane;
                                s.quadrics[b] += plane;
                              }
                            });
}

// Every edge that may collapse, at its cost, in order.
CandidateQueue initial_queue(const State& s, const mesh_edges::EdgeTable& table) {
  std::vector<Candidate> initial;
  initial.reserve(3 * s.triangles.size() / 2);
  mesh_edges::for_each_edge(table,
                            [&](std::uint32_t a, std::uint32_t b, std::span<const mesh_edges::EdgeUse>) {
                              const auto roles = s.roles(a, b);
                              if (!roles) return;
                              initial.push_back({s.collapse_cost(roles->first, roles->second).key, a, b});
                            });
  std::sort(initial.begin(), initial.end());
  return CandidateQueue(std::move(initial));
}

// The edges that keep has gained (from remove's neighbours) queued at
// their costs.
void queue_new_edges(State& s, CandidateQueue& queue, std::uint32_t keep) {
  for (const std::uint32_t x : s.nr) {
    if (x == keep || std::binary_search(s.nk.begin(), s.nk.end(), x)) continue;
    const std::uint32_t elo = std::min(keep, x), ehi = std::max(keep, x);
    const auto r = s.roles(elo, ehi);
    if (!r) continue;
    queue.push({s.collapse_cost(r->first, r->second).key, elo, ehi});
  }
}

// The pairs parked at keep and at the neighbours of both ends queued again,
// each once, in order.
void queue_parked(State& s, CandidateQueue& queue, std::uint32_t keep, std::uint32_t remove,
                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& parked) {
  parked.clear();
  auto collect = [&](std::uint32_t v) {
    parked.insert(parked.end(), s.deferred[v].begin(), s.deferred[v].end());
    s.deferred[v].clear();
  };
  collect(keep);
  for (const std::uint32_t x : s.nk) {
    if (x != keep && x != remove) collect(x);
  }
  for (const std::uint32_t x : s.nr) {
    if (x != keep && x != remove) collect(x);
  }
  s.deferred[remove].clear();
  std::sort(parked.begin(), parked.end());
  parked.erase(std::unique(parked.begin(), parked.end()), parked.end());
  for (const auto& [pa, pb] : parked) {
    if (!s.alive[pa] || !s.alive[pb]) continue;
    const auto r = s.roles(pa, pb);
    if (!r) continue;
    queue.push({s.collapse_cost(r->first, r->second).key, pa, pb});
  }
}

// The cheapest edges collapsed, each collapse taking two of the `n` faces,
// until `target` faces are left, the queue runs dry or the run is
// cancelled. An edge whose cost changed since it was queued goes back when
// another is cheaper now; an edge that may not collapse yet is parked at
// its ends until a collapse next to it.
void collapse_edges(State& s, CandidateQueue& queue, std::uint64_t n, std::uint64_t target) {
  std::uint64_t current = n;
  std::uint64_t iteration = 0;
  bool any_deferred = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parked;
  while (current > target) {
    ++iteration;
    if (iteration % 4096 == 0) {
      const double f = static_cast<double>(n - current) / static_cast<double>(n - target);
      if (progress::progress_stage("decimate", f)) break;
    }
    const auto popped = queue.pop();
    if (!popped) break;
    const std::uint32_t a = popped->lo, b = popped->hi;
    if (!s.alive[a] || !s.alive[b]) continue;
    const auto roles = s.roles(a, b);
    if (!roles) continue;
    const auto [keep, remove] = *roles;
    const CollapsePlan plan = s.collapse_cost(keep, remove);
    if (std::bit_cast<std::uint64_t>(plan.key) != std::bit_cast<std::uint64_t>(popped->key)) {
      const Candidate refreshed{plan.key, a, b};
      const Candidate* next = queue.peek();
      if (next != nullptr && *next < refreshed) {
        queue.push(refreshed);
        continue;
      }
    }
    const std::optional<std::array<std::uint32_t, 2>> edge = s.edge_faces(keep, remove);
    if (!edge || !s.link_holds(keep, remove) || s.folds(keep, remove, plan.position, *edge)) {
      s.defer(a, b);
      any_deferred = true;
      continue;
    }
    s.collapse(keep, remove, plan.position, *edge);
    current -= 2;
    queue_new_edges(s, queue, keep);
    if (any_deferred) queue_parked(s, queue, keep, remove, parked);
  }
}

}  // namespace

void decimate_mesh(mesh::TriMesh& mesh, double ratio, double crease_degrees) {
  const std::size_t n = mesh.triangles.size();
  const double wanted = std::ceil(ratio * static_cast<double>(n));
  const std::uint64_t target = std::max<std::uint64_t>(checked::saturating_cast<std::uint64_t>(wanted), 4);
  if (n <= target || mesh.vertices.empty()) return;

  const auto [centre, diag2] = box_middle(mesh.vertices);
  State s = start_state(mesh, centre);
  std::vector<Vec3> normals(n);
  const double total_area = add_face_planes(s, normals);
  const mesh_edges::EdgeTable table = mesh_edges::build(s.triangles, false);
  classify_edges(s, table, normals, crease_degrees);
  const double avg = total_area / static_cast<double>(n);
  s.margin = diag2 * 1e-14 * avg;
  s.tie = avg * 1e-9;
  for (std::size_t t = 0; t < n; ++t) {
    for (const std::uint32_t x : s.triangles[t]) s.vertex_faces[x].push_back(static_cast<std::uint32_t>(t));
  }
  CandidateQueue queue = initial_queue(s, table);
  collapse_edges(s, queue, n, target);

  // Write-back: moved vertices from their working positions, the others
  // with their input coordinates.
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    if (s.moved[v]) mesh.vertices[v] = s.positions[v] + centre;
  }
  mesh.triangles = std::move(s.triangles);
  mesh::compact_mesh(mesh, s.face_alive);
}

}  // namespace corvantile::decimate
