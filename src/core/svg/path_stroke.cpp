/*
 * Turns a path into the outline of its stroke, and cuts a path into dashes. Both start by
 * splitting the path into subpaths of lines and cubics. For a stroke, each segment is offset by
 * half the width to one side, joins and caps link the pieces, and the other side comes from
 * running the same code over the reversed segments. Dashing measures the arc length of each
 * segment and cuts it at the pattern's lengths; its result is again a path, which can then be
 * stroked.
 */
#include "core/svg/path_stroke.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/util/math_constants.h"

namespace corvantile::path_stroke {

namespace {

using geom2d::Point2;
using svg_tree::PathData;
using svg_tree::Verb;

// Deepest subdivision of a cubic while fitting its offset (at most 2^8
// pieces per cubic).
constexpr int kMaxOffsetDepth = 8;
// Counts pattern entries, gaps as well as dashes, and is tested before any cutting is done.
constexpr std::size_t kMaxDashes = 1'000'000;

double length(Point2 v) {
  const double l = std::sqrt(v.x * v.x + v.y * v.y);
  // hypot only where the squares overflow or underflow: it is much slower.
  return (std::isfinite(l) && l > 1e-150) ? l : std::hypot(v.x, v.y);
}

Point2 unit(Point2 v) {
  // A zero vector stays zero instead of dividing by zero, so callers can test the result for "no
  // direction".
  const double l = length(v);
  return l > 0.0 ? Point2{v.x / l, v.y / l} : Point2{};
}

// The normal on the side the stroker calls "left".
Point2 normal(Point2 t) {
  // A quarter turn from +x towards +y: direction (1, 0) has the normal (0, 1).
  return {-t.y, t.x};
}

Point2 lerp(Point2 a, Point2 b, double t) {
  return a + t * (b - a);
}

// A line (p[0] → p[3]) or a cubic (p[0], p[1], p[2], p[3]).
struct Seg {
  bool cubic = false;
  std::array<Point2, 4> p{};

  static Seg line(Point2 a, Point2 b) {
    Seg s;
    // The inner points at the thirds make the same straight line when read as a cubic; at() and
    // derivative() use only the ends.
    s.p = {a, lerp(a, b, 1.0 / 3.0), lerp(a, b, 2.0 / 3.0), b};
    return s;
  }
  static Seg curve(Point2 a, Point2 b, Point2 c, Point2 d) {
    Seg s;
    s.cubic = true;
    s.p = {a, b, c, d};
    return s;
  }
  Point2 start() const { return p[0]; }
  Point2 end() const { return p[3]; }

  Point2 at(double t) const {
    if (!cubic) return lerp(p[0], p[3], t);
    const double u = 1.0 - t;
    return (u * u * u) * p[0] + (3 * u * u * t) * p[1] + (3 * u * t * t) * p[2] + (t * t * t) * p[3];
  }
  Point2 derivative(double t) const {
    if (!cubic) return p[3] - p[0];
    const double u = 1.0 - t;
    return (3 * u * u) * (p[1] - p[0]) + (6 * u * t) * (p[2] - p[1]) + (3 * t * t) * (p[3] - p[2]);
  }
  // Unit tangents at the ends, with fallbacks for coincident controls.
  Point2 start_tangent() const {
    if (!cubic) return unit(p[3] - p[0]);
    // The first control point that differs from the start gives the direction, since the
    // derivative is zero where p[1] equals p[0].
    for (const Point2& q : {p[1], p[2], p[3]}) {
      if (q != p[0]) return unit(q - p[0]);
    }
    return {};
  }
  Point2 end_tangent() const {
    if (!cubic) return unit(p[3] - p[0]);
    for (const Point2& q : {p[2], p[1], p[0]}) {
      if (q != p[3]) return unit(p[3] - q);
    }
    return {};
  }
  // The unit tangent at t, falling back to the chord where the derivative
  // vanishes.
  Point2 tangent(double t) const {
    const Point2 d = derivative(t);
    // The limit grows with the chord, so a derivative that is only rounding noise on a large curve
    // is not taken for a direction.
    if (length(d) > 1e-12 * (1.0 + length(p[3] - p[0]))) return unit(d);
    if (t <= 0.0) return start_tangent();
    if (t >= 1.0) return end_tangent();
    return unit(p[3] - p[0]);
  }
  Seg reversed() const {
    Seg s = *this;
    std::reverse(s.p.begin(), s.p.end());
    return s;
  }
  // The piece from t0 to t1.
  Seg sub(double t0, double t1) const {
    if (!cubic) return line(at(t0), at(t1));
    // Split at t1, then the left part at t0 / t1.
    Seg left = split(t1).first;
    // A piece that ends at 0 is the start point alone; returning here avoids dividing by zero
    // below.
    if (t1 <= 0.0) return Seg::curve(p[0], p[0], p[0], p[0]);
    return left.split(t0 / t1).second;
  }
  std::pair<Seg, Seg> split(double t) const {
    if (!cubic) {
      const Point2 m = at(t);
      return {line(p[0], m), line(m, p[3])};
    }
    // De Casteljau's construction: repeated interpolation gives the control points of both halves,
    // which share the point m.
    const Point2 a = lerp(p[0], p[1], t), b = lerp(p[1], p[2], t), c = lerp(p[2], p[3], t);
    const Point2 d = lerp(a, b, t), e = lerp(b, c, t);
    const Point2 m = lerp(d, e, t);
    return {curve(p[0], a, d, m), curve(m, e, c, p[3])};
  }
  // A cubic that returns to its start is not degenerate while a control point lies elsewhere: it
  // is a loop with a length.
  bool degenerate() const { return p[0] == p[3] && (!cubic || (p[1] == p[0] && p[2] == p[0])); }
};

struct Subpath {
  std::vector<Seg> segs;
  Point2 start;
  bool closed = false;
  bool drawn = false;  // had a drawing verb (a zero-length subpath still gets caps)
};

std::vector<Subpath> subpaths_of(const PathData& d) {
  std::vector<Subpath> out;
  std::size_t pi = 0;
  Point2 cur{};
  auto P = [&](std::size_t i) { return Point2{d.points[i].x, d.points[i].y}; };
  for (Verb v : d.verbs) {
    // A path that begins without a Move gets a subpath starting at the origin.
    if (v != Verb::Move && out.empty()) {
      out.emplace_back();
      out.back().start = cur;
    }
    switch (v) {
      case Verb::Move:
        out.emplace_back();
        cur = P(pi);
        out.back().start = cur;
        break;
      case Verb::Line: {
        const Point2 e = P(pi);
        out.back().segs.push_back(Seg::line(cur, e));
        out.back().drawn = true;
        cur = e;
        break;
      }
      case Verb::Quad: {
        const Point2 q = P(pi), e = P(pi + 1);
        const svg_tree::QuadControls c = svg_tree::quad_as_cubic(cur, q, e);
        out.back().segs.push_back(Seg::curve(cur, c.c1, c.c2, e));
        out.back().drawn = true;
        cur = e;
        break;
      }
      case Verb::Cubic: {
        const Point2 e = P(pi + 2);
        out.back().segs.push_back(Seg::curve(cur, P(pi), P(pi + 1), e));
        out.back().drawn = true;
        cur = e;
        break;
      }
      case Verb::Close: {
        Subpath& s = out.back();
        // The closing line is added only when there is a distance to cover; otherwise the closing
        // join works directly on the last and first segments.
        if (cur != s.start) s.segs.push_back(Seg::line(cur, s.start));
        s.closed = true;
        s.drawn = true;
        cur = s.start;
        break;
      }
    }
    // Advancing by the verb's own point count keeps pi in step with the verbs, also for those that
    // read no points.
    pi += static_cast<std::size_t>(svg_tree::verb_points(v));
  }
  for (Subpath& s : out) {
    // Segments without extent have no tangent to offset along. When none remain, drawn still tells
    // the stroker that a dot may be due.
    std::erase_if(s.segs, [](const Seg& g) { return g.degenerate(); });
  }
  return out;
}

// Appends cubics of a circular arc about `c` of radius r from angle a0 by
// `sweep` radians (counter-clockwise positive, in the stroker's frame).
void arc_pieces(Point2 c, double r, double a0, double sweep, std::vector<Seg>& out) {
  // At most a quarter turn per cubic: a sweep of pi gives 2 pieces. The small subtraction keeps
  // rounding from turning an exact quarter into two.
  const int n = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (kPi / 2) - 1e-9)));
  const double step = sweep / n;
  // The handle length, as a fraction of the radius, that fits a cubic to the arc, about 0.5523 for
  // a quarter turn. A negative sweep makes it negative, which turns the handles the other way.
  const double k = 4.0 / 3.0 * std::tan(step / 4.0);
  double a = a0;
  for (int i = 0; i < n; ++i) {
    const double b = a + step;
    const Point2 p0{c.x + r * std::cos(a), c.y + r * std::sin(a)};
    const Point2 p3{c.x + r * std::cos(b), c.y + r * std::sin(b)};
    const Point2 t0{-std::sin(a), std::cos(a)};
    const Point2 t1{-std::sin(b), std::cos(b)};
    out.push_back(Seg::curve(p0, p0 + (k * r) * t0, p3 - (k * r) * t1, p3));
    a = b;
  }
}

double angle_of(Point2 v) {
  return std::atan2(v.y, v.x);
}

// ---- offsets ----

void offset_cubic(const Seg& c, double d, double tol, int depth, std::vector<Seg>& out) {
  const Point2 t0 = c.start_tangent();
  const Point2 t3 = c.end_tangent();
  const Point2 q0 = c.p[0] + d * normal(t0);
  const Point2 q3 = c.p[3] + d * normal(t3);
  auto offset_at = [&](double t) { return c.at(t) + d * normal(c.tangent(t)); };
  const Point2 m = offset_at(0.5);
  // A cubic's midpoint is the mean of its ends plus 3/8 of (alpha·t0 − beta·t3), hence the factor
  // 8/3 on the distance still to be made up.
  const Point2 r = (8.0 / 3.0) * (m - 0.5 * (q0 + q3));
  // Solve alpha·t0 − beta·t3 = r.
  const double det = -cross(t0, t3);
  double alpha = -1.0, beta = -1.0;
  // Nearly parallel tangents leave the system without a stable solution. If they point the same
  // way the branch below estimates the handles; if they are opposed, both stay at -1 and the fit
  // counts as invalid, which forces a split.
  if (std::abs(det) > 1e-6) {
    alpha = (r.x * (-t3.y) + t3.x * r.y) / det;
    beta = (t0.x * r.y - r.x * t0.y) / det;
  } else if (dot(t0, t3) > 0.0) {
    // Parallel end tangents: the handles scaled like the chord.
    const double base = length(c.p[3] - c.p[0]);
    // A chord of 10 whose offset spans 12 lengthens both handles by 1.2.
    const double k = base > 0.0 ? length(q3 - q0) / base : 1.0;
    alpha = length(c.p[1] - c.p[0]) * k;
    beta = length(c.p[3] - c.p[2]) * k;
  }
  // A negative handle would run against the tangent and put a kink or loop into the piece.
  const bool valid = alpha >= 0.0 && beta >= 0.0 && std::isfinite(alpha) && std::isfinite(beta);
  const Seg fit = Seg::curve(q0, q0 + alpha * t0, q3 - beta * t3, q3);
  bool ok = valid;
  if (ok) {
    // The ends match by construction, and the midpoint wherever the system was solved, so the
    // quarter points are where an error shows.
    for (double t : {0.25, 0.75}) {
      if (length(fit.at(t) - offset_at(t)) > tol) {
        ok = false;
        break;
      }
    }
  }
  if (ok) {
    out.push_back(fit);
    return;
  }
  if (depth < kMaxOffsetDepth) {
    auto [a, b] = c.split(0.5);
    offset_cubic(a, d, tol, depth + 1, out);
    offset_cubic(b, d, tol, depth + 1, out);
    return;
  }
  // At the depth limit a fit outside the tolerance is still accepted; without a valid one a
  // straight line keeps the contour connected.
  out.push_back(valid ? fit : Seg::line(q0, q3));
}

std::vector<Seg> offset_seg(const Seg& s, double d, double tol) {
  // The result holds at least one piece, which side() and join() rely on when they take front()
  // and back().
  std::vector<Seg> out;
  if (!s.cubic) {
    const Point2 n = d * normal(s.start_tangent());
    out.push_back(Seg::line(s.p[0] + n, s.p[3] + n));
    return out;
  }
  offset_cubic(s, d, tol, 0, out);
  return out;
}

// Where the lines a0→a1 and b0→b1 cross, as parameters along each.
std::optional<std::pair<double, double>> line_crossing(Point2 a0, Point2 a1, Point2 b0, Point2 b1) {
  const Point2 da = a1 - a0, db = b1 - b0;
  const double den = cross(da, db);
  // Parallel or nearly parallel lines have no usable crossing. Otherwise (0,0)→(10,0) and
  // (4,-1)→(4,1) give 0.4 along the first and 0.5 along the second.
  if (std::abs(den) < 1e-18 * (1.0 + dot(da, da) * dot(db, db))) return std::nullopt;
  const Point2 w = b0 - a0;
  return std::pair{cross(w, db) / den, cross(w, da) / den};
}

class Outliner {
 public:
  Outliner(const StrokeStyle& st, double tol) : st_(st), hw_(st.width / 2.0), tol_(tol) {}

  // One side of a subpath's segments, joins included (and the closing join
  // for a closed subpath).
  std::vector<Seg> side(const std::vector<Seg>& segs, bool closed) const {
    std::vector<std::vector<Seg>> pieces;
    pieces.reserve(segs.size());
    // All offsets are made before any join, because a join may shorten the first piece of the next
    // segment before that piece is copied into the contour.
    for (const Seg& s : segs) pieces.push_back(offset_seg(s, hw_, tol_));
    std::vector<Seg> contour;
    const std::size_t n = segs.size();
    for (std::size_t i = 0; i < n; ++i) {
      for (const Seg& p : pieces[i]) contour.push_back(p);
      if (i + 1 < n) {
        join(segs[i], segs[i + 1], contour, pieces[i + 1].front());
      } else if (closed) {
        join(segs[i], segs[0], contour, contour.front());
      }
    }
    return contour;
  }

  // Adds the join at the vertex between `in` and `out` to `contour` (whose
  // last piece ends the incoming offset); `next_first` is the first piece of
  // the outgoing offset, which an inner join may trim.
  // `next_first` may be the contour's own first piece (the closing join):
  // it is only written before anything is appended.
  void join(const Seg& in, const Seg& out, std::vector<Seg>& sink, Seg& next_first) const {
    const Point2 v = out.start();
    const Point2 tin = in.end_tangent();
    const Point2 tout = out.start_tangent();
    Seg& prev = sink.back();
    // Copies, not references: appending to sink may move its storage and leave prev dangling.
    const Point2 a = prev.end();
    const Point2 b = next_first.start();
    const double c = cross(tin, tout);
    const double dt = dot(tin, tout);
    // The path goes straight on, so there is no corner; a line closes whatever gap the offsets
    // leave.
    if (std::abs(c) < 1e-9 && dt > 0.0) {
      if (a != b) sink.push_back(Seg::line(a, b));
      return;
    }
    // A turn away from the normal opens a gap on this side. A full reversal has a cross product
    // near zero and counts as outer too, so it gets a real join.
    const bool outer = c < 0.0 || (std::abs(c) < 1e-9 && dt < 0.0);
    if (!outer) {
      if (!prev.cubic && !next_first.cubic) {
        // Two straight offsets that cross within their lengths are both cut back to the crossing,
        // which leaves a clean inner corner.
        if (auto x = line_crossing(prev.start(), prev.end(), next_first.start(), next_first.end());
            x && x->first >= 0.0 && x->first <= 1.0 && x->second >= 0.0 && x->second <= 1.0) {
          const Point2 p = lerp(prev.start(), prev.end(), x->first);
          prev = Seg::line(prev.start(), p);
          next_first = Seg::line(p, next_first.end());
          return;
        }
      }
      // Where trimming is not possible the contour goes through the vertex itself, which keeps it
      // connected even when the segments are shorter than the width.
      sink.push_back(Seg::line(a, v));
      sink.push_back(Seg::line(v, b));
      return;
    }
    const Point2 nin = normal(tin);
    const Point2 nout = normal(tout);
    switch (st_.join) {
      case svg_tree::LineJoin::Round: {
        // An outer turn runs towards negative angles, so the difference is brought into (-2·pi,
        // 0]. Normals at -3/4·pi and 3/4·pi differ by 3/2·pi, which becomes -pi/2: the short way
        // round.
        double sweep = angle_of(nout) - angle_of(nin);
        while (sweep > 0.0) sweep -= 2 * kPi;
        while (sweep <= -2 * kPi) sweep += 2 * kPi;
        arc_pieces(v, hw_, angle_of(nin), sweep, sink);
        // Setting the end exactly to b removes the rounding of the sine and cosine, so the next
        // piece starts where the arc stops.
        sink.back().p[3] = b;
        return;
      }
      case svg_tree::LineJoin::Miter:
      case svg_tree::LineJoin::MiterClip: {
        const double cos_half = std::sqrt(std::max(0.0, (1.0 + dt) / 2.0));  // cos of half the turn
        // 1 / cos_half is the miter length over the stroke width: a right angle has dt = 0 and
        // gives about 1.414, within a limit of 4. The first test avoids a division by zero at a
        // full reversal.
        if (cos_half > 1e-12 && 1.0 / cos_half <= st_.miter_limit) {
          const Point2 m = v + (hw_ / (1.0 + dt)) * (nin + nout);
          sink.push_back(Seg::line(a, m));
          sink.push_back(Seg::line(m, b));
          return;
        }
        if (st_.join == svg_tree::LineJoin::MiterClip) {
          // The clip line is perpendicular to the bisector u, miter_limit half-widths from the
          // vertex. At a full reversal the normals cancel and the incoming direction serves
          // instead.
          Point2 u = unit(nin + nout);
          if (u == Point2{}) u = tin;
          const double limit = st_.miter_limit * hw_;
          const double den_a = dot(tin, u);
          const double den_b = dot(tout, u);
          // The incoming edge is extended forwards and the outgoing one backwards, hence the
          // opposite signs. Both are followed until they reach the clip line.
          if (den_a > 1e-12 && den_b < -1e-12) {
            const Point2 pa = a + ((limit - dot(a - v, u)) / den_a) * tin;
            const Point2 pb = b + ((limit - dot(b - v, u)) / den_b) * tout;
            sink.push_back(Seg::line(a, pa));
            sink.push_back(Seg::line(pa, pb));
            sink.push_back(Seg::line(pb, b));
            return;
          }
        }
        sink.push_back(Seg::line(a, b));
        return;
      }
      case svg_tree::LineJoin::Bevel:
        sink.push_back(Seg::line(a, b));
        return;
    }
  }

  // The cap at `e` going from e + hw·n(t) to e − hw·n(t), t the direction of
  // travel arriving at e.
  void cap(Point2 e, Point2 t, std::vector<Seg>& sink) const {
    const Point2 n = normal(t);
    const Point2 from = e + hw_ * n;
    const Point2 to = e - hw_ * n;
    switch (st_.cap) {
      case svg_tree::LineCap::Butt:
        sink.push_back(Seg::line(from, to));
        return;
      case svg_tree::LineCap::Square: {
        const Point2 f2 = from + hw_ * t;
        const Point2 t2 = to + hw_ * t;
        sink.push_back(Seg::line(from, f2));
        sink.push_back(Seg::line(f2, t2));
        sink.push_back(Seg::line(t2, to));
        return;
      }
      case svg_tree::LineCap::Round:
        // Half a turn in the negative direction passes through t, so the cap bulges forwards,
        // beyond the end of the path.
        arc_pieces(e, hw_, angle_of(n), -kPi, sink);
        sink.back().p[3] = to;
        return;
    }
  }

  // A dot for a zero-length subpath.
  void zero_length_dot(Point2 p, std::vector<std::vector<Seg>>& contours) const {
    std::vector<Seg> c;
    if (st_.cap == svg_tree::LineCap::Round) {
      arc_pieces(p, hw_, 0.0, 2 * kPi, c);
      c.back().p[3] = c.front().p[0];
    } else if (st_.cap == svg_tree::LineCap::Square) {
      const Point2 q[4] = {
          {p.x - hw_, p.y - hw_}, {p.x + hw_, p.y - hw_}, {p.x + hw_, p.y + hw_}, {p.x - hw_, p.y + hw_}};
      for (int i = 0; i < 4; ++i) c.push_back(Seg::line(q[i], q[(i + 1) % 4]));
    }
    if (!c.empty()) contours.push_back(std::move(c));
  }

  // A closed subpath gives two separate contours running in opposite directions. An open one gives
  // a single contour: along one side, round the end cap, back along the other side and round the
  // start cap.
  void subpath(const Subpath& s, std::vector<std::vector<Seg>>& contours) const {
    if (s.segs.empty()) {
      if (s.drawn) zero_length_dot(s.start, contours);
      return;
    }
    std::vector<Seg> rev;
    rev.reserve(s.segs.size());
    // side() offsets only towards the left normal; reversing both the order and each segment puts
    // the other side there.
    for (auto it = s.segs.rbegin(); it != s.segs.rend(); ++it) rev.push_back(it->reversed());
    if (s.closed) {
      contours.push_back(side(s.segs, true));
      contours.push_back(side(rev, true));
      return;
    }
    std::vector<Seg> c = side(s.segs, false);
    cap(s.segs.back().end(), s.segs.back().end_tangent(), c);
    for (const Seg& g : side(rev, false)) c.push_back(g);
    cap(rev.back().end(), rev.back().end_tangent(), c);
    contours.push_back(std::move(c));
  }

 private:
  // A reference, so the style must outlive the outliner; stroke_path keeps its adjusted copy in
  // the same scope.
  const StrokeStyle& st_;
  double hw_;
  double tol_;
};

bool write_contours(const std::vector<std::vector<Seg>>& contours, double tol, PathData& out) {
  for (const auto& c : contours) {
    if (c.empty()) continue;
    out.move_to(c.front().p[0].x, c.front().p[0].y);
    Point2 cur = c.front().p[0];
    for (const Seg& s : c) {
      // Gaps up to the tolerance are not bridged: the next piece simply starts from the current
      // point.
      if (length(s.p[0] - cur) > tol) out.line_to(s.p[0].x, s.p[0].y);
      if (s.cubic) {
        out.cubic_to(s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y, s.p[3].x, s.p[3].y);
      } else {
        out.line_to(s.p[3].x, s.p[3].y);
      }
      cur = s.p[3];
    }
    out.close();
  }
  // An overflow on the way shows up here. The output is already filled by then, so a caller must
  // drop it when this returns false.
  for (const auto& p : out.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  return true;
}

// ---- arc length ----

// Gauss–Legendre nodes and weights on [-1, 1].
constexpr double kGaussX[5] = {0.0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640,
                               0.9061798459386640};
// Paired by index with the nodes above; the weights add up to 2, the length of [-1, 1].
constexpr double kGaussW[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665, 0.2369268850561891,
                               0.2369268850561891};

// Arc length from t0 to t1, as the integral of the derivative's length. The nodes are mapped to
// the interval by its middle m and half-width h.
double speed_integral(const Seg& s, double t0, double t1) {
  const double h = (t1 - t0) / 2.0;
  const double m = (t1 + t0) / 2.0;
  double sum = 0.0;
  for (int i = 0; i < 5; ++i) sum += kGaussW[i] * length(s.derivative(m + h * kGaussX[i]));
  return sum * h;
}

// Arc length with a table for finding the parameter at a length.
class Measured {
 public:
  static constexpr int kSteps = 16;
  explicit Measured(const Seg& s) : seg_(s) {
    cum_[0] = 0.0;
    if (!s.cubic) {
      const double l = length(s.p[3] - s.p[0]);
      // Length grows evenly along a line, so the table needs no integration.
      for (int i = 1; i <= kSteps; ++i) cum_[i] = l * i / kSteps;
      return;
    }
    for (int i = 1; i <= kSteps; ++i) {
      cum_[i] = cum_[i - 1] + speed_integral(s, double(i - 1) / kSteps, double(i) / kSteps);
    }
  }
  double total() const { return cum_[kSteps]; }
  // The parameter at which the arc length from the start reaches len, with lengths outside the
  // segment held to its ends. The table finds the interval, interpolation gives a first guess and
  // Newton steps refine it.
  double t_at(double len) const {
    if (len <= 0.0) return 0.0;
    if (len >= total()) return 1.0;
    if (!seg_.cubic) return len / total();
    int i = static_cast<int>(std::upper_bound(cum_.begin(), cum_.end(), len) - cum_.begin()) - 1;
    i = std::clamp(i, 0, kSteps - 1);
    const double t0 = double(i) / kSteps, t1 = double(i + 1) / kSteps;
    const double span = cum_[i + 1] - cum_[i];
    // With 10 at step 4 and 12 at step 5, a length of 11 gives 0.25 + 0.5 · 0.0625 = 0.28125.
    double t = span > 0.0 ? t0 + (len - cum_[i]) / span * (t1 - t0) : t0;
    for (int k = 0; k < 6; ++k) {
      const double f = cum_[i] + speed_integral(seg_, t0, t) - len;
      const double sp = length(seg_.derivative(t));
      if (sp <= 0.0) break;
      // The speed is the derivative of the arc length, which makes this a Newton step; the clamp
      // keeps it in the interval where the answer lies.
      const double nt = std::clamp(t - f / sp, t0, t1);
      if (std::abs(nt - t) < 1e-12) {
        t = nt;
        break;
      }
      t = nt;
    }
    return t;
  }

 private:
  Seg seg_;
  std::array<double, kSteps + 1> cum_{};
};

void append_seg(PathData& out, const Seg& s) {
  if (s.cubic) {
    out.cubic_to(s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y, s.p[3].x, s.p[3].y);
  } else {
    out.line_to(s.p[3].x, s.p[3].y);
  }
}

}  // namespace

bool is_valid_dash(std::span<const double> dasharray) {
  // An even count is required because the parity of the index tells dashes (even) from gaps (odd).
  if (dasharray.empty() || dasharray.size() % 2 != 0) return false;
  double sum = 0.0;
  for (double d : dasharray) {
    // Written as a negation so that NaN is refused as well.
    if (!(d >= 0.0) || !std::isfinite(d)) return false;
    sum += d;
  }
  // A pattern of zeros alone has no period to divide by and would never advance along the path.
  return sum > 0.0 && std::isfinite(sum);
}

std::optional<PathData> dash_path(const PathData& path, std::span<const double> dasharray, double offset) {
  if (!is_valid_dash(dasharray) || !std::isfinite(offset)) return std::nullopt;
  double period = 0.0;
  for (double d : dasharray) period += d;
  const std::vector<Subpath> subs = subpaths_of(path);
  // Bound the number of dashes before cutting.
  double total = 0.0;
  std::vector<std::vector<Measured>> measured;
  for (const Subpath& s : subs) {
    measured.emplace_back();
    for (const Seg& g : s.segs) {
      measured.back().emplace_back(g);
      total += measured.back().back().total();
    }
  }
  // A length of 100 with the pattern 3, 2 makes 100 / 5 · 2 = 40 entries.
  if (!std::isfinite(total) || total / period * static_cast<double>(dasharray.size()) > double(kMaxDashes)) {
    return std::nullopt;
  }
  double phase = std::fmod(offset, period);
  // fmod keeps the sign of the offset: -3 with a period of 10 gives -3, which becomes 7.
  if (phase < 0.0) phase += period;
  // Relative to the period, so that a remainder left by rounding counts as used up at any scale.
  const double eps = 1e-12 * period;
  PathData out;
  for (std::size_t si = 0; si < subs.size(); ++si) {
    const Subpath& s = subs[si];
    if (s.segs.empty()) continue;
    // Where in the pattern the subpath starts.
    std::size_t idx = 0;
    double left = dasharray[0];
    // With the pattern 5, 3 and a phase of 6, the dash is skipped whole and 1 is taken off the
    // gap, so the subpath starts with 2 of the gap left. Each subpath starts afresh from the same
    // phase.
    for (double skip = phase; skip > 0.0;) {
      if (skip < left) {
        left -= skip;
        break;
      }
      skip -= left;
      idx = (idx + 1) % dasharray.size();
      left = dasharray[idx];
    }
    const bool starts_on = idx % 2 == 0;
    std::vector<std::vector<Seg>> dashes;
    // This, idx and left carry over from one segment to the next, so a dash that passes a corner
    // stays one dash and gets a join there.
    bool in_dash = false;
    for (std::size_t gi = 0; gi < s.segs.size(); ++gi) {
      const Seg& g = s.segs[gi];
      const Measured& m = measured[si][gi];
      const double len = m.total();
      double pos = 0.0;
      while (true) {
        const bool on = idx % 2 == 0;
        // Goes to the end of the pattern entry or of the segment, whichever comes first.
        const double step = std::min(left, len - pos);
        if (on) {
          const Seg piece = g.sub(m.t_at(pos), m.t_at(pos + step));
          if (!in_dash) dashes.emplace_back();
          // A dash of zero length still gets its caps.
          if (step > 0.0 || !in_dash) dashes.back().push_back(piece);
          in_dash = true;
        }
        pos += step;
        left -= step;
        if (left <= eps) {
          in_dash = false;
          idx = (idx + 1) % dasharray.size();
          left = dasharray[idx];
          continue;  // the next stretch starts here, even at the segment's end
        }
        if (pos >= len) break;
      }
    }
    // A closed subpath whose last dash runs into its first: one dash.
    if (s.closed && starts_on && in_dash && dashes.size() > 1) {
      std::vector<Seg>& last = dashes.back();
      // The last dash goes on into the first, so the pieces of the first are appended to it; only
      // then is the first removed, since erasing shifts the elements that last refers to.
      last.insert(last.end(), dashes.front().begin(), dashes.front().end());
      dashes.erase(dashes.begin());
    }
    for (const auto& d : dashes) {
      out.move_to(d.front().p[0].x, d.front().p[0].y);
      for (const Seg& g : d) {
        // A point that opens a longer dash adds nothing and is dropped. A dash that is only a
        // point is written as a line to itself, which marks the subpath as drawn when it is
        // stroked and so gives it its dot.
        if (g.degenerate() && d.size() > 1) continue;
        if (g.degenerate()) {
          out.line_to(g.p[0].x, g.p[0].y);
        } else {
          append_seg(out, g);
        }
      }
    }
  }
  return out;
}

std::optional<PathData> stroke_path(const PathData& path, const StrokeStyle& style, double resolution_scale) {
  // The negated comparison refuses NaN along with zero and negative widths.
  if (!(style.width > 0.0) || !std::isfinite(style.width)) return std::nullopt;
  for (const auto& p : path.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  }
  if (!(resolution_scale > 0.0)) resolution_scale = 1.0;
  StrokeStyle st = style;
  // The miter ratio is never below 1, so a smaller limit, or NaN, is raised to 1.
  if (!(st.miter_limit >= 1.0)) st.miter_limit = 1.0;
  // A width of 2 allows an error of 0.01 at scale 1 and 0.001 at scale 10; a width of 0.5 allows
  // 0.005 at scale 1. The floor keeps very large scales from demanding more than the arithmetic
  // can give.
  const double tol = std::max(1e-9, std::min(0.01, style.width * 0.01) / resolution_scale);
  const Outliner outliner(st, tol);
  std::vector<std::vector<Seg>> contours;
  for (const Subpath& s : subpaths_of(path)) outliner.subpath(s, contours);
  PathData out;
  if (!write_contours(contours, tol, out)) return std::nullopt;
  return out;
}

}  // namespace corvantile::path_stroke
