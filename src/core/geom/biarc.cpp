#include "core/geom/biarc.h"

#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "core/geom/deviation.h"

namespace corvantile::geom2d {

namespace {

constexpr std::uint32_t kMaxDepth = 14;
constexpr double kMaxSweep = 3.0 * std::numbers::pi / 2.0;

// The unit direction from `from` to the first of the points that lies more
// than 1e-12 away from it.
std::optional<Point2> tangent(Point2 from, std::initializer_list<Point2> towards) {
  for (const Point2& p : towards) {
    const Point2 d = p - from;
    const double l = norm(d);
    if (l > 1e-12) return Point2{d.x / l, d.y / l};
  }
  return std::nullopt;
}

// The piece from `a` to `b` that is tangent to the unit direction `t` at
// `tangent_at` (a or b): a line when the chord runs along the tangent, else
// the arc through both points with that tangent. `at_start` tells whether the
// tangent point is the piece's start.
PathSeg tangent_piece(Point2 a, Point2 b, Point2 t, bool at_start) {
  const Point2 anchor = at_start ? a : b;
  const Point2 other = at_start ? b : a;
  const Point2 d = other - anchor;
  const double q = cross(t, d);
  const double r2 = dot(d, d);
  if (std::abs(q) < 1e-9 * std::max(std::sqrt(r2), 1e-12)) return LineSeg{b};
  const double r = r2 / (2.0 * q);
  const Point2 c = anchor + r * Point2{-t.y, t.x};
  return ArcSeg{c, std::abs(r), std::atan2(a.y - c.y, a.x - c.x), std::atan2(b.y - c.y, b.x - c.x), r > 0.0};
}

bool arc_acceptable(const PathSeg& s) {
  const ArcSeg* a = std::get_if<ArcSeg>(&s);
  if (a == nullptr) return true;
  if (!std::isfinite(a->radius)) return false;
  const double sweep = arc_sweep(*a);
  return std::abs(sweep) <= kMaxSweep;  // false for NaN
}

// The biarc of the cubic, or nothing when none can be built.
std::optional<std::array<PathSeg, 2>> biarc(Point2 p0, Point2 c1, Point2 c2, Point2 p3) {
  const std::optional<Point2> t0 = tangent(p0, {c1, c2, p3});
  if (!t0) return std::nullopt;
  const std::optional<Point2> t1o = tangent(p3, {c2, c1, p0});
  if (!t1o) return std::nullopt;
  // The end tangent points along the direction of travel, into p3.
  const Point2 t1{-t1o->x, -t1o->y};
  const Point2 v = p3 - p0;
  const double k = 2.0 * (dot(*t0, t1) - 1.0);
  const double m = -2.0 * dot(*t0 + t1, v);
  const double l = dot(v, v);
  double alpha = 0.0;
  if (std::abs(k) < 1e-12) {
    if (std::abs(m) < 1e-12) return std::nullopt;
    alpha = -l / m;
  } else {
    const double disc = m * m - 4.0 * k * l;
    if (disc < 0.0) return std::nullopt;
    const double root = std::sqrt(disc);
    alpha = std::max((root - m) / (2.0 * k), (-m - root) / (2.0 * k));
  }
  if (!(std::isfinite(alpha) && alpha > 0.0)) return std::nullopt;
  const Point2 q1 = p0 + alpha * *t0;
  const Point2 q2 = p3 - alpha * t1;
  const Point2 j = 0.5 * (q1 + q2);
  return std::array<PathSeg, 2>{tangent_piece(p0, j, *t0, true), tangent_piece(j, p3, t1, false)};
}

}  // namespace

void fit_cubic_with_biarcs(Point2 p0, Point2 c1, Point2 c2, Point2 p3, double tolerance, std::uint32_t depth,
                           std::vector<PathSeg>& out) {
  const double limit = 0.8 * tolerance;
  const PathSeg straight = LineSeg{p3};
  if (cubic_deviation(p0, c1, c2, p3, p0, std::span(&straight, 1)) <= limit) {
    out.push_back(straight);
    return;
  }
  if (const auto pieces = biarc(p0, c1, c2, p3)) {
    if (arc_acceptable((*pieces)[0]) && arc_acceptable((*pieces)[1]) &&
        cubic_deviation(p0, c1, c2, p3, p0, *pieces) <= limit) {
      out.push_back((*pieces)[0]);
      out.push_back((*pieces)[1]);
      return;
    }
  }
  if (depth >= kMaxDepth) {
    out.push_back(straight);
    return;
  }
  const Point2 m01 = 0.5 * (p0 + c1);
  const Point2 m12 = 0.5 * (c1 + c2);
  const Point2 m23 = 0.5 * (c2 + p3);
  const Point2 m012 = 0.5 * (m01 + m12);
  const Point2 m123 = 0.5 * (m12 + m23);
  const Point2 m = 0.5 * (m012 + m123);
  fit_cubic_with_biarcs(p0, m01, m012, m, tolerance, depth + 1, out);
  fit_cubic_with_biarcs(m, m123, m23, p3, tolerance, depth + 1, out);
}

}  // namespace corvantile::geom2d
