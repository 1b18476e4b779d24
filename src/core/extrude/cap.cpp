/*
 * Builds the mesh of an extruded region and tests whether it closes. The polygons' points are put
 * in one list, and their position there serves as vertex number for caps and walls alike, so both
 * meet along the same edges. Ear cutting gives the cap, repair splits its triangles at points they
 * pass by, and the result is copied to both heights and walled. The closed variant tests after
 * each attempt and goes on to joining vertices, then to splitting the polygons' edges, only while
 * the mesh is still open.
 */
#include "core/extrude/cap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "core/extrude/earcut.h"
#include "core/mesh/mesh_edges.h"

namespace corvantile::extrude {

namespace {

using mesh::Tri;

// One key for both directions of an edge, the smaller number in the upper half: (7, 3) and (3, 7)
// both give 3 · 2^32 + 7.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t lo = std::min(a, b);
  const std::uint32_t hi = std::max(a, b);
  return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

double cross2(Point2 u, Point2 v) {
  return u.x * v.y - u.y * v.x;
}

// The corner pair of the triangle's edge {a, b} in the triangle's own
// order, if it has that edge.
std::optional<std::pair<int, int>> edge_corners(const Tri& t, std::uint32_t a, std::uint32_t b) {
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t u = t[c];
    const std::uint32_t v = t[(c + 1) % 3];
    if ((u == a && v == b) || (u == b && v == a)) return std::pair{c, (c + 1) % 3};
  }
  return std::nullopt;
}

// Splits cap triangles whose open edges run through polygon points, so that
// every polygon point on a cap edge becomes a corner there.
void repair_t_junctions(std::vector<Tri>& caps, std::span<const Point2> points,
                        const std::unordered_set<std::uint64_t>& polygon_edges) {
  std::vector<std::uint64_t> uses;
  std::vector<std::pair<double, std::uint32_t>> inside;
  // Each pass counts the edges afresh, because a split replaces a long edge by shorter ones that
  // may now pair up with their neighbours.
  for (int pass = 0; pass < kCapRepairPasses; ++pass) {
    if (caps.empty()) return;
    uses.clear();
    for (const Tri& t : caps) {
      for (int c = 0; c < 3; ++c) uses.push_back(pair_key(t[c], t[(c + 1) % 3]));
    }
    std::sort(uses.begin(), uses.end());
    std::vector<std::uint64_t> open;
    for (std::size_t i = 0; i < uses.size();) {
      std::size_t j = i;
      while (j < uses.size() && uses[j] == uses[i]) ++j;
      // Equal keys lie side by side after the sort, so a run of one is an edge with a triangle on
      // one side only. For a polygon edge that is right, as the wall takes its other side;
      // elsewhere it marks a gap in the cap.
      if (j - i == 1 && !polygon_edges.contains(uses[i])) open.push_back(uses[i]);
      i = j;
    }
    if (open.empty()) return;

    for (const std::uint64_t key : open) {
      // `a` is the smaller number of the two, not necessarily where the triangle's edge starts;
      // the order of the chain below depends on that.
      const auto a = static_cast<std::uint32_t>(key >> 32);
      const auto b = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
      const Point2 pa = points[a];
      const Point2 d = points[b] - pa;
      const double len2 = geom2d::dot(d, d);
      if (!(len2 > 0)) continue;
      const double len = std::sqrt(len2);
      inside.clear();
      for (std::size_t k = 0; k < points.size(); ++k) {
        const Point2 w = points[k] - pa;
        const double t = geom2d::dot(w, d);
        // `t` grows from 0 at `a` to len2 at `b`, so both ends are left out. The cross product is
        // the distance from the line times `len`, which makes the bound a distance of 1e-9 in
        // coordinate units. On an edge from (0, 0) to (10, 0), the point (4, 0) has t = 40 of 100
        // and cross product 0.
        if (t > 0 && t < len2 && std::abs(cross2(w, d)) <= 1e-9 * len) {
          inside.emplace_back(t, static_cast<std::uint32_t>(k));
        }
      }
      if (inside.empty()) continue;
      std::sort(inside.begin(), inside.end());

      std::size_t hit = caps.size();
      std::pair<int, int> corners;
      for (std::size_t i = 0; i < caps.size(); ++i) {
        if (const auto c = edge_corners(caps[i], a, b)) {
          hit = i;
          corners = *c;
          break;
        }
      }
      if (hit == caps.size()) continue;
      const Tri old = caps[hit];
      const std::uint32_t s = old[corners.first];
      const std::uint32_t e = old[corners.second];
      // The corner indices 0, 1 and 2 add up to 3, so taking away the edge's two leaves the third.
      const std::uint32_t apex = old[3 - corners.first - corners.second];

      std::vector<std::uint32_t> chain;
      chain.reserve(inside.size() + 2);
      chain.push_back(s);
      // The points are sorted from `a` to `b`. When the triangle runs the edge from `b` to `a`
      // they are taken backwards, so that the pieces keep its winding.
      if (s == a) {
        for (const auto& [t, k] : inside) chain.push_back(k);
      } else {
        for (auto it = inside.rbegin(); it != inside.rend(); ++it) chain.push_back(it->second);
      }
      chain.push_back(e);
      // The first piece overwrites the old triangle and the others are appended: two points on the
      // edge turn one triangle into three, fanned around the apex.
      caps[hit] = {chain[0], chain[1], apex};
      for (std::size_t i = 1; i + 1 < chain.size(); ++i) caps.push_back({chain[i], chain[i + 1], apex});
    }
  }
}

}  // namespace

model::MeshPart triangulate_cap(std::span<const std::vector<Point2>> polygons, double depth, std::string name,
                                std::optional<model::Rgb> colour) {
  model::MeshPart part;
  part.name = std::move(name);
  part.colour = colour;

  std::vector<Point2> points;
  std::vector<std::uint32_t> offsets;
  for (const auto& polygon : polygons) {
    offsets.push_back(static_cast<std::uint32_t>(points.size()));
    points.insert(points.end(), polygon.begin(), polygon.end());
  }
  const std::size_t n = points.size();
  // Vertex numbers 0 … 2N − 1 must fit 32 bits.
  if (n >= (std::uint64_t{1} << 31)) return part;

  part.vertices.reserve(2 * n);
  for (const Point2 p : points) part.vertices.push_back({p.x, p.y, 0.0});
  for (const Point2 p : points) part.vertices.push_back({p.x, p.y, depth});

  std::vector<Tri> caps;
  if (!polygons.empty()) {
    std::vector<double> coords;
    coords.reserve(2 * n);
    for (const Point2 p : points) {
      coords.push_back(p.x);
      coords.push_back(p.y);
    }
    // The first offset is the outer polygon's and starts no hole. Skipping it needs at least one
    // offset, which the test for empty polygons ensures.
    const std::vector<std::uint32_t> hole_starts(offsets.begin() + 1, offsets.end());
    const std::vector<std::uint32_t> flat = earcut::triangulate(coords, hole_starts);
    caps.reserve(flat.size() / 3);
    for (std::size_t i = 0; i + 2 < flat.size(); i += 3) {
      // A triangle through one point twice (where a bridge doubles a point)
      // covers nothing.
      if (flat[i] == flat[i + 1] || flat[i + 1] == flat[i + 2] || flat[i] == flat[i + 2]) continue;
      caps.push_back({flat[i], flat[i + 1], flat[i + 2]});
    }
  }

  std::unordered_set<std::uint64_t> polygon_edges;
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    const std::uint32_t o = offsets[p];
    const auto count = static_cast<std::uint32_t>(polygons[p].size());
    for (std::uint32_t i = 0; i < count; ++i) polygon_edges.insert(pair_key(o + i, o + (i + 1) % count));
  }
  // The polygon edges must be collected before this, or the repair would take the cap's whole
  // outline for open edges.
  repair_t_junctions(caps, points, polygon_edges);

  const auto top = static_cast<std::uint32_t>(n);
  part.triangles.reserve(2 * caps.size() + 2 * n);
  for (const Tri& t : caps) {
    std::uint32_t a = t[0];
    std::uint32_t b = t[1];
    std::uint32_t c = t[2];
    // Brings the triangle to counter-clockwise seen from above, which the top copy needs; the
    // bottom copy then reverses it to face down.
    if (!(cross2(points[b] - points[a], points[c] - points[a]) > 0)) std::swap(b, c);
    part.triangles.push_back({top + a, top + b, top + c});
    part.triangles.push_back({a, c, b});
  }
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    const std::uint32_t o = offsets[p];
    const auto count = static_cast<std::uint32_t>(polygons[p].size());
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t j = i + 1 == count ? 0 : i + 1;
      // The wall runs the bottom edge from i to j, against the bottom cap, and faces to the right
      // of that direction. Right of a counter-clockwise outer polygon is outside, and right of a
      // clockwise hole is the opening. For an edge along +x the wall faces −y.
      part.triangles.push_back({o + i, o + j, top + o + j});
      part.triangles.push_back({o + i, top + o + j, top + o + i});
    }
  }
  return part;
}

std::vector<std::vector<Point2>> split_edges_at_points(std::span<const std::vector<Point2>> polygons) {
  // Points of the polygon itself are included, so an edge is also split where its own ring touches
  // it.
  std::vector<Point2> all;
  for (const auto& polygon : polygons) all.insert(all.end(), polygon.begin(), polygon.end());
  std::vector<std::vector<Point2>> out;
  out.reserve(polygons.size());
  std::vector<std::pair<double, Point2>> inside;
  for (const auto& polygon : polygons) {
    std::vector<Point2> split;
    split.reserve(polygon.size());
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const Point2 pa = polygon[i];
      const Point2 d = polygon[(i + 1) % polygon.size()] - pa;
      split.push_back(pa);
      const double len2 = geom2d::dot(d, d);
      if (!(len2 > 0)) continue;
      const double len = std::sqrt(len2);
      inside.clear();
      for (const Point2 q : all) {
        const Point2 w = q - pa;
        const double t = geom2d::dot(w, d);
        if (t > 0 && t < len2 && std::abs(cross2(w, d)) <= 1e-9 * len) inside.emplace_back(t, q);
      }
      // Ties in `t` are ordered by place so that copies of one point become neighbours; the loop
      // below compares with the last point only and would otherwise keep duplicates.
      std::sort(inside.begin(), inside.end(), [](const auto& l, const auto& r) {
        return l.first != r.first
                   ? l.first < r.first
                   : (l.second.x != r.second.x ? l.second.x < r.second.x : l.second.y < r.second.y);
      });
      for (const auto& [t, q] : inside) {
        if (!(q == split.back())) split.push_back(q);
      }
    }
    out.push_back(std::move(split));
  }
  return out;
}

model::MeshPart join_coincident_vertices(model::MeshPart part) {
  const std::size_t n = part.vertices.size();
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  const auto& v = part.vertices;
  // Comparing by number last puts the lowest vertex of each place at the front of its group, and
  // that one stands for the group: if 2 and 5 coincide, both map to 2.
  std::sort(order.begin(), order.end(), [&v](std::uint32_t a, std::uint32_t b) {
    if (v[a].x != v[b].x) return v[a].x < v[b].x;
    if (v[a].y != v[b].y) return v[a].y < v[b].y;
    if (v[a].z != v[b].z) return v[a].z < v[b].z;
    return a < b;
  });
  std::vector<std::uint32_t> first(n);
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j < n && v[order[j]] == v[order[i]]) first[order[j++]] = order[i];
    i = j;
  }

  // No triangle picks this value up, because each corner of a kept triangle is marked as used and
  // so gets a new number.
  constexpr std::uint32_t kUnused = 0xFFFFFFFFu;
  std::vector<std::uint32_t> renumber(n, kUnused);
  model::MeshPart out;
  out.name = std::move(part.name);
  out.colour = part.colour;
  out.triangles.reserve(part.triangles.size());
  for (const Tri& t : part.triangles) {
    const Tri j{first[t[0]], first[t[1]], first[t[2]]};
    // With two corners joined the triangle has no area left, and its edge from a vertex to itself
    // would fail the closed test.
    if (j[0] == j[1] || j[1] == j[2] || j[0] == j[2]) continue;
    out.triangles.push_back(j);
  }
  // Vertices in their old order, only those the triangles use.
  std::vector<bool> used(n, false);
  for (const Tri& t : out.triangles) {
    for (std::uint32_t c : t) used[c] = true;
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    if (!used[k]) continue;
    renumber[k] = static_cast<std::uint32_t>(out.vertices.size());
    out.vertices.push_back(part.vertices[k]);
  }
  for (Tri& t : out.triangles) {
    for (std::uint32_t& c : t) c = renumber[c];
  }
  return out;
}

std::optional<model::MeshPart> closed_cap_mesh(std::span<const std::vector<Point2>> polygons, double depth,
                                               const std::string& name, std::optional<model::Rgb> colour) {
  model::MeshPart part = triangulate_cap(polygons, depth, name, colour);
  if (is_closed_mesh(part.triangles)) return part;
  part = join_coincident_vertices(std::move(part));
  if (is_closed_mesh(part.triangles)) return part;
  const std::vector<std::vector<Point2>> split = split_edges_at_points(polygons);
  // Starts again from the polygons, not from the joined part. Joining is needed here, since an
  // inserted point is a second copy of another polygon's point with its own number.
  part = join_coincident_vertices(triangulate_cap(split, depth, name, colour));
  if (is_closed_mesh(part.triangles)) return part;
  return std::nullopt;
}

bool is_closed_mesh(std::span<const mesh::Tri> triangles) {
  const mesh_edges::EdgeTable table = mesh_edges::build(triangles, false);
  bool closed = true;
  mesh_edges::for_each_edge(
      table, [&](std::uint32_t lo, std::uint32_t hi, std::span<const mesh_edges::EdgeUse> uses) {
        if (!closed) return;
        if (lo == hi) {
          closed = false;
          return;
        }
        std::size_t forward = 0;
        for (const mesh_edges::EdgeUse& u : uses) {
          if (triangles[mesh_edges::tri_of(u.use)][mesh_edges::corner_of(u.use)] == lo) ++forward;
        }
        // Uses starting at `lo` must be exactly half. One use gives 0 or 2 against 1 and fails, as
        // any odd number does; two opposite uses give 2 against 2 and pass, but two in the same
        // direction don't.
        if (2 * forward != uses.size()) closed = false;
      });
  return closed;
}

}  // namespace corvantile::extrude
