#include "engines/brep_core/elementary_meeting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "engines/brep_core/nurbs.h"

namespace corvantile::brep_core {

namespace {

using Kind = Elementary::Kind;
using geom3d::cross;
using geom3d::dot;
using geom3d::length;

// A point of a plane in which the meeting is worked out: across the common
// axis (x the distance from it, y along it) or across the common direction.
using P2 = std::array<double, 2>;

// A line or a circle of such a plane.
struct Line2 {
  P2 point;
  P2 dir;  // unit
};
struct Circle2 {
  P2 centre;
  double radius = 0.0;
};
struct Shape2 {
  bool circle = false;
  Line2 line;
  Circle2 round;
};

double cross2(P2 a, P2 b) {
  return a[0] * b[1] - a[1] * b[0];
}
double dot2(P2 a, P2 b) {
  return a[0] * b[0] + a[1] * b[1];
}
P2 sub2(P2 a, P2 b) {
  return {a[0] - b[0], a[1] - b[1]};
}
P2 along(P2 p, P2 d, double t) {
  return {p[0] + t * d[0], p[1] + t * d[1]};
}

struct Hit {
  P2 at;
  bool tangent = false;
};

// Where two shapes of the plane meet; `same` set where they are one.
void meet2(const Shape2& a, const Shape2& b, double tol, std::vector<Hit>& out, bool& same) {
  if (!a.circle && !b.circle) {
    const double c = cross2(a.line.dir, b.line.dir);
    const P2 w = sub2(b.line.point, a.line.point);
    if (std::abs(c) <= 1e-12) {
      if (std::abs(cross2(a.line.dir, w)) <= tol) same = true;
      return;
    }
    out.push_back({along(a.line.point, a.line.dir, cross2(w, b.line.dir) / c), false});
    return;
  }
  if (a.circle != b.circle) {
    const Line2& l = a.circle ? b.line : a.line;
    const Circle2& k = a.circle ? a.round : b.round;
    const double s = dot2(sub2(k.centre, l.point), l.dir);
    const P2 foot = along(l.point, l.dir, s);
    const P2 off = sub2(k.centre, foot);
    const double d = std::sqrt(dot2(off, off));
    if (d > k.radius + tol) return;
    if (std::abs(d - k.radius) <= tol) {
      out.push_back({foot, true});
      return;
    }
    const double h = std::sqrt(k.radius * k.radius - d * d);
    out.push_back({along(foot, l.dir, -h), false});
    out.push_back({along(foot, l.dir, h), false});
    return;
  }
  const P2 w = sub2(b.round.centre, a.round.centre);
  const double d = std::sqrt(dot2(w, w));
  const double r0 = a.round.radius;
  const double r1 = b.round.radius;
  if (d <= tol) {
    if (std::abs(r0 - r1) <= tol) same = true;
    return;
  }
  if (d > r0 + r1 + tol || d < std::abs(r0 - r1) - tol) return;
  const P2 u{w[0] / d, w[1] / d};
  const P2 n{-u[1], u[0]};
  if (std::abs(d - (r0 + r1)) <= tol || std::abs(d - std::abs(r0 - r1)) <= tol) {
    // Touching: the point on the line of centres.
    const double x = std::abs(d - (r0 + r1)) <= tol ? r0 : (r0 >= r1 ? r0 : -r0);
    out.push_back({along(a.round.centre, u, x), true});
    return;
  }
  const double x = (d * d + r0 * r0 - r1 * r1) / (2.0 * d);
  const double h = std::sqrt(std::max(0.0, r0 * r0 - x * x));
  const P2 m = along(a.round.centre, u, x);
  out.push_back({along(m, n, -h), false});
  out.push_back({along(m, n, h), false});
}

bool parallel(Vec3 a, Vec3 b) {
  return length(cross(a, b)) <= 1e-9;
}

// The axis about which both surfaces turn, when they share one: a point of
// it and its unit direction.
struct Axis {
  Vec3 origin;
  Vec3 dir;
};

bool has_axis(Kind k) {
  return k == Kind::cylinder || k == Kind::cone || k == Kind::torus;
}

std::optional<Axis> common_axis(const Elementary& a, const Elementary& b, double tol) {
  const Vec3 da = normalized(a.axis);
  const Vec3 db = normalized(b.axis);
  auto on_line = [&](Vec3 p, const Axis& ax) {
    const Vec3 w = p - ax.origin;
    return length(w - dot(w, ax.dir) * ax.dir) <= tol;
  };
  if (has_axis(a.kind) || has_axis(b.kind)) {
    const Elementary& line = has_axis(a.kind) ? a : b;
    const Elementary& other = has_axis(a.kind) ? b : a;
    const Axis ax{line.centre, normalized(line.axis)};
    switch (other.kind) {
      case Kind::plane:
        if (!parallel(normalized(other.axis), ax.dir)) return std::nullopt;
        return ax;
      case Kind::sphere:
        if (!on_line(other.centre, ax)) return std::nullopt;
        return ax;
      default:
        if (!parallel(normalized(other.axis), ax.dir) || !on_line(other.centre, ax)) return std::nullopt;
        return ax;
    }
  }
  if (a.kind == Kind::plane && b.kind == Kind::plane) {
    if (!parallel(da, db)) return std::nullopt;
    return Axis{a.centre, da};
  }
  if (a.kind == Kind::plane || b.kind == Kind::plane) {
    const Elementary& plane = a.kind == Kind::plane ? a : b;
    const Elementary& ball = a.kind == Kind::plane ? b : a;
    return Axis{ball.centre, normalized(plane.axis)};
  }
  // Two spheres: the line through their centres (any line when they share one).
  const Vec3 w = b.centre - a.centre;
  if (length(w) <= tol) return Axis{a.centre, Vec3{0, 0, 1}};
  return Axis{a.centre, normalized(w)};
}

// The surface's half-section by a plane through the axis, as shapes of the
// plane (x the distance from the axis, y along it), each with its mirror
// across the axis: the other side of the section.
std::vector<Shape2> profile(const Elementary& e, const Axis& ax) {
  const double h = dot(e.centre - ax.origin, ax.dir);
  std::vector<Shape2> out;
  auto line = [&](P2 p, P2 d) {
    const double n = std::sqrt(dot2(d, d));
    out.push_back(Shape2{false, Line2{p, {d[0] / n, d[1] / n}}, {}});
  };
  auto circle = [&](P2 c, double r) { out.push_back(Shape2{true, {}, Circle2{c, r}}); };
  switch (e.kind) {
    case Kind::plane:
      line({0.0, h}, {1.0, 0.0});
      break;
    case Kind::cylinder:
      line({e.radius, 0.0}, {0.0, 1.0});
      line({-e.radius, 0.0}, {0.0, 1.0});
      break;
    case Kind::cone: {
      // The radius grows by tan(half-angle) along the cone's own axis.
      const double s = dot(normalized(e.axis), ax.dir) >= 0.0 ? 1.0 : -1.0;
      const double t = std::tan(e.minor);
      line({e.radius, h}, {s * t, 1.0});
      line({-e.radius, h}, {-s * t, 1.0});
      break;
    }
    case Kind::sphere:
      circle({0.0, h}, e.radius);
      break;
    case Kind::torus:
      circle({e.radius, h}, e.minor);
      circle({-e.radius, h}, e.minor);
      break;
  }
  return out;
}

double size_of(const Elementary& e) {
  return std::max({std::abs(e.radius), std::abs(e.minor), std::abs(e.centre.x), std::abs(e.centre.y),
                   std::abs(e.centre.z), 1.0});
}

// Two unit vectors square to d and to each other.
std::pair<Vec3, Vec3> frame_across(Vec3 d) {
  const Vec3 helper = std::abs(d.x) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 e1 = normalized(cross(d, helper));
  return {e1, cross(d, e1)};
}

std::optional<ElementaryMeeting> about_axis(const Elementary& a, const Elementary& b, const Axis& ax,
                                            double tol) {
  ElementaryMeeting out;
  std::vector<Hit> hits;
  bool same = false;
  for (const Shape2& pa : profile(a, ax))
    for (const Shape2& pb : profile(b, ax)) meet2(pa, pb, tol, hits, same);
  if (same) {
    out.same_surface = true;
    return out;
  }
  std::vector<Hit> kept;
  for (const Hit& h : hits) {
    if (h.at[0] < -tol) continue;
    bool known = false;
    for (Hit& k : kept)
      if (std::abs(k.at[0] - h.at[0]) <= tol && std::abs(k.at[1] - h.at[1]) <= tol) {
        known = true;
        k.tangent = k.tangent || h.tangent;
      }
    if (!known) kept.push_back(h);
  }
  std::sort(kept.begin(), kept.end(), [](const Hit& x, const Hit& y) {
    return x.at[1] != y.at[1] ? x.at[1] < y.at[1] : x.at[0] < y.at[0];
  });
  for (const Hit& h : kept) {
    MeetingPart part;
    part.centre = ax.origin + h.at[1] * ax.dir;
    part.axis = ax.dir;
    part.tangent = h.tangent;
    if (h.at[0] <= tol) {
      part.kind = MeetingPart::Kind::point;
    } else {
      part.kind = MeetingPart::Kind::circle;
      part.radius = h.at[0];
    }
    out.parts.push_back(part);
  }
  return out;
}

// Planes and cylinders all parallel to one direction: their sections across
// it meet at points, each a line of the meeting.
std::optional<ElementaryMeeting> along_direction(const Elementary& a, const Elementary& b, double tol) {
  auto flat = [](const Elementary& e) { return e.kind == Kind::plane || e.kind == Kind::cylinder; };
  if (!flat(a) || !flat(b)) return std::nullopt;
  Vec3 d;
  if (a.kind == Kind::cylinder)
    d = normalized(a.axis);
  else if (b.kind == Kind::cylinder)
    d = normalized(b.axis);
  else if (!parallel(normalized(a.axis), normalized(b.axis)))
    d = normalized(cross(normalized(a.axis), normalized(b.axis)));
  else
    return std::nullopt;
  auto fits = [&](const Elementary& e) {
    const Vec3 n = normalized(e.axis);
    return e.kind == Kind::cylinder ? parallel(n, d) : std::abs(dot(n, d)) <= 1e-9;
  };
  if (!fits(a) || !fits(b)) return std::nullopt;
  const auto [e1, e2] = frame_across(d);
  const Vec3 o = a.centre;
  auto across = [&](Vec3 p) { return P2{dot(p - o, e1), dot(p - o, e2)}; };
  auto section = [&](const Elementary& e) {
    if (e.kind == Kind::cylinder) return Shape2{true, {}, Circle2{across(e.centre), e.radius}};
    const Vec3 n = normalized(e.axis);
    const Vec3 in = cross(d, n);
    return Shape2{false, Line2{across(e.centre), {dot(in, e1), dot(in, e2)}}, {}};
  };
  std::vector<Hit> hits;
  bool same = false;
  meet2(section(a), section(b), tol, hits, same);
  ElementaryMeeting out;
  if (same) {
    out.same_surface = true;
    return out;
  }
  for (const Hit& h : hits) {
    MeetingPart part;
    part.kind = MeetingPart::Kind::line;
    part.centre = o + h.at[0] * e1 + h.at[1] * e2;
    part.axis = d;
    part.tangent = h.tangent;
    out.parts.push_back(part);
  }
  return out;
}

}  // namespace

std::optional<ElementaryMeeting> elementary_meeting(const Elementary& a, const Elementary& b) {
  const double tol = 1e-9 * std::max(size_of(a), size_of(b));
  if (auto ax = common_axis(a, b, tol)) return about_axis(a, b, *ax, tol);
  return along_direction(a, b, tol);
}

namespace {

// A sphere against a cylinder or cone whose axis misses its centre: the
// normals are parallel only in the plane through the axis and the centre,
// where the ball's circle comes nearest the profile's lines at the feet of
// the centre on them.
std::vector<Vec3> ball_on_profile(const Elementary& ball, const Elementary& round, double near, double tol) {
  const Axis ax{round.centre, normalized(round.axis)};
  const Vec3 w = ball.centre - ax.origin;
  const double h = dot(w, ax.dir);
  const Vec3 radial = w - h * ax.dir;
  const double d = length(radial);
  if (d <= tol) return {};
  const Vec3 u = (1.0 / d) * radial;
  const P2 c{d, h};
  std::vector<Vec3> out;
  for (const Shape2& s : profile(round, ax)) {
    const P2 foot = along(s.line.point, s.line.dir, dot2(sub2(c, s.line.point), s.line.dir));
    const P2 off = sub2(c, foot);
    if (std::abs(std::sqrt(dot2(off, off)) - ball.radius) <= near)
      out.push_back(ax.origin + foot[0] * u + foot[1] * ax.dir);
  }
  return out;
}

}  // namespace

std::vector<Vec3> touching_points(const Elementary& a, const Elementary& b, double near) {
  const double tol = 1e-9 * std::max(size_of(a), size_of(b));
  auto line_profile = [](const Elementary& e) { return e.kind == Kind::cylinder || e.kind == Kind::cone; };
  if (a.kind == Kind::sphere && line_profile(b)) return ball_on_profile(a, b, near, tol);
  if (b.kind == Kind::sphere && line_profile(a)) return ball_on_profile(b, a, near, tol);
  return {};
}

namespace {

// A sphere's meeting with a cylinder or cone whose axis misses its centre,
// over the angle round the round's axis from the touching point: at each
// angle the points of the round's line there that lie on the sphere, the
// roots of a quadratic in the height along the axis.
struct BallOnRound {
  Vec3 origin;
  Vec3 axis;
  Vec3 e1;  // towards the touching point
  Vec3 e2;
  double r0 = 0.0;     // the round's radius at the origin
  double slope = 0.0;  // the radius's growth per unit of height
  Vec3 centre;         // the ball's, in the frame (e1, e2, axis)
  double radius = 0.0;

  double angle_of(Vec3 p) const {
    const Vec3 w = p - origin;
    return std::atan2(dot(w, e2), dot(w, e1));
  }
  double height_of(Vec3 p) const { return dot(p - origin, axis); }
  // The quadratic's coefficients at angle phi: A t² + B t + C.
  std::array<double, 3> quadratic(double phi) const {
    const double w = centre.x * std::cos(phi) + centre.y * std::sin(phi);
    return {slope * slope + 1.0, 2.0 * (r0 * slope - slope * w - centre.z),
            r0 * r0 - 2.0 * r0 * w + dot(centre, centre) - radius * radius};
  }
  // The height of the branch (+1 the far root up the axis, -1 the near one).
  double branch(double phi, int side) const {
    const auto [A, B, C] = quadratic(phi);
    const double disc = std::max(B * B - 4.0 * A * C, 0.0);
    return (-B + side * std::sqrt(disc)) / (2.0 * A);
  }
  double middle(double phi) const {
    const auto [A, B, C] = quadratic(phi);
    (void)C;
    return -B / (2.0 * A);
  }
  Vec3 point(double phi, double t) const {
    const double rho = r0 + slope * t;
    return origin + (rho * std::cos(phi)) * e1 + (rho * std::sin(phi)) * e2 + t * axis;
  }
};

std::optional<BallOnRound> ball_on_round(const Elementary& ball, const Elementary& round, Vec3 touch) {
  BallOnRound m;
  m.origin = round.centre;
  m.axis = normalized(round.axis);
  const Vec3 w = touch - m.origin;
  const Vec3 radial = w - dot(w, m.axis) * m.axis;
  if (!(length(radial) > 0.0)) return std::nullopt;
  m.e1 = normalized(radial);
  m.e2 = cross(m.axis, m.e1);
  m.r0 = round.radius;
  m.slope = round.kind == Kind::cone ? std::tan(round.minor) : 0.0;
  const Vec3 c = ball.centre - m.origin;
  m.centre = {dot(c, m.e1), dot(c, m.e2), dot(c, m.axis)};
  m.radius = ball.radius;
  return m;
}

}  // namespace

std::optional<std::vector<std::vector<Vec3>>> through_touching_point(const Elementary& a, const Elementary& b,
                                                                     Vec3 touch,
                                                                     const std::vector<Vec3>& line) {
  auto line_profile = [](const Elementary& e) { return e.kind == Kind::cylinder || e.kind == Kind::cone; };
  const bool ball_first = a.kind == Kind::sphere && line_profile(b);
  if (!ball_first && !(b.kind == Kind::sphere && line_profile(a))) return std::nullopt;
  const Elementary& ball = ball_first ? a : b;
  const Elementary& round = ball_first ? b : a;
  const double size = std::max(size_of(a), size_of(b));
  if (!(std::abs(signed_distance(round, touch)) <= 1e-9 * size)) return std::nullopt;
  const auto m = ball_on_round(ball, round, touch);
  if (!m) return std::nullopt;
  // Where the surfaces touch, the branches meet at the touching point
  // alone: there the quadratic has one root, and the point is that root.
  // Where they pass within a hair of touching, the branches pass one
  // another there, two roots apart.
  const bool touches = std::abs(signed_distance(ball, touch)) <= 1e-9 * size;
  {
    const auto [A, B, C] = m->quadratic(0.0);
    const double disc = B * B - 4.0 * A * C;
    if (touches ? !(std::abs(disc) <= 1e-7 * A * size * size) : !(disc > 0.0)) return std::nullopt;
    if (!(std::abs(m->middle(0.0) - m->height_of(touch)) <= 1e-6 * size)) return std::nullopt;
  }
  if (line.size() < 2) return std::nullopt;
  // Each point's angle and branch.
  struct At {
    double phi;
    int side;
  };
  std::vector<At> at;
  for (const Vec3 p : line) {
    const double phi = m->angle_of(p);
    // No meeting at that angle: the surfaces only touch at the point (a
    // sphere inside a cone against its side), or the loops are joined.
    const auto [A, B, C] = m->quadratic(phi);
    if (B * B - 4.0 * A * C < -1e-7 * A * size * size) return std::nullopt;
    at.push_back({phi, m->height_of(p) >= m->middle(phi) ? 1 : -1});
  }
  // A step within this angle of the touching point on either side of it
  // passes it (the meshes' lines near it are short).
  constexpr double kNear = 1.0;
  constexpr int kSteps = 16;
  std::vector<std::vector<Vec3>> out(1);
  out.back().push_back(m->point(at[0].phi, m->branch(at[0].phi, at[0].side)));
  for (std::size_t k = 1; k < at.size(); ++k) {
    const At& p = at[k - 1];
    const At& q = at[k];
    const bool across =
        touches && (p.phi < 0.0) != (q.phi < 0.0) && std::abs(p.phi) < kNear && std::abs(q.phi) < kNear;
    if (p.side != q.side || across) {
      if (!(std::abs(p.phi) < kNear && std::abs(q.phi) < kNear)) return std::nullopt;
      for (int s = 1; s < kSteps; ++s) {
        const double phi = p.phi * (1.0 - static_cast<double>(s) / kSteps);
        out.back().push_back(m->point(phi, m->branch(phi, p.side)));
      }
      out.back().push_back(touches ? touch : m->point(0.0, m->branch(0.0, p.side)));
      out.push_back({touches ? touch : m->point(0.0, m->branch(0.0, q.side))});
      for (int s = 1; s < kSteps; ++s) {
        const double phi = q.phi * static_cast<double>(s) / kSteps;
        out.back().push_back(m->point(phi, m->branch(phi, q.side)));
      }
    }
    out.back().push_back(m->point(q.phi, m->branch(q.phi, q.side)));
  }
  // A closed line cut at the point starts and ends there.
  const bool closed = same_point(line.front(), line.back());
  if (out.size() > 1 && closed) {
    std::vector<Vec3> last = std::move(out.back());
    out.pop_back();
    last.insert(last.end(), out.front().begin() + 1, out.front().end());
    out.front() = std::move(last);
  }
  // Each piece keeps to one branch, over which the meeting runs once round
  // the axis: a piece that ends at the angle it starts at, having turned
  // no way round, runs out and back over itself (a stray crossing of the
  // meshes between the loops, where they lie closer together than the
  // meshes stray) and is none of the meeting.
  const auto shrunk = [&](const std::vector<Vec3>& piece) {
    double turned = 0.0;
    for (std::size_t k = 1; k < piece.size(); ++k)
      turned += std::remainder(m->angle_of(piece[k]) - m->angle_of(piece[k - 1]), 2.0 * std::numbers::pi);
    return std::abs(turned) <= 1e-9;
  };
  // The line's own ends stay where they are (on a face's boundary).
  if (!closed || out.size() == 1) {
    if (!shrunk(out.front())) out.front().front() = line.front();
    if (!shrunk(out.back())) out.back().back() = line.back();
  }
  std::erase_if(out, shrunk);
  return out;
}

double part_period(const MeetingPart& part) {
  return part.kind == MeetingPart::Kind::circle ? 2.0 * std::numbers::pi : 0.0;
}

double part_parameter(const MeetingPart& part, Vec3 p) {
  const Vec3 w = p - part.centre;
  if (part.kind != MeetingPart::Kind::circle) return dot(w, part.axis);
  const auto [e1, e2] = frame_across(part.axis);
  return std::atan2(dot(w, e2), dot(w, e1));
}

Vec3 part_point(const MeetingPart& part, double t) {
  if (part.kind == MeetingPart::Kind::point) return part.centre;
  if (part.kind == MeetingPart::Kind::line) return part.centre + t * part.axis;
  const auto [e1, e2] = frame_across(part.axis);
  return part.centre + (part.radius * std::cos(t)) * e1 + (part.radius * std::sin(t)) * e2;
}

Vec3 part_tangent(const MeetingPart& part, double t) {
  if (part.kind != MeetingPart::Kind::circle) return part.axis;
  const auto [e1, e2] = frame_across(part.axis);
  return (-std::sin(t)) * e1 + std::cos(t) * e2;
}

double signed_distance(const Elementary& e, Vec3 p) {
  const Vec3 a = normalized(e.axis);
  const Vec3 w = p - e.centre;
  const double h = dot(w, a);
  const double r = length(w - h * a);
  switch (e.kind) {
    case Kind::plane:
      return h;
    case Kind::cylinder:
      return r - e.radius;
    case Kind::sphere:
      return length(w) - e.radius;
    case Kind::torus:
      return std::hypot(r - e.radius, h) - e.minor;
    case Kind::cone: {
      // Across the profile line: the radius there less the point's, times
      // the cosine of the half-angle.
      const double at = e.radius + h * std::tan(e.minor);
      return (r - std::abs(at)) * std::cos(e.minor);
    }
  }
  return h;
}

Vec3 distance_gradient(const Elementary& e, Vec3 p) {
  const Vec3 a = normalized(e.axis);
  const Vec3 w = p - e.centre;
  const double h = dot(w, a);
  const Vec3 across = w - h * a;
  const double r = length(across);
  const Vec3 out = r > 0.0 ? (1.0 / r) * across : Vec3{0, 0, 0};
  switch (e.kind) {
    case Kind::plane:
      return a;
    case Kind::cylinder:
      return out;
    case Kind::sphere:
      return normalized(w);
    case Kind::torus:
      return normalized((r - e.radius) * out + h * a);
    case Kind::cone: {
      const double at = e.radius + h * std::tan(e.minor);
      const double s = at >= 0.0 ? 1.0 : -1.0;
      return std::cos(e.minor) * out - (s * std::sin(e.minor)) * a;
    }
  }
  return a;
}

std::optional<Vec3> meeting_point(const Elementary& a, const Elementary& b, Vec3 p, Vec3 d) {
  const double size = std::max(size_of(a), size_of(b));
  const Vec3 dir = normalized(d);
  Vec3 x = p;
  for (int it = 0; it < 60; ++it) {
    const double f[3] = {signed_distance(a, x), signed_distance(b, x), dot(dir, x - p)};
    const Vec3 r0 = distance_gradient(a, x);
    const Vec3 r1 = distance_gradient(b, x);
    const Vec3 r2 = dir;
    // The rows r0, r1, r2 times the step give −f: Cramer's rule.
    const double det = dot(r0, cross(r1, r2));
    if (!(std::abs(det) > 1e-12)) return std::nullopt;
    const Vec3 c0 = cross(r1, r2);
    const Vec3 c1 = cross(r2, r0);
    const Vec3 c2 = cross(r0, r1);
    const Vec3 step = (-1.0 / det) * (f[0] * c0 + f[1] * c1 + f[2] * c2);
    x = x + step;
    if (length(step) <= 1e-15 * size) break;
  }
  if (!(std::abs(signed_distance(a, x)) <= 1e-12 * size && std::abs(signed_distance(b, x)) <= 1e-12 * size))
    return std::nullopt;
  return x;
}

double distance_to(const MeetingPart& part, Vec3 p) {
  const Vec3 w = p - part.centre;
  switch (part.kind) {
    case MeetingPart::Kind::point:
      return length(w);
    case MeetingPart::Kind::line:
      return length(w - dot(w, part.axis) * part.axis);
    case MeetingPart::Kind::circle: {
      const double h = dot(w, part.axis);
      const double r = length(w - h * part.axis);
      return std::hypot(h, r - part.radius);
    }
  }
  return length(w);
}

}  // namespace corvantile::brep_core
