/*
 * Turns paths of lines, arcs and cubics into polylines whose chord counts follow from a tolerance.
 * flatten_path_into works in two passes: the first counts chords and records where each segment's
 * points begin, the second reads the counts back from those indices and writes the points. Both
 * passes must therefore agree on how many points a segment yields. The chord count functions
 * expect a tolerance that has already been raised above zero.
 */
#include "core/geom/flatten.h"

#include <algorithm>
#include <cmath>

#include "core/util/checked.h"

namespace corvantile::geom2d {

namespace {

double usable_tolerance(double tolerance) {
  // NaN fails the comparison as well and so gets the floor.
  return tolerance > 0.0 ? tolerance : kMinFlattenTolerance;
}

std::uint64_t clamp_count(double n, std::uint64_t cap) {
  const auto c = checked::saturating_cast<std::uint64_t>(n);
  // A count of zero, as from an arc with zero sweep or a cubic with evenly spaced control points,
  // becomes one, so that a segment owns at least one point after its start.
  if (c == 0) return 1;
  return c > cap ? cap : c;
}

// Chords of one segment starting at `from`.
std::uint64_t chords_of(const PathSeg& s, Point2 from, double tol) {
  switch (seg_kind(s)) {
    case SegKind::Line:
      return 1;
    case SegKind::Cubic: {
      const CubicSeg& c = std::get<CubicSeg>(s);
      return cubic_chord_count(from, c.c1, c.c2, c.to, tol);
    }
    case SegKind::Arc: {
      const ArcSeg& a = std::get<ArcSeg>(s);
      return arc_chord_count(a.radius, arc_sweep(a), tol);
    }
  }
  return 1;
}

}  // namespace

std::uint64_t arc_chord_count(double radius, double sweep, double tolerance) {
  if (!(radius > tolerance)) return 1;
  const double q = std::clamp(1.0 - tolerance / radius, -1.0, 1.0);
  // The angle whose chord bulges exactly one tolerance from the circle. Radius 1 and tolerance
  // 0.01 give acos(0.99) ≈ 0.1415 and h ≈ 0.283, so a full turn needs ceil(22.2) = 23 chords.
  const double h = 2.0 * std::acos(q);
  // The quotient can be too small to change 1.0, which makes acos return 0; this keeps the
  // division below from dividing by it.
  if (!(h > 0.0)) return 1;
  return clamp_count(std::ceil(std::abs(sweep) / h), kMaxArcChords);
}

std::uint64_t cubic_chord_count(Point2 p0, Point2 c1, Point2 c2, Point2 p3, double tolerance) {
  // The second differences of the control points bound the curve's second derivative by 6·L, and n
  // equal steps in t then stay within 6·L / (8·n²) of the curve. Solving for n gives the count
  // below: L = 1 and tolerance 0.01 give sqrt(75) ≈ 8.66, so 9 chords.
  const Point2 d1 = p0 - 2.0 * c1 + c2;
  const Point2 d2 = c1 - 2.0 * c2 + p3;
  // fmax ignores a NaN operand.
  const double mx = std::fmax(std::abs(d1.x), std::abs(d2.x));
  const double my = std::fmax(std::abs(d1.y), std::abs(d2.y));
  const double l = std::sqrt(mx * mx + my * my);
  return clamp_count(std::ceil(std::sqrt(6.0 * l / (8.0 * tolerance))), kMaxCubicChords);
}

void flatten_path_into(const Path2D& path, double tolerance, FlatPath& out) {
  const double tol = usable_tolerance(tolerance);
  // Clearing keeps the capacity, so a caller that passes the same object again avoids allocations.
  out.points.clear();
  out.segments.clear();
  out.segments.reserve(path.segs.size());

  // First pass: the segment entries, whose first-point indices follow from
  // the chord counts; so both lists are allocated once and no count is
  // computed twice.
  const std::size_t count = path.segs.size();
  // Only a cubic's chord count and points depend on the point it starts at.
  const auto next_is_cubic = [&path, count](std::size_t k) {
    return k + 1 < count && seg_kind(path.segs[k + 1]) == SegKind::Cubic;
  };
  // Counts the path's start point, so total - 1 is the index of the point where the next segment
  // starts. A line followed by a 4-chord arc gets first = 0 and 1, and total ends at 6.
  std::uint64_t total = 1;
  Point2 cur = path.start;
  for (std::size_t k = 0; k < count; ++k) {
    const PathSeg& s = path.segs[k];
    const auto kind = seg_kind(s) == SegKind::Line  ? FlatKind::Line
                      : seg_kind(s) == SegKind::Arc ? FlatKind::Arc
                                                    : FlatKind::Cubic;
    out.segments.push_back({total - 1, kind});
    total += chords_of(s, cur, tol);
    // cur may go stale before a line or an arc, which do not read it; this saves computing end
    // points nobody uses.
    if (next_is_cubic(k)) cur = segment_end(s);
  }
  out.points.reserve(total);

  out.points.push_back(path.start);
  cur = path.start;
  for (std::size_t k = 0; k < count; ++k) {
    const PathSeg& s = path.segs[k];
    // The distance to the next entry's first is the chord count from the first pass; the last
    // segment runs up to the final point.
    const std::uint64_t n = (k + 1 < count ? out.segments[k + 1].first : total - 1) - out.segments[k].first;
    const double dn = static_cast<double>(n);
    switch (seg_kind(s)) {
      case SegKind::Line:
        cur = std::get<LineSeg>(s).to;
        out.points.push_back(cur);
        break;
      case SegKind::Arc: {
        const ArcSeg& a = std::get<ArcSeg>(s);
        const double sweep = arc_sweep(a);
        if (std::isnan(sweep)) {
          // No defined sweep: one chord to the end point.
          out.points.push_back(arc_point(a, a.end_angle));
        } else {
          for (std::uint64_t j = 1; j <= n; ++j) {
            // Each angle is worked out from the start angle rather than by adding steps, so
            // rounding does not build up along the arc.
            out.points.push_back(arc_point(a, a.start_angle + sweep * static_cast<double>(j) / dn));
          }
        }
        if (next_is_cubic(k)) cur = arc_point(a, a.end_angle);
        break;
      }
      case SegKind::Cubic: {
        const CubicSeg& c = std::get<CubicSeg>(s);
        // The start is kept apart because all samples of this cubic need it and cur moves on
        // afterwards.
        const Point2 p0 = cur;
        for (std::uint64_t j = 1; j <= n; ++j) {
          const double u = static_cast<double>(j) / dn;
          const double w = 1.0 - u;
          const double b0 = w * w * w, b1 = 3.0 * w * w * u, b2 = 3.0 * w * u * u, b3 = u * u * u;
          out.points.push_back({p0.x * b0 + c.c1.x * b1 + c.c2.x * b2 + c.to.x * b3,
                                p0.y * b0 + c.c1.y * b1 + c.c2.y * b2 + c.to.y * b3});
        }
        cur = c.to;
        break;
      }
    }
  }
}

FlatPath flatten_path(const Path2D& path, double tolerance) {
  FlatPath out;
  flatten_path_into(path, tolerance, out);
  return out;
}

std::vector<IPoint2> canonical_ring_start(std::span<const IPoint2> loop) {
  std::vector<IPoint2> out;
  out.reserve(loop.size());
  std::size_t best = 0;
  for (std::size_t i = 1; i < loop.size(); ++i) {
    // The strict comparison keeps the earlier of equal points. For (3,1), (0,2), (0,0), (5,5) best
    // ends at 2, and the result is (0,0), (5,5), (3,1), (0,2).
    if (loop[i] < loop[best]) best = i;
  }
  // For an empty loop best stays 0 and both ranges are empty, so no element is touched.
  out.insert(out.end(), loop.begin() + static_cast<std::ptrdiff_t>(best), loop.end());
  out.insert(out.end(), loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(best));
  return out;
}

}  // namespace corvantile::geom2d
