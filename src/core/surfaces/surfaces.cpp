/*
 * Fits a cylinder to a strip of quads and rebuilds a planar-faced body with those strips replaced
 * by cylindrical faces bounded by lines and arcs. Segmentation calls the fit while it looks for
 * bands, and the accepted fits then come back here for the rebuild. The rebuild shares a set of
 * lookup tables: facet to group, edge to end circle, vertex to snapped position. These must be
 * complete for every fit, and cleared of groups without a usable boundary, before any loop is
 * turned into edges, because plane faces read them too.
 */
#include "core/surfaces/surfaces.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "core/util/total_order.h"

namespace corvantile::surfaces {

namespace {

// sin 0.5°: parallel and square within half a degree.
constexpr double kHalfDegree = 0.008726535498373935;

Vec3 unit(Vec3 v) {
  const double len = length(v);
  return len < 1e-15 ? Vec3{} : (1.0 / len) * v;
}

bool contains(std::span<const std::uint64_t> sorted, std::uint64_t f) {
  return std::binary_search(sorted.begin(), sorted.end(), f);
}

}  // namespace

// The helper axis is chosen so that it is never close to parallel with a unit `a`, which keeps the
// cross product well away from zero. The results with `a` form a right-handed frame: for (0,0,1)
// they are (0,1,0) and (-1,0,0).
std::pair<Vec3, Vec3> axis_basis(Vec3 a) {
  const Vec3 h = std::fabs(a.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 u = unit(cross(a, h));
  return {u, cross(a, u)};
}

// A least-squares fit in closed form: the circle equation is linear in the centre once coordinates
// are taken from the mean, which leaves a 2 by 2 system. Points (3,0), (1,2), (-1,0), (1,-2) have
// mean (1,0), `sxx` and `syy` of 8 and zero cubic sums, so the centre is (1,0) and the radius is
// the root of 16/4, which is 2.
std::optional<Circle> fit_circle(std::span<const std::pair<double, double>> points) {
  const std::size_t m = points.size();
  if (m < 3) return std::nullopt;
  // Working from the mean also keeps the cubic sums accurate for points far from the origin.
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
  // The determinant falls to zero when the points coincide or lie on one line, where no single
  // circle is defined.
  if (std::fabs(det) < 1e-18) return std::nullopt;
  const double bx = (sxxx + sxyy) / 2.0, by = (syyy + sxxy) / 2.0;
  const double cx = (syy * bx - sxy * by) / det, cy = (sxx * by - sxy * bx) / det;
  return Circle{mx + cx, my + cy, std::sqrt(cx * cx + cy * cy + (sxx + syy) / static_cast<double>(m))};
}

namespace {

// The band's faces in strip order, from one end of an open strip (from the
// first face of a closed ring); none when the band is not one strip.
std::optional<std::vector<std::uint64_t>> walk_strip(
    std::span<const std::uint64_t> band, const std::vector<std::vector<segment::FaceNeighbour>>& inside) {
  // The strip's ends: none for a closed ring, two for an open strip.
  std::optional<std::size_t> start;
  // An end is a face with exactly one neighbour inside the band. The first one in band order
  // becomes the start, so the direction of the walk depends on the order of `band`.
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
    // In a closed ring the walk stops on coming back to the start, as that face is already in the
    // chain.
    const auto next = std::find_if(inside[current].begin(), inside[current].end(), [&](const auto& e) {
      return e.face != previous && !in_chain.contains(e.face);
    });
    if (next == inside[current].end()) break;
    previous = band[current];
    chain.push_back(next->face);
    in_chain.insert(next->face);
    current = position.at(next->face);
  }
  // Counting ends does not prove that the band is connected. A strip of 5 facets beside a separate
  // ring of 12 also has two ends, but the walk stops after 5 of 17.
  if (chain.size() < band.size()) return std::nullopt;
  return chain;
}

// Whether the cylinder keeps to the strip's facets: each facet's sagitta
// within `chordal`, and the facets turning one way, at most once round.
bool keeps_to_facets(const Circle& circle, Vec3 u, Vec3 w, std::span<const std::uint64_t> chain,
                     const std::vector<PlanarFace>& faces, const std::vector<Vec3>& vertices,
                     double chordal) {
  const auto angle = [&](std::uint32_t v) {
    return std::atan2(dot(w, vertices[v]) - circle.y, dot(u, vertices[v]) - circle.x);
  };
  // Brings a difference of two angles into the range from -π to π. Angles 3.0 and -3.0 differ by
  // 6.0, which becomes about -0.283, the short way across the cut of atan2.
  const auto wrap = [](double d) {
    while (d > std::numbers::pi) d -= 2 * std::numbers::pi;
    while (d < -std::numbers::pi) d += 2 * std::numbers::pi;
    return d;
  };
  double last_mid = 0.0, turned = 0.0;
  int way = 0;
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const auto& loop = faces[chain[k]].loops[0];
    // Corners are measured from the facet's first corner, so a facet lying across the ±π cut still
    // gets its true narrow span.
    const double a0 = angle(loop[0]);
    double least = 0.0, most = 0.0;
    for (const std::uint32_t v : loop) {
      const double d = wrap(angle(v) - a0);
      least = std::min(least, d);
      most = std::max(most, d);
    }
    // The sagitta is the greatest gap between arc and chord. With radius 10 and a span of 20° it
    // is 10 · (1 − cos 10°), about 0.152, so a limit of 0.1 refuses the strip. The negated
    // comparison refuses NaN as well.
    if (!(circle.radius * (1.0 - std::cos(0.5 * (most - least))) <= chordal)) return false;
    const double mid = a0 + 0.5 * (least + most);
    if (k > 0) {
      const double step = wrap(mid - last_mid);
      const int sign = step > 0.0 ? 1 : step < 0.0 ? -1 : 0;
      // A step of zero or a change of direction means that the strip folds back over itself.
      if (sign == 0 || (way != 0 && sign != way)) return false;
      way = sign;
      turned += std::fabs(step);
    }
    last_mid = mid;
  }
  // The step from the last facet back to the first is not counted, so a closed ring of 36 equal
  // facets sums to 350° and passes.
  return !(turned > 2.0 * std::numbers::pi);
}

// Whether every corner lies in one of the two end planes square to `a`
// (within `t2`), and the ends lie more than four tolerances apart.
bool in_end_planes(Vec3 a, std::span<const std::uint32_t> corners, const std::vector<Vec3>& vertices,
                   double tolerance, double t2) {
  // `corners` must not be empty, because the smallest and largest heights are read without a
  // check.
  std::vector<double> along;
  along.reserve(corners.size());
  for (const std::uint32_t v : corners) along.push_back(dot(a, vertices[v]));
  const auto [lo, hi] = std::minmax_element(along.begin(), along.end());
  const double tmin = *lo, tmax = *hi;
  if (4.0 * tolerance > tmax - tmin) return false;
  for (const double t : along) {
    // A corner partway up would later be moved to an end by `faces_with_cylinders`. With ends at 0
    // and 10 and `t2` of 0.01, a corner at height 5 refuses the band.
    if (std::fabs(t - tmin) > t2 && std::fabs(t - tmax) > t2) return false;
  }
  return true;
}

}  // namespace

std::optional<CylinderFit> fit_region_axis(double tolerance, const std::vector<Vec3>& vertices,
                                           const std::vector<PlanarFace>& faces,
                                           const FaceAdjacency& adjacency,
                                           std::span<const std::uint64_t> band, double chordal) {
  constexpr double s = kHalfDegree;
  // The sorted copy serves the binary searches, while `inside` stays parallel to `band` in its
  // given order.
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
    // Slots count the edges round the quad, and opposite ones differ by two: 0 ^ 2 and 1 ^ 3 are
    // both 2, whereas adjacent slots give 1 or 3.
    if (within.size() == 2 && ((within[0].slot % 4) ^ within[1].slot) != 2) return std::nullopt;
  }

  // The axis: the shared edges' directions, turned one way and averaged.
  if (inside[0].empty()) return std::nullopt;
  // The two quads beside an edge run along it in opposite directions, so plain addition would
  // cancel out. Each direction is flipped where needed to agree with this first one.
  const Vec3 r = inside[0][0].dir;
  Vec3 sum;
  for (const auto& within : inside) {
    for (const segment::FaceNeighbour& e : within) sum = sum + (dot(r, e.dir) >= 0.0 ? e.dir : -e.dir);
  }
  Vec3 a = unit(sum);

  // Square facets: each facet contains the axis, each shared edge runs
  // along it.
  for (std::size_t k = 0; k < band.size(); ++k) {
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
        // Edges shared within the band are its sides; the remaining ones lead to end faces or, on
        // an open strip, to whatever lies beyond its sides.
        if (shared) continue;
        const auto g = adjacency.edges.find(loop[(i + 1) % 4], loop[i]);
        if (!g || contains(sorted, *g)) continue;
        const Vec3 n = normal(*g);
        // The sign is chosen so that the axis keeps pointing the same way. Later faces are
        // compared with the axis as already replaced, and the last one that qualifies decides it.
        if (length(cross(n, a)) < s) a = dot(a, n) >= 0.0 ? n : -n;
      }
    }
  }

  std::optional<std::vector<std::uint64_t>> walked = walk_strip(band, inside);
  if (!walked) return std::nullopt;
  std::vector<std::uint64_t> chain = std::move(*walked);

  // The band's vertices seen along the axis.
  std::vector<std::uint32_t> corners;
  corners.reserve(4 * chain.size());
  for (const std::uint64_t f : chain) {
    const auto& loop = faces[f].loops[0];
    corners.insert(corners.end(), loop.begin(), loop.end());
  }
  // Neighbouring facets share two corners, which would otherwise count twice in the circle fit. An
  // open strip of 5 quads lists 20 corners, of which 12 are distinct.
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  const auto [u, w] = axis_basis(a);
  std::vector<std::pair<double, double>> plane;
  plane.reserve(corners.size());
  for (const std::uint32_t v : corners) plane.emplace_back(dot(u, vertices[v]), dot(w, vertices[v]));

  const auto circle = fit_circle(plane);
  if (!circle || !std::isfinite(circle->radius) || !(circle->radius > 4.0 * tolerance)) return std::nullopt;
  // The allowance grows with size: a tolerance of 0.01 stays 0.01 at radius 5 but becomes 0.05 at
  // radius 50.
  const double t2 = std::max(tolerance, 0.001 * circle->radius);
  double squares = 0.0;
  for (const auto& [x, y] : plane) {
    const double off = std::hypot(x - circle->x, y - circle->y) - circle->radius;
    if (std::fabs(off) > t2) return std::nullopt;
    squares += off * off;
  }
  if (std::sqrt(squares / static_cast<double>(plane.size())) > t2) return std::nullopt;

  if (!in_end_planes(a, corners, vertices, tolerance, t2)) return std::nullopt;

  if (!keeps_to_facets(*circle, u, w, chain, faces, vertices, chordal)) return std::nullopt;

  CylinderFit fit;
  // Built from `u` and `w` alone, the point has no component along the axis.
  fit.point = circle->x * u + circle->y * w;
  const auto& first = faces[chain[0]].loops[0];
  const Vec3 q = 0.25 * (vertices[first[0]] + vertices[first[1]] + vertices[first[2]] + vertices[first[3]]);
  const Vec3 d = q - fit.point;
  // The axial part of the offset is removed, leaving the direction from the axis out to the first
  // facet's middle. A normal on the same side means that the facets face outward.
  fit.outward = dot(normal(chain[0]), d - dot(d, a) * a) > 0.0;
  // The chain is moved last because the lines above still read its first face.
  fit.faces = std::move(chain);
  fit.axis = a;
  fit.radius = circle->radius;
  return fit;
}

namespace {

using model::Edge;
using model::EdgeKind;
using model::Face;
using model::FaceKind;

// A mark on a loop edge that runs along an end circle: the group whose
// circle it is and which end (0 the low end along the axis, 1 the high).
struct ArcMark {
  std::size_t group = 0;
  int end = 0;
  friend bool operator==(const ArcMark&, const ArcMark&) = default;
};

// The key ignores direction, so a plane face and the cylinder beside it find the same mark
// although they run along the edge in opposite directions.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

// The working tables of one recognition.
struct Recognition {
  const std::vector<Vec3>& vertices;
  const std::vector<CylinderFit>& fits;
  std::vector<std::pair<double, double>> ranges;  // per fit: tmin, tmax
  // Marks and facets refer to groups, while `fits` and `ranges` are indexed by fit, so lookups
  // must pass through this table.
  std::vector<std::size_t> groups;                // per group: its fit
  std::unordered_map<std::uint64_t, std::size_t> face_group;
  std::unordered_map<std::uint64_t, ArcMark> arcs;
  std::unordered_map<std::uint32_t, Vec3> snapped;

  // Plane and cylinder loops both take their points from here, which makes them meet at identical
  // coordinates after snapping.
  Vec3 pos(std::uint32_t v) const {
    const auto it = snapped.find(v);
    return it == snapped.end() ? vertices[v] : it->second;
  }
  // The index may run past the end of the loop and is wrapped, so callers pass `i + n - 1` for the
  // previous edge without going below zero.
  std::optional<ArcMark> arc(const std::vector<std::uint32_t>& loop, std::size_t i) const {
    const std::size_t n = loop.size();
    const auto it = arcs.find(pair_key(loop[i % n], loop[(i + 1) % n]));
    if (it == arcs.end()) return std::nullopt;
    return it->second;
  }
  std::vector<Edge> loop_edges(const std::vector<std::uint32_t>& loop) const;
};

// A loop as edges: lines, and one circular arc for each run of consecutive
// edges along the same end circle of the same group.
std::vector<Edge> Recognition::loop_edges(const std::vector<std::uint32_t>& loop) const {
  const std::size_t n = loop.size();
  // Starting where a run begins keeps an arc whole when it passes the end of the vector. With
  // marks M M - - - M the start is index 2, and edges 5, 0 and 1 become one arc. If the whole loop
  // lies on one circle the start stays 0, and the result is a single arc with equal start and end.
  std::size_t s0 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto here = arc(loop, i);
    if (!here || here != arc(loop, i + n - 1)) {
      s0 = i;
      break;
    }
  }
  std::vector<Edge> edges;
  for (std::size_t k = 0; k < n;) {
    const std::size_t idx = (s0 + k) % n;
    const auto mark = arc(loop, idx);
    if (!mark) {
      Edge line;
      line.start = pos(loop[idx]);
      line.end = pos(loop[(idx + 1) % n]);
      edges.push_back(line);
      ++k;
      continue;
    }
    std::size_t j = k;
    while (j + 1 < n && arc(loop, s0 + j + 1) == mark) ++j;
    const CylinderFit& fit = fits[groups[mark->group]];
    const auto [tmin, tmax] = ranges[groups[mark->group]];
    Edge circle;
    circle.kind = EdgeKind::Circle;
    circle.centre = fit.point + (mark->end == 0 ? tmin : tmax) * fit.axis;
    Vec3 axis = unit(fit.axis);
    // The axis is flipped so that its first component above 1e-9 in size, taken in the order z, y,
    // x, is positive. Circles from fits with opposite axes thus get the same direction, and
    // `sense` carries the way round.
    const double key = std::fabs(axis.z) > 1e-9 ? axis.z : std::fabs(axis.y) > 1e-9 ? axis.y : axis.x;
    if (key < 0.0) axis = -axis;
    circle.axis = axis;
    circle.radius = fit.radius;
    circle.start = pos(loop[idx]);
    circle.end = pos(loop[(s0 + j + 1) % n]);
    // The turning direction is judged from the first chord, not from the arc's end: a full circle
    // ends where it starts, and an arc beyond 180° would give the opposite sign.
    circle.sense =
        dot(cross(circle.start - circle.centre, pos(loop[(idx + 1) % n]) - circle.centre), axis) > 0.0;
    edges.push_back(circle);
    k = j + 1;
  }
  return edges;
}

// The boundary loop of a group's facets, or none when they do not bound
// one simple loop.
std::optional<std::vector<std::uint32_t>> boundary_loop(const std::vector<PlanarFace>& faces,
                                                        const std::vector<std::uint64_t>& members) {
  // An edge that also occurs reversed lies between two facets of the group and is left out; what
  // remains is the outline, in the facets' own direction.
  std::unordered_set<std::uint64_t> directed;
  for (const std::uint64_t f : members) {
    const auto& loop = faces[f].loops[0];
    for (std::size_t j = 0; j < loop.size(); ++j) {
      directed.insert((std::uint64_t{loop[j]} << 32) | loop[(j + 1) % loop.size()]);
    }
  }
  std::unordered_map<std::uint32_t, std::uint32_t> next;
  std::size_t boundary = 0;
  for (const std::uint64_t f : members) {
    const auto& loop = faces[f].loops[0];
    for (std::size_t j = 0; j < loop.size(); ++j) {
      const std::uint32_t a = loop[j], b = loop[(j + 1) % loop.size()];
      if (directed.contains((std::uint64_t{b} << 32) | a)) continue;
      // Two outline edges leaving one vertex mean that the outline touches itself there.
      if (!next.emplace(a, b).second) return std::nullopt;
      ++boundary;
    }
  }
  if (boundary == 0) return std::nullopt;
  std::uint32_t start = next.begin()->first;
  // Starting from the smallest vertex number makes the result independent of the hash map's
  // iteration order.
  for (const auto& [a, b] : next) start = std::min(start, a);
  std::vector<std::uint32_t> walk{start};
  std::uint32_t at = start;
  for (std::size_t steps = 0;; ++steps) {
    const auto it = next.find(at);
    // The step limit ends a walk caught in a cycle that does not contain the start.
    if (it == next.end() || steps >= boundary) return std::nullopt;
    at = it->second;
    if (at == start) break;
    walk.push_back(at);
  }
  // A shorter walk means that there is a second loop. An unsplit ring of 12 facets has 24 outline
  // edges, but the walk closes after 12.
  if (walk.size() != boundary) return std::nullopt;
  return walk;
}

}  // namespace

CylinderRecognition faces_with_cylinders(const std::vector<Vec3>& vertices,
                                         const std::vector<PlanarFace>& faces,
                                         const std::vector<CylinderFit>& fits, double tolerance) {
  CylinderRecognition out;
  out.cylinders = fits.size();
  Recognition r{vertices, fits, {}, {}, {}, {}, {}};
  constexpr double kThird = 2.0943951023931953;  // 120°
  for (std::size_t i = 0; i < fits.size(); ++i) {
    const CylinderFit& fit = fits[i];
    const auto along = [&](std::uint32_t v) { return dot(vertices[v] - fit.point, fit.axis); };
    std::vector<double> ts;
    for (const std::uint64_t f : fit.faces) {
      for (const std::uint32_t v : faces[f].loops[0]) ts.push_back(along(v));
    }
    std::sort(ts.begin(), ts.end(), total_order::less);
    // The fit must hold at least one face, since the first and last heights are read directly.
    const double tmin = ts.front(), tmax = ts.back();
    r.ranges.emplace_back(tmin, tmax);

    r.groups.push_back(i);
    double accumulated = 0.0;
    const auto [u, w] = axis_basis(fit.axis);
    const auto angle = [&](std::uint32_t v) {
      const Vec3 d = vertices[v] - fit.point;
      return std::atan2(dot(w, d), dot(u, d));
    };
    for (const std::uint64_t f : fit.faces) {
      const auto& loop = faces[f].loops[0];
      // The facet's angular span about the axis.
      const double a0 = angle(loop[0]);
      double lo = 0.0, hi = 0.0;
      for (const std::uint32_t v : loop) {
        double d = angle(v) - a0;
        if (std::isnan(d)) continue;
        while (d > std::numbers::pi) d -= 2 * std::numbers::pi;
        while (d < -std::numbers::pi) d += 2 * std::numbers::pi;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
      const double span = hi - lo;
      // Splitting keeps a closed ring from becoming one group with two separate outlines, and
      // relies on the facets being in strip order. For 20 facets of 18° each, six make 108° and a
      // seventh would make 126°, so the groups hold 6, 6, 6 and 2. The test for a nonzero sum
      // avoids an empty group before a very wide facet.
      if (accumulated > 0.0 && accumulated + span > kThird) {
        r.groups.push_back(i);
        accumulated = 0.0;
      }
      accumulated += span;
      const std::size_t group = r.groups.size() - 1;
      r.face_group[f] = group;
      // Edges along an end circle.
      for (std::size_t j = 0; j < loop.size(); ++j) {
        const std::uint32_t a = loop[j], b = loop[(j + 1) % loop.size()];
        const double ta = along(a), tb = along(b);
        // Both ends of the edge must lie at nearly the same height along the axis. With ends at 0
        // and 10, an edge at 9.99 is marked for the high circle.
        if (!(tolerance > std::fabs(ta - tb))) continue;
        r.arcs[pair_key(a, b)] = {group, std::fabs(ta - tmax) <= std::fabs(ta - tmin) ? 1 : 0};
      }
      // Every facet vertex onto the cylinder, in its nearer end plane.
      for (const std::uint32_t v : loop) {
        // Heights come from the original vertices, so a corner shared by two facets of the band
        // gets the same result twice. With radius 5 and an end at 10, a corner 5.003 from the axis
        // at height 9.998 moves to distance 5 and height 10.
        const double t = along(v);
        const Vec3 radial = unit(vertices[v] - (fit.point + t * fit.axis));
        const double end = std::fabs(t - tmin) < std::fabs(t - tmax) ? tmin : tmax;
        r.snapped[v] = fit.point + end * fit.axis + fit.radius * radial;
      }
    }
  }

  // Each group's boundary; a group without one simple loop keeps its
  // facets as plane faces and its end-circle edges as lines.
  std::vector<std::vector<std::uint64_t>> members(r.groups.size());
  for (std::size_t i = 0; i < fits.size(); ++i) {
    for (const std::uint64_t f : fits[i].faces) members[r.face_group.at(f)].push_back(f);
  }
  std::vector<std::optional<std::vector<std::uint32_t>>> boundaries;
  boundaries.reserve(r.groups.size());
  for (std::size_t g = 0; g < r.groups.size(); ++g) {
    boundaries.push_back(boundary_loop(faces, members[g]));
    if (boundaries.back()) continue;
    // Removing these entries makes the loops below treat the facets as ordinary planes. The
    // snapped positions stay, so the facets still meet neighbouring faces at the same points.
    for (const std::uint64_t f : members[g]) r.face_group.erase(f);
    std::erase_if(r.arcs, [&](const auto& entry) { return entry.second.group == g; });
  }

  out.faces.reserve(faces.size());
  out.origins.reserve(faces.size());
  for (std::size_t k = 0; k < faces.size(); ++k) {
    if (r.face_group.contains(k)) {
      ++out.facets;
      continue;
    }
    Face plane;
    plane.point = r.pos(faces[k].loops[0][0]);
    plane.direction = faces[k].normal;
    for (const auto& loop : faces[k].loops) plane.loops.push_back(r.loop_edges(loop));
    out.faces.push_back(std::move(plane));
    // `origins` runs parallel to `faces`: plane entries hold the index of the input face, and the
    // cylinder entries added afterwards hold the index of the fit.
    out.origins.push_back({false, k});
  }
  for (std::size_t g = 0; g < r.groups.size(); ++g) {
    if (!boundaries[g]) continue;
    const CylinderFit& fit = fits[r.groups[g]];
    Face cylinder;
    cylinder.kind = FaceKind::Cylinder;
    cylinder.point = fit.point;
    cylinder.direction = fit.axis;
    cylinder.radius = fit.radius;
    cylinder.loops.push_back(r.loop_edges(*boundaries[g]));
    cylinder.sense = fit.outward;
    out.faces.push_back(std::move(cylinder));
    out.origins.push_back({true, r.groups[g]});
    // One fit can give several faces, so this count may exceed `cylinders`; the ring of 20 facets
    // above counts as one cylinder and four faces.
    ++out.cylindrical_faces;
  }
  return out;
}

// `faces` must index into the vertices of `shell`. The one tolerance governs both the search for
// bands and the marking of end edges, while `chordal` affects the search alone.
CylinderRecognition recognize_cylinders(const mesh::TriMesh& shell,
                                        const std::vector<mesh::PlanarFace>& faces, double tolerance,
                                        double chordal) {
  return faces_with_cylinders(shell.vertices, faces,
                              segment::segment_mesh(shell.vertices, faces, tolerance, chordal), tolerance);
}

}  // namespace corvantile::surfaces
