/*
 * Turns a closed path into a loop of line and arc edges with a fixed turning direction, and such a
 * loop into a plain polygon. oriented_loop picks the direction from the outline's signed area,
 * reverses the path if needed, then feeds its segments to a Walker, whose current point is the end
 * of the last edge kept. loop_polygon takes the finished loop and relies on each edge starting
 * where the one before it ended.
 */
#include "core/extrude/edge_loops.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/geom/flatten.h"

namespace corvantile::extrude {

namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;

// Shoelace sum, positive for counter-clockwise. The square (0,0), (2,0), (2,2), (0,2) sums to 0 +
// 4 + 4 + 0 = 8 and gives 4.
double signed_area(std::span<const Point2> outline) {
  if (outline.size() <= 2) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const Point2 a = outline[i];
    const Point2 b = outline[(i + 1) % outline.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

LoopEdge line(Point2 from, Point2 to) {
  LoopEdge e;
  e.kind = EdgeKind::Line;
  e.start = from;
  e.end = to;
  return e;
}

Point2 bezier(Point2 p0, Point2 c1, Point2 c2, Point2 p3, double t) {
  const double u = 1.0 - t;
  const double a = u * u * u;
  const double b = 3.0 * u * u * t;
  const double c = 3.0 * u * t * t;
  const double d = t * t * t;
  return {a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y};
}

// Walks the segments of a path already in the wanted direction.
struct Walker {
  EdgeLoop loop;
  std::uint64_t cubics = 0;
  Point2 current;
  double tolerance = 0.0;

  // A piece that is too short leaves current where it is, so the next edge starts at the last kept
  // point and the loop has no gap; a run of tiny steps still yields an edge once it has moved far
  // enough.
  void add(const LineSeg& s) {
    if (distance(s.to, current) > kShortestPiece) {
      loop.push_back(line(current, s.to));
      current = s.to;
    }
  }

  void add(const CubicSeg& s) {
    ++cubics;
    const Point2 p0 = current;
    const std::uint64_t n = geom2d::cubic_chord_count(p0, s.c1, s.c2, s.to, tolerance);
    Point2 last = p0;
    for (std::uint64_t j = 1; j <= n; ++j) {
      const double t = static_cast<double>(j) / static_cast<double>(n);
      const Point2 b = bezier(p0, s.c1, s.c2, s.to, t);
      if (distance(b, last) > kShortestPiece) {
        loop.push_back(line(last, b));
        last = b;
      }
    }
    // Can lie up to kShortestPiece away from s.to when the last chord was dropped; the next
    // segment then starts here.
    current = last;
  }

  void add(const ArcSeg& s) {
    const Point2 end = geom2d::arc_point(s, s.end_angle);
    const double sweep = geom2d::arc_sweep(s.start_angle, s.end_angle, s.ccw);
    // An arc that comes back to where it starts is a full circle when it
    // turns far enough, and nothing otherwise.
    if (distance(end, current) <= kShortestPiece && std::abs(sweep) <= 1.0) return;
    LoopEdge e;
    e.kind = EdgeKind::Arc;
    e.ccw = s.ccw;
    e.start = current;
    e.end = end;
    e.centre = s.center;
    e.radius = s.radius;
    e.sweep = sweep;
    loop.push_back(e);
    current = end;
  }
};

}  // namespace

OrientedLoop oriented_loop(const geom2d::Path2D& path, std::span<const Point2> outline, bool outer,
                           double tolerance) {
  const bool clockwise = !(signed_area(outline) > 0);
  // Clockwise is right for a hole and wrong for an outer loop: outer and clockwise both true give
  // keep false, and the path is reversed.
  const bool keep = outer != clockwise;
  const geom2d::Path2D reversed = keep ? geom2d::Path2D{} : geom2d::reverse_path(path);
  const geom2d::Path2D& p = keep ? path : reversed;

  Walker w;
  w.current = p.start;
  w.tolerance = tolerance;
  for (const geom2d::PathSeg& s : p.segs) {
    std::visit([&w](const auto& seg) { w.add(seg); }, s);
  }
  if (distance(w.current, p.start) > kShortestPiece) {
    w.loop.push_back(line(w.current, p.start));
  } else if (!w.loop.empty()) {
    // Only the end point moves; an arc keeps its radius and sweep.
    w.loop.back().end = p.start;
  }
  return {std::move(w.loop), w.cubics};
}

std::vector<Point2> loop_polygon(const EdgeLoop& loop, double tolerance) {
  std::vector<Point2> points;
  if (loop.empty()) return points;
  for (const LoopEdge& e : loop) {
    points.push_back(e.start);
    if (e.kind != EdgeKind::Arc) continue;
    const double theta0 = std::atan2(e.start.y - e.centre.y, e.start.x - e.centre.x);
    const std::uint64_t n = geom2d::arc_chord_count(e.radius, e.sweep, tolerance);
    // Only points between the ends are added, as the next edge's start supplies the last one. A
    // quarter turn in n = 3 chords adds points 30 and 60 degrees past theta0.
    for (std::uint64_t j = 1; j < n; ++j) {
      const double theta = theta0 + static_cast<double>(j) * e.sweep / static_cast<double>(n);
      points.push_back({e.centre.x + e.radius * std::cos(theta), e.centre.y + e.radius * std::sin(theta)});
    }
  }
  if (points.size() <= 1) return {};

  std::vector<Point2> merged;
  merged.reserve(points.size());
  for (const Point2 p : points) {
    if (merged.empty() || !(distance(p, merged.back()) < 1e-9)) merged.push_back(p);
  }
  while (!merged.empty() && distance(merged.back(), merged.front()) < 1e-9) {
    if (merged.size() <= 2) return {};
    merged.pop_back();
  }
  if (merged.size() < 3) return {};
  return merged;
}

std::vector<std::vector<Point2>> loop_polygons(std::span<const EdgeLoop> loops, double tolerance) {
  std::vector<std::vector<Point2>> out;
  out.reserve(loops.size());
  for (const EdgeLoop& loop : loops) {
    std::vector<Point2> polygon = loop_polygon(loop, tolerance);
    if (!polygon.empty()) out.push_back(std::move(polygon));
  }
  return out;
}

}  // namespace corvantile::extrude
