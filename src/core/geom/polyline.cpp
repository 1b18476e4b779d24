/*
 * Measures and queries polylines whose edges are straight lines or circular arcs. The bulge stored
 * at a vertex shapes the edge leaving it: the sweep is 4·atan(bulge), positive for
 * counter-clockwise. The whole-polyline functions walk the edges through segment() and combine
 * per-edge results, with arc_of() supplying centre, radius and angles. Since arc_of() divides by
 * the bulge, its callers here handle straight segments first.
 */
#include "core/geom/polyline.h"

#include <algorithm>
#include <numbers>

#include "core/util/math_constants.h"

namespace corvantile::polyline {

namespace {

// cos and sin of half the sweep of a bulge (the angle between chord and
// tangent): 2·atan(b).
struct HalfSweep {
  double cos;
  double sin;
};
// Uses the double-angle identities, so no trigonometric call is needed: bulge 1, a half circle,
// gives cos 0 and sin 1, a quarter turn.
HalfSweep half_sweep(double b) {
  const double q = 1.0 + b * b;
  return {(1.0 - b * b) / q, 2.0 * b / q};
}

Point unit(Point d) {
  const double len = length(d);
  // Coincident ends give a zero vector instead of a division by zero; the negated test also
  // catches NaN.
  if (!(len > 0.0)) return {0.0, 0.0};
  return {d.x / len, d.y / len};
}

// Area between an arc and its chord (unsigned), from the unsigned sweep.
double segment_region_area(double radius, double theta) {
  double t_minus_sin;
  // For small angles theta and its sine agree in their leading digits and subtracting loses them,
  // so the series of the difference is used.
  if (theta < 1e-3) {
    const double t2 = theta * theta;
    t_minus_sin = theta * t2 * (1.0 / 6.0 - t2 * (1.0 / 120.0 - t2 / 5040.0));
  } else {
    t_minus_sin = theta - std::sin(theta);
  }
  return 0.5 * radius * radius * t_minus_sin;
}

// Crossing contribution of the straight edge a→b to the winding number.
int edge_winding(Point a, Point b, Point p) {
  const double side = cross(b - a, p - a);
  // Half-open in y: the lower end counts and the upper does not, so a vertex shared by two rising
  // edges is counted once and horizontal edges add nothing.
  if (a.y <= p.y) {
    if (b.y > p.y && side > 0.0) return 1;
  } else if (b.y <= p.y && side < 0.0) {
    return -1;
  }
  return 0;
}

}  // namespace

double wrap_angle(double a) {
  double r = std::fmod(a, kTwoPi);
  if (r < 0.0) r += kTwoPi;
  // Adding a full turn to a tiny negative remainder can round to exactly kTwoPi; this keeps the
  // result below it.
  if (r >= kTwoPi) r = 0.0;
  return r;
}

std::size_t segment_count(const BulgePolyline& p) {
  const std::size_t n = p.vertices.size();
  if (n < 2) return 0;
  // A closed polyline of two vertices has two segments, out and back, which is how two arcs form a
  // circle.
  return p.closed ? n : n - 1;
}

Segment segment(const BulgePolyline& p, std::size_t i) {
  const BulgeVertex& a = p.vertices[i];
  // The wrap to vertex 0 yields the closing edge, so i must stay below segment_count().
  const BulgeVertex& b = p.vertices[i + 1 == p.vertices.size() ? 0 : i + 1];
  return {{a.x, a.y}, {b.x, b.y}, a.bulge};
}

Arc arc_of(const Segment& s) {
  const double b = s.bulge;
  const Point d = s.end - s.start;
  const Point mid = 0.5 * (s.start + s.end);
  Arc arc;
  // A chord of length 2 with bulge 0.5 puts the centre 0.75 from the chord and gives radius 1.25.
  // Beyond bulge 1 the factor turns negative and the centre changes sides.
  arc.center = mid + left_normal(d) * ((1.0 - b * b) / (4.0 * b));
  arc.radius = length(d) * (1.0 + b * b) / (4.0 * std::abs(b));
  arc.start_angle = std::atan2(s.start.y - arc.center.y, s.start.x - arc.center.x);
  arc.sweep = 4.0 * std::atan(b);
  return arc;
}

double segment_length(const Segment& s) {
  if (s.straight()) return distance(s.start, s.end);
  const Arc arc = arc_of(s);
  return arc.radius * std::abs(arc.sweep);
}

Point segment_midpoint(const Segment& s) {
  const Point mid = 0.5 * (s.start + s.end);
  if (s.straight()) return mid;
  const Point d = s.end - s.start;
  // The arc's height over its chord is bulge times half the chord, to the right for a positive
  // bulge: (0,0) to (2,0) with bulge 1 gives (1,-1).
  return mid + Point{d.y, -d.x} * (0.5 * s.bulge);
}

Point start_tangent(const Segment& s) {
  const Point u = unit(s.end - s.start);
  if (s.straight()) return u;
  const HalfSweep h = half_sweep(s.bulge);
  // Rotate the chord direction clockwise by half the sweep.
  return {u.x * h.cos + u.y * h.sin, -u.x * h.sin + u.y * h.cos};
}

Point end_tangent(const Segment& s) {
  const Point u = unit(s.end - s.start);
  if (s.straight()) return u;
  const HalfSweep h = half_sweep(s.bulge);
  return {u.x * h.cos - u.y * h.sin, u.x * h.sin + u.y * h.cos};
}

bool angle_in_sweep(double a, double start_angle, double sweep) {
  // Clockwise arcs are measured backwards from the start, so both cases compare a non-negative
  // angle with the sweep's size.
  if (sweep >= 0.0) return wrap_angle(a - start_angle) <= sweep;
  return wrap_angle(start_angle - a) <= -sweep;
}

bool arc_contains(const Arc& arc, const Segment& s, Point p, double eps) {
  // An end point can round to just before the start and wrap to nearly a full turn, so the ends
  // are matched by distance first. After that only the direction from the centre is tested, not
  // the distance to the circle.
  if (distance(p, s.start) <= eps || distance(p, s.end) <= eps) return true;
  return angle_in_sweep(std::atan2(p.y - arc.center.y, p.x - arc.center.x), arc.start_angle, arc.sweep);
}

Box segment_box(const Segment& s) {
  Box box = Box::of_point(s.start);
  box.expand(s.end);
  if (s.straight()) return box;
  const Arc arc = arc_of(s);
  const Point c = arc.center;
  const double r = arc.radius;
  // An arc reaches beyond its end points only where it passes the circle's rightmost, top,
  // leftmost or bottom point.
  if (angle_in_sweep(0.0, arc.start_angle, arc.sweep)) box.max_x = std::max(box.max_x, c.x + r);
  if (angle_in_sweep(0.5 * std::numbers::pi, arc.start_angle, arc.sweep))
    box.max_y = std::max(box.max_y, c.y + r);
  if (angle_in_sweep(std::numbers::pi, arc.start_angle, arc.sweep)) box.min_x = std::min(box.min_x, c.x - r);
  if (angle_in_sweep(-0.5 * std::numbers::pi, arc.start_angle, arc.sweep))
    box.min_y = std::min(box.min_y, c.y - r);
  return box;
}

Point point_at(const Segment& s, double t) {
  // The ends are returned exactly, without rounding through the arc, so adjoining segments still
  // meet.
  if (t <= 0.0) return s.start;
  if (t >= 1.0) return s.end;
  if (s.straight()) return s.start + (s.end - s.start) * t;
  const Arc arc = arc_of(s);
  return arc.point_at_angle(arc.start_angle + t * arc.sweep);
}

double param_of(const Segment& s, Point p) {
  if (s.straight()) {
    const Point d = s.end - s.start;
    const double len2 = dot(d, d);
    if (!(len2 > 0.0)) return 0.0;
    return std::clamp(dot(p - s.start, d) / len2, 0.0, 1.0);
  }
  const Arc arc = arc_of(s);
  const double a = std::atan2(p.y - arc.center.y, p.x - arc.center.x);
  const double span = std::abs(arc.sweep);
  const double delta = arc.sweep >= 0.0 ? wrap_angle(a - arc.start_angle) : wrap_angle(arc.start_angle - a);
  if (delta <= span) return span > 0.0 ? delta / span : 0.0;
  // Outside the sweep: the nearer end by angle.
  return (kTwoPi - delta) <= (delta - span) ? 0.0 : 1.0;
}

double sub_bulge(const Segment& s, double t0, double t1) {
  if (s.straight()) return 0.0;
  // The full range keeps the stored bulge free of tan and atan rounding.
  if (t0 <= 0.0 && t1 >= 1.0) return s.bulge;
  // A bulge is the tangent of a quarter of the sweep, so half of a bulge 1 arc has tan(π/8), about
  // 0.414.
  return std::tan((t1 - t0) * std::atan(s.bulge));
}

std::optional<Box> bounding_box(const BulgePolyline& p) {
  const std::size_t n = segment_count(p);
  if (n == 0) return std::nullopt;
  Box box = segment_box(segment(p, 0));
  for (std::size_t i = 1; i < n; ++i) box.expand(segment_box(segment(p, i)));
  return box;
}

double signed_area(const BulgePolyline& p) {
  if (!p.closed || p.vertices.size() < 2) return 0.0;
  // Measuring from the first vertex keeps the products small for outlines far from the origin.
  const Point origin = p.vertices[0].pos();
  double twice_chords = 0.0;
  double arcs = 0.0;
  const std::size_t n = p.vertices.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Segment s = segment(p, i);
    twice_chords += cross(s.start - origin, s.end - origin);
    if (!s.straight()) {
      const Arc arc = arc_of(s);
      const double a = segment_region_area(arc.radius, std::abs(arc.sweep));
      // A counter-clockwise arc lies right of its chord, outside a counter-clockwise outline, so
      // it adds area. Two bulge 1 arcs over a chord of length 2 have cancelling chords and sum to
      // π.
      arcs += s.bulge > 0.0 ? a : -a;
    }
  }
  return 0.5 * twice_chords + arcs;
}

int winding_number(const BulgePolyline& p, Point pt) {
  if (!p.closed || p.vertices.size() < 2) return 0;
  int w = 0;
  const std::size_t n = p.vertices.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Segment s = segment(p, i);
    w += edge_winding(s.start, s.end, pt);
    if (s.straight()) continue;
    // The closed loop "arc, then chord back" winds once around the region
    // between arc and chord; a counter-clockwise arc lies right of its chord.
    // A point on the chord line counts as moved by an infinitesimal step to
    // the right and a smaller one up, as the edge test above treats it.
    const Arc arc = arc_of(s);
    if (distance(pt, arc.center) >= arc.radius) continue;
    const Point d = s.end - s.start;
    double side = cross(d, pt - s.start);
    if (side == 0.0) side = d.y != 0.0 ? -d.y : d.x;
    // For the circle from (0,0) to (2,0) and back with bulges 1, the point (1,-0.5) lies right of
    // the first chord only, giving winding 1.
    if (s.bulge > 0.0 && side < 0.0) ++w;
    if (s.bulge < 0.0 && side > 0.0) --w;
  }
  return w;
}

double path_length(const BulgePolyline& p) {
  double total = 0.0;
  const std::size_t n = segment_count(p);
  for (std::size_t i = 0; i < n; ++i) total += segment_length(segment(p, i));
  return total;
}

BulgePolyline reversed(const BulgePolyline& p) {
  BulgePolyline r = p;
  reverse(r);
  return r;
}

void reverse(BulgePolyline& p) {
  auto& v = p.vertices;
  const std::size_t n = v.size();
  if (n == 0) return;
  std::reverse(v.begin(), v.end());
  const double first = v[0].bulge;
  // Reversal leaves each bulge at its edge's end, so bulges move down one vertex and change sign
  // as the turn flips. Closed bulges 0.5, 0.2, 0.1 become -0.2, -0.5, -0.1; the first is saved
  // because this loop overwrites it.
  for (std::size_t k = 0; k + 1 < n; ++k) v[k].bulge = -v[k + 1].bulge;
  v[n - 1].bulge = p.closed ? -first : 0.0;
}

}  // namespace corvantile::polyline
