/*
 * Finds the point of a line or arc segment nearest to a query point, and the nearest point of a
 * whole polyline either by scanning its segments or through a box tree built once. Both polyline
 * searches measure with closest_on_segment and settle ties on the lower segment index, so the
 * tree's visiting order does not show in the result.
 */
#include "core/geom/pline_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvantile::pline_distance {

using polyline::Arc;
using polyline::Box;

Point closest_on_segment(const Segment& s, Point p) {
  if (s.straight()) return polyline::point_at(s, polyline::param_of(s, p));
  const Arc arc = polyline::arc_of(s);
  const Point v = p - arc.center;
  const double len = polyline::length(v);
  // The centre itself gives no direction to project along, so len must be positive before the
  // division. With radius 5 and p at distance 2, v is scaled by 2.5 and lands on the circle.
  if (len > 0.0 && polyline::angle_in_sweep(std::atan2(v.y, v.x), arc.start_angle, arc.sweep)) {
    return arc.center + v * (arc.radius / len);
  }
  if (!(len > 0.0)) return s.start;  // the centre: every arc point is equally far
  return polyline::distance(p, s.start) <= polyline::distance(p, s.end) ? s.start : s.end;
}

double distance_to_segment(const Segment& s, Point p) {
  if (!s.straight()) {
    const Arc arc = polyline::arc_of(s);
    const Point v = p - arc.center;
    const double len = polyline::length(v);
    if (polyline::angle_in_sweep(std::atan2(v.y, v.x), arc.start_angle, arc.sweep)) {
      return std::abs(len - arc.radius);
    }
    return std::min(polyline::distance(p, s.start), polyline::distance(p, s.end));
  }
  return polyline::distance(p, closest_on_segment(s, p));
}

std::optional<Closest> closest_point(const BulgePolyline& p, Point pt) {
  if (p.vertices.empty()) return std::nullopt;
  const std::size_t n = polyline::segment_count(p);
  if (n == 0) {
    const Point v = p.vertices[0].pos();
    return Closest{v, 0, polyline::distance(v, pt)};
  }
  Closest best{{}, 0, std::numeric_limits<double>::infinity()};
  for (std::size_t i = 0; i < n; ++i) {
    const Segment s = polyline::segment(p, i);
    const Point c = closest_on_segment(s, pt);
    const double d = polyline::distance(c, pt);
    if (d < best.distance) best = {c, i, d};
  }
  return best;
}

SegmentDistance::SegmentDistance(const BulgePolyline& p) {
  const std::size_t n = polyline::segment_count(p);
  // A lone vertex has no segment to index, so its position is kept apart and both queries test
  // single_ before the tree.
  if (n == 0 && !p.vertices.empty()) single_ = p.vertices[0].pos();
  segments_.reserve(n);
  std::vector<Box> boxes;
  boxes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    segments_.push_back(polyline::segment(p, i));
    boxes.push_back(polyline::segment_box(segments_.back()));
  }
  // Boxes are in segment order, so the item numbers the tree reports index segments_ directly.
  tree_ = pline_index::BoxTree(boxes);
}

std::optional<Closest> SegmentDistance::closest(Point pt) const {
  if (single_) return Closest{*single_, 0, polyline::distance(*single_, pt)};
  if (segments_.empty()) return std::nullopt;
  Closest best{{}, 0, std::numeric_limits<double>::infinity()};
  tree_.search(
      [&](const Box& b) {
        const double dx = std::max({b.min_x - pt.x, 0.0, pt.x - b.max_x});
        const double dy = std::max({b.min_y - pt.y, 0.0, pt.y - b.max_y});
        // The gap to the box bounds the distance of anything inside it, and the bound tightens as
        // best improves. Equality passes so that a tied segment with a lower index is still
        // visited.
        return std::hypot(dx, dy) <= best.distance;
      },
      [&](std::size_t i) {
        const Point c = closest_on_segment(segments_[i], pt);
        const double d = polyline::distance(c, pt);
        if (d < best.distance || (d == best.distance && i < best.segment)) best = {c, i, d};
      });
  return best;
}

bool SegmentDistance::any_closer_than(Point pt, double r) const {
  if (single_) return polyline::distance(*single_, pt) < r;
  bool found = false;
  tree_.query_near(pt, r, [&](std::size_t i) {
    // A box within r does not mean its segment is, so the exact distance decides; returning false
    // then ends the search at the first hit.
    if (distance_to_segment(segments_[i], pt) < r) found = true;
    return !found;
  });
  return found;
}

}  // namespace corvantile::pline_distance
