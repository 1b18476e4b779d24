/*
 * Turns the crossing lines of two faces' meshes into curves on the meeting of their surfaces, and
 * tells which side of such a curve is which. Mesh crossings are chained into polylines, and each
 * point of a line is then moved onto both surfaces to form the curve's leader. The mesh polyline
 * and the leader are handed on together, point for point. The side is judged later from the middle
 * of the leader alone.
 */
#include "engines/boolean/transversal/shell_pair/intersection_curve.h"

#include <cmath>

#include "engines/boolean/transversal/polyline_construction.h"

namespace corvantile::boolean {

namespace {

// With `midpoint` set, a point that can't be brought onto the meeting falls back to the middle
// between the surfaces; without it the failure is passed on.
std::optional<brep_core::MeetingPoint> place_point(Vec3 p, Vec3 d, const brep_core::NurbsSurface& s0,
                                                   const brep_core::NurbsSurface& s1, bool midpoint) {
  if (auto m = brep_core::onto_meeting(s0, s1, p, d)) return m;
  if (midpoint) return midpoint_on_surfaces(p, s0, s1);
  return std::nullopt;
}

std::optional<brep_core::UV> parameter_of(const brep_core::NurbsSurface& s, Vec3 p) {
  if (auto uv = brep_core::surface_exact_parameter(s, p, std::nullopt, 100)) return uv;
  return brep_core::surface_nearest_parameter(s, p, std::nullopt, 100);
}

}  // namespace

std::optional<brep_core::MeetingPoint> midpoint_on_surfaces(Vec3 p, const brep_core::NurbsSurface& s0,
                                                            const brep_core::NurbsSurface& s1) {
  const auto a = parameter_of(s0, p);
  if (!a) return std::nullopt;
  const auto b = parameter_of(s1, p);
  if (!b) return std::nullopt;
  const Vec3 q0 = s0.point((*a)[0], (*a)[1]);
  const Vec3 q1 = s1.point((*b)[0], (*b)[1]);
  // The parameters belong to the two surface points and not to their middle, which may lie on
  // neither surface.
  return brep_core::MeetingPoint{0.5 * (q0 + q1), *a, *b};
}

std::optional<CurvePair> curve_from_polyline(const Polyline& q, const Surface& s0, const Surface& s1) {
  const std::size_t n = q.size();
  if (n < 2) return std::nullopt;
  Polyline leader;
  leader.reserve(n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    auto m = place_point(q[i], q[i + 1] - q[i], *s0.nurbs, *s1.nurbs, true);
    if (!m) return std::nullopt;
    leader.push_back(m->point);
  }
  // A closed line copies its first placed point, so the leader closes exactly; placing the end
  // anew along another chord could land elsewhere.
  if (brep_core::same_point(q.front(), q.back())) {
    leader.push_back(leader.front());
  } else {
    // The last point has no next one, so the chord leading to it gives the direction.
    auto m = place_point(q[n - 1], q[n - 1] - q[n - 2], *s0.nurbs, *s1.nurbs, true);
    if (!m) return std::nullopt;
    leader.push_back(m->point);
  }
  return CurvePair{q, PolylineIntersectionCurve{std::move(leader), s0.nurbs, s1.nurbs, s0.origin, s1.origin}};
}

Result<std::vector<CurvePair>> intersection_curves(const Surface& s0, const brep_core::Mesh& mesh0,
                                                   const Surface& s1, const brep_core::Mesh& mesh1,
                                                   const std::function<bool(const Polyline&)>& keep) {
  auto lines = polyline_construction::polylines_from_segments(mesh0, mesh1);
  if (!lines)
    return std::unexpected(
        SolidError::failed("", "a crossing point has no grid cell (too far out, or not a number)"));
  std::vector<CurvePair> out;
  for (const Polyline& line : *lines) {
    // Asked before placing, so a line that is not wanted can't fail the whole pair.
    if (keep && !keep(line)) continue;
    auto c = curve_from_polyline(line, s0, s1);
    if (!c) {
      return std::unexpected(SolidError::failed(
          "", line.size() < 2 ? "a crossing line of one point"
                              : "a point of the crossing line from " + point_text(line.front()) +
                                    " could not be placed on both surfaces"));
    }
    out.push_back(std::move(*c));
  }
  return out;
}

std::optional<OpStatus> from_is_curve(const PolylineIntersectionCurve& curve) {
  const auto& q = curve.leader;
  const std::size_t m = q.size();
  if (m < 2) return std::nullopt;
  const double t = static_cast<double>(m - 1) * 0.5;
  const Vec3 P = brep_core::polyline_point(q, t);
  // The direction is that of the segment holding the middle: with 4 points t is 1.5, k is 1 and D
  // runs from q[1] to q[2].
  std::size_t k = static_cast<std::size_t>(std::floor(t));
  if (k + 1 >= m) k = m - 2;
  const Vec3 D = q[k + 1] - q[k];
  auto rec = place_point(P, D, *curve.surface0, *curve.surface1, false);
  if (!rec) return std::nullopt;
  const Vec3 n0 = curve.surface0->unit_normal(rec->uv0[0], rec->uv0[1]);
  const Vec3 n1 = curve.surface1->unit_normal(rec->uv1[0], rec->uv1[1]);
  // Only the sign counts, so D needs no unit length, and zero falls to And. With n0 = (0, 0, 1), D
  // = (1, 0, 0) and n1 = (0, 1, 0) the product is 1, giving Or; running the curve backwards gives
  // And.
  return geom3d::dot(geom3d::cross(n0, D), n1) > 0.0 ? OpStatus::Or : OpStatus::And;
}

}  // namespace corvantile::boolean
