/*
 * Drops vertices a polyline can do without: those on top of the one before, and those between two
 * segments that a single line or arc can replace. A vertex's bulge describes the segment leaving
 * it, so a removal also has to settle the bulge of the vertex before. `remove_redundant` runs
 * `remove_repeated` first, since a straight segment of no length would block a merge.
 */
#include "core/geom/pline_clean.h"

#include <cmath>
#include <numbers>
#include <optional>

namespace corvantile::pline_clean {

using polyline::Arc;
using polyline::BulgeVertex;
using polyline::Point;
using polyline::Segment;

namespace {

// The bulge of the one segment that can replace a → v → c, if v is redundant.
std::optional<double> merged_bulge(const BulgeVertex& a, const BulgeVertex& v, const BulgeVertex& c,
                                   double eps) {
  const Segment first{a.pos(), v.pos(), a.bulge};
  const Segment second{v.pos(), c.pos(), v.bulge};
  const bool straight1 = first.straight();
  const bool straight2 = second.straight();
  if (straight1 && straight2) {
    const Point chord = c.pos() - a.pos();
    const double len = polyline::length(chord);
    if (!(len > 0.0)) return std::nullopt;
    const double off = std::abs(polyline::cross(chord, v.pos() - a.pos())) / len;
    if (off > eps) return std::nullopt;
    // A spike lies on the chord's line too: a (0,0), v (10,0), c (4,0) has `off` = 0 but a dot
    // product of -60, so v stays.
    if (polyline::dot(v.pos() - a.pos(), c.pos() - v.pos()) <= 0.0) return std::nullopt;
    return 0.0;
  }
  if (straight1 || straight2) return std::nullopt;
  if ((a.bulge > 0.0) != (v.bulge > 0.0)) return std::nullopt;
  const Arc arc1 = polyline::arc_of(first);
  const Arc arc2 = polyline::arc_of(second);
  if (polyline::distance(arc1.center, arc2.center) > eps) return std::nullopt;
  if (std::abs(arc1.radius - arc2.radius) > eps) return std::nullopt;
  const double sweep = arc1.sweep + arc2.sweep;
  // The bulge is tan(sweep / 4): two arcs of π/4 give tan(π/8) ≈ 0.414. Two quarter arcs reach π
  // and are refused, so a merged bulge stays below 1 in size.
  if (!(std::abs(sweep) < std::numbers::pi - 1e-9)) return std::nullopt;
  return std::tan(sweep / 4.0);
}

}  // namespace

bool remove_repeated(BulgePolyline& p, double eps) {
  auto& v = p.vertices;
  const std::size_t before = v.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (kept > 0 && polyline::near(v[kept - 1].pos(), v[i].pos(), eps)) {
      // The later bulge wins: the tiny segment between the two vanishes, and the one that goes on
      // leaves from the later vertex.
      v[kept - 1].bulge = v[i].bulge;
      continue;
    }
    v[kept++] = v[i];
  }
  v.resize(kept);
  if (p.closed) {
    while (v.size() > 1 && polyline::near(v.back().pos(), v.front().pos(), eps)) v.pop_back();
  }
  return v.size() != before;
}

bool remove_redundant(BulgePolyline& p, double eps) {
  bool changed = remove_repeated(p, eps);
  auto& v = p.vertices;
  if (v.size() < 3) return changed;

  std::vector<BulgeVertex> out;
  out.reserve(v.size());
  for (const BulgeVertex& vert : v) {
    out.push_back(vert);
    // After a merge the joint before it is tested again, because its outgoing segment has changed.
    while (out.size() >= 3) {
      const std::size_t m = out.size();
      const auto b = merged_bulge(out[m - 3], out[m - 2], out[m - 1], eps);
      if (!b) break;
      out[m - 3].bulge = *b;
      out.erase(out.end() - 2);
      changed = true;
    }
  }

  // The pass above does not test the two joints at the closing segment. A merge at one changes the
  // other, so both are tried until neither merges or two vertices are left.
  if (p.closed) {
    bool again = true;
    while (again && out.size() > 2) {
      again = false;
      const std::size_t m = out.size();
      // The joint at the last vertex, between the segment into it and the
      // closing segment.
      if (const auto b = merged_bulge(out[m - 2], out[m - 1], out[0], eps)) {
        out[m - 2].bulge = *b;
        out.pop_back();
        again = changed = true;
        continue;
      }
      // The joint at the first vertex, between the closing segment and the
      // first segment.
      if (const auto b = merged_bulge(out[m - 1], out[0], out[1], eps)) {
        out[m - 1].bulge = *b;
        out.erase(out.begin());
        again = changed = true;
      }
    }
  }
  v = std::move(out);
  return changed;
}

}  // namespace corvantile::pline_clean
