/*
 * Builds, combines and inverts 3D transforms made of a rotation matrix, one uniform scale and a
 * translation, and answers a few questions about points, circles and rays. A point is rotated
 * first, then scaled, then moved; composition and inversion rely on that order. Rotation matrices
 * built from angles have near-exact entries snapped, which lets the identity test compare without
 * a tolerance.
 */
#include "core/geom/geom3d.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace corvantile::geom3d {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kSnap = 1e-12;

double snap(double v) {
  // The sine of 360° in floating point is about -2.4e-16 rather than 0; without snapping, a full
  // turn would not count as the identity.
  if (std::abs(v) < kSnap) return 0.0;
  if (std::abs(v - 1.0) < kSnap) return 1.0;
  if (std::abs(v + 1.0) < kSnap) return -1.0;
  return v;
}

void snap_all(Affine3& a) {
  for (auto& row : a.m) {
    for (double& v : row) v = snap(v);
  }
}

Vec3 mul(const std::array<std::array<double, 3>, 3>& m, Vec3 v) {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

}  // namespace

Vec3 apply_point(const Affine3& a, Vec3 p) {
  return a.s * mul(a.m, p) + a.t;
}

// Leaves out scale and translation, so a unit direction stays a unit direction under a rotation.
Vec3 apply_direction(const Affine3& a, Vec3 d) {
  return mul(a.m, d);
}

Affine3 affine_from_euler_degrees(Vec3 translate, Vec3 rotate_degrees, double scale) {
  const double ax = rotate_degrees.x * kDegToRad, ay = rotate_degrees.y * kDegToRad,
               az = rotate_degrees.z * kDegToRad;
  const double sa = std::sin(ax), ca = std::cos(ax);
  const double sb = std::sin(ay), cb = std::cos(ay);
  const double sg = std::sin(az), cg = std::cos(az);
  Affine3 r;
  // The product Rz·Ry·Rx: a point turns about the fixed x axis first, then y, then z. With 90°
  // about z alone, (1, 0, 0) goes to (0, 1, 0).
  r.m = {{{cb * cg, sa * sb * cg - ca * sg, sa * sg + ca * sb * cg},
          {cb * sg, ca * cg + sa * sb * sg, ca * sb * sg - sa * cg},
          {-sb, sa * cb, ca * cb}}};
  snap_all(r);
  r.s = scale;
  r.t = translate;
  return r;
}

Affine3 affine_rotation_about_axis(Vec3 axis, double angle_degrees, Vec3 pivot) {
  const double len = length(axis);
  // A zero axis names no rotation. Rodrigues' formula would give c·I, which
  // collapses every point onto the pivot at 90° and mirrors solids at 180°.
  if (!(len >= 1e-15)) return affine_identity();
  const Vec3 u = (1.0 / len) * axis;
  const double th = angle_degrees * kDegToRad;
  const double c = std::cos(th), n = std::sin(th), k = 1.0 - c;
  const double x = u.x, y = u.y, z = u.z;
  Affine3 r;
  r.m = {{{c + x * x * k, x * y * k - z * n, x * z * k + y * n},
          {x * y * k + z * n, c + y * y * k, y * z * k - x * n},
          {x * z * k - y * n, y * z * k + x * n, c + z * z * k}}};
  snap_all(r);
  r.s = 1.0;
  // Chosen so that the pivot maps to itself. For 180° about z and pivot (1, 0, 0), the rotated
  // pivot is (-1, 0, 0) and the translation (2, 0, 0).
  r.t = pivot - mul(r.m, pivot);
  return r;
}

Affine3 affine_compose(const Affine3& a, const Affine3& b) {
  Affine3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    }
  }
  r.s = a.s * b.s;
  // The result applies b first and then a, so b's translation is rotated and scaled by a before
  // a's own is added.
  r.t = a.s * mul(a.m, b.t) + a.t;
  return r;
}

Affine3 affine_inverse(const Affine3& a) {
  Affine3 r;
  for (int i = 0; i < 3; ++i) {
    // The transpose is the inverse only while the matrix is a pure rotation; the scale is kept
    // apart for this reason and must not be zero.
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
  }
  r.s = 1.0 / a.s;
  r.t = -(r.s * mul(r.m, a.t));
  return r;
}

bool affine_is_identity(const Affine3& a) {
  const Affine3 id = affine_identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!(a.m[i][j] == id.m[i][j])) return false;
    }
  }
  return a.s == 1.0 && a.t.x == 0.0 && a.t.y == 0.0 && a.t.z == 0.0;
}

std::optional<Vec3> circle_centre(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 e1 = b - a;
  const Vec3 e2 = c - a;
  const double s11 = dot(e1, e1);
  const double s22 = dot(e2, e2);
  const double s12 = dot(e1, e2);
  // Twice the squared area of the parallelogram spanned by both edges. It is zero when the points
  // are in line or coincide, and then no circle is defined.
  const double D = 2.0 * (s11 * s22 - s12 * s12);
  if (!(D != 0.0)) return std::nullopt;
  // For a at the origin, b = (2, 0, 0) and c = (0, 2, 0), D is 32 and both factors are 0.5, giving
  // the centre (1, 1, 0).
  return a + (s22 * (s11 - s12) / D) * e1 + (s11 * (s22 - s12) / D) * e2;
}

Vec3 normalized(Vec3 v) {
  const double len = length(v);
  if (len < 1e-15) return {};
  return {v.x / len, v.y / len, v.z / len};
}

// The Möller–Trumbore test. u and w are the hit's weights towards p1 and p2, and a hit on an edge
// counts. The result is measured in lengths of dir and is negative for a triangle behind the
// origin, so callers who want only forward hits must check the sign.
std::optional<double> ray_hit(Vec3 origin, Vec3 dir, Vec3 p0, Vec3 p1, Vec3 p2, double parallel) {
  const Vec3 e1 = p1 - p0;
  const Vec3 e2 = p2 - p0;
  const Vec3 h = cross(dir, e2);
  const double a = dot(e1, h);
  // The determinant grows with the length of dir and the triangle's size, so `parallel` is not an
  // angle. Either side of the triangle can be hit, because only the magnitude is tested.
  if (std::fabs(a) < parallel) return std::nullopt;
  const double f = 1.0 / a;
  const Vec3 s = origin - p0;
  const double u = f * dot(s, h);
  if (u < 0.0 || u > 1.0) return std::nullopt;
  const Vec3 q = cross(s, e1);
  const double w = f * dot(dir, q);
  if (w < 0.0 || u + w > 1.0) return std::nullopt;
  return f * dot(e2, q);
}

}  // namespace corvantile::geom3d
