/*
 * Builds rotation and skew matrices from angles in degrees and inverts affine maps, giving no
 * inverse when the determinant is zero or a result is not finite.
 */
#include "core/geom/affine2.h"

#include <cmath>
#include <numbers>

namespace corvantile::geom2d {

namespace {
constexpr double kDegToRad = std::numbers::pi / 180.0;

// sin and cos of an angle in degrees, exact at multiples of 90.
void sin_cos_degrees(double degrees, double& s, double& c) {
  // fmod keeps the sign of its first argument, so each quarter turn can arrive in two forms: 450
  // becomes 90, but -270 stays -270.
  const double r = std::fmod(degrees, 360.0);
  if (r == 0.0) {
    s = 0.0, c = 1.0;
  } else if (r == 90.0 || r == -270.0) {
    s = 1.0, c = 0.0;
  } else if (r == 180.0 || r == -180.0) {
    s = 0.0, c = -1.0;
  } else if (r == 270.0 || r == -90.0) {
    s = -1.0, c = 0.0;
  } else {
    s = std::sin(r * kDegToRad);
    c = std::cos(r * kDegToRad);
  }
}
}  // namespace

Affine2 affine2_rotate(double degrees) {
  double s = 0.0;
  double c = 1.0;
  sin_cos_degrees(degrees, s, c);
  return {c, s, -s, c, 0.0, 0.0};
}

Affine2 affine2_skew_x(double degrees) {
  return {1.0, 0.0, std::tan(degrees * kDegToRad), 1.0, 0.0, 0.0};
}

Affine2 affine2_skew_y(double degrees) {
  return {1.0, std::tan(degrees * kDegToRad), 0.0, 1.0, 0.0, 0.0};
}

std::optional<Affine2> affine2_invert(const Affine2& m) {
  const double det = affine2_determinant(m);
  if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
  const double ia = m.d / det;
  const double ib = -m.b / det;
  const double ic = -m.c / det;
  const double id = m.a / det;
  // The new offset is the old one sent through the inverse linear part and negated: scale (2, 4)
  // with offset (10, 20) gives ia 0.5, id 0.25 and offset (-5, -5).
  Affine2 r{ia, ib, ic, id, -(ia * m.e + ic * m.f), -(ib * m.e + id * m.f)};
  // A tiny nonzero determinant passes the first test but can still make these quotients overflow.
  if (!affine2_is_finite(r)) return std::nullopt;
  return r;
}

bool affine2_is_finite(const Affine2& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f);
}

}  // namespace corvantile::geom2d
