#include "engines/brep_core/plane_patch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <utility>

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

// ---- ear clipping of a polygon with holes ------------------------------------
//
// The polygon is a circular list of nodes; each hole is joined to it along
// a bridge to a node it sees, then ears are cut off one after another, with
// the usual fall-backs where no ear is left (points that add nothing
// dropped, crossings at a node cut away, the polygon split along a
// diagonal). `area` below is the negated turn, as the algorithm writes it.

struct Node {
  std::size_t i;
  double x;
  double y;
  Node* prev = nullptr;
  Node* next = nullptr;
};

class Ears {
 public:
  std::vector<std::array<std::size_t, 3>> triangles;

  // Triangulates the outer loop (node indices and points) less the holes.
  void run(const std::vector<std::size_t>& outer, const std::vector<std::vector<std::size_t>>& holes,
           const std::vector<PlanePt>& pts) {
    Node* outer_node = list(outer, pts, true);
    if (outer_node == nullptr || outer_node->next == outer_node->prev) return;
    if (!holes.empty()) outer_node = eliminate_holes(holes, pts, outer_node);
    linked(outer_node, 0);
  }

 private:
  std::deque<Node> nodes_;

  static double area(const Node* p, const Node* q, const Node* r) {
    return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
  }
  static bool equals(const Node* a, const Node* b) { return a->x == b->x && a->y == b->y; }
  static int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
  static bool on_segment(const Node* p, const Node* q, const Node* r) {
    return q->x <= std::max(p->x, r->x) && q->x >= std::min(p->x, r->x) && q->y <= std::max(p->y, r->y) &&
           q->y >= std::min(p->y, r->y);
  }
  static bool intersects(const Node* p1, const Node* q1, const Node* p2, const Node* q2) {
    const int o1 = sign(area(p1, q1, p2));
    const int o2 = sign(area(p1, q1, q2));
    const int o3 = sign(area(p2, q2, p1));
    const int o4 = sign(area(p2, q2, q1));
    if (o1 != o2 && o3 != o4) return true;
    if (o1 == 0 && on_segment(p1, p2, q1)) return true;
    if (o2 == 0 && on_segment(p1, q2, q1)) return true;
    if (o3 == 0 && on_segment(p2, p1, q2)) return true;
    if (o4 == 0 && on_segment(p2, q1, q2)) return true;
    return false;
  }
  static bool in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                          double py) {
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
  }
  static bool locally_inside(const Node* a, const Node* b) {
    return area(a->prev, a, a->next) < 0 ? area(a, b, a->next) >= 0 && area(a, a->prev, b) >= 0
                                         : area(a, b, a->prev) < 0 || area(a, a->next, b) < 0;
  }
  static bool middle_inside(const Node* a, const Node* b) {
    const Node* p = a;
    bool in = false;
    const double px = (a->x + b->x) / 2;
    const double py = (a->y + b->y) / 2;
    do {
      if ((p->y > py) != (p->next->y > py) && p->next->y != p->y &&
          px < (p->next->x - p->x) * (py - p->y) / (p->next->y - p->y) + p->x)
        in = !in;
      p = p->next;
    } while (p != a);
    return in;
  }
  static bool intersects_polygon(const Node* a, const Node* b) {
    const Node* p = a;
    do {
      if (p->i != a->i && p->next->i != a->i && p->i != b->i && p->next->i != b->i &&
          intersects(p, p->next, a, b))
        return true;
      p = p->next;
    } while (p != a);
    return false;
  }
  static bool valid_diagonal(const Node* a, const Node* b) {
    return a->next->i != b->i && a->prev->i != b->i && !intersects_polygon(a, b) &&
           ((locally_inside(a, b) && locally_inside(b, a) && middle_inside(a, b) &&
             (area(a->prev, a, b->prev) != 0 || area(a, b->prev, b) != 0)) ||
            (equals(a, b) && area(a->prev, a, a->next) > 0 && area(b->prev, b, b->next) > 0));
  }
  static void remove(Node* p) {
    p->next->prev = p->prev;
    p->prev->next = p->next;
  }

  Node* insert(std::size_t i, PlanePt p, Node* last) {
    Node* n = &nodes_.emplace_back(Node{i, p.x, p.y});
    if (last == nullptr) {
      n->prev = n;
      n->next = n;
    } else {
      n->next = last->next;
      n->prev = last;
      last->next->prev = n;
      last->next = n;
    }
    return n;
  }

  // The loop as a list turning counter-clockwise (`ccw`) or clockwise.
  Node* list(const std::vector<std::size_t>& loop, const std::vector<PlanePt>& pts, bool ccw) {
    std::vector<PlanePt> p;
    for (std::size_t i : loop) p.push_back(pts[i]);
    Node* last = nullptr;
    if (ccw == (loop_area(p) > 0)) {
      for (std::size_t k = 0; k < loop.size(); ++k) last = insert(loop[k], p[k], last);
    } else {
      for (std::size_t k = loop.size(); k-- > 0;) last = insert(loop[k], p[k], last);
    }
    if (last != nullptr && equals(last, last->next)) {
      remove(last);
      last = last->next;
    }
    return last;
  }

  Node* filter(Node* start, Node* end = nullptr) {
    if (start == nullptr) return start;
    if (end == nullptr) end = start;
    Node* p = start;
    bool again = false;
    do {
      again = false;
      if (equals(p, p->next) || area(p->prev, p, p->next) == 0) {
        remove(p);
        p = end = p->prev;
        if (p == p->next) break;
        again = true;
      } else {
        p = p->next;
      }
    } while (again || p != end);
    return end;
  }

  bool is_ear(const Node* ear) const {
    const Node* a = ear->prev;
    const Node* b = ear;
    const Node* c = ear->next;
    if (area(a, b, c) >= 0) return false;
    for (const Node* p = ear->next->next; p != ear->prev; p = p->next)
      if (in_triangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y) && area(p->prev, p, p->next) >= 0)
        return false;
    return true;
  }

  void linked(Node* ear, int pass) {
    if (ear == nullptr) return;
    Node* stop = ear;
    while (ear->prev != ear->next) {
      Node* prev = ear->prev;
      Node* next = ear->next;
      if (is_ear(ear)) {
        triangles.push_back({prev->i, ear->i, next->i});
        remove(ear);
        ear = next->next;
        stop = next->next;
        continue;
      }
      ear = next;
      if (ear == stop) {
        if (pass == 0) {
          linked(filter(ear), 1);
        } else if (pass == 1) {
          ear = cure(filter(ear));
          linked(ear, 2);
        } else {
          split(ear);
        }
        break;
      }
    }
  }

  Node* cure(Node* start) {
    Node* p = start;
    do {
      Node* a = p->prev;
      Node* b = p->next->next;
      if (!equals(a, b) && intersects(a, p, p->next, b) && locally_inside(a, b) && locally_inside(b, a)) {
        triangles.push_back({a->i, p->i, b->i});
        remove(p);
        remove(p->next);
        p = start = b;
      }
      p = p->next;
    } while (p != start);
    return filter(p);
  }

  Node* split_polygon(Node* a, Node* b) {
    Node* a2 = &nodes_.emplace_back(Node{a->i, a->x, a->y});
    Node* b2 = &nodes_.emplace_back(Node{b->i, b->x, b->y});
    Node* an = a->next;
    Node* bp = b->prev;
    a->next = b;
    b->prev = a;
    a2->next = an;
    an->prev = a2;
    b2->next = a2;
    a2->prev = b2;
    bp->next = b2;
    b2->prev = bp;
    return b2;
  }

  void split(Node* start) {
    Node* a = start;
    do {
      for (Node* b = a->next->next; b != a->prev; b = b->next) {
        if (a->i != b->i && valid_diagonal(a, b)) {
          Node* c = split_polygon(a, b);
          a = filter(a, a->next);
          c = filter(c, c->next);
          linked(a, 0);
          linked(c, 0);
          return;
        }
      }
      a = a->next;
    } while (a != start);
  }

  static Node* leftmost(Node* start) {
    Node* p = start;
    Node* left = start;
    do {
      if (p->x < left->x || (p->x == left->x && p->y < left->y)) left = p;
      p = p->next;
    } while (p != start);
    return left;
  }

  static bool sector_contains_sector(const Node* m, const Node* p) {
    return area(m->prev, m, p->prev) < 0 && area(p->next, m, m->next) < 0;
  }

  static Node* bridge(const Node* hole, Node* outer) {
    Node* p = outer;
    const double hx = hole->x;
    const double hy = hole->y;
    double qx = -std::numeric_limits<double>::infinity();
    Node* m = nullptr;
    do {
      if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
        const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
        if (x <= hx && x > qx) {
          qx = x;
          m = p->x < p->next->x ? p : p->next;
          if (x == hx) return m;
        }
      }
      p = p->next;
    } while (p != outer);
    if (m == nullptr) return nullptr;
    const Node* stop = m;
    const double mx = m->x;
    const double my = m->y;
    double best = std::numeric_limits<double>::infinity();
    p = m;
    do {
      if (hx >= p->x && p->x >= mx && hx != p->x &&
          in_triangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y)) {
        const double tan = std::abs(hy - p->y) / (hx - p->x);
        if (locally_inside(p, hole) &&
            (tan < best ||
             (tan == best && (p->x > m->x || (p->x == m->x && sector_contains_sector(m, p)))))) {
          m = p;
          best = tan;
        }
      }
      p = p->next;
    } while (p != stop);
    return m;
  }

  Node* eliminate_holes(const std::vector<std::vector<std::size_t>>& holes, const std::vector<PlanePt>& pts,
                        Node* outer) {
    std::vector<Node*> queue;
    for (const auto& h : holes)
      if (Node* l = list(h, pts, false)) queue.push_back(leftmost(l));
    std::stable_sort(queue.begin(), queue.end(), [](const Node* a, const Node* b) { return a->x < b->x; });
    for (Node* h : queue) {
      Node* b = bridge(h, outer);
      if (b == nullptr) continue;
      Node* back = split_polygon(b, h);
      filter(back, back->next);
      outer = filter(b, b->next);
    }
    return outer;
  }
};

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
    Ears ears;
    ears.run(outers[o], held[o], pts);
    std::size_t corners = outers[o].size();
    for (const auto& h : held[o]) corners += h.size();
    if (ears.triangles.size() != corners + 2 * held[o].size() - 2) return std::nullopt;
    double area = 0.0;
    for (auto& t : ears.triangles) {
      double a = turn(pts[t[0]], pts[t[1]], pts[t[2]]);
      if (a < 0) {
        std::swap(t[1], t[2]);
        a = -a;
      }
      if (!(a > 0.0)) return std::nullopt;
      area += a;
    }
    if (!(std::abs(area - expected[o]) <= 1e-9 * std::max(1.0, std::abs(expected[o])))) return std::nullopt;
    made.insert(made.end(), ears.triangles.begin(), ears.triangles.end());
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
