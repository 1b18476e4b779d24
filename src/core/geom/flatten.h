#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/point.h"

namespace corvantile::geom2d {

// The kind of a flattened segment. Note the order differs from the segment
// tags of `PathSeg`: here arcs are 1 and cubics 2.
enum class FlatKind : std::uint8_t { Line = 0, Arc = 1, Cubic = 2 };

struct FlatSegment {
  // Index in `FlatPath::points` of the point where the segment starts.
  std::uint64_t first = 0;
  FlatKind kind = FlatKind::Line;
  friend bool operator==(const FlatSegment&, const FlatSegment&) = default;
};

// A path as a polyline: its start point, then the points of every segment in
// order (each segment's own start point is not repeated), and one entry per
// segment. Segment k covers the points from its `first` up to the `first` of
// segment k + 1, or to the last point for the last segment.
struct FlatPath {
  std::vector<Point2> points;
  std::vector<FlatSegment> segments;
};

// Chord tolerances at or below zero (and NaN) fall back to this floor, so the
// finest setting gives the finest polylines instead of single chords; the
// chord caps below bound the work whatever the tolerance.
inline constexpr double kMinFlattenTolerance = 1e-6;

// At most this many chords per arc and per cubic.
inline constexpr std::uint64_t kMaxArcChords = 512;
inline constexpr std::uint64_t kMaxCubicChords = 256;

// The number of chords an arc of radius `radius` and signed sweep `sweep`
// gets at `tolerance` (already floored): 1 when the radius is not above the
// tolerance, else ceil(|sweep| / (2·acos(1 - tolerance / radius))) within
// 1…512. A sweep that is not a number gives 1.
std::uint64_t arc_chord_count(double radius, double sweep, double tolerance);

// The number of chords of the cubic p0, c1, c2, p3 at `tolerance` (already
// floored): ceil(sqrt(6·L / (8·tolerance))) within 1…256, L being the length
// of the component-wise larger second difference.
std::uint64_t cubic_chord_count(Point2 p0, Point2 c1, Point2 c2, Point2 p3, double tolerance);

// Flattens a path so that every chord stays within `tolerance` mm of the
// true line, arc or cubic (a tolerance that is not a positive number uses
// `kMinFlattenTolerance`). An arc whose angles are not finite becomes one
// chord to its end point. Never fails.
FlatPath flatten_path(const Path2D& path, double tolerance);

// As `flatten_path`, into `out` (cleared first), reusing its storage.
void flatten_path_into(const Path2D& path, double tolerance, FlatPath& out);

// Only tests call it: a step of the loops' comparison, tested alone.
// The loop rotated so that it begins at its smallest point (by x, then y;
// the first of equal smallest points). An empty loop stays empty.
std::vector<IPoint2> canonical_ring_start(std::span<const IPoint2> loop);

}  // namespace corvantile::geom2d
