/*
 * Builds line and arc pieces from points and answers where two of them may meet and where a point
 * lies along one. Finding meetings takes two stages: meeting_candidates works on the endless lines
 * and whole circles behind the pieces, so its points can lie off either piece, and lies_on or
 * parameter_on then tests a point against a piece's real extent. Arc positions are measured as an
 * offset from the start in the direction of the sweep, so clockwise and counter-clockwise arcs
 * share the same range tests.
 */
#include "core/geom/trim_pieces.h"

#include <algorithm>
#include <cmath>

#include "core/geom/pline_intersect.h"
#include "core/util/math_constants.h"

namespace corvantile::trim_pieces {

namespace {

double length(Point2 v) {
  return std::hypot(v.x, v.y);
}

// An angle reduced modulo 2π into [0, 2π).
double wrap(double a) {
  double m = std::fmod(a, kTwoPi);
  if (m < 0) m += kTwoPi;
  // A tiny negative remainder plus 2π can round to 2π itself, which would break the half-open
  // range.
  if (m >= kTwoPi) m = 0.0;
  return m;
}

double angle_of(Point2 x, Point2 c) {
  return std::atan2(x.y - c.y, x.x - c.x);
}

// How far along an arc's direction the angle of x lies from its start,
// in [0, 2π).
double arc_offset(const ArcPiece& a, Point2 x) {
  const double alpha = angle_of(x, a.centre);
  // Swapping the operands for a clockwise arc makes the offset grow along its travel: start 0,
  // sweep -π/2 and a point at -π/4 give π/4.
  return wrap(a.sweep >= 0 ? alpha - a.start : a.start - alpha);
}

// Where the line through the piece meets the arc's circle. A line that
// passes outside within tol touches it; one inside touches it while its two
// crossings lie within tol of each other (within tol²/8r of the circle),
// else crosses it twice.
void line_meets_circle(const LinePiece& l, const ArcPiece& a, double tol, std::vector<Point2>& out) {
  const double touch = a.radius > 0.0 ? tol * tol / (8.0 * a.radius) : 0.0;
  const pline_intersect::LineCircleMeeting m =
      pline_intersect::line_circle(l.a, l.b, a.centre, a.radius, tol, touch);
  out.insert(out.end(), m.point.begin(), m.point.begin() + static_cast<std::ptrdiff_t>(m.count));
}

}  // namespace

ArcPiece arc_piece(Point2 centre, Point2 start, Point2 through, Point2 end) {
  const double from = angle_of(start, centre);
  const double r = wrap(angle_of(through, centre) - from);
  const double e = wrap(angle_of(end, centre) - from);
  // Both angles run counter-clockwise from the start. With the end at π, a through point at π/2
  // gives sweep π, while one at 3π/2 lies past the end and gives -π.
  const double sweep = r <= e ? e : e - kTwoPi;
  return ArcPiece{centre, length(start - centre), from, sweep, false};
}

Point2 piece_point(const TrimPiece& p, double t) {
  if (const auto* a = std::get_if<ArcPiece>(&p)) {
    const double th = a->start + t * a->sweep;
    return {a->centre.x + a->radius * std::cos(th), a->centre.y + a->radius * std::sin(th)};
  }
  const auto& l = std::get<LinePiece>(p);
  return l.a + t * (l.b - l.a);
}

std::vector<TrimPiece> polyline_pieces(const std::vector<Point2>& points, bool closed) {
  std::vector<TrimPiece> out;
  if (points.size() < 2) return out;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) out.emplace_back(LinePiece{points[i], points[i + 1]});
  // Closing a two-point list would only repeat its one segment backwards.
  if (closed && points.size() != 2) out.emplace_back(LinePiece{points.back(), points.front()});
  return out;
}

// The distance along an arc can have several local minima, so the samples first pick the right
// valley and the ternary search then only narrows it.
Nearest nearest_on_piece(Point2 x, const TrimPiece& piece, std::size_t index) {
  auto dist = [&](double t) { return length(piece_point(piece, t) - x); };
  double best_t = 0.0;
  double best = dist(0.0);
  for (int j = 1; j <= 256; ++j) {
    const double t = j / 256.0;
    const double d = dist(t);
    if (d < best) {
      best = d;
      best_t = t;
    }
  }
  double lo = std::max(best_t - 1.0 / 256.0, 0.0);
  double hi = std::min(best_t + 1.0 / 256.0, 1.0);
  // Each step keeps two thirds of the bracket, so 40 steps shrink 1/128 to about 7e-10.
  for (int i = 0; i < 40; ++i) {
    const double t1 = lo + (hi - lo) / 3.0;
    const double t2 = hi - (hi - lo) / 3.0;
    if (dist(t1) < dist(t2)) {
      hi = t2;
    } else {
      lo = t1;
    }
  }
  const double t = (lo + hi) / 2.0;
  return {index, dist(t), t};
}

void meeting_candidates(const TrimPiece& p, const TrimPiece& q, double tol, std::vector<Point2>& out) {
  const auto* pa = std::get_if<ArcPiece>(&p);
  const auto* qa = std::get_if<ArcPiece>(&q);
  const auto* pl = std::get_if<LinePiece>(&p);
  const auto* ql = std::get_if<LinePiece>(&q);
  if (pa && qa) {
    const Point2 v = qa->centre - pa->centre;
    const double d = length(v);
    // Concentric circles leave no direction to divide by. The 1e-9 slack keeps circles that touch
    // from being lost to rounding.
    if (d == 0.0 || d > pa->radius + qa->radius + 1e-9 || d < std::abs(pa->radius - qa->radius) - 1e-9)
      return;
    // Signed distance from p's centre to the common chord; radii 5 and 5 with centres 6 apart give
    // a = 3 and h = 4.
    const double a = (d * d + pa->radius * pa->radius - qa->radius * qa->radius) / (2.0 * d);
    // For touching circles rounding can push the radicand below zero, hence the clamp; both points
    // pushed below then coincide.
    const double h = std::sqrt(std::max(pa->radius * pa->radius - a * a, 0.0));
    const Point2 base = pa->centre + (a / d) * v;
    const Point2 n{-v.y / d, v.x / d};
    out.push_back(base + h * n);
    out.push_back(base - h * n);
  } else if (pa && ql) {
    line_meets_circle(*ql, *pa, tol, out);
  } else if (pl && qa) {
    line_meets_circle(*pl, *qa, tol, out);
  } else {
    const Point2 dp = pl->b - pl->a, dq = ql->b - ql->a;
    const double c = cross(dp, dq);
    // The cross product is compared with the product of the lengths, so the test depends on the
    // angle, not the scale. The 1e-300 floor sends zero-length pieces into this branch instead of
    // dividing by zero.
    if (std::abs(c) < 1e-15 * std::max(std::sqrt(dot(dp, dp) * dot(dq, dq)), 1e-300)) {
      out.insert(out.end(), {pl->a, pl->b, ql->a, ql->b});
    } else {
      out.push_back(pl->a + (cross(ql->a - pl->a, dq) / c) * dp);
    }
  }
}

bool lies_on(const TrimPiece& q, Point2 x, double tol) {
  if (const auto* a = std::get_if<ArcPiece>(&q)) {
    if (!(std::abs(length(x - a->centre) - a->radius) <= tol)) return false;
    if (a->full) return true;
    const double m = arc_offset(*a, x);
    // The tolerance becomes an angle, tol / radius. A point just before the start wraps to nearly
    // 2π, so the second test catches it: with radius 10 and tol 0.1, offsets from 2π - 0.01 count
    // as the start.
    return m <= std::abs(a->sweep) + tol / a->radius || m >= kTwoPi - tol / a->radius;
  }
  const auto& l = std::get<LinePiece>(q);
  const Point2 dq = l.b - l.a;
  const double dd = dot(dq, dq);
  if (dd == 0.0) return false;
  const double u = dot(x - l.a, dq) / dd;
  const double len = std::sqrt(dd);
  // u is a fraction of the length, so tol is divided by len: length 10 and tol 0.1 accept u from
  // -0.01 to 1.01.
  return length(x - (l.a + u * dq)) <= tol && -tol / len <= u && u <= 1.0 + tol / len;
}

std::optional<double> parameter_on(const TrimPiece& p, Point2 x, double tol) {
  if (const auto* a = std::get_if<ArcPiece>(&p)) {
    if (!(std::abs(length(x - a->centre) - a->radius) <= tol)) return std::nullopt;
    const double m = arc_offset(*a, x);
    if (a->full) return m / kTwoPi;
    const double sw = std::abs(a->sweep);
    // The end is tested before the start, so on an almost closed arc a point within reach of both
    // gets 1.
    if (m <= sw + tol / a->radius) return std::clamp(m / sw, 0.0, 1.0);
    if (m >= kTwoPi - tol / a->radius) return 0.0;
    return std::nullopt;
  }
  const auto& l = std::get<LinePiece>(p);
  const Point2 dp = l.b - l.a;
  const double dd = dot(dp, dp);
  if (dd == 0.0) return std::nullopt;
  const double u = dot(x - l.a, dp) / dd;
  const double len = std::sqrt(dd);
  if (length(x - (l.a + u * dp)) > tol || u < -tol / len || u > 1.0 + tol / len) return std::nullopt;
  return std::clamp(u, 0.0, 1.0);
}

}  // namespace corvantile::trim_pieces
