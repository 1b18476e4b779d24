/*
 * Turns a row of ball sections into a NURBS surface, and refines the sampling until that surface
 * settles. Each profile supplies only a section knot vector and a function giving the poles of one
 * cross-section; a shared builder then interpolates pole by pole along the sections. The profile's
 * variant picks the construction. The density loop knows nothing of profiles: it calls back for a
 * surface at each division and compares successive results.
 */
#include <cmath>

#include "core/geom/geom3d.h"
#include "core/util/overloaded.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/fillet/geometry/geometry.h"

namespace corvantile::fillet {

namespace {

using geom3d::cross;
using geom3d::dot;
using geom3d::length;

// The coordinates are stored already multiplied by the weight, so the interpolation along v can
// treat all four components alike.
HPoint homogeneous(Vec3 p, double w) {
  return {p.x * w, p.y * w, p.z * w, w};
}

// One cross-section: its control points (homogeneous) over a fixed knot
// vector shared by every cross-section of a construction; none when the
// section has no such cross-section.
using CrossSection = std::function<std::vector<HPoint>(const FilletSection& s)>;

std::vector<HPoint> round_section(const FilletSection& s) {
  return ball_arc_poles(s.center, s.point0, s.point1);
}

// The surface through every section's cross-section, v evenly spread over
// [0, 1] from the first section to the last: each row of poles is the cubic
// through that pole of every cross-section, so the surface passes through
// the true sections and stays near the ball between them when they are
// dense enough.
std::optional<NurbsSurface> fillet_surface(const std::vector<FilletSection>& sections,
                                           std::vector<double> section_knots, std::size_t rows,
                                           const CrossSection& cross_section) {
  // More knots than rows keeps the unsigned subtraction for the degree below from wrapping round.
  if (sections.size() < 2 || rows == 0 || section_knots.size() <= rows) return std::nullopt;
  if (!(section_knots.back() - section_knots.front() > 1e-6)) return std::nullopt;
  std::vector<std::vector<HPoint>> row_points(rows);
  std::vector<double> params;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const std::vector<HPoint> g = cross_section(sections[k]);
    if (g.size() != rows) return std::nullopt;
    for (std::size_t j = 0; j < rows; ++j) row_points[j].push_back(g[j]);
    // Five sections get 0, 0.25, 0.5, 0.75 and 1; the last is set outright so that it is exactly
    // 1.
    params.push_back(
        k + 1 == sections.size() ? 1.0 : static_cast<double>(k) / static_cast<double>(sections.size() - 1));
  }
  NurbsSurface out;
  // Degree = knots − poles − 1: 6 − 3 − 1 = 2 for the round arc, 4 − 2 − 1 = 1 for the chamfer.
  out.u_degree = static_cast<int>(section_knots.size() - rows) - 1;
  out.u_knots = std::move(section_knots);
  brep_core::normalize_knots(out.u_knots);
  out.u_count = rows;
  for (const auto& points : row_points) {
    const auto row = brep_core::interpolated_curve(points, params);
    if (!row) return std::nullopt;
    // Every row is interpolated over the same parameters, so one v knot vector serves them all.
    // The poles are laid out row after row: pole k of row j is at j · v_count + k, the layout the
    // chain code relies on when it averages seams.
    out.v_degree = row->degree;
    out.v_knots = row->knots;
    out.v_count = row->poles.size();
    out.poles.insert(out.poles.end(), row->poles.begin(), row->poles.end());
  }
  return out;
}

}  // namespace

std::vector<HPoint> ball_arc_poles(Vec3 center, Vec3 p0, Vec3 p1) {
  const Vec3 a = p0 - center;
  const Vec3 b = p1 - center;
  const double r = length(a);
  const double alpha = std::atan2(length(cross(a, b)), dot(a, b));
  const double w = std::cos(0.5 * alpha);
  const Vec3 mid = a + b;
  // An angle near 180° sends w to zero and the corner off to infinity. The empty answer has the
  // wrong pole count for the builder, which then gives up the surface.
  if (!(w > 1e-3) || !(length(mid) > 0.0) || !(r > 0.0)) return {};
  // For a quarter circle of radius 1 from (1, 0, 0) to (0, 1, 0) about the origin, w is 0.7071 and
  // the corner lies 1.4142 out along the bisector, at (1, 1, 0).
  const Vec3 corner = center + (r / w) * brep_core::normalized(mid);
  return {homogeneous(p0, 1.0), homogeneous(corner, w), homogeneous(p1, 1.0)};
}

std::optional<NurbsSurface> round_fillet_surface(const std::vector<FilletSection>& sections,
                                                 const NurbsSurface&, const NurbsSurface&) {
  return fillet_surface(sections, {0, 0, 0, 1, 1, 1}, 3, round_section);
}

std::optional<NurbsSurface> chamfer_fillet_surface(const std::vector<FilletSection>& sections,
                                                   const NurbsSurface&, const NurbsSurface&) {
  return fillet_surface(sections, {0, 0, 1, 1}, 2, [](const FilletSection& s) {
    return std::vector<HPoint>{homogeneous(s.point0, 1.0), homogeneous(s.point1, 1.0)};
  });
}

std::optional<NurbsSurface> ridge_fillet_surface(const std::vector<FilletSection>& sections,
                                                 const NurbsSurface&, const NurbsSurface&) {
  // Degree 1 with an inner knot at 0.5 gives two straight pieces, with the crease through the apex
  // at u = 0.5.
  return fillet_surface(sections, {0, 0, 0.5, 1, 1}, 3, [](const FilletSection& s) {
    return std::vector<HPoint>{homogeneous(s.point0, 1.0), homogeneous(s.apex, 1.0),
                               homogeneous(s.point1, 1.0)};
  });
}

std::optional<NurbsSurface> custom_fillet_surface(const std::vector<FilletSection>& sections,
                                                  const NurbsSurface&, const NurbsSurface&,
                                                  const FilletProfile::Custom& profile) {
  if (profile.points.empty()) return std::nullopt;
  return fillet_surface(sections, profile.knots, profile.points.size(), [&](const FilletSection& s) {
    const Vec3 a = s.point0;
    const Vec3 b = s.point1;
    // Measured from the middle of the chord, so the profile point (0.5, 1) lands on the apex and
    // points with y = 0 lie on the chord.
    const Vec3 lift = s.apex - 0.5 * (a + b);
    std::vector<HPoint> out;
    for (const auto& [x, y] : profile.points) out.push_back(homogeneous(a + x * (b - a) + y * lift, 1.0));
    return out;
  });
}

std::optional<NurbsSurface> profile_fillet_surface(const FilletProfile& profile,
                                                   const std::vector<FilletSection>& sections,
                                                   const NurbsSurface& s0, const NurbsSurface& s1) {
  // The visitor has no catch-all, so a new shape in the variant won't compile until it is given a
  // construction here.
  return std::visit(
      Overloaded{[&](const FilletProfile::Round&) { return round_fillet_surface(sections, s0, s1); },
                 [&](const FilletProfile::Chamfer&) { return chamfer_fillet_surface(sections, s0, s1); },
                 [&](const FilletProfile::Ridge&) { return ridge_fillet_surface(sections, s0, s1); },
                 [&](const FilletProfile::Custom& c) { return custom_fillet_surface(sections, s0, s1, c); }},
      profile.shape);
}

}  // namespace corvantile::fillet

namespace corvantile::fillet {

// Starting from n = 5 the divisions tried are 5, 10, 20 and so on up to 640, as 1280 exceeds the
// cap. Reaching the cap returns the last surface even if it still moved by more than the
// tolerance, and n above 512 returns the first one uncompared.
std::optional<NurbsSurface> dense_fillet_surface(const DivisionBuild& build, const DivisionRange& range,
                                                 std::uint64_t n, double tolerance) {
  if (n == 0) return std::nullopt;
  auto coarse = build(n);
  if (!coarse) return std::nullopt;
  for (std::uint64_t m = 2 * n; m <= 1024; m *= 2) {
    auto fine = build(m);
    // A denser sampling may fail where the coarser one worked; the last surface built is kept
    // then.
    if (!fine) return coarse;
    // Both compared at the same points of the edge.
    const auto [a0, a1] = range(m / 2);
    const auto [b0, b1] = range(m);
    double apart = 0.0;
    const std::uint64_t steps = 2 * m;
    for (std::uint64_t k = 0; k <= steps; ++k) {
      const double g = static_cast<double>(k) / static_cast<double>(steps);
      // Surfaces of different divisions may span different parts of the edge, so each g is
      // converted to each surface's own v. A surface spanning [−0.2, 1] has g = 0 at v = 0.2 /
      // 1.2, about 0.167. Points outside either span are skipped.
      const double va = (g - a0) / (a1 - a0);
      const double vb = (g - b0) / (b1 - b0);
      if (va < 0.0 || va > 1.0 || vb < 0.0 || vb > 1.0) continue;
      for (const double u : {0.0, 0.25, 0.5, 0.75, 1.0})
        apart = std::max(apart, length(coarse->point(u, va) - fine->point(u, vb)));
    }
    // The denser surface is taken before the test, so it is the one returned when the two agree.
    coarse = std::move(fine);
    if (apart <= tolerance) break;
  }
  return coarse;
}

}  // namespace corvantile::fillet
