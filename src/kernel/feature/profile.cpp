/*
 * Flattens profiles of lines, arcs and cubics into point polygons and integrates over those.
 * profile_points does the sampling, with append_arc handling arcs; polygon_area_moment sums over
 * the polygon's edges, and the two loop functions combine both. Areas of curved profiles are
 * therefore those of their chords. A polygon's closing edge is implied, and the sign of its area
 * gives its direction, positive for counter-clockwise.
 */
#include "kernel/feature/profile.h"

#include <algorithm>
#include <cmath>

#include "core/util/checked.h"
#include "core/util/math_constants.h"

namespace corvantile::feature {

namespace {

constexpr int kCubicSamples = 24;
constexpr double kArcStep = 0.08726646259971647;  // 5° in radians

// x reduced by the floating-point remainder of 2π into [0, 2π).
double turn_remainder(double x) {
  // fmod keeps the sign of x, so a negative remainder is moved up by one turn: -90° becomes 270°.
  double r = std::fmod(x, kTwoPi);
  if (r < 0) r += kTwoPi;
  return r;
}

// Appends points along the arc from p0 through p1 to p2, leaving out p0 because the caller has
// already added it. Nearly collinear points define no usable circle and give a single chord to p2.
void append_arc(Polygon& out, Point2 p0, Point2 p1, Point2 p2) {
  const auto [x0, y0] = p0;
  const auto [x1, y1] = p1;
  const auto [x2, y2] = p2;
  const double m = 2.0 * (x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1));
  if (std::abs(m) < 1e-12) {
    out.push_back(p2);
    return;
  }
  const double q0 = x0 * x0 + y0 * y0, q1 = x1 * x1 + y1 * y1, q2 = x2 * x2 + y2 * y2;
  const double cx = (q0 * (y1 - y2) + q1 * (y2 - y0) + q2 * (y0 - y1)) / m;
  const double cy = (q0 * (x2 - x1) + q1 * (x0 - x2) + q2 * (x1 - x0)) / m;
  const double r = std::hypot(x0 - cx, y0 - cy);
  const double a0 = std::atan2(y0 - cy, x0 - cx);
  const double a1 = std::atan2(y1 - cy, x1 - cx);
  const double a2 = std::atan2(y2 - cy, x2 - cx);
  double dv = 0, dw = 0;
  // The sign of m is the turning direction of the three points. dv and dw are the signed sweeps
  // from the start to the via point and to the end in that direction.
  if (m > 0) {
    dv = turn_remainder(a1 - a0);
    dw = turn_remainder(a2 - a0);
  } else {
    dv = -turn_remainder(a0 - a1);
    dw = -turn_remainder(a0 - a2);
  }
  double s = dw;
  // If the via point would come after the end, the arc must run the other way round: dv = 200°
  // with dw = 90° gives -270°.
  if (std::abs(dv) > std::abs(dw)) s = std::signbit(dw) ? dw + kTwoPi : dw - kTwoPi;
  const double sweep = (a0 + s) - a0;
  // At least two chords keep a short arc from flattening to a line: 3° gives 2 chords, 92° gives
  // 19.
  const int n = std::max(checked::saturating_cast<int>(std::ceil(std::abs(sweep) / kArcStep)), 2);
  for (int i = 1; i <= n; ++i) {
    const double t = a0 + i * sweep / n;
    out.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
}

}  // namespace

// Each segment adds the points after its own start, so corners appear once. `current` takes the
// exact segment end, so rounding in sampled arc points does not carry into the next segment.
Polygon profile_points(const kernel::Profile& profile) {
  Polygon out{profile.start};
  Point2 current = profile.start;
  for (const kernel::ProfileSeg& seg : profile.segs) {
    if (const auto* line = std::get_if<kernel::LineSeg>(&seg)) {
      out.push_back(line->to);
      current = line->to;
    } else if (const auto* cubic = std::get_if<kernel::CubicSeg>(&seg)) {
      const Point2 p0 = current;
      for (int k = 1; k <= kCubicSamples; ++k) {
        const double t = static_cast<double>(k) / kCubicSamples;
        const double u = 1.0 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        out.push_back({b0 * p0[0] + b1 * cubic->c1[0] + b2 * cubic->c2[0] + b3 * cubic->to[0],
                       b0 * p0[1] + b1 * cubic->c1[1] + b2 * cubic->c2[1] + b3 * cubic->to[1]});
      }
      current = cubic->to;
    } else {
      const auto& arc = std::get<kernel::ArcSeg>(seg);
      append_arc(out, current, arc.via, arc.to);
      current = arc.to;
    }
  }
  // A last point within 1e-9 of the first is dropped, as the closing edge is implied. The
  // tolerance absorbs the rounding of an arc's computed end.
  if (out.size() > 1) {
    const double dx = out.front()[0] - out.back()[0];
    const double dy = out.front()[1] - out.back()[1];
    if (dx * dx + dy * dy < 1e-18) out.pop_back();
  }
  return out;
}

// Shoelace sums for the area and for the integral of the first coordinate over it. The square (0,
// 0), (2, 0), (2, 2), (0, 2) has edge terms 0, 4, 4, 0, giving area 4 and moment 24 / 6 = 4.
AreaMoment polygon_area_moment(const Polygon& polygon, const std::optional<Axis2>& axis) {
  AreaMoment r;
  const std::size_t n = polygon.size();
  if (n < 2) return r;
  auto coords = [&](std::size_t i) -> Point2 {
    const Point2 p = polygon[i % n];
    if (!axis) return p;
    const double x = p[0] - axis->point[0];
    const double y = p[1] - axis->point[1];
    // The first coordinate is the signed distance from the axis, the second the position along it.
    // This is a rotation, which preserves area and direction, provided axis->dir has unit length.
    return {x * axis->dir[1] - y * axis->dir[0], x * axis->dir[0] + y * axis->dir[1]};
  };
  double area = 0, moment = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point2 a = coords(i);
    const Point2 b = coords(i + 1);
    const double cross = a[0] * b[1] - b[0] * a[1];
    area += cross;
    moment += (a[0] + b[0]) * cross;
  }
  r.area = area / 2;
  r.moment = moment / 6;
  return r;
}

// Absolute areas make the result independent of how the loops are oriented: an outer of 100 with a
// hole of -16 or 16 gives 84.
double profile_loops_area(const std::vector<kernel::ProfileLoop>& loops) {
  double total = 0;
  for (const kernel::ProfileLoop& loop : loops) {
    total += std::abs(polygon_area_moment(profile_points(loop.outer)).area);
    for (const kernel::Profile& hole : loop.holes)
      total -= std::abs(polygon_area_moment(profile_points(hole)).area);
  }
  return total;
}

// The result is one flat list, each outer followed by its holes. Reversing also changes the first
// point, since the former last one takes its place.
std::vector<Polygon> oriented_loop_polygons(const std::vector<kernel::ProfileLoop>& loops) {
  std::vector<Polygon> out;
  for (const kernel::ProfileLoop& loop : loops) {
    Polygon outer = profile_points(loop.outer);
    if (!(polygon_area_moment(outer).area > 0)) std::reverse(outer.begin(), outer.end());
    out.push_back(std::move(outer));
    for (const kernel::Profile& hole : loop.holes) {
      Polygon h = profile_points(hole);
      if (polygon_area_moment(h).area > 0) std::reverse(h.begin(), h.end());
      out.push_back(std::move(h));
    }
  }
  return out;
}

}  // namespace corvantile::feature
