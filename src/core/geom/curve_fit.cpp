/*
 * Replaces cubics that lie on a circle with arcs, and turns runs of segments into bulge vertices.
 * Both walks carry the current point along, because a cubic or a line stores where it ends but not
 * where it starts. A cubic that fails one of the fit's tests is passed on unchanged.
 */
#include "core/geom/curve_fit.h"

#include <cmath>
#include <optional>

#include "core/util/math_constants.h"

namespace corvantile::geom2d {

namespace {

Point2 cubic_point(Point2 p0, Point2 c1, Point2 c2, Point2 p3, double t) {
  const double w = 1.0 - t;
  const double b0 = w * w * w, b1 = 3.0 * w * w * t, b2 = 3.0 * w * t * t, b3 = t * t * t;
  return {p0.x * b0 + c1.x * b1 + c2.x * b2 + p3.x * b3, p0.y * b0 + c1.y * b1 + c2.y * b2 + p3.y * b3};
}

// The arc that matches the cubic from `a`, or nothing.
std::optional<ArcSeg> arc_of_cubic(Point2 a, const CubicSeg& c, double tol) {
  const Point2 p3 = c.to;
  // The curve's point at t = 1/2, where the Bernstein weights are 1/8, 3/8, 3/8 and 1/8.
  const Point2 m = 0.125 * (a + 3.0 * c.c1 + 3.0 * c.c2 + p3);
  // The circle through a, m and p3, worked out relative to a.
  const Point2 b = m - a;
  const Point2 e = p3 - a;
  const double w = 2.0 * cross(b, e);
  // The cross product vanishes when the three points are in line or both ends coincide, so neither
  // a straight nor a closed cubic becomes an arc. This and the later tests are written negated so
  // that NaN is rejected too.
  if (!(std::abs(w) >= 1e-12)) return std::nullopt;
  const double bb = dot(b, b);
  const double ee = dot(e, e);
  // With b = (1, 1) and e = (2, 0), w is -4, bb 2 and ee 4, which puts the centre at a + (1, 0).
  const Point2 u = a + Point2{(bb * e.y - ee * b.y) / w, (ee * b.x - bb * e.x) / w};
  const double r = norm(a - u);
  if (!(r >= 2.0 * tol && r <= 1e6)) return std::nullopt;
  for (int i = 1; i <= 7; ++i) {
    const Point2 q = cubic_point(a, c.c1, c.c2, p3, i / 8.0);
    if (!(std::abs(norm(q - u) - r) <= tol)) return std::nullopt;
  }
  const Point2 s = c.c1 - a;
  // A tangent is perpendicular to the radius, so the cosine between them must stay below 0.02,
  // about 1.1° off. A handle shorter than 1e-9 has no usable direction and is not tested.
  if (norm(s) >= 1e-9 && !(std::abs(dot(s, a - u)) / (norm(s) * r) < 0.02)) return std::nullopt;
  const Point2 t = c.c2 - p3;
  if (norm(t) >= 1e-9 && !(std::abs(dot(t, p3 - u)) / (norm(t) * r) < 0.02)) return std::nullopt;
  const double alpha = std::atan2(a.y - u.y, a.x - u.x);
  const double beta = std::atan2(p3.y - u.y, p3.x - u.x);
  const double mu = std::atan2(m.y - u.y, m.x - u.x);
  double db = beta - alpha;
  double dm = mu - alpha;
  // Both offsets now run counter-clockwise from the start. From alpha = 0 to beta = π, a midpoint
  // at π/2 gives db > dm and a counter-clockwise arc; one at -π/2 becomes 3π/2 and gives the other
  // direction.
  if (db < 0.0) db += kTwoPi;
  if (dm < 0.0) dm += kTwoPi;
  return ArcSeg{u, r, alpha, beta, db > dm};
}

}  // namespace

std::vector<PathSeg> cubics_to_arcs(const Path2D& path, double tolerance, core::VectorReport& report) {
  std::vector<PathSeg> out;
  out.reserve(path.segs.size());
  Point2 a = path.start;
  for (const PathSeg& s : path.segs) {
    if (const CubicSeg* c = std::get_if<CubicSeg>(&s)) {
      if (const std::optional<ArcSeg> arc = arc_of_cubic(a, *c, tolerance)) {
        out.emplace_back(*arc);
        ++report.arcs_recognized;
      } else {
        out.push_back(s);
      }
      // Taken from the cubic even when an arc replaced it, so the arc's rounding does not shift
      // the next segment's start.
      a = c->to;
      continue;
    }
    out.push_back(s);
    a = segment_end(s);
  }
  return out;
}

std::vector<polyline::BulgeVertex> path_to_bulges(Point2 start, std::span<const PathSeg> segs) {
  std::vector<polyline::BulgeVertex> out;
  out.reserve(segs.size() + 1);
  Point2 cur = start;
  for (const PathSeg& s : segs) {
    double bulge = 0.0;
    // A counter-clockwise half circle has sweep π and gets bulge tan(π/4) = 1.
    if (const ArcSeg* a = std::get_if<ArcSeg>(&s)) bulge = std::tan(arc_sweep(*a) / 4.0);
    out.push_back({cur.x, cur.y, bulge});
    cur = segment_end(s);
  }
  out.push_back({cur.x, cur.y, 0.0});
  return out;
}

}  // namespace corvantile::geom2d
