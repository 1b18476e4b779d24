/*
 * Finds strips of four-sided facets that approximate a cylinder in a mesh of planar faces. Data
 * moves in one direction: a directed-edge map gives links between gently bending quads, links give
 * connected groups, and each group of three or more goes to `surfaces::fit_region_axis`. A group
 * that fails as a whole is searched for a subset of faces lying on one circle, whose connected
 * pieces go to the same fit. The adjacency built at the start serves every later stage, including
 * the final check for open edges, so it must be built from the same faces and vertices.
 */
#include "core/surfaces/segment.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/progress.h"
#include "core/surfaces/surfaces.h"

namespace corvantile::segment {

namespace {

// Bends from 0.3° to 30° (in radians) join facets of one band.
constexpr double kMinBend = 0.005235987755982988;
constexpr double kMaxBend = 0.5235987755982988;
// sin 0.5°: square within half a degree.
constexpr double kHalfDegree = 0.008726535498373935;

// A vector shorter than 1e-15 becomes zero instead of being divided by a tiny length. An edge
// direction of zero then passes the tests for being square to the facet normals, since its dot
// products are 0.
Vec3 unit(Vec3 v) {
  const double len = length(v);
  return len < 1e-15 ? Vec3{} : (1.0 / len) * v;
}

// The outer-loop vertices of the faces, ascending, each once.
std::vector<std::uint32_t> band_vertices(const std::vector<PlanarFace>& faces,
                                         std::span<const std::uint64_t> band) {
  std::vector<std::uint32_t> out;
  for (const std::uint64_t f : band) {
    const auto& loop = faces[f].loops[0];
    out.insert(out.end(), loop.begin(), loop.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The plane circle through three points: centre and radius; none when they
// are nearly collinear.
struct Circle3 {
  double x, y, r;
};
std::optional<Circle3> circle_through(std::pair<double, double> p1, std::pair<double, double> p2,
                                      std::pair<double, double> p3) {
  const auto [x1, y1] = p1;
  const auto [x2, y2] = p2;
  const auto [x3, y3] = p3;
  // `d` is four times the signed area of the triangle, so it nears zero as the points line up. For
  // (1,0), (0,1), (-1,0) it is 4, and the formulas below give centre (0,0) and radius 1.
  const double d = 2.0 * (x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2));
  if (std::fabs(d) < 1e-12) return std::nullopt;
  const double s1 = x1 * x1 + y1 * y1, s2 = x2 * x2 + y2 * y2, s3 = x3 * x3 + y3 * y3;
  const double cx = (s1 * (y2 - y3) + s2 * (y3 - y1) + s3 * (y1 - y2)) / d;
  const double cy = (s1 * (x3 - x2) + s2 * (x1 - x3) + s3 * (x2 - x1)) / d;
  return Circle3{cx, cy, std::hypot(x1 - cx, y1 - cy)};
}

// One step of xorshift64*.
std::uint64_t draw(std::uint64_t& x) {
  // The state must not be zero, because shifts and xors would keep it there for good. The caller
  // starts from a fixed constant, so equal input gives equal triples on every run.
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * 0x2545F4914F6CDD1DULL;
}

// The faces of a component that lie on one circle seen along an axis
// estimated from its normals, split into connected pieces; the first piece
// the fit accepts.
std::optional<CylinderFit> circle_consensus(const std::vector<Vec3>& vertices,
                                            const std::vector<PlanarFace>& faces,
                                            const FaceAdjacency& adjacency,
                                            const std::vector<std::uint64_t>& component, double tolerance,
                                            double chordal) {
  const Vec3 n = faces[component[0]].normal;
  // Two facet normals of a cylinder are both square to its axis, so their cross product runs along
  // it. `m` becomes the normal with the smallest dot product with the first one, since nearly
  // parallel normals give a poor direction. If the chosen pair is exactly opposite, the cross
  // product vanishes and the search ends below.
  Vec3 m = n;
  double least = dot(n, n);
  for (const std::uint64_t f : component) {
    const double d = dot(n, faces[f].normal);
    if (d < least) {
      least = d;
      m = faces[f].normal;
    }
  }
  const Vec3 across = cross(n, m);
  const double len = length(across);
  if (!(len >= 1e-9)) return std::nullopt;
  const auto [u, w] = surfaces::axis_basis((1.0 / len) * across);

  const std::vector<std::uint32_t> corners = band_vertices(faces, component);
  if (corners.size() < 3) return std::nullopt;
  std::vector<std::pair<double, double>> plane;
  plane.reserve(corners.size());
  // `plane[p]` is the projection of `corners[p]`; the inlier pass below uses this shared index to
  // get back from a point to its vertex.
  for (const std::uint32_t v : corners) plane.emplace_back(dot(u, vertices[v]), dot(w, vertices[v]));

  const std::uint64_t k = plane.size();
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  std::optional<Circle3> best;
  std::size_t best_inliers = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint64_t i = draw(x) % k, j = draw(x) % k, l = draw(x) % k;
    // A triple with a repeated index still uses up one of the 64 attempts, so fewer circles may be
    // tested.
    if (i == j || j == l || i == l) continue;
    const auto c = circle_through(plane[i], plane[j], plane[l]);
    // The radius bound matches the one in `fit_region_axis`, which would refuse a smaller cylinder
    // anyway. With a tolerance of 0.01 the radius must exceed 0.04.
    if (!c || !std::isfinite(c->r) || !(c->r > 4.0 * tolerance)) continue;
    std::size_t inliers = 0;
    for (const auto& [px, py] : plane)
      inliers += std::fabs(std::hypot(px - c->x, py - c->y) - c->r) <= tolerance;
    // The strict comparison keeps the earliest circle among those with equal counts.
    if (inliers > best_inliers) {
      best_inliers = inliers;
      best = c;
    }
  }
  if (!best || best_inliers < 3) return std::nullopt;
  std::vector<std::uint32_t> on_circle;
  for (std::size_t p = 0; p < plane.size(); ++p) {
    if (std::fabs(std::hypot(plane[p].first - best->x, plane[p].second - best->y) - best->r) <= tolerance) {
      on_circle.push_back(corners[p]);
    }
  }
  std::vector<std::uint64_t> kept;
  // One corner off the circle is enough to drop a face. The binary search works because
  // `on_circle` was filled in the ascending order of `corners`.
  for (const std::uint64_t f : component) {
    const auto& loop = faces[f].loops[0];
    if (std::all_of(loop.begin(), loop.end(), [&](std::uint32_t v) {
          return std::binary_search(on_circle.begin(), on_circle.end(), v);
        })) {
      kept.push_back(f);
    }
  }
  // With no face dropped, the pieces would only repeat the whole-group fit that `segment_mesh` has
  // already tried without success.
  if (kept.size() == component.size()) return std::nullopt;

  std::vector<std::uint64_t> sorted_kept = kept;
  std::sort(sorted_kept.begin(), sorted_kept.end());
  std::unordered_set<std::uint64_t> placed;  // faces already in a piece
  for (const std::uint64_t seed : kept) {
    if (!placed.insert(seed).second) continue;
    std::vector<std::uint64_t> piece{seed};
    // The piece grows while it is being scanned, so it is walked by index; an iterator would be
    // invalidated when `push_back` reallocates.
    for (std::size_t t = 0; t < piece.size(); ++t) {
      for (const FaceNeighbour& e : adjacency.neighbours[piece[t]]) {
        if (std::binary_search(sorted_kept.begin(), sorted_kept.end(), e.face) &&
            placed.insert(e.face).second) {
          piece.push_back(e.face);
        }
      }
    }
    if (piece.size() < 3) continue;
    if (auto fit = surfaces::fit_region_axis(tolerance, vertices, faces, adjacency, piece, chordal))
      return fit;
  }
  return std::nullopt;
}

}  // namespace

bool is_quad(const PlanarFace& face) {
  return face.loops.size() == 1 && face.loops[0].size() == 4;
}

std::vector<FaceNeighbour> neighbours_within(const std::vector<std::vector<FaceNeighbour>>& neighbours,
                                             std::uint64_t f, std::span<const std::uint64_t> sorted) {
  std::vector<FaceNeighbour> out;
  for (const FaceNeighbour& e : neighbours[f]) {
    if (std::binary_search(sorted.begin(), sorted.end(), e.face)) out.push_back(e);
  }
  return out;
}

FaceAdjacency face_adjacency(const std::vector<Vec3>& vertices, const std::vector<PlanarFace>& faces) {
  FaceAdjacency adjacency;
  const std::size_t n = faces.size();
  adjacency.neighbours.resize(n);
  std::size_t corners = 0;
  for (const PlanarFace& face : faces) {
    for (const auto& loop : face.loops) corners += loop.size();
  }
  adjacency.edges.reserve(corners);
  // This pass must be complete before the next one starts, because a face looks up edges that may
  // belong to a face with a higher index.
  for (std::size_t f = 0; f < n; ++f) {
    if (progress::progress_tick(f)) break;
    for (const auto& loop : faces[f].loops) {
      for (std::size_t i = 0; i < loop.size(); ++i)
        adjacency.edges.set(loop[i], loop[(i + 1) % loop.size()], f);
    }
  }
  for (std::size_t f = 0; f < n; ++f) {
    if (progress::progress_tick(f)) break;
    if (!is_quad(faces[f])) continue;
    const auto& loop = faces[f].loops[0];
    const Vec3 nf = faces[f].normal;
    for (std::uint64_t i = 0; i < 4; ++i) {
      const std::uint32_t a = loop[i], b = loop[(i + 1) % 4];
      // Faces with matching orientation run along their common edge in opposite directions, so the
      // neighbour is the face that owns (b, a).
      const auto g = adjacency.edges.find(b, a);
      if (!g || *g == f || !is_quad(faces[*g])) continue;
      const Vec3 d = unit(vertices[b] - vertices[a]);
      const Vec3 ng = faces[*g].normal;
      // NaN bends and NaN products pass.
      const double bend = std::acos(std::clamp(dot(nf, ng), -1.0, 1.0));
      // Neighbouring facets of a 36-sided cylinder bend by 10° and are linked; those of an 8-sided
      // one bend by 45° and are not. The clamp above keeps rounding from pushing a dot product
      // past 1, where acos gives NaN and a flat pair would pass this test.
      if (bend < kMinBend || bend > kMaxBend) continue;
      if (std::fabs(dot(nf, d)) > kHalfDegree || std::fabs(dot(ng, d)) > kHalfDegree) continue;
      adjacency.neighbours[f].push_back({*g, i, d});
    }
  }
  return adjacency;
}

std::vector<CylinderFit> segment_mesh(const std::vector<Vec3>& vertices, const std::vector<PlanarFace>& faces,
                                      double tolerance, double chordal) {
  const FaceAdjacency adjacency = face_adjacency(vertices, faces);
  const std::size_t n = faces.size();

  // Connected groups of linked quads, breadth first from each unvisited
  // seed; a face is marked with the group it was last added to.
  std::vector<std::vector<std::uint64_t>> components;
  std::vector<bool> visited(n, false);
  // Group numbers start at 1, so 0 means no group yet. Links need not be mutual where several
  // faces claim one directed edge, so a later group can take in a face of an earlier one; the
  // vertex check further down settles such overlaps.
  std::vector<std::uint64_t> mark(n, 0);
  std::uint64_t taken = 0;
  for (std::size_t s = 0; s < n; ++s) {
    if (progress::progress_tick(s)) break;
    if (visited[s] || adjacency.neighbours[s].empty()) continue;
    const std::uint64_t id = components.size() + 1;
    std::vector<std::uint64_t> component{s};
    mark[s] = id;
    bool stopped = false;
    for (std::size_t k = 0; k < component.size(); ++k) {
      if (progress::progress_tick(++taken)) {
        stopped = true;
        break;
      }
      for (const FaceNeighbour& e : adjacency.neighbours[component[k]]) {
        if (mark[e.face] == id) continue;
        mark[e.face] = id;
        component.push_back(e.face);
      }
    }
    // A group cut short by a cancel is discarded, not fitted from part of its faces.
    if (stopped) break;
    for (const std::uint64_t f : component) visited[f] = true;
    components.push_back(std::move(component));
  }

  // A record per component that fits, whole or by its circle consensus; a
  // record sharing a vertex with an earlier one is dropped.
  std::vector<CylinderFit> records;
  std::unordered_set<std::uint32_t> owned;
  for (std::size_t c = 0; c < components.size(); ++c) {
    if (progress::progress_tick(c)) break;
    const std::vector<std::uint64_t>& component = components[c];
    if (component.size() < 3) continue;
    auto fit = surfaces::fit_region_axis(tolerance, vertices, faces, adjacency, component, chordal);
    if (!fit) fit = circle_consensus(vertices, faces, adjacency, component, tolerance, chordal);
    if (!fit) continue;
    // The vertices come from the fitted faces, not the whole group, since the consensus may have
    // kept just some of them. Bands must not share vertices because `faces_with_cylinders` stores
    // one snapped position per vertex, so the earlier band wins.
    const std::vector<std::uint32_t> used = band_vertices(faces, fit->faces);
    if (std::any_of(used.begin(), used.end(), [&](std::uint32_t v) { return owned.contains(v); })) continue;
    owned.insert(used.begin(), used.end());
    records.push_back(std::move(*fit));
  }

  // A band must have a face across every edge.
  std::erase_if(records, [&](const CylinderFit& fit) {
    return std::any_of(fit.faces.begin(), fit.faces.end(), [&](std::uint64_t f) {
      const auto& loop = faces[f].loops[0];
      for (std::size_t i = 0; i < loop.size(); ++i) {
        if (!adjacency.edges.find(loop[(i + 1) % loop.size()], loop[i])) return true;
      }
      return false;
    });
  });
  return records;
}

}  // namespace corvantile::segment
