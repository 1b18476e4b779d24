/*
 * Finds where a ball of given radius rests on two surfaces beside a rail point, and repeats this
 * along a rail. The solver alternates two moves: it places the centre from the tangent planes at
 * the current contacts, then shifts both contacts towards the feet of that centre, until contacts
 * and feet agree. The sampler calls it once per try at each position, so a position whose tries
 * all fail leaves the whole rail without sections.
 */
#include <cmath>

#include "engines/brep_core/search.h"
#include "engines/fillet/geometry/geometry.h"

namespace corvantile::fillet {

namespace {

using geom3d::cross;
using geom3d::dot;

std::optional<UV> start_parameter(const NurbsSurface& s, Vec3 q) {
  if (auto uv = brep_core::surface_nearest_parameter(s, q, std::nullopt, 50)) return uv;
  return brep_core::surface_exact_parameter(s, q, std::nullopt, 100);
}

bool within(Vec3 a, Vec3 b) {
  return std::abs(a.x - b.x) <= 1e-6 && std::abs(a.y - b.y) <= 1e-6 && std::abs(a.z - b.z) <= 1e-6;
}

// One Gauss-Newton step of the contact at uv towards the foot f.
bool step_towards(const NurbsSurface& s, UV& uv, Vec3& p, Vec3 f) {
  const brep_core::SurfacePoint sp = s.eval(uv[0], uv[1]);
  const Vec3 delta = f - p;
  const double a11 = dot(sp.du, sp.du);
  const double a12 = dot(sp.du, sp.dv);
  const double a22 = dot(sp.dv, sp.dv);
  const double det = a11 * a22 - a12 * a12;
  // Zero when du and dv are parallel or one vanishes, as at a pole: the step has no unique
  // solution there.
  if (det == 0.0) return false;
  const double b1 = dot(sp.du, delta);
  const double b2 = dot(sp.dv, delta);
  uv = {uv[0] + (b1 * a22 - b2 * a12) / det, uv[1] + (a11 * b2 - a12 * b1) / det};
  p = s.point(uv[0], uv[1]);
  return true;
}

}  // namespace

std::optional<FilletSection> rolling_ball_section(Vec3 q, Vec3 t, const NurbsSurface& s0,
                                                  const NurbsSurface& s1, double r, bool flip_side) {
  // A ball of no size (or none at all) has no apex direction.
  if (!(r > 0.0) || !std::isfinite(r)) return std::nullopt;
  auto start0 = start_parameter(s0, q);
  if (!start0) return std::nullopt;
  auto start1 = start_parameter(s1, q);
  if (!start1) return std::nullopt;
  UV uv0 = *start0;
  UV uv1 = *start1;
  Vec3 p0 = q;
  Vec3 p1 = q;
  for (int it = 0; it < 100; ++it) {
    const Vec3 n0 = s0.unit_normal(uv0[0], uv0[1]);
    const Vec3 n1 = s1.unit_normal(uv1[0], uv1[1]);
    const Vec3 m = cross(n0, n1);
    const double D = dot(m, m);
    // Parallel normals leave the tangent planes without a single meeting line, and D is divided by
    // below.
    if (D == 0.0) return std::nullopt;
    const double mt = dot(m, t);
    // Positive d puts the centre behind both normals, negative d in front. Reversing t, or
    // swapping the two surfaces, changes the side.
    double sigma = std::signbit(mt) ? -1.0 : 1.0;
    if (flip_side) sigma = -sigma;
    const double d = std::isnan(mt) ? mt : sigma * r;
    // The centre is where three planes meet: each tangent plane moved by d against its normal, and
    // the plane through q normal to m. With normals x and y, q at the origin, t along z and r = 2,
    // c is (−2, −2, 0) and the feet are (0, −2, 0) and (−2, 0, 0).
    const Vec3 c =
        (1.0 / D) * ((dot(n0, p0) - d) * cross(n1, m) + (dot(n1, p1) - d) * cross(m, n0) + dot(m, q) * m);
    const Vec3 f0 = c + d * n0;
    const Vec3 f1 = c + d * n1;
    if (within(p0, f0) && within(p1, f1)) {
      const Vec3 towards = q - c;
      return FilletSection{c, p0, uv0, p1, uv1, c + (r / geom3d::length(towards)) * towards};
    }
    if (!step_towards(s0, uv0, p0, f0)) return std::nullopt;
    if (!step_towards(s1, uv1, p1, f1)) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<FilletSection>> sample_fillet_sections(const FilletCurve& rail,
                                                                 const NurbsSurface& s0,
                                                                 const NurbsSurface& s1, std::uint64_t n,
                                                                 const RadiusFunction& radius, bool flip_side,
                                                                 int extension) {
  if (n == 0) return std::nullopt;
  const auto [t0, t1] = rail.range();
  const double dn = static_cast<double>(n);
  std::vector<FilletSection> out;
  const long long last = static_cast<long long>(n) + extension;
  for (long long i = -extension; i <= last; ++i) {
    const double si = static_cast<double>(i) / dn;
    std::optional<FilletSection> got;
    // For n = 4 and i = 2 the tries are 0.5, 0.4375, 0.5625, 0.375 and 0.625. The section found
    // keeps slot i, wherever it was taken.
    for (double s : {si, si - 0.25 / dn, si + 0.25 / dn, si - 0.5 / dn, si + 0.5 / dn}) {
      const double t = s * t1 + (1.0 - s) * t0;
      const CurvePoint cp = rail.eval(t);
      got = rolling_ball_section(cp.point, cp.d1, s0, s1, radius(s), flip_side);
      if (got) break;
    }
    if (!got) return std::nullopt;
    out.push_back(*got);
  }
  return out;
}

}  // namespace corvantile::fillet
