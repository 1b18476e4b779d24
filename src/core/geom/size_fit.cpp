#include "core/geom/size_fit.h"

#include <cmath>
#include <numbers>

#include "core/util/numfmt.h"

namespace corvantile::geom2d {

std::optional<double> fit_scale(std::span<const Path2D> paths, std::optional<double> width,
                                std::optional<double> height, double chord_tolerance) {
  if (paths.empty()) return std::nullopt;
  const PathBounds b = flattened_extent(paths, chord_tolerance);
  // Without any point both extents are -inf: too small to fit.
  const double dx = b.max_x - b.min_x;
  const double dy = b.max_y - b.min_y;
  const bool use_w = width.has_value() && dx > 1e-9;
  const bool use_h = height.has_value() && dy > 1e-9;
  if (use_w && use_h) return std::fmin(*width / dx, *height / dy);
  if (use_w) return *width / dx;
  if (use_h) return *height / dy;
  return std::nullopt;
}

void scale_translate_path(Path2D& path, double s, double tx, double ty) {
  const auto map = [s, tx, ty](Point2& p) { p = {s * p.x + tx, s * p.y + ty}; };
  // A negative factor is a half turn about the origin combined with a
  // positive scale: arcs keep their direction and turn their angles by π.
  const double turn = s < 0.0 ? std::numbers::pi : 0.0;
  map(path.start);
  for (PathSeg& seg : path.segs) {
    std::visit(
        [&](auto& g) {
          using T = std::decay_t<decltype(g)>;
          if constexpr (std::is_same_v<T, LineSeg>) {
            map(g.to);
          } else if constexpr (std::is_same_v<T, CubicSeg>) {
            map(g.c1);
            map(g.c2);
            map(g.to);
          } else {
            map(g.center);
            g.radius *= std::abs(s);
            g.start_angle += turn;
            g.end_angle += turn;
          }
        },
        seg);
  }
}

std::string format_mm(double value) {
  return numfmt::trimmed(value, 4);
}

}  // namespace corvantile::geom2d
