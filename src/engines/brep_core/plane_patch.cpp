#include "engines/brep_core/plane_patch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "core/extrude/earcut.h"

namespace corvantile::brep_core {

namespace {

// How near a hole may come to what bounds the space around it, mm.
constexpr double kReach = 1e-6;

struct PlanePt {
  double x = 0.0;
  double y = 0.0;
};

// Twice the signed area of the triangle: positive when a, b, c turn
// counter-clockwise.
double turn(PlanePt a, PlanePt b, PlanePt c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Twice the signed area of a closed polygon.
double loop_area(const std::vector<PlanePt>& p) {
  double a = 0.0;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) a += p[j].x * p[i].y - p[i].x * p[j].y;
  return a;
}

// Whether p lies inside the closed polygon (even-odd).
bool inside(const std::vector<PlanePt>& poly, PlanePt p) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const PlanePt a = poly[i];
    const PlanePt b = poly[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double segment_distance(PlanePt p, PlanePt a, PlanePt b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len = dx * dx + dy * dy;
  double t = len > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// The outer loop (node indices) less the holes, triangulated by ears: the
// triangles as node indices.
std::vector<std::array<std::size_t, 3>> ears(const std::vector<std::size_t>& outer,
                                             const std::vector<std::vector<std::size_t>>& holes,
                                             const std::vector<PlanePt>& pts) {
  std::vector<std::size_t> nodes(outer);
  std::vector<std::uint32_t> starts;
  for (const auto& h : holes) {
    starts.push_back(static_cast<std::uint32_t>(nodes.size()));
    nodes.insert(nodes.end(), h.begin(), h.end());
  }
  std::vector<double> coords;
  coords.reserve(2 * nodes.size());
  for (std::size_t i : nodes) coords.insert(coords.end(), {pts[i].x, pts[i].y});
  const std::vector<std::uint32_t> corners = earcut::triangulate(coords, starts);
  std::vector<std::array<std::size_t, 3>> out;
  for (std::size_t k = 0; k + 2 < corners.size(); k += 3)
    out.push_back({nodes[corners[k]], nodes[corners[k + 1]], nodes[corners[k + 2]]});
  return out;
}

// Lawson's flips: every edge of the new triangles that two of them share
// and no loop holds is turned where the fourth point lies inside the circle
// of the other three and both new triangles keep their turn; the edges
// round a flipped pair are looked at again. The triangles turn
// counter-clockwise. A budget of flips ends what rounding could keep
// going.
void flip_towards_delaunay(std::vector<std::array<std::size_t, 3>>& tris, const std::vector<PlanePt>& pts,
                           const std::set<std::pair<std::size_t, std::size_t>>& fixed) {
  using Edge = std::pair<std::size_t, std::size_t>;
  const auto in_circle = [&](std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
    const double adx = pts[a].x - pts[d].x, ady = pts[a].y - pts[d].y;
    const double bdx = pts[b].x - pts[d].x, bdy = pts[b].y - pts[d].y;
    const double cdx = pts[c].x - pts[d].x, cdy = pts[c].y - pts[d].y;
    const double det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) -
                       (bdx * bdx + bdy * bdy) * (adx * cdy - cdx * ady) +
                       (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
    return det > 0.0;
  };
  const auto third = [&](std::size_t t, std::size_t a, std::size_t b) {
    for (std::size_t i : tris[t])
      if (i != a && i != b) return i;
    return tris[t][0];
  };
  // Directed edge -> the triangle that has it.
  std::map<Edge, std::size_t> owner;
  for (std::size_t t = 0; t < tris.size(); ++t)
    for (int k = 0; k < 3; ++k) owner[{tris[t][k], tris[t][(k + 1) % 3]}] = t;
  const auto undirected = [](std::size_t a, std::size_t b) { return Edge{std::min(a, b), std::max(a, b)}; };
  std::vector<Edge> pending;
  for (const auto& [edge, t] : owner)
    if (edge.first < edge.second && owner.contains({edge.second, edge.first}) && !fixed.contains(edge))
      pending.push_back(edge);
  std::size_t budget = 64 * tris.size() + 64;
  while (!pending.empty() && budget > 0) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    const auto one = owner.find({a, b});
    const auto two = owner.find({b, a});
    if (one == owner.end() || two == owner.end()) continue;
    const std::size_t t1 = one->second;
    const std::size_t t2 = two->second;
    const std::size_t c = third(t1, a, b);
    const std::size_t d = third(t2, a, b);
    if (!in_circle(a, b, c, d)) continue;
    // (a, b, c) and (b, a, d) become (c, a, d) and (d, b, c).
    if (!(turn(pts[c], pts[a], pts[d]) > 0.0) || !(turn(pts[d], pts[b], pts[c]) > 0.0)) continue;
    --budget;
    for (const Edge& e : {Edge{a, b}, Edge{b, c}, Edge{c, a}, Edge{b, a}, Edge{a, d}, Edge{d, b}})
      owner.erase(e);
    tris[t1] = {c, a, d};
    tris[t2] = {d, b, c};
    for (const Edge& e : {Edge{c, a}, Edge{a, d}, Edge{d, c}}) owner[e] = t1;
    for (const Edge& e : {Edge{d, b}, Edge{b, c}, Edge{c, d}}) owner[e] = t2;
    for (const Edge& e : {undirected(c, a), undirected(a, d), undirected(d, b), undirected(b, c)})
      if (!fixed.contains(e)) pending.push_back(e);
  }
}

}  // namespace

std::optional<Mesh> mesh_with_holes(const Mesh& old, const std::vector<Polyline>& holes) {
  if (old.triangles.empty() || holes.empty()) return std::nullopt;
  // The plane: the old triangles' summed turn, and two axes across it
  // (u, v and the normal turn right-handed).
  Vec3 n{};
  for (const auto& t : old.triangles)
    n = n +
        geom3d::cross(old.positions[t[1]] - old.positions[t[0]], old.positions[t[2]] - old.positions[t[0]]);
  const double len = geom3d::length(n);
  if (!(len > 0.0)) return std::nullopt;
  n = (1.0 / len) * n;
  const Vec3 seed = std::abs(n.x) <= std::abs(n.y) && std::abs(n.x) <= std::abs(n.z) ? Vec3{1, 0, 0}
                    : std::abs(n.y) <= std::abs(n.z)                                 ? Vec3{0, 1, 0}
                                                                                     : Vec3{0, 0, 1};
  const Vec3 across = geom3d::cross(n, seed);
  const Vec3 u = (1.0 / geom3d::length(across)) * across;
  const Vec3 v = geom3d::cross(n, u);
  const Vec3 origin = old.positions[old.triangles.front()[0]];
  const auto flat = [&](const Vec3& p) {
    const Vec3 d = p - origin;
    return PlanePt{geom3d::dot(d, u), geom3d::dot(d, v)};
  };
  for (const Vec3& p : old.positions)
    if (!(std::abs(geom3d::dot(p - origin, n)) <= kReach)) return std::nullopt;

  // Every point, old and new, by its index: the old nodes first.
  std::vector<PlanePt> pts;
  pts.reserve(old.positions.size());
  for (const Vec3& p : old.positions) pts.push_back(flat(p));
  const std::size_t first_new = pts.size();
  std::vector<std::vector<std::size_t>> hole_loops;
  struct Box2 {
    double lo_x, lo_y, hi_x, hi_y;
  };
  std::vector<Box2> hole_boxes;
  std::vector<Vec3> new_positions;
  for (const Polyline& h : holes) {
    std::vector<std::size_t> loop;
    Box2 box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const Vec3& p : h) {
      if (!(std::abs(geom3d::dot(p - origin, n)) <= kReach)) return std::nullopt;
      const PlanePt q = flat(p);
      if (!loop.empty() && pts[loop.back()].x == q.x && pts[loop.back()].y == q.y) continue;
      loop.push_back(pts.size());
      pts.push_back(q);
      new_positions.push_back(p);
      box = {std::min(box.lo_x, q.x), std::min(box.lo_y, q.y), std::max(box.hi_x, q.x),
             std::max(box.hi_y, q.y)};
    }
    while (loop.size() > 1 && pts[loop.back()].x == pts[loop.front()].x &&
           pts[loop.back()].y == pts[loop.front()].y)
      loop.pop_back();
    if (loop.size() < 3) return std::nullopt;
    for (const Box2& other : hole_boxes)
      if (!(other.hi_x + kReach < box.lo_x || box.hi_x + kReach < other.lo_x ||
            other.hi_y + kReach < box.lo_y || box.hi_y + kReach < other.lo_y))
        return std::nullopt;
    hole_loops.push_back(std::move(loop));
    hole_boxes.push_back(box);
  }

  // The triangles whose boxes come near a hole go.
  std::vector<char> gone(old.triangles.size(), 0);
  for (std::size_t t = 0; t < old.triangles.size(); ++t) {
    const auto& tri = old.triangles[t];
    const PlanePt a = pts[tri[0]], b = pts[tri[1]], c = pts[tri[2]];
    const double lo_x = std::min({a.x, b.x, c.x}), hi_x = std::max({a.x, b.x, c.x});
    const double lo_y = std::min({a.y, b.y, c.y}), hi_y = std::max({a.y, b.y, c.y});
    for (const Box2& box : hole_boxes)
      if (!(hi_x + kReach < box.lo_x || box.hi_x + kReach < lo_x || hi_y + kReach < box.lo_y ||
            box.hi_y + kReach < lo_y))
        gone[t] = 1;
  }
  // The edges they leave: each directed edge of a gone triangle whose
  // reverse no gone triangle has, chained into loops.
  std::set<std::pair<std::size_t, std::size_t>> directed;
  for (std::size_t t = 0; t < old.triangles.size(); ++t)
    if (gone[t] != 0)
      for (int k = 0; k < 3; ++k) directed.insert({old.triangles[t][k], old.triangles[t][(k + 1) % 3]});
  std::map<std::size_t, std::size_t> from;
  for (const auto& [a, b] : directed) {
    if (directed.contains({b, a})) continue;
    if (!from.emplace(a, b).second) return std::nullopt;  // a node met twice: not a plain loop
  }
  if (from.empty()) return std::nullopt;
  std::vector<std::vector<std::size_t>> outers;
  std::vector<std::vector<std::size_t>> inners;
  std::set<std::pair<std::size_t, std::size_t>> fixed;
  while (!from.empty()) {
    std::vector<std::size_t> loop;
    std::size_t at = from.begin()->first;
    while (true) {
      const auto it = from.find(at);
      if (it == from.end()) break;
      loop.push_back(at);
      at = it->second;
      from.erase(it);
    }
    if (loop.size() < 3 || at != loop.front()) return std::nullopt;
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const std::size_t a = loop[k], b = loop[(k + 1) % loop.size()];
      fixed.insert({std::min(a, b), std::max(a, b)});
    }
    std::vector<PlanePt> p;
    for (std::size_t i : loop) p.push_back(pts[i]);
    (loop_area(p) > 0 ? outers : inners).push_back(std::move(loop));
  }
  for (const auto& h : hole_loops)
    for (std::size_t k = 0; k < h.size(); ++k) {
      const std::size_t a = h[k], b = h[(k + 1) % h.size()];
      fixed.insert({std::min(a, b), std::max(a, b)});
    }
  // A hole keeps clear of every loop the gone triangles leave.
  const auto loop_points = [&](const std::vector<std::size_t>& loop) {
    std::vector<PlanePt> p;
    for (std::size_t i : loop) p.push_back(pts[i]);
    return p;
  };
  for (const auto& h : hole_loops)
    for (const auto* group : {&outers, &inners})
      for (const auto& loop : *group)
        for (std::size_t k = 0; k < loop.size(); ++k) {
          const PlanePt a = pts[loop[k]], b = pts[loop[(k + 1) % loop.size()]];
          for (std::size_t i : h)
            if (!(segment_distance(pts[i], a, b) > kReach)) return std::nullopt;
          for (std::size_t j = 0; j < h.size(); ++j)
            if (!(segment_distance(a, pts[h[j]], pts[h[(j + 1) % h.size()]]) > kReach)) return std::nullopt;
        }
  // Each hole, old or new, goes with the outer loop that holds it.
  std::vector<std::vector<std::vector<std::size_t>>> held(outers.size());
  std::vector<double> expected(outers.size(), 0.0);
  for (std::size_t o = 0; o < outers.size(); ++o) expected[o] = loop_area(loop_points(outers[o]));
  const auto place = [&](const std::vector<std::size_t>& hole) {
    const std::vector<PlanePt> hp = loop_points(hole);
    for (std::size_t o = 0; o < outers.size(); ++o) {
      const std::vector<PlanePt> op = loop_points(outers[o]);
      if (!inside(op, hp.front())) continue;
      held[o].push_back(hole);
      expected[o] -= std::abs(loop_area(hp));
      return true;
    }
    return false;
  };
  for (const auto& h : inners)
    if (!place(h)) return std::nullopt;
  for (const auto& h : hole_loops)
    if (!place(h)) return std::nullopt;

  std::vector<std::array<std::size_t, 3>> made;
  for (std::size_t o = 0; o < outers.size(); ++o) {
    std::vector<std::array<std::size_t, 3>> cut = ears(outers[o], held[o], pts);
    std::size_t corners = outers[o].size();
    for (const auto& h : held[o]) corners += h.size();
    // Every node in a triangle (none dropped as lying on a line between
    // others, which would leave a gap beside it).
    if (cut.size() != corners + 2 * held[o].size() - 2) return std::nullopt;
    double area = 0.0;
    for (auto& t : cut) {
      double a = turn(pts[t[0]], pts[t[1]], pts[t[2]]);
      if (a < 0) {
        std::swap(t[1], t[2]);
        a = -a;
      }
      if (!(a > 0.0)) return std::nullopt;
      area += a;
    }
    if (!(std::abs(area - expected[o]) <= 1e-9 * std::max(1.0, std::abs(expected[o])))) return std::nullopt;
    made.insert(made.end(), cut.begin(), cut.end());
  }
  flip_towards_delaunay(made, pts, fixed);

  // The old nodes still used, in their order, then the holes' nodes.
  std::vector<std::size_t> index(pts.size(), std::numeric_limits<std::size_t>::max());
  std::vector<char> used(first_new, 0);
  for (std::size_t t = 0; t < old.triangles.size(); ++t)
    if (gone[t] == 0)
      for (std::size_t i : old.triangles[t]) used[i] = 1;
  for (const auto& t : made)
    for (std::size_t i : t)
      if (i < first_new) used[i] = 1;
  Mesh out;
  for (std::size_t i = 0; i < first_new; ++i)
    if (used[i] != 0) {
      index[i] = out.positions.size();
      out.positions.push_back(old.positions[i]);
    }
  for (std::size_t i = first_new; i < pts.size(); ++i) {
    index[i] = out.positions.size();
    out.positions.push_back(new_positions[i - first_new]);
  }
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(index[i]); };
  for (std::size_t t = 0; t < old.triangles.size(); ++t)
    if (gone[t] == 0)
      out.triangles.push_back({at(old.triangles[t][0]), at(old.triangles[t][1]), at(old.triangles[t][2])});
  for (const auto& t : made) out.triangles.push_back({at(t[0]), at(t[1]), at(t[2])});
  return out;
}

}  // namespace corvantile::brep_core
