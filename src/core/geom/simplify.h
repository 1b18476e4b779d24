#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/point.h"

namespace corvantile::geom2d {

// The Douglas-Peucker step over the points strictly between `first` and
// `last`: the point farthest from the line through points `first` and
// `last` (from point `first` when the two are closer than 1e-9; the first of
// equally far points) gets its keep flag set when that distance is above
// `tolerance`, and both halves are treated the same way. The caller marks
// the two end indices itself. Indices outside the lists do nothing.
// Returns the number of point distances measured: whatever the shape, at
// most 162 for each point of the span and 4,096 more. Where splits keep
// falling next to an end (a long zigzag, a spiral of more than about 60
// turns), the search follows them until it has measured 128 distances a
// point, then keeps a point every 64 steps of each long run still open as
// well; every point it drops is still within `tolerance` of the line through
// the kept points either side.
std::uint64_t douglas_peucker(std::span<const Point2> points, std::size_t first, std::size_t last,
                              double tolerance, std::span<std::uint8_t> keep);

// Removes line segments not longer than `tolerance` (a NaN length counts as
// short) while the path keeps at least two segments (three when closed). A
// removed line's end point moves to a neighbouring line (or to the start
// point) so that the path stays connected; a short line between two curves,
// or one that would need a curve to move, stays. Returns the number removed.
std::uint64_t remove_micro_segments(Path2D& path, double tolerance);

// The result of `simplify_points`: the kept points and how many were
// dropped (input count minus kept count).
struct SimplifiedPoints {
  std::vector<Point2> points;
  std::uint64_t removed = 0;
};

// Thins a polyline: points within 0.1 × tolerance of the previously kept
// one go first, then Douglas-Peucker keeps what strays more than
// `tolerance`; a closed outline (last point not repeating the first) also
// loses nearly collinear corners, never going below three points.
SimplifiedPoints simplify_points(std::span<const Point2> points, double tolerance, bool closed);

// Simplifies an open run of points whose first point is where `segs`
// already ends, and appends a line to each kept point after the first.
void simplify_run_into_lines(double tolerance, std::span<const Point2> run, std::vector<PathSeg>& segs,
                             std::uint64_t& removed);

// Thins the straight runs of a path in place: an all-line path as one
// polyline (closed ones closed again by an explicit last line), otherwise
// each run of lines between curves, the curves kept as they are. Returns
// the number of points removed.
std::uint64_t simplify_path(Path2D& path, double tolerance);

}  // namespace corvantile::geom2d
