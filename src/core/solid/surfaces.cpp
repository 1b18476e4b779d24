/*
 * Decides whether a band of four-cornered facets is a faceted cylinder and, if so, gives its axis,
 * radius and side. The axis comes from the edges the facets share, and may be replaced by the
 * normal of an adjoining end face. The facets are then walked into a chain, their corners
 * projected along the axis and a circle fitted to them. Any failed test ends the fit with no
 * value, so a result has passed all of them. The band must not be empty.
 */
#include "core/solid/surfaces.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace corvantile::surfaces {

namespace {

// sin 0.5°: parallel and square within half a degree.
constexpr double kHalfDegree = 0.008726535498373935;

// A vector shorter than 1e-15 gives the zero vector, which avoids dividing by a vanishing length.
Vec3 unit(Vec3 v) {
  const double len = length(v);
  return len < 1e-15 ? Vec3{} : (1.0 / len) * v;
}

// The binary search needs the span in ascending order.
bool contains(std::span<const std::uint64_t> sorted, std::uint64_t f) {
  return std::binary_search(sorted.begin(), sorted.end(), f);
}

}  // namespace

// Gives two unit vectors square to `a` and to one another, provided `a` has unit length. The
// helper switches from x to y once `a` comes within about 26° of the x axis, where the cross
// product would get short. For a = (0,0,1) the result is (0,1,0) and (-1,0,0).
std::pair<Vec3, Vec3> axis_basis(Vec3 a) {
  const Vec3 h = std::fabs(a.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 u = unit(cross(a, h));
  return {u, cross(a, u)};
}

// Least-squares circle in closed form. Taking coordinates from the mean makes the first-order sums
// vanish and leaves two linear equations for the centre. The corners (0,0), (2,0), (2,2), (0,2)
// have mean (1,1), sxx = syy = 4 and zero third-order sums, so the centre stays at (1,1) and the
// radius is sqrt(8/4), about 1.414.
std::optional<Circle> fit_circle(std::span<const std::pair<double, double>> points) {
  const std::size_t m = points.size();
  if (m < 3) return std::nullopt;
  double mx = 0.0, my = 0.0;
  for (const auto& [x, y] : points) {
    mx += x;
    my += y;
  }
  mx /= static_cast<double>(m);
  my /= static_cast<double>(m);
  double sxx = 0, syy = 0, sxy = 0, sxxx = 0, syyy = 0, sxyy = 0, sxxy = 0;
  for (const auto& [x, y] : points) {
    const double dx = x - mx, dy = y - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
    sxxx += dx * dx * dx;
    syyy += dy * dy * dy;
    sxyy += dx * dy * dy;
    sxxy += dx * dx * dy;
  }
  const double det = sxx * syy - sxy * sxy;
  // Points on one line, or all in one place, make the determinant vanish and have no circle.
  if (std::fabs(det) < 1e-18) return std::nullopt;
  const double bx = (sxxx + sxyy) / 2.0, by = (syyy + sxxy) / 2.0;
  const double cx = (syy * bx - sxy * by) / det, cy = (sxx * by - sxy * bx) / det;
  return Circle{mx + cx, my + cy, std::sqrt(cx * cx + cy * cy + (sxx + syy) / static_cast<double>(m))};
}

std::optional<CylinderFit> fit_region_axis(double tolerance, const std::vector<Vec3>& vertices,
                                           const std::vector<PlanarFace>& faces,
                                           const FaceAdjacency& adjacency,
                                           std::span<const std::uint64_t> band) {
  constexpr double s = kHalfDegree;
  std::vector<std::uint64_t> sorted(band.begin(), band.end());
  std::sort(sorted.begin(), sorted.end());
  // The in-band neighbours of each face of the band, in band order.
  std::vector<std::vector<segment::FaceNeighbour>> inside;
  inside.reserve(band.size());
  for (const std::uint64_t f : band)
    inside.push_back(segment::neighbours_within(adjacency.neighbours, f, sorted));
  const auto normal = [&](std::uint64_t f) { return faces[f].normal; };

  // Strip shape: at most two neighbours, and two only across opposite edges.
  for (const auto& within : inside) {
    if (within.size() > 2) return std::nullopt;
    // Slots are the four sides of a facet, and opposite ones differ by 2: 0 ^ 2 and 1 ^ 3 both
    // give 2, while neighbouring sides such as 0 and 1 give 1, or 3 for 1 and 2.
    if (within.size() == 2 && ((within[0].slot % 4) ^ within[1].slot) != 2) return std::nullopt;
  }

  // The axis: the shared edges' directions, turned one way and averaged.
  if (inside[0].empty()) return std::nullopt;
  const Vec3 r = inside[0][0].dir;
  Vec3 sum;
  for (const auto& within : inside) {
    // Edge directions may point either way along the axis; without turning them towards `r`,
    // opposite ones would cancel in the sum.
    for (const segment::FaceNeighbour& e : within) sum = sum + (dot(r, e.dir) >= 0.0 ? e.dir : -e.dir);
  }
  Vec3 a = unit(sum);

  // Square facets: each facet contains the axis, each shared edge runs
  // along it.
  for (std::size_t k = 0; k < band.size(); ++k) {
    // The dot product of two unit vectors here is the sine of the facet's tilt against the axis: a
    // tilt of 1° gives 0.0175, above the limit of 0.0087.
    if (std::fabs(dot(normal(band[k]), a)) > s) return std::nullopt;
    for (const segment::FaceNeighbour& e : inside[k]) {
      if (length(cross(e.dir, a)) > s) return std::nullopt;
    }
  }

  // An end face square to the axis within half a degree gives it exactly.
  if (!adjacency.edges.empty()) {
    for (std::size_t k = 0; k < band.size(); ++k) {
      const std::vector<std::uint32_t>& loop = faces[band[k]].loops[0];
      for (std::uint64_t i = 0; i < 4; ++i) {
        const bool shared = std::any_of(inside[k].begin(), inside[k].end(),
                                        [&](const segment::FaceNeighbour& e) { return e.slot == i; });
        if (shared) continue;
        // The corners are asked for in reverse order because the face across an edge runs along it
        // the other way.
        const auto g = adjacency.edges.find(loop[(i + 1) % 4], loop[i]);
        if (!g || contains(sorted, *g)) continue;
        const Vec3 n = normal(*g);
        // The normal is turned to keep the axis's sense. The search goes on with the new axis, so
        // a later matching end face replaces an earlier one.
        if (length(cross(n, a)) < s) a = dot(a, n) >= 0.0 ? n : -n;
      }
    }
  }

  // The strip's ends: none for a closed ring, two for an open strip.
  std::optional<std::size_t> start;
  std::size_t ends = 0;
  for (std::size_t k = 0; k < band.size(); ++k) {
    if (inside[k].size() != 1) continue;
    if (ends++ == 0) start = k;
  }
  if (ends == 0) {
    start = 0;
  } else if (ends != 2) {
    return std::nullopt;
  }

  // Walk the strip from its start; it must reach every face.
  std::unordered_map<std::uint64_t, std::size_t> position;
  position.reserve(band.size());
  for (std::size_t k = 0; k < band.size(); ++k) position.emplace(band[k], k);
  std::vector<std::uint64_t> chain{band[*start]};
  std::unordered_set<std::uint64_t> in_chain{band[*start]};
  std::optional<std::uint64_t> previous;
  std::size_t current = *start;
  for (;;) {
    // Leaving out faces already in the chain ends the walk on a closed ring, where the last facet
    // leads back to the first.
    const auto next = std::find_if(inside[current].begin(), inside[current].end(), [&](const auto& e) {
      return e.face != previous && !in_chain.contains(e.face);
    });
    if (next == inside[current].end()) break;
    previous = band[current];
    chain.push_back(next->face);
    in_chain.insert(next->face);
    current = position.at(next->face);
  }
  // Two separate rings have no ends and pass the count above, but the walk covers just one of
  // them.
  if (chain.size() < band.size()) return std::nullopt;

  // The band's vertices seen along the axis.
  std::vector<std::uint32_t> corners;
  corners.reserve(4 * chain.size());
  for (const std::uint64_t f : chain) {
    const auto& loop = faces[f].loops[0];
    corners.insert(corners.end(), loop.begin(), loop.end());
  }
  std::sort(corners.begin(), corners.end());
  // Neighbouring facets share corners; counted twice, these would weigh more in the circle fit
  // than the others.
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  const auto [u, w] = axis_basis(a);
  std::vector<std::pair<double, double>> plane;
  plane.reserve(corners.size());
  for (const std::uint32_t v : corners) plane.emplace_back(dot(u, vertices[v]), dot(w, vertices[v]));

  const auto circle = fit_circle(plane);
  if (!circle || !std::isfinite(circle->radius) || !(circle->radius > 4.0 * tolerance)) return std::nullopt;
  // The allowed deviation grows with the radius: with a tolerance of 0.05 it is 0.05 up to radius
  // 50 and 0.1 at radius 100.
  const double t2 = std::max(tolerance, 0.001 * circle->radius);
  double squares = 0.0;
  for (const auto& [x, y] : plane) {
    const double off = std::hypot(x - circle->x, y - circle->y) - circle->radius;
    if (std::fabs(off) > t2) return std::nullopt;
    squares += off * off;
  }
  if (std::sqrt(squares / static_cast<double>(plane.size())) > t2) return std::nullopt;

  // Every vertex in one of the two end planes.
  std::vector<double> along;
  along.reserve(corners.size());
  for (const std::uint32_t v : corners) along.push_back(dot(a, vertices[v]));
  const auto [lo, hi] = std::minmax_element(along.begin(), along.end());
  const double tmin = *lo, tmax = *hi;
  if (4.0 * tolerance > tmax - tmin) return std::nullopt;
  // A corner partway along the axis means the facets don't all span the full length, so the band
  // isn't one plain cylinder piece.
  for (const double t : along) {
    if (std::fabs(t - tmin) > t2 && std::fabs(t - tmax) > t2) return std::nullopt;
  }

  CylinderFit fit;
  // Since `u` and `w` are square to the axis, this is the point of the axis nearest the origin,
  // not a point at an end of the band.
  fit.point = circle->x * u + circle->y * w;
  const auto& first = faces[chain[0]].loops[0];
  const Vec3 q = 0.25 * (vertices[first[0]] + vertices[first[1]] + vertices[first[2]] + vertices[first[3]]);
  const Vec3 d = q - fit.point;
  // Taking the axial part out of `d` leaves the direction from the axis to the facet. A normal
  // along it faces away from the axis, one against it faces the axis.
  fit.outward = dot(normal(chain[0]), d - dot(d, a) * a) > 0.0;
  // The chain is moved out after its first face has been read for the side test.
  fit.faces = std::move(chain);
  fit.axis = a;
  fit.radius = circle->radius;
  return fit;
}

}  // namespace corvantile::surfaces
