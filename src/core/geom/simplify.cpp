#include "core/geom/simplify.h"

#include <cmath>
#include <utility>
#include <vector>

namespace corvantile::geom2d {

void douglas_peucker(std::span<const Point2> points, std::size_t first, std::size_t last, double tolerance,
                     std::span<std::uint8_t> keep) {
  if (last >= points.size() || last >= keep.size()) return;
  // An explicit stack instead of recursion: a spiral can nest as deep as it
  // has points. Each run is independent of the others, so the order in which
  // runs are taken does not change the flags.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  runs.emplace_back(first, last);
  while (!runs.empty()) {
    const auto [a, b] = runs.back();
    runs.pop_back();
    if (b <= a + 1) continue;
    const Point2 pa = points[a];
    const Point2 ab = points[b] - pa;
    const double len2 = dot(ab, ab);
    const bool short_chord = len2 < 1e-18;
    const double len = std::sqrt(len2);
    double best = 0.0;
    std::size_t best_i = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      const Point2 ap = points[i] - pa;
      const double d = short_chord ? std::sqrt(dot(ap, ap)) : std::abs(cross(ab, ap)) / len;
      if (d > best) {
        best = d;
        best_i = i;
      }
    }
    if (!(best > tolerance) || best_i == a) continue;
    keep[best_i] = 1;
    runs.emplace_back(best_i, b);
    runs.emplace_back(a, best_i);
  }
}

}  // namespace corvantile::geom2d
