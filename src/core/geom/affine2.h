#pragma once

#include <optional>

#include "core/geom/point.h"

// Affine maps of the plane.
namespace corvantile::geom2d {

// x' = a·x + c·y + e, y' = b·x + d·y + f. The six numbers are in the order
// SVG writes a matrix (sx, ky, kx, sy, tx, ty).
struct Affine2 {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;
  friend bool operator==(const Affine2&, const Affine2&) = default;
};

constexpr Affine2 affine2_translate(double tx, double ty) {
  return {1.0, 0.0, 0.0, 1.0, tx, ty};
}
constexpr Affine2 affine2_scale(double sx, double sy) {
  return {sx, 0.0, 0.0, sy, 0.0, 0.0};
}
// A rotation by `degrees`, counter-clockwise in a y-up plane (clockwise on a
// y-down screen, as SVG's rotate()).
Affine2 affine2_rotate(double degrees);
Affine2 affine2_skew_x(double degrees);
Affine2 affine2_skew_y(double degrees);

// The map that applies `inner` first, then `outer`.
constexpr Affine2 affine2_compose(const Affine2& outer, const Affine2& inner) {
  return {outer.a * inner.a + outer.c * inner.b,           outer.b * inner.a + outer.d * inner.b,
          outer.a * inner.c + outer.c * inner.d,           outer.b * inner.c + outer.d * inner.d,
          outer.a * inner.e + outer.c * inner.f + outer.e, outer.b * inner.e + outer.d * inner.f + outer.f};
}

constexpr Point2 apply_point(const Affine2& m, Point2 p) {
  return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}
// A vector: the linear part only.
constexpr Point2 apply_vector(const Affine2& m, Point2 v) {
  return {m.a * v.x + m.c * v.y, m.b * v.x + m.d * v.y};
}

constexpr double affine2_determinant(const Affine2& m) {
  return m.a * m.d - m.b * m.c;
}

// The inverse map; none when the determinant is zero or not finite.
std::optional<Affine2> affine2_invert(const Affine2& m);

bool affine2_is_finite(const Affine2& m);

}  // namespace corvantile::geom2d
