#include "core/geom/crossings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/geom/flatten.h"

namespace corvantile::crossings {

std::int32_t winding_number(std::span<const Point2> loop, Point2 p) {
  std::int64_t w = 0;
  const std::size_t n = loop.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point2 a = loop[i];
    const Point2 b = loop[i + 1 == n ? 0 : i + 1];
    const double s = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
    if (a.y <= p.y) {
      if (b.y > p.y && s > 0.0) ++w;
    } else if (b.y <= p.y && s < 0.0) {
      --w;
    }
  }
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(w, lo, hi));
}

namespace {

Point2 unit(Point2 v) {
  const double len = std::max(std::sqrt(geom2d::dot(v, v)), 1e-300);
  return {v.x / len, v.y / len};
}

}  // namespace

BoundaryPiece boundary_piece(const PathSeg& seg, Point2 start, double tolerance) {
  geom2d::Path2D one;
  one.start = start;
  one.segs.push_back(seg);
  const geom2d::FlatPath flat = geom2d::flatten_path(one, tolerance);
  const std::vector<Point2>& q = flat.points;
  // Flattening one segment gives at least two points.
  const std::size_t n = q.size();
  const Point2 first = n > 1 ? q[1] - q[0] : Point2{};
  const Point2 last = n > 1 ? q[n - 1] - q[n - 2] : Point2{};
  return {seg, start, unit(first), unit(last)};
}

}  // namespace corvantile::crossings
