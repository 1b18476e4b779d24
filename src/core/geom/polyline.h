#pragma once

// Bulge polylines: vertex lists whose segments are straight lines or circular
// arcs. The bulge of a vertex belongs to the segment that starts at it and is
// tan(sweep / 4): 0 for a line, positive for a counter-clockwise arc, 1 for a
// counter-clockwise half turn. A closed polyline does not repeat its first
// vertex; its last segment runs from the last vertex back to the first with
// the last vertex's bulge. The last vertex of an open polyline starts no
// segment and its bulge is not used.
//
// This module holds the records, the geometry of one segment and the small
// whole-polyline measures (bounding box, signed area, winding number, length,
// reversal). Intersections, clean-up, distances, the spatial index and the
// parallel offset live in the pline_* modules beside it.

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/geom/point.h"

namespace corvantile::polyline {

// The plane's point and box records; the arithmetic, dot and cross products
// come with them.
using Point = geom2d::Point2;
using Box = geom2d::PathBounds;
using geom2d::cross;
using geom2d::distance;
using geom2d::dot;

inline double length(Point a) {
  return std::hypot(a.x, a.y);
}
// The left normal of a direction (rotated a quarter turn counter-clockwise).
inline Point left_normal(Point d) {
  return {-d.y, d.x};
}
// Positions within a tolerance: both coordinates differ by less than eps.
inline bool near(Point a, Point b, double eps) {
  return std::abs(a.x - b.x) < eps && std::abs(a.y - b.y) < eps;
}

struct BulgeVertex {
  double x = 0.0;
  double y = 0.0;
  double bulge = 0.0;
  friend bool operator==(const BulgeVertex&, const BulgeVertex&) = default;
  Point pos() const { return {x, y}; }
};

struct BulgePolyline {
  std::vector<BulgeVertex> vertices;
  bool closed = false;
  friend bool operator==(const BulgePolyline&, const BulgePolyline&) = default;
};

// Segments with |bulge| below this are straight lines.
inline constexpr double kStraightBulge = 1e-8;
inline bool is_straight(double bulge) {
  return !(std::abs(bulge) >= kStraightBulge);
}

// One segment of a polyline.
struct Segment {
  Point start;
  Point end;
  double bulge = 0.0;
  bool straight() const { return is_straight(bulge) || start == end; }
};

// The circle behind an arc segment. `sweep` is signed (4·atan(bulge),
// counter-clockwise positive); `start_angle` is the angle of the start point
// seen from the centre.
struct Arc {
  Point center;
  double radius = 0.0;
  double start_angle = 0.0;
  double sweep = 0.0;
  double end_angle() const { return start_angle + sweep; }
  Point point_at_angle(double a) const {
    return {center.x + radius * std::cos(a), center.y + radius * std::sin(a)};
  }
};

// Number of segments: n for a closed polyline of n ≥ 2 vertices, n − 1 for an
// open one, 0 below two vertices.
std::size_t segment_count(const BulgePolyline& p);
// Segment i (i < segment_count(p)).
Segment segment(const BulgePolyline& p, std::size_t i);

// Circle, start angle and sweep of an arc segment (one that is not straight).
Arc arc_of(const Segment& s);
// Length along the segment.
double segment_length(const Segment& s);
// The point halfway along the segment (on the arc for arcs).
Point segment_midpoint(const Segment& s);
// Unit tangents at the start and at the end, in the direction of travel;
// (0, 0) for a segment of zero length.
Point start_tangent(const Segment& s);
Point end_tangent(const Segment& s);
// Tight box (arc extremes included).
Box segment_box(const Segment& s);

// Position along a segment by a parameter in [0, 1]: the chord fraction for a
// line, the fraction of the sweep for an arc. 0 and 1 give the end points
// exactly.
Point point_at(const Segment& s, double t);
// The parameter of the point of the segment closest to p (in [0, 1]).
double param_of(const Segment& s, Point p);
// The bulge of the part of a segment between parameters t0 ≤ t1.
double sub_bulge(const Segment& s, double t0, double t1);

// An angle brought into [0, 2π).
double wrap_angle(double a);
// Whether angle a lies on the sweep of an arc (end angles included).
bool angle_in_sweep(double a, double start_angle, double sweep);
// Whether a point on (or near) an arc's circle lies on the arc: inside the
// angular sweep or within eps of one of its end points.
bool arc_contains(const Arc& arc, const Segment& s, Point p, double eps);

// Bounding box including arc extremes; none below two vertices.
std::optional<Box> bounding_box(const BulgePolyline& p);
// Signed area with arc segments, counter-clockwise positive; 0 for open
// polylines and below two vertices.
double signed_area(const BulgePolyline& p);
// Winding number of a point about a closed polyline (arc segments included);
// 0 for open polylines. Undefined for points on the polyline itself.
int winding_number(const BulgePolyline& p, Point pt);
// Total length of the segments.
double path_length(const BulgePolyline& p);
// Reversed direction: vertices in reverse order, each bulge moved to the
// vertex that now starts its segment and negated. The last vertex of an open
// result gets bulge 0.
BulgePolyline reversed(const BulgePolyline& p);
void reverse(BulgePolyline& p);

}  // namespace corvantile::polyline
