/*
 * Sweeps a section of the wedge between two faces into a closed mesh: along a straight edge as a
 * capped prism, around a circle as a ring without caps. The circular case borrows the straight
 * one: it builds a short prism on the tangent at edge_point(), keeps the prism's first ring of
 * points and turns that ring about the axis. Both take their segment counts from cutter_segments()
 * and end by checking the winding against the signed volume.
 */
#include "kernel/lib/edge_cutter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/util/checked.h"
#include "kernel/lib/checks.h"

namespace corvantile::lib {

using geom3d::cross;
using geom3d::dot;
using geom3d::length;

namespace {

// A zero vector comes back unchanged instead of being divided by its length.
Vec3 unit_or_same(Vec3 v) {
  const double l = length(v);
  return l > 0.0 ? (1.0 / l) * v : v;
}

int rounded_count(double v, int lo, int hi) {
  return std::clamp(checked::saturating_cast<int>(std::round(v)), lo, hi);
}

// The section polygon at the corner point `s` of a straight edge.
std::vector<Vec3> section(Vec3 s, Vec3 n1, Vec3 n2, double half, double size, bool chamfer, int arc) {
  const Vec3 o = unit_or_same(n1 + n2);
  const Vec3 m = -o;
  // Needs `half` above zero, which line_cutter() checks first. The arc centre lies `size` beneath
  // both faces: with faces at right angles and size 1 it is 1.414 from the corner, and t1 and t2
  // are each 1 from the corner.
  const Vec3 c = s + (size / std::sin(half)) * m;
  const Vec3 t1 = c + size * n1, t2 = c + size * n2;
  const Vec3 u1 = unit_or_same(t1 - s), u2 = unit_or_same(t2 - s);
  // Point 0 sits just outside the corner; line_cutter() fans its end caps from it.
  std::vector<Vec3> poly{s + (0.05 * size + 0.01) * o};
  if (chamfer) {
    poly.insert(poly.end(), {s + (size + 0.01) * u1, s + size * u1, s + size * u2, s + (size + 0.01) * u2});
    return poly;
  }
  const Vec3 r1 = t1 - c, r2 = t2 - c;
  const Vec3 w = unit_or_same(cross(r1, r2));
  const double phi = std::acos(std::clamp(dot(unit_or_same(r1), unit_or_same(r2)), -1.0, 1.0));
  // This is r1 turned a quarter towards r2, so the loop runs from t1 at j = 0 to t2 at j = arc,
  // arc + 1 points in all.
  const Vec3 w_r1 = cross(w, r1);
  for (int j = 0; j <= arc; ++j) {
    const double a = j * phi / arc;
    poly.push_back(c + std::cos(a) * r1 + std::sin(a) * w_r1);
  }
  return poly;
}

void orient_outward(BodyMesh& mesh) {
  if (signed_volume(mesh) >= 0.0) return;
  for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
}

std::optional<BodyMesh> line_cutter(const EdgeCut& cut, double size, bool chamfer, double tolerance) {
  // Half the angle the material fills between the faces: perpendicular normals give 45°, opposite
  // ones 0, which is refused below. The negated comparison refuses NaN as well.
  const double half =
      (std::numbers::pi - std::acos(std::clamp(dot(cut.normal1, cut.normal2), -1.0, 1.0))) / 2.0;
  if (!(half > 1e-6)) return std::nullopt;
  const Vec3 d = unit_or_same(cut.b - cut.a);
  const double over = size + 0.5;
  const Vec3 s = cut.a - (cut.closed_at_a ? 0.0 : over) * d, e = cut.b + (cut.closed_at_b ? 0.0 : over) * d;
  const std::vector<Vec3> poly =
      section(s, cut.normal1, cut.normal2, half, size, chamfer, cutter_segments(tolerance).arc);
  const auto n = static_cast<std::uint32_t>(poly.size());
  BodyMesh mesh;
  // The start ring takes numbers 0 to n - 1 and the end ring n to 2n - 1; circle_cutter() relies
  // on this order.
  mesh.positions = poly;
  for (const Vec3 p : poly) mesh.positions.push_back(p + (e - s));
  // Twice the section's area vector. Its sign against the sweep tells which way the section winds,
  // and so which corner order faces outward.
  Vec3 newell{};
  for (std::uint32_t i = 0; i < n; ++i) newell = newell + cross(poly[i], poly[(i + 1) % n]);
  const bool forward = dot(e - s, newell) > 0.0;
  for (std::uint32_t q = 1; q + 1 < n; ++q) {
    if (forward) {
      mesh.triangles.push_back({0, q + 1, q});
      mesh.triangles.push_back({n, n + q, n + q + 1});
    } else {
      mesh.triangles.push_back({0, q, q + 1});
      mesh.triangles.push_back({n, n + q + 1, n + q});
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = (i + 1) % n;
    if (forward) {
      mesh.triangles.push_back({i, j, n + j});
      mesh.triangles.push_back({i, n + j, n + i});
    } else {
      mesh.triangles.push_back({i, n + j, j});
      mesh.triangles.push_back({i, n + i, n + j});
    }
  }
  orient_outward(mesh);
  return mesh;
}

std::optional<BodyMesh> circle_cutter(const EdgeCut& cut, double size, bool chamfer, double tolerance) {
  const Vec3 axis = cut.b;
  const auto [q, n1, ns] = edge_point(cut);
  const Vec3 tv = cross(n1, ns);
  EdgeCut line;
  line.kind = CutKind::line;
  line.a = q;
  line.b = q + tv;
  line.normal1 = n1;
  line.normal2 = ns;
  const auto prism = line_cutter(line, size, chamfer, tolerance);
  if (!prism) return std::nullopt;
  const std::size_t n = prism->positions.size() / 2;
  // Undoes the overrun of size + 0.5 that line_cutter() adds at an open start, bringing the
  // section back to q; the two amounts must stay equal.
  const Vec3 shift = (size + 0.5) * unit_or_same(tv);
  const int turn = cutter_segments(tolerance).turn;
  BodyMesh mesh;
  mesh.positions.reserve(n * static_cast<std::size_t>(turn));
  for (int r = 0; r < turn; ++r) {
    const double theta = 2.0 * std::numbers::pi * r / turn;
    const double c = std::cos(theta), s = std::sin(theta);
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3 v = prism->positions[i] + shift - cut.a;
      // Rodrigues' rotation about the axis through the centre, which holds only for an axis of
      // unit length.
      mesh.positions.push_back(cut.a + c * v + s * cross(axis, v) + ((1.0 - c) * dot(axis, v)) * axis);
    }
  }
  const auto nn = static_cast<std::uint32_t>(n);
  const auto k = static_cast<std::uint32_t>(turn);
  for (std::uint32_t r = 0; r < k; ++r) {
    // The last ring joins the first, so the mesh closes without caps.
    const std::uint32_t r1 = (r + 1) % k;
    for (std::uint32_t i = 0; i < nn; ++i) {
      const std::uint32_t i1 = (i + 1) % nn;
      mesh.triangles.push_back({r * nn + i, r * nn + i1, r1 * nn + i1});
      mesh.triangles.push_back({r * nn + i, r1 * nn + i1, r1 * nn + i});
    }
  }
  orient_outward(mesh);
  return mesh;
}

}  // namespace

EdgePoint edge_point(const EdgeCut& cut) {
  if (cut.kind != CutKind::circle) return {0.5 * (cut.a + cut.b), cut.normal1, cut.normal2};
  const Vec3 axis = cut.b;
  // Crossing with y when the axis is close to x keeps the product well away from zero length.
  const Vec3 p = unit_or_same(std::abs(axis.x) < 0.9 ? cross(axis, {1, 0, 0}) : cross(axis, {0, 1, 0}));
  return {cut.a + cut.radius * p, cut.normal1, cut.outward ? p : -p};
}

CutterSegments cutter_segments(double tolerance) {
  const double t = std::isfinite(tolerance) ? std::clamp(tolerance, 0.001, 5.0) : 0.05;
  // The gap between chord and arc grows with the square of the segment's angle, so counts go with
  // the inverse root of the tolerance: 0.2 mm gives 12 and 48, while 5 mm gives 2 and 10, raised
  // to 4 and 16.
  const double scale = std::sqrt(0.05 / t);
  return {rounded_count(scale * 24.0, 4, 192), rounded_count(scale * 96.0, 16, 768)};
}

std::optional<BodyMesh> edge_cutter(const EdgeCut& cut, double size, bool chamfer, double tolerance) {
  switch (cut.kind) {
    case CutKind::line:
      return line_cutter(cut, size, chamfer, tolerance);
    case CutKind::circle:
      return circle_cutter(cut, size, chamfer, tolerance);
    case CutKind::none:
      break;
  }
  return std::nullopt;
}

}  // namespace corvantile::lib
