/*
 * Turns closed sketch outlines about an axis in their own plane into a solid. Both revolve_profile
 * functions first run prepare, which checks the input and yields the unit axis direction, the side
 * the profile lies on and the round volume to expect. One then tries the B-rep sweep against that
 * volume and turns to revolve_faceted when the check keeps nothing; the other goes there directly.
 * The faceted path works in radius and height about the axis and measures its result against the
 * polygonal volume for the same number of steps.
 */
#include "kernel/feature/revolve.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "core/util/checked.h"
#include "engines/mesh_boolean/mesh_boolean.h"
#include "kernel/feature/result_check.h"

namespace corvantile::feature {

namespace {

constexpr double kDegree = 0.017453292519943295;  // π / 180

double sq_dist(Point2 a, Point2 b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  return dx * dx + dy * dy;
}

// Needs a unit n, since the projection is doubled without dividing by n's length: (1, 2, 3) with
// the normal (0, 0, 1) becomes (1, 2, -3).
Vec3 reflect_vector(Vec3 v, Vec3 n) {
  return v - 2.0 * geom3d::dot(v, n) * n;
}

// The faceted revolution: the oriented loops mapped to (r, h) about the
// axis, turned by |θ| in the segment count of the widest radius, placed on
// the axis and mirrored in the sketch plane for a negative angle.
solid_error::Result<lib::BuiltBody> revolve_faceted(const std::vector<kernel::ProfileLoop>& loops,
                                                    const kernel::PlaneFrame& plane, Point2 a, Point2 g,
                                                    int side, double angle_deg, double tolerance) {
  std::vector<Polygon> rh = oriented_loop_polygons(loops);
  for (Polygon& loop : rh) {
    for (Point2& p : loop) {
      const double dx = p[0] - a[0];
      const double dy = p[1] - a[1];
      // Distance from the axis, made positive by side, and height along it: with a = (0, 0), g =
      // (0, 1) and side -1 the point (-3, 2) becomes (3, 2).
      p = {side * (dx * g[1] - dy * g[0]), dx * g[0] + dy * g[1]};
    }
    // Side -1 makes the mapping a mirror image, which turns the winding round. Reversing the
    // points brings outer loops back to counter-clockwise and holes to clockwise, which the moment
    // sum for the expected volume relies on.
    if (side < 0) std::reverse(loop.begin(), loop.end());
  }
  const int n = revolve_segments(max_radius(rh), tolerance);
  const double turn = std::abs(angle_deg);
  auto revolved = mesh_boolean::revolve(rh, turn, n);
  const mesh_boolean::Solid solid = revolved ? std::move(*revolved) : mesh_boolean::Solid();

  const Vec3 origin = plane_point(plane, a[0], a[1]);
  const Vec3 axis = plane_vector(plane, g[0], g[1]);
  const Vec3 radial = radial_direction(plane, g, side);
  // Images of the local x, y and z directions and of the local origin. Taking axis × radial as the
  // second keeps the frame right-handed, with heights along the axis.
  std::array<Vec3, 4> cols{radial, geom3d::cross(axis, radial), axis, origin};
  // A turn by -θ is the turn by θ mirrored in the sketch plane, because that plane holds both the
  // axis and the starting profile.
  if (angle_deg < 0) {
    const double len = geom3d::length(plane.normal);
    const Vec3 unit{plane.normal.x / len, plane.normal.y / len, plane.normal.z / len};
    for (std::size_t i = 0; i < 3; ++i) cols[i] = reflect_vector(cols[i], unit);
    // The origin is a point, so it is mirrored relative to a point of the plane; as a bare vector
    // it would land wrong when the plane misses the world origin.
    cols[3] = plane.origin + reflect_vector(origin - plane.origin, unit);
  }
  std::array<double, 12> columns{};
  for (std::size_t i = 0; i < 4; ++i) {
    columns[3 * i] = cols[i].x;
    columns[3 * i + 1] = cols[i].y;
    columns[3 * i + 2] = cols[i].z;
  }
  const mesh_boolean::Solid placed = mesh_boolean::transform(solid, columns);
  // The faceted solid is measured against the polygonal solid it was built
  // to be: a coarse turn holds visibly less than the round one.
  const double expected = revolved_polygon_volume(rh, turn, n);
  return check_mesh_result(placed, expected, "revolve");
}

}  // namespace

Vec3 plane_point(const kernel::PlaneFrame& plane, double u, double v) {
  return plane.origin + plane_vector(plane, u, v);
}

Vec3 plane_vector(const kernel::PlaneFrame& plane, double u, double v) {
  return u * plane.x + v * plane.y;
}

Vec3 radial_direction(const kernel::PlaneFrame& plane, Point2 g, int m) {
  return static_cast<double>(m) * (g[1] * plane.x - g[0] * plane.y);
}

double max_radius(const std::vector<Polygon>& loops) {
  double r = 0.0;
  for (const Polygon& loop : loops) {
    for (const Point2& p : loop) {
      if (p[0] > r) r = p[0];
    }
  }
  return r;
}

int revolve_segments(double radius, double tolerance) {
  const double c = std::isfinite(tolerance) ? std::clamp(tolerance, 0.001, 5.0) : 0.05;
  // Radius 10 at tolerance 0.05 gives acos(0.995) ≈ 0.1, so π / alpha ≈ 31.4 and k = 32. The floor
  // of 2c keeps the ratio at 0.5 or less, so a radius of 0 neither divides by zero nor leaves the
  // range of acos.
  const double alpha = std::acos(1.0 - c / std::max(radius, 2.0 * c));
  const int k = checked::saturating_cast<int>(std::ceil(std::numbers::pi / alpha));
  const unsigned upper =
      std::clamp(checked::saturating_cast<unsigned>(std::round(256.0 * std::sqrt(0.05 / c))), 64u, 2048u);
  if (k < 16) return 16;
  if (static_cast<unsigned>(k) > upper) return static_cast<int>(upper);
  return k;
}

double revolved_polygon_volume(const std::vector<Polygon>& rh_loops, double angle_deg, int n) {
  double moment = 0.0;
  for (const Polygon& loop : rh_loops) moment += polygon_area_moment(loop).moment;
  // Clockwise holes have a negative moment, so the plain sum already subtracts them. A 10 × 10
  // square touching the axis has moment 500; a full turn in 32 steps gives about 3121, where the
  // round solid has 3142.
  return n * std::sin(angle_deg * kDegree / n) * moment;
}

brep::Result<brep::Shape> profile_wire(const kernel::Profile& profile, const kernel::PlaneFrame& plane,
                                       double offset) {
  auto at = [&](Point2 p) { return plane_point(plane, p[0], p[1]) + offset * plane.normal; };
  // Neighbouring edges are given the same vertex object, and a closing edge ends on this first
  // one, so the wire is joined by shared vertices and not just by equal coordinates.
  const brep::Shape first = brep::make_vertex(at(profile.start));
  brep::Shape prev = first;
  Point2 last = profile.start;
  std::vector<brep::Shape> edges;
  for (std::size_t i = 0; i < profile.segs.size(); ++i) {
    const kernel::ProfileSeg& seg = profile.segs[i];
    const Point2 to = std::visit([](const auto& s) { return s.to; }, seg);
    std::optional<brep::Shape> end;
    // Distances are squared, so 1e-12 stands for 1e-6 mm. The closing test comes before the skip
    // test, so a last segment returning to the start ends on the first vertex.
    if (i + 1 == profile.segs.size() && sq_dist(to, profile.start) < 1e-12) {
      end = first;
    } else if (sq_dist(to, last) < 1e-12) {
      continue;
    } else {
      end = brep::make_vertex(at(to));
    }
    brep::Result<brep::Shape> edge;
    if (std::holds_alternative<kernel::LineSeg>(seg)) {
      edge = brep::line_edge(prev, *end);
    } else if (const auto* cubic = std::get_if<kernel::CubicSeg>(&seg)) {
      edge = brep::bezier_edge(prev, at(cubic->c1), at(cubic->c2), *end);
    } else {
      edge = brep::arc_edge(prev, at(std::get<kernel::ArcSeg>(seg).via), *end);
    }
    if (!edge) return std::unexpected(edge.error());
    edges.push_back(std::move(*edge));
    prev = *end;
    last = to;
  }
  if (sq_dist(last, profile.start) > 1e-12) {
    auto closing = brep::line_edge(prev, first);
    if (!closing) return std::unexpected(closing.error());
    edges.push_back(std::move(*closing));
  }
  return brep::make_wire(edges);
}

brep::Result<brep::Solid> revolve_exact(const std::vector<kernel::ProfileLoop>& loops,
                                        const kernel::PlaneFrame& plane, Vec3 origin, Vec3 axis,
                                        double angle_deg) {
  auto fault = [](const brep::SolidError& e) { return std::unexpected(e.within("revolve")); };
  std::vector<brep::Solid> solids;
  for (const kernel::ProfileLoop& loop : loops) {
    std::vector<brep::Shape> wires;
    auto outer = profile_wire(loop.outer, plane, 0.0);
    if (!outer) return fault(outer.error());
    wires.push_back(std::move(*outer));
    for (const kernel::Profile& hole : loop.holes) {
      auto w = profile_wire(hole, plane, 0.0);
      if (!w) return fault(w.error());
      wires.push_back(std::move(*w));
    }
    auto face = brep::planar_face(wires);
    if (!face) return std::unexpected(face.error());
    const bool full = std::abs(angle_deg) >= 360.0;
    // The sweep gets a positive angle; a negative turn is expressed by reversing the axis. A full
    // turn passes no angle, and its sign no longer matters.
    const Vec3 dir = angle_deg < 0 ? -axis : axis;
    auto swept = full ? brep::revolve_face(*face, origin, axis, std::nullopt)
                      : brep::revolve_face(*face, origin, dir, std::abs(angle_deg) * kDegree);
    if (!swept) return fault(swept.error());
    solids.push_back(brep::orient_outward(*swept));
  }
  auto solid = brep::solid_from_solids(solids, true);
  if (!solid) return fault(solid.error());
  return solid;
}

namespace {

// The checked inputs of a revolution: the unit axis direction, the side of
// the profile and the expected volume; or the refusal of the first failed
// check.
struct Prepared {
  Point2 g{};
  int side = 0;
  double volume = 0.0;
};

std::unexpected<solid_error::SolidError> refuse(const char* why) {
  return std::unexpected(solid_error::SolidError::refused("revolve", why));
}

solid_error::Result<Prepared> prepare(const std::vector<kernel::ProfileLoop>& loops, Point2 a, Point2 b,
                                      double angle_deg) {
  if (loops.empty()) return refuse("nothing to revolve: the profile has no closed shapes");
  const double len = std::sqrt(sq_dist(a, b));
  if (len < 1e-9) return refuse("the axis needs two different points");
  // Written as a negated condition so that a NaN angle is refused too.
  if (!(std::abs(angle_deg) > 1e-6 && std::abs(angle_deg) <= 360.0))
    return refuse("a revolution turns between 0 and 360°");
  Prepared p;
  p.g = {(b[0] - a[0]) / len, (b[1] - a[1]) / len};
  const Axis2 axis{a, p.g};
  double sum = 0.0;
  auto add = [&](const kernel::Profile& profile, double sign) -> bool {
    const Polygon points = profile_points(profile);
    for (const Point2& q : points) {
      // The signed distance from the axis, as p.g has unit length. Points within 1e-6 mm take no
      // side, so a profile may touch the axis; the first point farther off fixes the side for all
      // loops and holes.
      const double c = (q[0] - a[0]) * p.g[1] - (q[1] - a[1]) * p.g[0];
      if (!(std::abs(c) > 1e-6)) continue;
      const int s = c > 0 ? 1 : -1;
      if (p.side == 0) p.side = s;
      if (p.side != s) return false;
    }
    // The absolute value makes the winding of the sketch outline irrelevant; only sign decides
    // whether it adds or takes away.
    sum += sign * std::abs(polygon_area_moment(points, axis).moment);
    return true;
  };
  for (const kernel::ProfileLoop& loop : loops) {
    bool ok = add(loop.outer, 1.0);
    for (const kernel::Profile& hole : loop.holes) ok = ok && add(hole, -1.0);
    if (!ok) return refuse("the profile crosses the axis: keep it on one side");
  }
  // Volume is the first moment times the angle in radians: moment 500 over 360° gives about 3142.
  // Holes that outweigh their outlines leave a sum that isn't positive and is refused below.
  p.volume = sum * std::abs(angle_deg) * kDegree;
  if (!(p.volume > 0)) return refuse("the profile has no area");
  return p;
}

}  // namespace

solid_error::Result<lib::BuiltBody> revolve_profile(const std::vector<kernel::ProfileLoop>& loops,
                                                    const kernel::PlaneFrame& plane, Point2 a, Point2 b,
                                                    double angle_deg, double tolerance) {
  auto p = prepare(loops, a, b, angle_deg);
  if (!p) return std::unexpected(p.error());
  const Vec3 origin = plane_point(plane, a[0], a[1]);
  const Vec3 axis3 = plane_vector(plane, p->g[0], p->g[1]);
  if (auto exact = check_exact_result(revolve_exact(loops, plane, origin, axis3, angle_deg), p->volume)) {
    return lib::BuiltBody{std::move(*exact), lib::BuildKind::exact};
  }
  return revolve_faceted(loops, plane, a, p->g, p->side, angle_deg, tolerance);
}

solid_error::Result<lib::BuiltBody> revolve_profile_faceted(const std::vector<kernel::ProfileLoop>& loops,
                                                            const kernel::PlaneFrame& plane, Point2 a,
                                                            Point2 b, double angle_deg, double tolerance) {
  auto p = prepare(loops, a, b, angle_deg);
  if (!p) return std::unexpected(p.error());
  return revolve_faceted(loops, plane, a, p->g, p->side, angle_deg, tolerance);
}

}  // namespace corvantile::feature
