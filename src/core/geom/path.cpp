/*
 * Works on paths whose segments store only where they end, so whatever needs a segment's start
 * takes it from the one before. `path_vertices` lays those points out in order and `reverse_path`
 * reads the new ends from them, while the extent functions measure flattened points instead of the
 * segments themselves. The label functions name a path for messages, as `check_arc_angles` does in
 * its error. Inputs are only read, and no state is kept between calls.
 */
#include "core/geom/path.h"

#include <cmath>
#include <limits>

#include "core/geom/flatten.h"
#include "core/util/math_constants.h"
#include "core/util/numfmt.h"

namespace corvantile::geom2d {

namespace {

// The chord tolerance at which bounds are measured.
constexpr double kBoundsTolerance = 0.05;

}  // namespace

Point2 arc_point(const ArcSeg& a, double angle) {
  return {a.center.x + a.radius * std::cos(angle), a.center.y + a.radius * std::sin(angle)};
}

Point2 segment_end(const PathSeg& s) {
  switch (seg_kind(s)) {
    case SegKind::Line:
      return std::get<LineSeg>(s).to;
    case SegKind::Cubic:
      return std::get<CubicSeg>(s).to;
    case SegKind::Arc: {
      const ArcSeg& a = std::get<ArcSeg>(s);
      return arc_point(a, a.end_angle);
    }
  }
  // Reached only with a tag outside the three kinds, such as that of a variant left without a
  // value.
  return {};
}

Point2 path_end(const Path2D& p) {
  return p.segs.empty() ? p.start : segment_end(p.segs.back());
}

double arc_sweep(double start_angle, double end_angle, bool ccw) {
  const double d = end_angle - start_angle;
  // Without this test an infinite difference in the arc's own direction would be returned as its
  // sweep.
  if (!std::isfinite(d)) return std::numeric_limits<double>::quiet_NaN();
  // One remainder instead of adding or subtracting whole turns one at a
  // time, which never ends for huge differences.
  if (ccw) {
    if (d > 0.0) return d;
    // From 3π/2 to π/2 counter-clockwise d is -π, so the sweep is -π + 2π = π; equal angles give 0
    // + 2π.
    return std::fmod(d, kTwoPi) + kTwoPi;  // fmod of d ≤ 0 lies in (-2π, 0]
  }
  if (d < 0.0) return d;
  return std::fmod(d, kTwoPi) - kTwoPi;  // fmod of d ≥ 0 lies in [0, 2π)
}

std::vector<Point2> path_vertices(const Path2D& p) {
  std::vector<Point2> out;
  out.reserve(p.segs.size() + 1);
  out.push_back(p.start);
  for (const PathSeg& s : p.segs) out.push_back(segment_end(s));
  return out;
}

Path2D reverse_path(const Path2D& p) {
  // Segment k runs from v[k] to v[k + 1], so v[k] is where it ends once reversed. The start is in
  // `v` even when there are no segments, which keeps `back()` valid.
  const std::vector<Point2> v = path_vertices(p);
  Path2D r;
  r.group = p.group;
  r.id = p.id;
  r.layer = p.layer;
  r.closed = p.closed;
  r.start = v.back();
  r.segs.reserve(p.segs.size());
  for (std::size_t k = p.segs.size(); k-- > 0;) {
    const Point2 to = v[k];
    const PathSeg& s = p.segs[k];
    switch (seg_kind(s)) {
      case SegKind::Line:
        r.segs.emplace_back(LineSeg{to});
        break;
      case SegKind::Cubic: {
        const CubicSeg& c = std::get<CubicSeg>(s);
        r.segs.emplace_back(CubicSeg{c.c2, c.c1, to});
        break;
      }
      case SegKind::Arc: {
        const ArcSeg& a = std::get<ArcSeg>(s);
        // A quarter from 0 to π/2 counter-clockwise becomes π/2 to 0 clockwise, with sweep -π/2.
        // `to` is not stored, as an arc's end follows from its end angle.
        r.segs.emplace_back(ArcSeg{a.center, a.radius, a.end_angle, a.start_angle, !a.ccw});
        break;
      }
    }
  }
  return r;
}

PathBounds flattened_extent(std::span<const Path2D> paths, double tolerance) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The box starts inside out, so the first number seen on an axis replaces both of its extremes.
  PathBounds b{inf, inf, -inf, -inf};
  FlatPath flat;
  for (const Path2D& p : paths) {
    flatten_path_into(p, tolerance, flat);
    for (const Point2& q : flat.points) {
      // Comparisons with NaN are false, so NaN leaves the extremes alone.
      if (q.x < b.min_x) b.min_x = q.x;
      if (q.x > b.max_x) b.max_x = q.x;
      if (q.y < b.min_y) b.min_y = q.y;
      if (q.y > b.max_y) b.max_y = q.y;
    }
  }
  return b;
}

PathBounds paths_bounds(std::span<const Path2D> paths) {
  const PathBounds b = flattened_extent(paths, kBoundsTolerance);
  // Both axes must have seen a number: a list whose y values are all NaN has
  // no bounds either, rather than infinite ones.
  if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y)) return {};
  return b;
}

std::string point_label(Point2 p) {
  std::string out = "(";
  out += numfmt::fixed(p.x, 1);
  out += ',';
  out += numfmt::fixed(p.y, 1);
  out += ')';
  return out;
}

std::string path_label(const Path2D& p) {
  return p.id.empty() ? point_label(p.start) : p.id;
}

std::vector<std::string> open_path_labels(std::span<const Path2D> paths) {
  std::vector<std::string> out;
  for (const Path2D& p : paths) {
    if (!p.closed) out.push_back(path_label(p));
  }
  return out;
}

// The views point into the strings of `labels`, which must outlive the result and stay unchanged.
std::vector<std::string_view> first_labels(std::span<const std::string> labels, std::size_t n) {
  const std::size_t count = labels.size() < n ? labels.size() : n;
  std::vector<std::string_view> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(labels[i]);
  return out;
}

core::CoreResult<void> check_arc_angles(std::span<const Path2D> paths) {
  for (const Path2D& p : paths) {
    for (const PathSeg& s : p.segs) {
      const ArcSeg* a = std::get_if<ArcSeg>(&s);
      if (a != nullptr && (!std::isfinite(a->start_angle) || !std::isfinite(a->end_angle))) {
        return std::unexpected(
            core::CoreError::unsupported("arc angle is not a finite number in path " + path_label(p)));
      }
    }
  }
  return {};
}

}  // namespace corvantile::geom2d
