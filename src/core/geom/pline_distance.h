#pragma once

// Closest points and distances between a point and bulge polyline segments.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/geom/pline_index.h"
#include "core/geom/polyline.h"

namespace corvantile::pline_distance {

using polyline::BulgePolyline;
using polyline::Point;
using polyline::Segment;

// The point of a segment closest to p (for an arc: the radial projection when
// p lies within the sweep, else the nearer end point).
Point closest_on_segment(const Segment& s, Point p);
double distance_to_segment(const Segment& s, Point p);

struct Closest {
  Point point;
  std::size_t segment = 0;
  double distance = 0.0;
};

// The closest point of a polyline to p, with the index of its segment (the
// first one on ties); a single vertex is its own closest point (segment 0);
// none for an empty polyline.
std::optional<Closest> closest_point(const BulgePolyline& p, Point pt);

// A polyline's segments indexed for repeated distance queries. Keeps a copy
// of the segments; the polyline may go away after construction.
class SegmentDistance {
 public:
  explicit SegmentDistance(const BulgePolyline& p);
  // As closest_point, through the index.
  std::optional<Closest> closest(Point pt) const;
  // Whether some segment passes closer than r to pt (strictly).
  bool any_closer_than(Point pt, double r) const;
  const std::vector<Segment>& segments() const { return segments_; }
  const pline_index::BoxTree& tree() const { return tree_; }

 private:
  std::vector<Segment> segments_;
  pline_index::BoxTree tree_;
  std::optional<Point> single_;  // the vertex of a one-vertex polyline
};

}  // namespace corvantile::pline_distance
