#pragma once

// Intersections of bulge polyline segments and of whole polylines at a
// position tolerance: crossing and touching points (tangencies included) and
// overlapping stretches of collinear lines or arcs on one circle.

#include <array>
#include <cstddef>
#include <vector>

#include "core/geom/polyline.h"

namespace corvantile::pline_intersect {

using polyline::BulgePolyline;
using polyline::Point;
using polyline::Segment;

// One meeting of two segments: a point (start == end) or an overlapping
// stretch from start to end, in the direction of travel of the first segment.
struct SegmentHit {
  Point start;
  Point end;
  bool overlap = false;
};

// At most two meetings, in order along the first segment.
struct SegmentHits {
  std::size_t count = 0;
  std::array<SegmentHit, 2> hit{};
};

// Where the line through `from` and `to` meets the circle (centre, radius),
// as parameters along the line (0 at `from`, 1 at `to`) with their points:
// nothing when `from` and `to` are within eps of each other or the line
// passes farther than radius + eps from the centre; one touching point (the
// point halfway between the foot of the perpendicular from the centre and
// the circle) when it passes outside the circle within eps or inside it
// within `touch`; else the two crossings, the one nearer `from` first.
// Segment intersection counts a line within eps of tangency as touching
// (touch = eps).
struct LineCircleMeeting {
  std::size_t count = 0;
  std::array<double, 2> t{};
  std::array<Point, 2> point{};
};
LineCircleMeeting line_circle(Point from, Point to, Point centre, double radius, double eps, double touch);

// Where two segments meet at tolerance eps: points closer than eps to both
// segments count; a meeting within eps of a segment's end point is reported
// at that end point exactly. Collinear lines and arcs on one circle (centres
// and radii within eps) that share more than eps of length give an
// overlapping stretch; if they only touch, a point.
SegmentHits intersect_segments(const Segment& a, const Segment& b, double eps);

// A point where segment seg_a of the first polyline meets segment seg_b of
// the second. A meeting at a vertex is reported once, with the segment that
// starts at that vertex.
struct PointIntersection {
  std::size_t seg_a = 0;
  std::size_t seg_b = 0;
  Point point;
};

// An overlapping stretch, start and end in the direction of the first
// polyline's segment.
struct OverlapIntersection {
  std::size_t seg_a = 0;
  std::size_t seg_b = 0;
  Point start;
  Point end;
};

struct Intersections {
  std::vector<PointIntersection> points;
  std::vector<OverlapIntersection> overlaps;
  bool empty() const { return points.empty() && overlaps.empty(); }
};

// Every meeting of two polylines (closed or open) at tolerance eps. Points
// that coincide with an end of an overlapping stretch are left out. Sorted by
// segment indices, then position.
Intersections find_intersections(const BulgePolyline& a, const BulgePolyline& b, double eps);

// Every meeting of a polyline with itself, other than adjacent segments
// meeting at their shared vertex; seg_a < seg_b.
Intersections find_self_intersections(const BulgePolyline& p, double eps);

}  // namespace corvantile::pline_intersect
