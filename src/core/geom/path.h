#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/geom/point.h"

// The planar path record of the vector side and the small operations on it.
// Coordinates are millimetres in a y-up plane; angles inside segments are
// radians.
namespace corvantile::geom2d {

// A straight line from the previous end point to `to`.
struct LineSeg {
  Point2 to;
  friend bool operator==(const LineSeg&, const LineSeg&) = default;
};

// A cubic Bézier from the previous end point through the controls `c1`, `c2`
// to `to`.
struct CubicSeg {
  Point2 c1;
  Point2 c2;
  Point2 to;
  friend bool operator==(const CubicSeg&, const CubicSeg&) = default;
};

// A circular arc about `center`. It runs from `start_angle` to `end_angle`,
// counter-clockwise when `ccw` is set and clockwise otherwise; equal angles
// mean a full turn. Angles are not normalised: any real value is allowed.
// Readers take the previous end point as the arc's start and never
// recompute it from `start_angle`.
struct ArcSeg {
  Point2 center;
  double radius = 0.0;
  double start_angle = 0.0;
  double end_angle = 0.0;
  bool ccw = true;
  friend bool operator==(const ArcSeg&, const ArcSeg&) = default;
};

// One segment of a path; the alternative's index is the segment's kind tag
// (0 line, 1 cubic, 2 arc).
using PathSeg = std::variant<LineSeg, CubicSeg, ArcSeg>;

enum class SegKind : std::uint8_t { Line = 0, Cubic = 1, Arc = 2 };

inline SegKind seg_kind(const PathSeg& s) {
  return static_cast<SegKind>(s.index());
}

// A start point followed by segments, each starting where the previous one
// ends.
struct Path2D {
  // Fill group: the same number on every subpath of one element filled with
  // the non-zero rule; empty for even-odd fills, strokes and DXF entities.
  std::optional<std::uint64_t> group;
  std::vector<PathSeg> segs;
  // The id of the element the path came from; its label in messages.
  std::string id;
  // Layer name, compared byte for byte.
  std::string layer;
  Point2 start;
  // The path returns to its start.
  bool closed = false;
  // The element the path came from is filled (SVG): while the path stays
  // open, that fill is lost.
  bool filled = false;

  friend bool operator==(const Path2D&, const Path2D&) = default;
};

// The point of an arc's circle at `angle`.
Point2 arc_point(const ArcSeg& a, double angle);

// The end point of a segment: `to` of a line or cubic, the point at
// `end_angle` of an arc.
Point2 segment_end(const PathSeg& s);

// The end point of a path: the end of its last segment, or `start` when it
// has none.
Point2 path_end(const Path2D& p);

// The signed sweep of an arc from `start_angle` to `end_angle`: in (0, 2π]
// for a counter-clockwise arc when the end angle is not above the start
// (equal angles give a full turn), in [-2π, 0) for a clockwise arc when the
// end angle is not below the start; a difference already in the arc's
// direction is kept as it is, even beyond one turn. Computed in constant
// time for any finite angles; NaN when either angle is not finite or the
// difference overflows.
double arc_sweep(double start_angle, double end_angle, bool ccw);
inline double arc_sweep(const ArcSeg& a) {
  return arc_sweep(a.start_angle, a.end_angle, a.ccw);
}

// The start point followed by the end point of every segment.
std::vector<Point2> path_vertices(const Path2D& p);

// The same curve traversed backwards: it starts at the old end point, the
// segments come in reverse order, cubic controls are swapped, arcs swap
// their angles and turn the other way. Group, id, layer and closed flag are
// copied.
Path2D reverse_path(const Path2D& p);

// Min and max over every point of the paths flattened at `tolerance`, NaN
// coordinates skipped; +inf minima and -inf maxima when no point counts.
PathBounds flattened_extent(std::span<const Path2D> paths, double tolerance);

// Min and max over every point of the paths flattened at 0.05 mm; NaN
// coordinates are skipped. All zero when no point has finite coordinates
// (an empty list included).
PathBounds paths_bounds(std::span<const Path2D> paths);

// A position as labels write it: "(x,y)" with one decimal each, no blanks.
std::string point_label(Point2 p);

// A path's label: its id, or its start point as `point_label` writes it when
// the id is empty.
std::string path_label(const Path2D& p);

// The labels of the open paths, in list order.
std::vector<std::string> open_path_labels(std::span<const Path2D> paths);

// Only tests call it: the list the error messages name paths from, tested alone.
// Views of the first `n` texts (all of them when there are fewer).
std::vector<std::string_view> first_labels(std::span<const std::string> labels, std::size_t n);

// Only tests call it: the check on arcs, tested apart from the readers.
// Refuses a path list holding an arc whose start or end angle is not a
// finite number: such an arc has no defined sweep or end point. The error
// (Unsupported) names the first offending path by its label.
core::CoreResult<void> check_arc_angles(std::span<const Path2D> paths);

}  // namespace corvantile::geom2d
