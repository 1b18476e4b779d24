/*
 * Builds path data and measures it. Verbs and points are separate lists, so each reader walks the
 * verbs and advances its point index by what each verb takes. The builders put a Move before any
 * drawing verb that would lack one, and the bounds and chord walks rely on that to know the
 * current point and the subpath's start. Both walks map points first and treat a quadratic as its
 * equivalent cubic, so one set of curve formulas serves both.
 */
#include "core/svg/svg_tree.h"

#include <algorithm>
#include <cmath>

#include "core/geom/flatten.h"

namespace corvantile::svg_tree {

namespace {

PathPoint point(double x, double y) {
  return {x, y};
}

// Start of the current subpath, for the Move that a drawing verb after a
// Close needs. Scans back to the last Move.
void reopen_after_close(PathData& p) {
  // Must run before the new verb is appended, since it looks at the last one. For Move, Line,
  // Line, Close with three points, the scan steps the index from 3 to 2, 1 and 0, and the new Move
  // copies point 0.
  if (p.verbs.empty() || p.verbs.back() != Verb::Close) return;
  std::size_t pi = p.points.size();
  for (std::size_t i = p.verbs.size(); i-- > 0;) {
    pi -= static_cast<std::size_t>(verb_points(p.verbs[i]));
    if (p.verbs[i] == Verb::Move) {
      const PathPoint start = p.points[pi];
      p.verbs.push_back(Verb::Move);
      p.points.push_back(start);
      return;
    }
  }
}

}  // namespace

void PathData::move_to(double x, double y) {
  // Consecutive moves collapse into the last one, so no subpath consists of a Move directly
  // followed by another Move.
  if (!verbs.empty() && verbs.back() == Verb::Move) {
    points.back() = point(x, y);
    return;
  }
  verbs.push_back(Verb::Move);
  points.push_back(point(x, y));
}

void PathData::line_to(double x, double y) {
  // Drawing on an empty path starts at the origin, which keeps the rule that a Move comes first.
  if (verbs.empty()) move_to(0, 0);
  reopen_after_close(*this);
  verbs.push_back(Verb::Line);
  points.push_back(point(x, y));
}

void PathData::quad_to(double x1, double y1, double x, double y) {
  if (verbs.empty()) move_to(0, 0);
  reopen_after_close(*this);
  verbs.push_back(Verb::Quad);
  points.push_back(point(x1, y1));
  points.push_back(point(x, y));
}

void PathData::cubic_to(double x1, double y1, double x2, double y2, double x, double y) {
  if (verbs.empty()) move_to(0, 0);
  reopen_after_close(*this);
  verbs.push_back(Verb::Cubic);
  points.push_back(point(x1, y1));
  points.push_back(point(x2, y2));
  points.push_back(point(x, y));
}

void PathData::close() {
  // A close with nothing before it, or right after another close, is dropped.
  if (verbs.empty() || verbs.back() == Verb::Close) return;
  verbs.push_back(Verb::Close);
}

// Copies the lists as they are: unlike move_to, it merges no adjacent moves at the seam.
void PathData::append(const PathData& other) {
  verbs.insert(verbs.end(), other.verbs.begin(), other.verbs.end());
  points.insert(points.end(), other.points.begin(), other.points.end());
}

std::size_t count_nodes(const Group& g) {
  std::size_t n = 1;
  for (const Node& c : g.children) {
    if (const auto* sub = std::get_if<Group>(&c.item)) {
      n += count_nodes(*sub);
    } else if (const auto* t = std::get_if<Text>(&c.item)) {
      // A text counts through its outlines group, not as an extra node: one with two outline paths
      // adds 3, the group and its two paths.
      n += count_nodes(t->outlines);
    } else {
      n += 1;
    }
  }
  return n;
}

std::optional<PathData> transform_path(const PathData& data, const geom2d::Affine2& m) {
  PathData out;
  // An affine map carries a curve's control points to those of the mapped curve, so the verbs stay
  // unchanged.
  out.verbs = data.verbs;
  out.points.reserve(data.points.size());
  for (const PathPoint& p : data.points) {
    const geom2d::Point2 q = geom2d::apply_point(m, {p.x, p.y});
    const PathPoint f = point(q.x, q.y);
    if (!std::isfinite(f.x) || !std::isfinite(f.y)) return std::nullopt;
    out.points.push_back(f);
  }
  return out;
}

namespace {

struct BoxAcc {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  // Tells an empty box from one whose extent is zero at the origin; the first point sets all four
  // limits.
  bool any = false;
  void add(geom2d::Point2 p) {
    if (!any) {
      min_x = max_x = p.x;
      min_y = max_y = p.y;
      any = true;
      return;
    }
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
};

double bez(double a, double b, double c, double d, double t) {
  const double u = 1 - t;
  return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

// Parameters in (0, 1) where one coordinate of a cubic has an extremum.
int cubic_extrema(double a, double b, double c, double d, double out[2]) {
  // Derivative / 3: (b - a)(1-t)^2 + 2(c - b)(1-t)t + (d - c)t^2 = A t^2 + B t + C.
  const double A = -a + 3 * b - 3 * c + d;
  const double B = 2 * (a - 2 * b + c);
  const double C = b - a;
  int n = 0;
  auto keep = [&](double t) {
    // The ends are left out because path_bounds adds them itself. At most two values are written,
    // which is what `out` holds.
    if (t > 0 && t < 1) out[n++] = t;
  };
  // With A negligible the derivative is linear. Values 0, 1, 1, 0 give A = 0, B = -2, C = 1 and so
  // t = 0.5. The 1e-300 keeps the test true when all three are zero.
  if (std::abs(A) < 1e-12 * (std::abs(B) + std::abs(C) + 1e-300)) {
    if (B != 0) keep(-C / B);
    return n;
  }
  const double disc = B * B - 4 * A * C;
  // No real root: the coordinate runs one way along the whole curve, so its ends already bound it.
  if (disc < 0) return 0;
  const double sq = std::sqrt(disc);
  keep((-B + sq) / (2 * A));
  keep((-B - sq) / (2 * A));
  return n;
}

}  // namespace

std::optional<Rect> path_bounds(const PathData& data, const geom2d::Affine2& m) {
  BoxAcc box;
  std::size_t pi = 0;
  geom2d::Point2 cur{};
  geom2d::Point2 start{};
  // Points are mapped before extrema are sought, because a rotation changes where a curve is
  // furthest along each axis.
  auto P = [&](std::size_t i) { return geom2d::apply_point(m, {data.points[i].x, data.points[i].y}); };
  for (Verb v : data.verbs) {
    switch (v) {
      case Verb::Move:
        cur = start = P(pi);
        box.add(cur);
        break;
      case Verb::Line:
        cur = P(pi);
        box.add(cur);
        break;
      case Verb::Quad:
      case Verb::Cubic: {
        geom2d::Point2 c1, c2, e;
        if (v == Verb::Quad) {  // as a cubic
          const geom2d::Point2 q = P(pi);
          e = P(pi + 1);
          const QuadControls c = quad_as_cubic(cur, q, e);
          c1 = c.c1;
          c2 = c.c2;
        } else {
          c1 = P(pi), c2 = P(pi + 1), e = P(pi + 2);
        }
        // Room for two extrema in x and two in y.
        double ts[4];
        int n = cubic_extrema(cur.x, c1.x, c2.x, e.x, ts);
        n += cubic_extrema(cur.y, c1.y, c2.y, e.y, ts + n);
        for (int k = 0; k < n; ++k) {
          // The parameter comes from one axis, but the whole curve point is added; it lies on the
          // curve, so it cannot make the box too large.
          box.add({bez(cur.x, c1.x, c2.x, e.x, ts[k]), bez(cur.y, c1.y, c2.y, e.y, ts[k])});
        }
        box.add(e);
        cur = e;
        break;
      }
      case Verb::Close:
        // Adds nothing to the box, since the subpath's start was added at its Move.
        cur = start;
        break;
    }
    // Advances only after the switch, because the cases read their points from the old index.
    pi += static_cast<std::size_t>(verb_points(v));
  }
  if (!box.any) return std::nullopt;
  return Rect{box.min_x, box.min_y, box.max_x - box.min_x, box.max_y - box.min_y};
}

std::uint64_t chord_count(const PathData& data, const geom2d::Affine2& m, double tolerance) {
  std::uint64_t chords = 0;
  const auto at = [&](std::size_t i) { return geom2d::apply_point(m, data.points[i]); };
  geom2d::Point2 cur{};
  geom2d::Point2 start{};
  std::size_t pi = 0;
  // Move, Line, Line, Close gives 4 chords. The current point is tracked only because curve counts
  // depend on where the curve starts.
  for (const Verb v : data.verbs) {
    switch (v) {
      case Verb::Move:
        cur = start = at(pi);
        ++chords;
        break;
      case Verb::Line:
        cur = at(pi);
        ++chords;
        break;
      case Verb::Quad: {
        const geom2d::Point2 q = at(pi);
        const geom2d::Point2 to = at(pi + 1);
        const QuadControls c = quad_as_cubic(cur, q, to);
        chords += geom2d::cubic_chord_count(cur, c.c1, c.c2, to, tolerance);
        cur = to;
        break;
      }
      case Verb::Cubic: {
        const geom2d::Point2 to = at(pi + 2);
        chords += geom2d::cubic_chord_count(cur, at(pi), at(pi + 1), to, tolerance);
        cur = to;
        break;
      }
      case Verb::Close:
        cur = start;
        ++chords;
        break;
    }
    pi += static_cast<std::size_t>(verb_points(v));
  }
  return chords;
}

bool has_close(const PathData& data) {
  for (Verb v : data.verbs) {
    if (v == Verb::Close) return true;
  }
  return false;
}

}  // namespace corvantile::svg_tree
