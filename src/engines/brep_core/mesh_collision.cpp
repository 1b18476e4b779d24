/*
 * Finds where two triangle meshes cross, and offers box, ray-crossing and volume computations on
 * meshes. For crossings, the triangles of the second mesh go into a box tree, each triangle of the
 * first queries it, and the pairs found get an exact-position test. That test cuts each triangle
 * with the other's plane and overlaps the two resulting spans along the line both planes share.
 * Triangle indices must be valid for their positions, as no range check is made.
 */
#include "engines/brep_core/mesh_collision.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace corvantile::brep_core {

namespace {

using geom3d::cross;
using geom3d::dot;
using geom3d::length;

Box tri_box(const std::array<Vec3, 3>& t) {
  Box b{t[0], t[0]};
  for (const Vec3& p : t) {
    b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
    b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
  }
  return b;
}

Box merge(const Box& a, const Box& b) {
  return {{std::min(a.lo.x, b.lo.x), std::min(a.lo.y, b.lo.y), std::min(a.lo.z, b.lo.z)},
          {std::max(a.hi.x, b.hi.x), std::max(a.hi.y, b.hi.y), std::max(a.hi.z, b.hi.z)}};
}

double axis(const Vec3& v, int k) {
  return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

std::array<Vec3, 3> corners(const Mesh& m, std::size_t t) {
  const auto& tri = m.triangles[t];
  return {m.positions[tri[0]], m.positions[tri[1]], m.positions[tri[2]]};
}

// The extent of a triangle's cut along a direction: lo and hi are dot products with that
// direction, plo and phi the points that gave them. The direction need not be unit length, so hi -
// lo is no distance.
struct Span {
  double lo;
  double hi;
  Vec3 plo;
  Vec3 phi;
};

// Where triangle t crosses the plane (n, o): its span along the direction dir.
bool plane_span(const std::array<Vec3, 3>& t, Vec3 n, Vec3 o, double eps, Vec3 dir, Span& out) {
  std::array<double, 3> d{};
  for (std::size_t i = 0; i < 3; ++i) {
    d[i] = dot(n, t[i] - o);
    // Snapping near-zero distances makes a corner close to the plane count as lying on it. Such a
    // corner is then added once as itself, since the strict sign tests below skip edges that end
    // at a zero.
    if (std::abs(d[i]) <= eps) d[i] = 0.0;
  }
  if ((d[0] > 0 && d[1] > 0 && d[2] > 0) || (d[0] < 0 && d[1] < 0 && d[2] < 0)) return false;
  // All three corners on the plane means a coplanar triangle, which has no single crossing line.
  if (d[0] == 0 && d[1] == 0 && d[2] == 0) return false;
  bool any = false;
  auto add = [&](Vec3 p) {
    const double s = dot(dir, p);
    if (!any) {
      out = {s, s, p, p};
      any = true;
    } else if (s < out.lo) {
      out.lo = s;
      out.plo = p;
    } else if (s > out.hi) {
      out.hi = s;
      out.phi = p;
    }
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t j = (i + 1) % 3;
    if (d[i] == 0) add(t[i]);
    // Distances of 1 and -3 give the fraction 1 / (1 + 3), a quarter of the way along the edge.
    if ((d[i] < 0 && d[j] > 0) || (d[i] > 0 && d[j] < 0)) add(t[i] + (d[i] / (d[i] - d[j])) * (t[j] - t[i]));
  }
  return any;
}

bool tri_tri(const std::array<Vec3, 3>& p, const std::array<Vec3, 3>& q, Segment& seg) {
  const Vec3 n1 = cross(p[1] - p[0], p[2] - p[0]);
  const Vec3 n2 = cross(q[1] - q[0], q[2] - q[0]);
  const double l1 = length(n1);
  const double l2 = length(n2);
  // A triangle without area has no normal to define a plane; the negated form rejects NaN too.
  if (!(l1 > 0.0) || !(l2 > 0.0)) return false;
  const Vec3 dir = cross(n1, n2);
  // The cross product's length is l1 * l2 times the sine of the angle between the planes, so this
  // limit rejects parallel planes whatever the triangles' size.
  if (length(dir) <= 1e-12 * l1 * l2) return false;
  const double scale = 1.0 + std::max({length(p[0]), length(q[0])});
  Span a;
  Span b;
  // Scaling the other triangle's normal to unit length makes the distances true lengths,
  // comparable with eps. Both calls pass the same dir, so their spans can be compared.
  if (!plane_span(p, (1.0 / l2) * n2, q[0], 1e-13 * scale, dir, a)) return false;
  if (!plane_span(q, (1.0 / l1) * n1, p[0], 1e-13 * scale, dir, b)) return false;
  const bool a_lo = a.lo >= b.lo;
  const bool a_hi = a.hi <= b.hi;
  const double lo = a_lo ? a.lo : b.lo;
  const double hi = a_hi ? a.hi : b.hi;
  // The overlap runs from the larger lo to the smaller hi: [0, 4] and [3, 7] give [3, 4]. Spans
  // that only touch pass, giving a segment of no length.
  if (lo > hi) return false;
  seg = {a_lo ? a.plo : b.plo, a_hi ? a.phi : b.phi};
  return true;
}

}  // namespace

bool boxes_meet(const Box& a, const Box& b, double pad) {
  return a.lo.x <= b.hi.x + pad && b.lo.x <= a.hi.x + pad && a.lo.y <= b.hi.y + pad &&
         b.lo.y <= a.hi.y + pad && a.lo.z <= b.hi.z + pad && b.lo.z <= a.hi.z + pad;
}

std::optional<Box> mesh_box(const Mesh& mesh) {
  if (mesh.positions.empty()) return std::nullopt;
  Box b{mesh.positions.front(), mesh.positions.front()};
  for (const Vec3& p : mesh.positions) {
    b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
    b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
  }
  return b;
}

BoxTree::BoxTree(std::vector<Box> boxes) : boxes_(std::move(boxes)) {
  order_.resize(boxes_.size());
  std::iota(order_.begin(), order_.end(), 0u);
  if (!order_.empty()) build(0, order_.size());
}

void BoxTree::query(const Box& box, double pad, std::vector<std::uint32_t>& out) const {
  if (nodes_.empty()) return;
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const Node& n = nodes_[stack.back()];
    stack.pop_back();
    if (!boxes_meet(n.box, box, pad)) continue;
    // Index 0 is the root, which is nobody's child, so a left of 0 marks a leaf.
    if (n.left == 0) {
      for (std::size_t i = n.begin; i < n.end; ++i)
        if (boxes_meet(boxes_[order_[i]], box, pad)) out.push_back(order_[i]);
    } else {
      stack.push_back(n.left);
      stack.push_back(n.right);
    }
  }
}

// Needs a non-empty range. It reorders only order_ within [begin, end), so each node's range stays
// valid while its children are built.
std::size_t BoxTree::build(std::size_t begin, std::size_t end) {
  Box box = boxes_[order_[begin]];
  for (std::size_t i = begin + 1; i < end; ++i) box = merge(box, boxes_[order_[i]]);
  const std::size_t id = nodes_.size();
  nodes_.push_back({box, begin, end});
  if (end - begin <= 4) return id;
  const Vec3 ext = box.hi - box.lo;
  const int k = ext.x >= ext.y && ext.x >= ext.z ? 0 : (ext.y >= ext.z ? 1 : 2);
  const std::size_t mid = begin + (end - begin) / 2;
  // The sum of both ends is twice the box's centre, enough for ordering along the longest axis.
  auto key = [&](std::uint32_t t) { return axis(boxes_[t].lo, k) + axis(boxes_[t].hi, k); };
  std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                   order_.begin() + static_cast<std::ptrdiff_t>(mid),
                   order_.begin() + static_cast<std::ptrdiff_t>(end), [&](std::uint32_t a, std::uint32_t b) {
                     const double ka = key(a);
                     const double kb = key(b);
                     return ka < kb || (ka == kb && a < b);
                   });
  const std::size_t l = build(begin, mid);
  const std::size_t r = build(mid, end);
  // Children are set through the index because the recursive calls grow nodes_, which may move its
  // elements.
  nodes_[id].left = l;
  nodes_[id].right = r;
  return id;
}

std::vector<Segment> crossing_segments(const Mesh& a, const Mesh& b) {
  std::vector<Segment> out;
  if (a.positions.empty() || b.triangles.empty()) return out;
  std::vector<Box> boxes;
  boxes.reserve(b.triangles.size());
  // Boxes are added in triangle order, so a number returned by the tree is a triangle index of b.
  for (std::size_t t = 0; t < b.triangles.size(); ++t) boxes.push_back(tri_box(corners(b, t)));
  const BoxTree tree(std::move(boxes));
  std::vector<std::uint32_t> hits;
  for (std::size_t t = 0; t < a.triangles.size(); ++t) {
    const auto ta = corners(a, t);
    const Box box = tri_box(ta);
    const double pad = 1e-9 * (1.0 + length(box.hi - box.lo));
    hits.clear();
    tree.query(box, pad, hits);
    // The tree reports hits in traversal order; sorting restores ascending triangles of b.
    std::sort(hits.begin(), hits.end());
    for (std::uint32_t h : hits) {
      Segment s;
      if (tri_tri(ta, corners(b, h), s)) out.push_back(s);
    }
  }
  return out;
}

int signed_crossings(const Mesh& mesh, Vec3 p, Vec3 d, int count) {
  for (const auto& tri : mesh.triangles) {
    const Vec3 A = mesh.positions[tri[0]];
    const Vec3 e1 = mesh.positions[tri[1]] - A;
    const Vec3 e2 = mesh.positions[tri[2]] - A;
    const Vec3 h = cross(d, e2);
    // The determinant is near zero when the ray runs nearly parallel to the triangle or the
    // triangle has hardly any area; both are skipped before the divisions.
    const double det = dot(e1, h);
    if (std::abs(det) <= 1e-6) continue;
    const Vec3 s = p - A;
    const double u = dot(s, h) / det;
    const Vec3 q = cross(s, e1);
    const double v = dot(d, q) / det;
    const double t = dot(e2, q) / det;
    // u and v are barycentric coordinates and t the ray parameter in units of d. The strict bounds
    // leave out hits on an edge or corner, and a start point on the triangle itself.
    if (!(u > 0.0) || !(v > 0.0) || !(u + v < 1.0) || !(t > 0.0)) continue;
    count += dot(cross(e1, e2), d) >= 0.0 ? 1 : -1;
  }
  return count;
}

double signed_volume(const Mesh& mesh) {
  double v = 0.0;
  for (const auto& tri : mesh.triangles)
    v += dot(mesh.positions[tri[0]], cross(mesh.positions[tri[1]], mesh.positions[tri[2]]));
  return v / 6.0;
}

}  // namespace corvantile::brep_core
