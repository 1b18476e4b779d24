/*
 * Measures how far a replacement run strays from the cubic it stands for. The cubic is sampled,
 * each sample takes its smallest distance over the run, and the largest of these is the result.
 * The measure goes one way: parts of the run far from the cubic do not raise it while another part
 * stays near.
 */
#include "core/geom/deviation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/util/math_constants.h"

namespace corvantile::geom2d {

double distance_to_segment(Point2 p, Point2 s, Point2 e) {
  const Point2 d = e - s;
  const double len2 = dot(d, d);
  // Compares the squared length, hence 1e-24 for a length of 1e-12, and keeps the division below
  // away from zero.
  if (len2 < 1e-24) return norm(p - s);
  const double t = std::clamp(dot(p - s, d) / len2, 0.0, 1.0);
  return norm(p - (s + t * d));
}

double distance_to_arc(Point2 p, const ArcSeg& a) {
  const double sweep = arc_sweep(a);
  const Point2 v = p - a.center;
  const double phi = std::atan2(v.y, v.x);
  // Angular offset from the start in the arc's direction, within one turn.
  double offset = std::fmod(sweep > 0.0 ? phi - a.start_angle : a.start_angle - phi, kTwoPi);
  // fmod keeps the sign of its first operand. For a counter-clockwise arc from angle 0, a point at
  // -π/2 becomes 3π/2, which lies outside a sweep of π, so the end points decide.
  if (offset < 0.0) offset += kTwoPi;
  if (offset <= std::abs(sweep)) return std::abs(norm(v) - a.radius);
  return std::min(norm(p - arc_point(a, a.start_angle)), norm(p - arc_point(a, a.end_angle)));
}

double cubic_deviation(Point2 p0, Point2 c1, Point2 c2, Point2 p3, Point2 run_start,
                       std::span<const PathSeg> run) {
  double worst = 0.0;
  for (int i = 1; i <= 31; ++i) {
    const double t = i / 32.0;
    const double w = 1.0 - t;
    const double b0 = w * w * w, b1 = 3.0 * w * w * t, b2 = 3.0 * w * t * t, b3 = t * t * t;
    const Point2 q{p0.x * b0 + c1.x * b1 + c2.x * b2 + p3.x * b3,
                   p0.y * b0 + c1.y * b1 + c2.y * b2 + p3.y * b3};
    // NaN stands for nothing measured yet. The first distance replaces it, and a later NaN
    // distance loses the comparison; an empty run leaves it NaN, so the sample adds nothing.
    double nearest = std::numeric_limits<double>::quiet_NaN();
    Point2 from = run_start;
    for (const PathSeg& s : run) {
      double d = std::numeric_limits<double>::infinity();
      switch (seg_kind(s)) {
        case SegKind::Line:
          d = distance_to_segment(q, from, std::get<LineSeg>(s).to);
          break;
        case SegKind::Arc:
          d = distance_to_arc(q, std::get<ArcSeg>(s));
          break;
        case SegKind::Cubic:
          // The distance stays infinite, so a cubic counts only when no other segment gives a
          // number.
          break;
      }
      if (std::isnan(nearest) || d < nearest) nearest = d;
      from = segment_end(s);
    }
    if (nearest > worst) worst = nearest;  // NaN is skipped
  }
  return worst;
}

}  // namespace corvantile::geom2d
