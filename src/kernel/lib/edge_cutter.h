#pragma once

#include <cstdint>
#include <optional>

#include "kernel/lib/body.h"

// Cutter meshes for fillets and chamfers cut from meshes: a closed solid
// shaped like the material a fillet or chamfer of one edge removes,
// reaching a little past the corner, past the open ends of a straight edge
// and along both faces, so that subtracting it leaves no slivers.
namespace corvantile::lib {

enum class CutKind : std::uint8_t { line = 0, circle = 1, none = 2 };

// One edge to cut.
struct EdgeCut {
  CutKind kind = CutKind::none;
  // Circles: the side face faces away from the axis (a boss, not a hole).
  bool outward = false;
  Vec3 a;  // a line's start, a circle's centre
  Vec3 b;  // a line's end, a circle's unit axis (the normal of its face)
  double radius = 0.0;
  // The outward unit normals of the two faces; for a circle `normal1` is the
  // axis and `normal2` the side face's normal.
  Vec3 normal1, normal2;
  // Lines: the material goes on past this end (the edge runs into a wall at
  // an inside corner), so the cutter ends there instead of reaching past it.
  bool closed_at_a = false, closed_at_b = false;
};

// A point of the edge with the two faces' normals there: a line's midpoint;
// for a circle the point where its cutter takes its section, the axis and
// the side face's radial normal.
struct EdgePoint {
  Vec3 point;
  Vec3 normal1, normal2;
};
EdgePoint edge_point(const EdgeCut& cut);

// Segment counts of cutters at a chordal tolerance (clamped to 0.001..5 mm,
// 0.05 when not finite): arc segments of a fillet section (4..192) and
// steps around a circle (16..768).
struct CutterSegments {
  int arc = 0;
  int turn = 0;
};
CutterSegments cutter_segments(double tolerance);

// The cutter of size `size` (fillet radius or chamfer distance; not checked
// here) along the edge, closed and outward; none when the two faces meet
// with opposite normals and leave no wedge to cut.
std::optional<BodyMesh> edge_cutter(const EdgeCut& cut, double size, bool chamfer, double tolerance);

}  // namespace corvantile::lib
