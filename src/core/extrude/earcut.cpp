#include "core/extrude/earcut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/util/checked.h"

namespace corvantile::earcut {

namespace {

using NodeId = std::uint32_t;
constexpr NodeId kNone = std::numeric_limits<NodeId>::max();

// Rings larger than this look for blocking points through the z-order index.
constexpr std::size_t kHashThreshold = 80;

// One vertex of a ring under work. Removed nodes keep their own links, so a
// caller may still step from a node it has just removed.
struct Node {
  std::uint32_t point = 0;
  double x = 0.0;
  double y = 0.0;
  NodeId prev = kNone;
  NodeId next = kNone;
  std::uint32_t z = 0;
  NodeId prev_z = kNone;
  NodeId next_z = kNone;
};

// Twice the signed area of the triangle p, q, r: positive when it turns
// counter-clockwise.
double turn(const Node& p, const Node& q, const Node& r) {
  return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

double turn(double px, double py, double qx, double qy, double rx, double ry) {
  return (qx - px) * (ry - py) - (qy - py) * (rx - px);
}

bool same_place(const Node& a, const Node& b) {
  return a.x == b.x && a.y == b.y;
}

// Whether (px, py) lies in the closed triangle a, b, c, whichever way it
// turns.
bool in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
  const double d1 = turn(ax, ay, bx, by, px, py);
  const double d2 = turn(bx, by, cx, cy, px, py);
  const double d3 = turn(cx, cy, ax, ay, px, py);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

int sign(double v) {
  return (v > 0) - (v < 0);
}

// Whether q lies on the segment p–r, given that the three are collinear.
bool within_box(const Node& p, const Node& q, const Node& r) {
  return q.x <= std::max(p.x, r.x) && q.x >= std::min(p.x, r.x) && q.y <= std::max(p.y, r.y) &&
         q.y >= std::min(p.y, r.y);
}

// Whether the closed segments p1–q1 and p2–q2 meet.
bool segments_meet(const Node& p1, const Node& q1, const Node& p2, const Node& q2) {
  const int o1 = sign(turn(p1, q1, p2));
  const int o2 = sign(turn(p1, q1, q2));
  const int o3 = sign(turn(p2, q2, p1));
  const int o4 = sign(turn(p2, q2, q1));
  if (o1 != o2 && o3 != o4) return true;
  if (o1 == 0 && within_box(p1, p2, q1)) return true;
  if (o2 == 0 && within_box(p1, q2, q1)) return true;
  if (o3 == 0 && within_box(p2, p1, q2)) return true;
  if (o4 == 0 && within_box(p2, q1, q2)) return true;
  return false;
}

class Cutter {
 public:
  Cutter(std::span<const double> coords, std::vector<std::uint32_t>& out) : coords_(coords), out_(out) {}

  void run(std::span<const std::uint32_t> hole_starts) {
    const std::size_t n = coords_.size() / 2;
    std::vector<std::pair<std::size_t, std::size_t>> rings;
    std::size_t start = 0;
    for (std::uint32_t h : hole_starts) {
      if (h <= start || h > n) continue;
      rings.emplace_back(start, h);
      start = h;
    }
    rings.emplace_back(start, n);
    nodes_.reserve(n + 2 * rings.size());

    const auto [outer_begin, outer_end] = rings.front();
    if (outer_end - outer_begin < 3) return;
    NodeId outer = linked_ring(outer_begin, outer_end, true);
    if (outer == kNone || at(outer).next == at(outer).prev) return;
    if (rings.size() > 1) outer = eliminate_holes(std::span(rings).subspan(1), outer);

    if (n > kHashThreshold) {
      double min_x = std::numeric_limits<double>::infinity();
      double min_y = min_x;
      double max_x = -min_x;
      double max_y = -min_x;
      for (std::size_t i = outer_begin; i < outer_end; ++i) {
        min_x = std::min(min_x, coords_[2 * i]);
        max_x = std::max(max_x, coords_[2 * i]);
        min_y = std::min(min_y, coords_[2 * i + 1]);
        max_y = std::max(max_y, coords_[2 * i + 1]);
      }
      const double size = std::max(max_x - min_x, max_y - min_y);
      if (std::isfinite(size) && size > 0) {
        hashed_ = true;
        min_x_ = min_x;
        min_y_ = min_y;
        inv_size_ = 32767.0 / size;
      }
    }

    work_.push_back({outer, 0});
    while (!work_.empty()) {
      const Work w = work_.back();
      work_.pop_back();
      cut_ears(w.ear, w.pass);
    }
  }

 private:
  struct Work {
    NodeId ear;
    int pass;
  };

  Node& at(NodeId id) { return nodes_[id]; }

  NodeId insert(std::uint32_t point, double x, double y, NodeId last) {
    const auto id = static_cast<NodeId>(nodes_.size());
    Node node;
    node.point = point;
    node.x = x;
    node.y = y;
    nodes_.push_back(node);
    if (last == kNone) {
      at(id).prev = id;
      at(id).next = id;
    } else {
      const NodeId after = at(last).next;
      at(id).next = after;
      at(id).prev = last;
      at(after).prev = id;
      at(last).next = id;
    }
    return id;
  }

  NodeId insert_point(std::size_t i, NodeId last) {
    return insert(static_cast<std::uint32_t>(i), coords_[2 * i], coords_[2 * i + 1], last);
  }

  void remove(NodeId id) {
    Node& p = at(id);
    at(p.next).prev = p.prev;
    at(p.prev).next = p.next;
    if (p.prev_z != kNone) at(p.prev_z).next_z = p.next_z;
    if (p.next_z != kNone) at(p.next_z).prev_z = p.prev_z;
  }

  // The ring of points [begin, end) turned to run counter-clockwise (`ccw`)
  // or clockwise; its last node, or none when it is empty.
  NodeId linked_ring(std::size_t begin, std::size_t end, bool ccw) {
    double area = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t j = i + 1 < end ? i + 1 : begin;
      area += coords_[2 * i] * coords_[2 * j + 1] - coords_[2 * j] * coords_[2 * i + 1];
    }
    NodeId last = kNone;
    if ((area > 0) == ccw) {
      for (std::size_t i = begin; i < end; ++i) last = insert_point(i, last);
    } else {
      for (std::size_t i = end; i-- > begin;) last = insert_point(i, last);
    }
    if (last != kNone && at(last).next != last && same_place(at(last), at(at(last).next))) {
      const NodeId next = at(last).next;
      remove(last);
      last = next;
    }
    return last;
  }

  // Removes repeated points and points on a straight run (spikes included)
  // from `start` on, until a whole round found nothing more; returns a node
  // that is still in the ring.
  NodeId filter(NodeId start, NodeId end = kNone) {
    if (start == kNone) return start;
    if (end == kNone) end = start;
    NodeId p = start;
    bool again = false;
    do {
      again = false;
      const Node& n = at(p);
      if (same_place(n, at(n.next)) || turn(at(n.prev), n, at(n.next)) == 0) {
        remove(p);
        p = end = n.prev;
        if (p == at(p).next) break;
        again = true;
      } else {
        p = n.next;
      }
    } while (again || p != end);
    return end;
  }

  void emit(const Node& a, const Node& b, const Node& c) {
    out_.push_back(a.point);
    if (turn(a, b, c) < 0) {
      out_.push_back(c.point);
      out_.push_back(b.point);
    } else {
      out_.push_back(b.point);
      out_.push_back(c.point);
    }
  }

  // Cuts ears off the ring; when none is left, goes on with the next pass
  // (clean the ring, cut away local crossings, split the ring).
  void cut_ears(NodeId ear, int pass) {
    if (ear == kNone) return;
    if (pass == 0 && hashed_) index_curve(ear);
    NodeId stop = ear;
    while (at(ear).prev != at(ear).next) {
      const NodeId prev = at(ear).prev;
      const NodeId next = at(ear).next;
      if (hashed_ ? is_ear_hashed(ear) : is_ear(ear)) {
        emit(at(prev), at(ear), at(next));
        remove(ear);
        ear = at(next).next;
        stop = ear;
        continue;
      }
      ear = next;
      if (ear == stop) {
        if (pass == 0) {
          work_.push_back({filter(ear), 1});
        } else if (pass == 1) {
          work_.push_back({cure_local_crossings(filter(ear)), 2});
        } else {
          split(ear);
        }
        return;
      }
    }
  }

  // Whether a point of the ring other than the ear's own corners blocks
  // cutting the ear: a reflex (or flat) corner inside the ear's triangle.
  // A point at the ear's first corner does not block.
  bool blocks(const Node& a, const Node& b, const Node& c, const Node& p) {
    if (p.x == a.x && p.y == a.y) return false;
    return in_triangle(a.x, a.y, b.x, b.y, c.x, c.y, p.x, p.y) && turn(at(p.prev), p, at(p.next)) <= 0;
  }

  bool is_ear(NodeId ear) {
    const Node& b = at(ear);
    const Node& a = at(b.prev);
    const Node& c = at(b.next);
    if (turn(a, b, c) <= 0) return false;
    const double x0 = std::min({a.x, b.x, c.x});
    const double y0 = std::min({a.y, b.y, c.y});
    const double x1 = std::max({a.x, b.x, c.x});
    const double y1 = std::max({a.y, b.y, c.y});
    for (NodeId id = c.next; id != b.prev; id = at(id).next) {
      const Node& p = at(id);
      if (p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1 && blocks(a, b, c, p)) return false;
    }
    return true;
  }

  bool is_ear_hashed(NodeId ear) {
    const Node& b = at(ear);
    const NodeId ia = b.prev;
    const NodeId ic = b.next;
    const Node& a = at(ia);
    const Node& c = at(ic);
    if (turn(a, b, c) <= 0) return false;
    const double x0 = std::min({a.x, b.x, c.x});
    const double y0 = std::min({a.y, b.y, c.y});
    const double x1 = std::max({a.x, b.x, c.x});
    const double y1 = std::max({a.y, b.y, c.y});
    const std::uint32_t min_z = z_order(x0, y0);
    const std::uint32_t max_z = z_order(x1, y1);
    auto blocked = [&](NodeId id) {
      if (id == ia || id == ic) return false;
      const Node& p = at(id);
      return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1 && blocks(a, b, c, p);
    };
    NodeId down = b.prev_z;
    NodeId up = b.next_z;
    while (down != kNone && at(down).z >= min_z && up != kNone && at(up).z <= max_z) {
      if (blocked(down) || blocked(up)) return false;
      down = at(down).prev_z;
      up = at(up).next_z;
    }
    for (; down != kNone && at(down).z >= min_z; down = at(down).prev_z) {
      if (blocked(down)) return false;
    }
    for (; up != kNone && at(up).z <= max_z; up = at(up).next_z) {
      if (blocked(up)) return false;
    }
    return true;
  }

  // The z-order (Morton) code of a point within the outer ring's box.
  std::uint32_t z_order(double x, double y) const {
    auto cell = [](double v) {
      const auto c = checked::saturating_cast<std::int64_t>(v);
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(c, 0, 32767));
    };
    auto spread = [](std::uint32_t v) {
      v = (v | (v << 8)) & 0x00FF00FFu;
      v = (v | (v << 4)) & 0x0F0F0F0Fu;
      v = (v | (v << 2)) & 0x33333333u;
      v = (v | (v << 1)) & 0x55555555u;
      return v;
    };
    return spread(cell((x - min_x_) * inv_size_)) | (spread(cell((y - min_y_) * inv_size_)) << 1);
  }

  // Links the ring's nodes in z-order.
  void index_curve(NodeId start) {
    ring_.clear();
    NodeId p = start;
    do {
      at(p).z = z_order(at(p).x, at(p).y);
      ring_.push_back(p);
      p = at(p).next;
    } while (p != start);
    std::sort(ring_.begin(), ring_.end(),
              [this](NodeId l, NodeId r) { return at(l).z != at(r).z ? at(l).z < at(r).z : l < r; });
    for (std::size_t i = 0; i < ring_.size(); ++i) {
      at(ring_[i]).prev_z = i > 0 ? ring_[i - 1] : kNone;
      at(ring_[i]).next_z = i + 1 < ring_.size() ? ring_[i + 1] : kNone;
    }
  }

  // Cuts off the corner of a small self-crossing (a–p and p.next–b cross)
  // as one triangle.
  NodeId cure_local_crossings(NodeId start) {
    if (start == kNone) return start;
    NodeId p = start;
    do {
      const NodeId ia = at(p).prev;
      const NodeId ib = at(at(p).next).next;
      const Node& a = at(ia);
      const Node& b = at(ib);
      if (!same_place(a, b) && segments_meet(a, at(p), at(at(p).next), b) && locally_inside(ia, ib) &&
          locally_inside(ib, ia)) {
        emit(a, at(p), b);
        const NodeId pn = at(p).next;
        remove(p);
        remove(pn);
        p = start = ib;
      }
      p = at(p).next;
    } while (p != start);
    return filter(p);
  }

  // Splits the ring along the first diagonal that stays inside it and
  // queues both halves; leaves the ring as it is when there is none.
  void split(NodeId start) {
    NodeId a = start;
    do {
      for (NodeId b = at(at(a).next).next; b != at(a).prev; b = at(b).next) {
        if (at(a).point != at(b).point && valid_diagonal(a, b)) {
          NodeId c = split_ring(a, b);
          a = filter(a, at(a).next);
          c = filter(c, at(c).next);
          work_.push_back({c, 0});
          work_.push_back({a, 0});
          return;
        }
      }
      a = at(a).next;
    } while (a != start);
  }

  // Whether the diagonal a–b crosses no edge of the ring, other than the
  // edges at a or b (or at points equal to them).
  bool crosses_ring(NodeId ia, NodeId ib) {
    const Node& a = at(ia);
    const Node& b = at(ib);
    NodeId p = ia;
    do {
      const Node& n = at(p);
      const Node& m = at(n.next);
      if (n.point != a.point && m.point != a.point && n.point != b.point && m.point != b.point &&
          segments_meet(n, m, a, b)) {
        return true;
      }
      p = n.next;
    } while (p != ia);
    return false;
  }

  // Whether the direction from a towards b points into the ring at a.
  bool locally_inside(NodeId ia, NodeId ib) {
    const Node& a = at(ia);
    const Node& b = at(ib);
    const Node& prev = at(a.prev);
    const Node& next = at(a.next);
    if (turn(prev, a, next) > 0) return turn(a, next, b) >= 0 && turn(a, b, prev) >= 0;
    return turn(a, b, prev) > 0 || turn(a, next, b) > 0;
  }

  // Whether the middle of a–b lies inside the ring (even-odd).
  bool middle_inside(NodeId ia, NodeId ib) {
    const double px = (at(ia).x + at(ib).x) / 2;
    const double py = (at(ia).y + at(ib).y) / 2;
    bool inside = false;
    NodeId p = ia;
    do {
      const Node& n = at(p);
      const Node& m = at(n.next);
      if (((n.y > py) != (m.y > py)) && m.y != n.y && (px < (m.x - n.x) * (py - n.y) / (m.y - n.y) + n.x)) {
        inside = !inside;
      }
      p = n.next;
    } while (p != ia);
    return inside;
  }

  bool valid_diagonal(NodeId ia, NodeId ib) {
    const Node& a = at(ia);
    const Node& b = at(ib);
    if (at(a.next).point == b.point || at(a.prev).point == b.point || crosses_ring(ia, ib)) return false;
    if (locally_inside(ia, ib) && locally_inside(ib, ia) && middle_inside(ia, ib) &&
        (turn(at(a.prev), a, at(b.prev)) != 0 || turn(a, at(b.prev), b) != 0)) {
      return true;
    }
    // Two corners at one place, both convex: a zero-length cut that pinches
    // the ring in two.
    return same_place(a, b) && turn(at(a.prev), a, at(a.next)) > 0 && turn(at(b.prev), b, at(b.next)) > 0;
  }

  // Joins a and b by a pair of edges: a → b, and copies b' → a' that carry
  // on where a and b went before. Within one ring this cuts it in two; a
  // ring and a hole become one ring. Returns b's copy.
  NodeId split_ring(NodeId ia, NodeId ib) {
    const Node a = at(ia);
    const Node b = at(ib);
    const NodeId a2 = insert(a.point, a.x, a.y, kNone);
    const NodeId b2 = insert(b.point, b.x, b.y, kNone);
    const NodeId an = a.next;
    const NodeId bp = b.prev;
    at(ia).next = ib;
    at(ib).prev = ia;
    at(a2).next = an;
    at(an).prev = a2;
    at(b2).next = a2;
    at(a2).prev = b2;
    at(bp).next = b2;
    at(b2).prev = bp;
    return b2;
  }

  NodeId eliminate_holes(std::span<const std::pair<std::size_t, std::size_t>> holes, NodeId outer) {
    std::vector<NodeId> leftmost;
    for (const auto& [begin, end] : holes) {
      if (end - begin < 3) continue;
      NodeId ring = linked_ring(begin, end, false);
      if (ring == kNone || at(ring).next == at(ring).prev) continue;
      NodeId left = ring;
      NodeId p = ring;
      do {
        const Node& n = at(p);
        if (n.x < at(left).x || (n.x == at(left).x && n.y < at(left).y)) left = p;
        p = n.next;
      } while (p != ring);
      leftmost.push_back(left);
    }
    std::sort(leftmost.begin(), leftmost.end(), [this](NodeId l, NodeId r) {
      const Node& a = at(l);
      const Node& b = at(r);
      if (a.x != b.x) return a.x < b.x;
      if (a.y != b.y) return a.y < b.y;
      return a.point < b.point;
    });
    for (NodeId hole : leftmost) outer = eliminate_hole(hole, outer);
    return outer;
  }

  NodeId eliminate_hole(NodeId hole, NodeId outer) {
    const NodeId bridge = find_bridge(hole, outer);
    if (bridge == kNone) return outer;
    const NodeId back = split_ring(bridge, hole);
    filter(back, at(back).next);
    return filter(bridge, at(bridge).next);
  }

  // The ring point that the hole's leftmost point can be joined to: where a
  // ray to the left first meets the ring, refined to the visible point that
  // makes the smallest angle with the ray.
  NodeId find_bridge(NodeId hole, NodeId outer) {
    const double hx = at(hole).x;
    const double hy = at(hole).y;
    double qx = -std::numeric_limits<double>::infinity();
    NodeId m = kNone;
    NodeId p = outer;
    do {
      const Node& n = at(p);
      const Node& next = at(n.next);
      if (hy <= n.y && hy >= next.y && next.y != n.y) {
        const double x = n.x + (hy - n.y) * (next.x - n.x) / (next.y - n.y);
        if (x <= hx && x > qx) {
          qx = x;
          m = n.x < next.x ? p : n.next;
          if (x == hx) return m;
        }
      }
      p = n.next;
    } while (p != outer);
    if (m == kNone) return kNone;

    const NodeId stop = m;
    const double mx = at(m).x;
    const double my = at(m).y;
    double best = std::numeric_limits<double>::infinity();
    p = m;
    do {
      const Node& n = at(p);
      if (hx >= n.x && n.x >= mx && hx != n.x &&
          in_triangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, n.x, n.y)) {
        const double tan = std::abs(hy - n.y) / (hx - n.x);
        if (locally_inside(p, hole) &&
            (tan < best || (tan == best && (n.x > at(m).x || (n.x == at(m).x && sector_inside(m, p)))))) {
          m = p;
          best = tan;
        }
      }
      p = n.next;
    } while (p != stop);
    return m;
  }

  // Whether the wedge of the ring at p lies inside the wedge at m (two
  // points at one place).
  bool sector_inside(NodeId im, NodeId ip) {
    const Node& m = at(im);
    const Node& p = at(ip);
    return turn(at(m.prev), m, at(p.prev)) > 0 && turn(at(p.next), m, at(m.next)) > 0;
  }

  std::span<const double> coords_;
  std::vector<std::uint32_t>& out_;
  std::vector<Node> nodes_;
  std::vector<Work> work_;
  std::vector<NodeId> ring_;
  bool hashed_ = false;
  double min_x_ = 0.0;
  double min_y_ = 0.0;
  double inv_size_ = 0.0;
};

}  // namespace

std::vector<std::uint32_t> triangulate(std::span<const double> coords,
                                       std::span<const std::uint32_t> hole_starts) {
  std::vector<std::uint32_t> out;
  if (coords.size() < 6) return out;
  Cutter cutter(coords, out);
  cutter.run(hole_starts);
  return out;
}

}  // namespace corvantile::earcut
