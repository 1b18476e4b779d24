/*
 * Finds where a curve's range meets its knots, and evaluates, cuts and compares polylines.
 * Polyline parameters count points, so 2.25 lies a quarter of the way from point 2 to point 3.
 */
#include "engines/brep_core/geometry.h"

#include <algorithm>
#include <cmath>

namespace corvantile::brep_core {

std::vector<double> Curve::breaks() const {
  std::vector<double> out{t0};
  const double lo = std::min(t0, t1);
  const double hi = std::max(t0, t1);
  // Repeated knots are recorded once, relying on the knots being in ascending order.
  for (double k : nurbs->knots)
    if (k > lo + 1e-12 && k < hi - 1e-12 && k != out.back()) out.push_back(k);
  // A reversed range must run downwards from t0, so only the inner knots turn round: t0 = 3, t1 =
  // 0 with knots 1, 2 gives 3, 2, 1, 0.
  if (t1 < t0) std::reverse(out.begin() + 1, out.end());
  out.push_back(t1);
  return out;
}

Vec3 polyline_point(const Polyline& line, double t) {
  if (line.empty()) return {};
  const double last = static_cast<double>(line.size() - 1);
  // The negated test also sends NaN to the front point.
  if (!(t > 0.0)) return line.front();
  if (t >= last) return line.back();
  const double k = std::floor(t);
  const std::size_t i = static_cast<std::size_t>(k);
  const double f = t - k;
  return line[i] + f * (line[i + 1] - line[i]);
}

std::pair<Polyline, Polyline> cut_polyline(const Polyline& line, double t) {
  if (line.empty()) return {};
  const double last = static_cast<double>(line.size() - 1);
  t = std::clamp(t, 0.0, last);
  const double k = std::floor(t);
  std::size_t i = static_cast<std::size_t>(k);
  Polyline front;
  Polyline back;
  if (t - k <= 1e-6 || (k + 1.0 - t) <= 1e-6) {
    // Just below a whole number the floor is one too low: 2.9999995 floors to 2 but cuts at point
    // 3.
    if (k + 1.0 - t <= 1e-6 && t - k > 1e-6) i += 1;
    front.assign(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    back.assign(line.begin() + static_cast<std::ptrdiff_t>(i), line.end());
    return {front, back};
  }
  const Vec3 p = polyline_point(line, t);
  front.assign(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  front.push_back(p);
  back.push_back(p);
  back.insert(back.end(), line.begin() + static_cast<std::ptrdiff_t>(i) + 1, line.end());
  return {front, back};
}

bool same_point(Vec3 a, Vec3 b, double tol) {
  return std::abs(a.x - b.x) <= tol && std::abs(a.y - b.y) <= tol && std::abs(a.z - b.z) <= tol;
}

}  // namespace corvantile::brep_core
