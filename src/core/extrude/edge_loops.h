#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/point.h"

// The edge loops that extrusion works on: one closed path becomes a loop of
// straight and circular edges running counter-clockwise for an outer
// profile and clockwise for a hole, with cubics flattened and pieces too
// short to matter dropped; and the point polygon of such a loop, with arcs
// flattened too, for the faceted form.
namespace corvantile::extrude {

using geom2d::Point2;

enum class EdgeKind : std::uint8_t { Line = 0, Arc = 1 };

// One edge of a loop. Each edge starts where the previous one ends and the
// last ends at the first one's start.
struct LoopEdge {
  EdgeKind kind = EdgeKind::Line;
  // Arcs: counter-clockwise about the centre from start to end.
  bool ccw = false;
  Point2 start;
  Point2 end;
  // Arcs only.
  Point2 centre;
  double radius = 0.0;
  // Arcs only: the signed angle from start to end, radians (positive
  // counter-clockwise).
  double sweep = 0.0;
  friend bool operator==(const LoopEdge&, const LoopEdge&) = default;
};

using EdgeLoop = std::vector<LoopEdge>;

// Pieces whose end lies this close to the current point (mm) are dropped.
inline constexpr double kShortestPiece = 1e-5;

struct OrientedLoop {
  EdgeLoop loop;
  // Cubic segments of the path (flattened, or dropped when too short).
  std::uint64_t cubics = 0;
};

// The loop of a closed path: run backwards when needed so that an outer
// loop turns counter-clockwise and a hole clockwise, judged by the signed
// area of `outline` (the path as region forming flattened it; an outline of
// zero area counts as clockwise). Lines and arcs shorter than
// `kShortestPiece` are dropped, except an arc that closes on itself with a
// sweep of more than one radian, which is a full circle; cubics become
// chords within `tolerance`; a loop that does not end at the path's start
// gets a closing line, one that ends within `kShortestPiece` of it is
// snapped onto it.
OrientedLoop oriented_loop(const geom2d::Path2D& path, std::span<const Point2> outline, bool outer,
                           double tolerance);

// The polygon of a loop, implicitly closed: each edge's start, arcs
// flattened within `tolerance` (at most 512 chords), points closer than
// 1e-9 to the previous one merged, a last point on top of the first
// dropped. Empty when fewer than three points are left.
std::vector<Point2> loop_polygon(const EdgeLoop& loop, double tolerance);

// Only tests call it: the polygons of several loops at once, tested alone.
// The polygons of the loops in order, those that give fewer than three
// points left out.
std::vector<std::vector<Point2>> loop_polygons(std::span<const EdgeLoop> loops, double tolerance);

}  // namespace corvantile::extrude
