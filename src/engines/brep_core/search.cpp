#include "engines/brep_core/search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/brep_core/linear_solve.h"

namespace corvantile::brep_core {

namespace {

using geom3d::cross;
using geom3d::dot;
using geom3d::length;

double fit_range(double x, double a, double b, bool closed) {
  if (!std::isfinite(x)) return a;
  // Inside the range already (most steps of a search): x as it is, which
  // the wrapping and clamping below would also give.
  if (x >= a && x <= b) return x;
  if (closed && b > a) {
    const double period = b - a;
    if (x < a) x += period * std::ceil((a - x) / period);
    if (x > b) x -= period * std::ceil((x - b) / period);
    return std::clamp(x, a, b);
  }
  return std::clamp(x, a, b);
}

UV fit_domain(const NurbsSurface& s, UV uv) {
  return {fit_range(uv[0], s.u_first(), s.u_last(), s.u_closed),
          fit_range(uv[1], s.v_first(), s.v_last(), s.v_closed)};
}

std::size_t samples_for(const std::vector<double>& knots, int degree) {
  std::size_t spans = 0;
  for (std::size_t i = 1; i < knots.size(); ++i) spans += knots[i] > knots[i - 1] ? 1 : 0;
  return std::clamp<std::size_t>(spans * static_cast<std::size_t>(std::max(degree, 1)) * 2 + 1, 5, 17);
}

// Whether the surface is singular at (u, v): a pole or an apex, where one
// parameter moves the point no more.
bool singular_at(const NurbsSurface& s, double u, double v) {
  const SurfacePoint sp = s.eval(u, v);
  return !(length(cross(sp.du, sp.dv)) > 1e-9 * (dot(sp.du, sp.du) + dot(sp.dv, sp.dv)));
}

SurfaceGrid make_grid(const NurbsSurface& s) {
  const std::size_t nu = samples_for(s.u_knots, s.u_degree);
  const std::size_t nv = samples_for(s.v_knots, s.v_degree);
  SurfaceGrid g;
  for (std::size_t i = 0; i < nu; ++i)
    g.u.push_back(s.u_first() +
                  (s.u_last() - s.u_first()) * static_cast<double>(i) / static_cast<double>(nu - 1));
  for (std::size_t j = 0; j < nv; ++j)
    g.v.push_back(s.v_first() +
                  (s.v_last() - s.v_first()) * static_cast<double>(j) / static_cast<double>(nv - 1));
  g.points.reserve(nu * nv);
  g.singular.reserve(nu * nv);
  for (double u : g.u)
    for (double v : g.v) {
      g.points.push_back(s.point(u, v));
      g.singular.push_back(singular_at(s, u, v));
    }
  return g;
}

// The grid point nearest to p (the first of equals). Samples at a pole or an
// apex are passed over while any other is left: every sample of a pole's row
// is the same point, and the search from there would keep the row's first
// parameter, moving along the wrong meridian.
UV coarse_start(const NurbsSurface& s, Vec3 p) {
  const SurfaceGrid& g = s.grid.get([&] { return make_grid(s); });
  UV best{s.u_first(), s.v_first()};
  double best_d = std::numeric_limits<double>::infinity();
  UV singular{s.u_first(), s.v_first()};
  double singular_d = std::numeric_limits<double>::infinity();
  const std::size_t nv = g.v.size();
  for (std::size_t i = 0; i < g.u.size(); ++i) {
    for (std::size_t j = 0; j < nv; ++j) {
      const Vec3 q = g.points[i * nv + j] - p;
      const double d = dot(q, q);
      if (!(d < best_d)) continue;
      if (g.singular[i * nv + j]) {
        if (d < singular_d) {
          singular_d = d;
          singular = {g.u[i], g.v[j]};
        }
        continue;
      }
      best_d = d;
      best = {g.u[i], g.v[j]};
    }
  }
  return std::isfinite(best_d) ? best : singular;
}

// Solves the n×n system a·x = b in place (partial pivoting); false when singular.
template <std::size_t N>
bool solve(std::array<std::array<double, N>, N>& a, std::array<double, N>& b) {
  double scale = 0.0;
  for (const auto& row : a)
    for (double x : row) scale = std::max(scale, std::abs(x));
  if (!(scale > 0.0)) return false;
  return eliminate(a, b, scale * 1e-14);
}

// The part of p − S(u, v) along the surface's tangent plane: zero at the
// foot of p on the surface.
double tangential(const SurfacePoint& sp, Vec3 p) {
  const Vec3 r = p - sp.point;
  const double lu = dot(sp.du, sp.du);
  const double lv = dot(sp.dv, sp.dv);
  const double a = lu > 0.0 ? dot(sp.du, r) * dot(sp.du, r) / lu : 0.0;
  const double b = lv > 0.0 ? dot(sp.dv, r) * dot(sp.dv, r) / lv : 0.0;
  return std::sqrt(a + b);
}

// Where a search stopped: the parameters and, when the search evaluated the
// surface there last, that evaluation (so that it need not be made again).
struct Settled {
  UV uv;
  std::optional<SurfacePoint> at;
};

// Gauss-Newton on the squared distance. Far off a curved surface (as far as
// its radius of curvature) the plain step overshoots and the search swings
// about the foot point, so a step that leaves more of the distance along
// the tangent plane than there was is halved until it leaves less. A step
// taken is one whose point the halving evaluated: the next round starts
// from that evaluation.
Settled nearest_from(const NurbsSurface& s, Vec3 p, UV uv, int trials) {
  uv = fit_domain(s, uv);
  std::optional<SurfacePoint> at_uv;
  for (int it = 0; it < trials; ++it) {
    const SurfacePoint sp = at_uv ? *at_uv : s.eval(uv[0], uv[1]);
    at_uv.reset();
    const Vec3 r = p - sp.point;
    const double here = tangential(sp, p);
    double a11 = dot(sp.du, sp.du);
    double a22 = dot(sp.dv, sp.dv);
    const double a12 = dot(sp.du, sp.dv);
    const double b1 = dot(sp.du, r);
    const double b2 = dot(sp.dv, r);
    const double reg = 1e-12 * (a11 + a22) + 1e-300;
    a11 += reg;
    a22 += reg;
    const double det = a11 * a22 - a12 * a12;
    if (!(std::abs(det) > 0.0)) break;
    const double du = (b1 * a22 - b2 * a12) / det;
    const double dv = (a11 * b2 - a12 * b1) / det;
    UV next = fit_domain(s, {uv[0] + du, uv[1] + dv});
    for (double f = 0.5; f > 1e-6; f *= 0.5) {
      const SurfacePoint tried = s.eval(next[0], next[1]);
      if (tangential(tried, p) < here || here <= 1e-15 * (1.0 + length(p))) {
        at_uv = tried;
        break;
      }
      next = fit_domain(s, {uv[0] + f * du, uv[1] + f * dv});
    }
    const double moved = length((next[0] - uv[0]) * sp.du + (next[1] - uv[1]) * sp.dv);
    uv = next;
    if (moved < 1e-13 * (1.0 + length(sp.point))) break;
  }
  return {uv, at_uv};
}

// The nearest search from the hint or the grid, with the point where it
// settled when the search has it.
std::optional<Settled> settle_nearest(const NurbsSurface& s, Vec3 p, std::optional<UV> hint, int trials) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
  const UV start = hint ? *hint : coarse_start(s, p);
  Settled got = nearest_from(s, p, start, trials);
  if (!std::isfinite(got.uv[0]) || !std::isfinite(got.uv[1])) return std::nullopt;
  return got;
}

}  // namespace

std::optional<UV> surface_nearest_parameter(const NurbsSurface& s, Vec3 p, std::optional<UV> hint,
                                            int trials) {
  const auto got = settle_nearest(s, p, hint, trials);
  if (!got) return std::nullopt;
  return got->uv;
}

std::optional<UV> surface_exact_parameter(const NurbsSurface& s, Vec3 p, std::optional<UV> hint, int trials) {
  const auto got = settle_nearest(s, p, hint, trials);
  if (!got) return std::nullopt;
  const Vec3 q = got->at ? got->at->point : s.point(got->uv[0], got->uv[1]);
  if (!same_point(q, p)) return std::nullopt;
  return got->uv;
}

namespace {

// Newton on (u0, v0, u1, v1): both surfaces meet, and (S0 − p)·dir = 0,
// where dir is d, or the meeting curve's tangent when d is absent.
std::optional<MeetingPoint> meeting_newton(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 p,
                                           std::optional<Vec3> d, int trials) {
  auto a = settle_nearest(s0, p, std::nullopt, 100);
  auto b = settle_nearest(s1, p, std::nullopt, 100);
  if (!a || !b) return std::nullopt;
  UV uv0 = a->uv;
  UV uv1 = b->uv;
  // The surfaces at (uv0, uv1): at first the evaluations the nearest
  // searches ended on, where they have them; then each round's, made at its
  // end for the next round or, when it is the last, for the meeting.
  SurfacePoint p0 = a->at ? *a->at : s0.eval(uv0[0], uv0[1]);
  SurfacePoint p1 = b->at ? *b->at : s1.eval(uv1[0], uv1[1]);
  for (int it = 0; it < trials; ++it) {
    Vec3 dir;
    if (d) {
      dir = *d;
    } else {
      dir = normalized(cross(cross(p0.du, p0.dv), cross(p1.du, p1.dv)));
      if (!(length(dir) > 0.5)) return std::nullopt;
    }
    const Vec3 gap = p0.point - p1.point;
    const double plane = dot(p0.point - p, dir);
    const double scale = 1.0 + length(p0.point);
    if (length(gap) < 1e-12 * scale && std::abs(plane) < 1e-12 * scale) break;
    std::array<std::array<double, 4>, 4> m{{{p0.du.x, p0.dv.x, -p1.du.x, -p1.dv.x},
                                            {p0.du.y, p0.dv.y, -p1.du.y, -p1.dv.y},
                                            {p0.du.z, p0.dv.z, -p1.du.z, -p1.dv.z},
                                            {dot(p0.du, dir), dot(p0.dv, dir), 0.0, 0.0}}};
    std::array<double, 4> rhs{-gap.x, -gap.y, -gap.z, -plane};
    if (!solve(m, rhs)) return std::nullopt;
    UV n0 = fit_domain(s0, {uv0[0] + rhs[0], uv0[1] + rhs[1]});
    UV n1 = fit_domain(s1, {uv1[0] + rhs[2], uv1[1] + rhs[3]});
    const double step = length(rhs[0] * p0.du + rhs[1] * p0.dv) + length(rhs[2] * p1.du + rhs[3] * p1.dv);
    uv0 = n0;
    uv1 = n1;
    p0 = s0.eval(uv0[0], uv0[1]);
    p1 = s1.eval(uv1[0], uv1[1]);
    if (step < 1e-14 * scale) break;
  }
  const Vec3 q0 = p0.point;
  const Vec3 q1 = p1.point;
  if (!same_point(q0, q1, 1e-8)) return std::nullopt;
  const Vec3 mid = 0.5 * (q0 + q1);
  if (!std::isfinite(mid.x) || !std::isfinite(mid.y) || !std::isfinite(mid.z)) return std::nullopt;
  // A meeting far from the given point belongs to another branch of the curve.
  if (length(mid - p) > 0.5) return std::nullopt;
  return MeetingPoint{mid, uv0, uv1};
}

}  // namespace

std::optional<MeetingPoint> project_on_meeting(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 p,
                                               Vec3 d) {
  const Vec3 dir = normalized(d);
  if (!(length(dir) > 0.5)) return std::nullopt;
  return meeting_newton(s0, s1, p, dir, 50);
}

std::optional<MeetingPoint> nearest_on_meeting(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 p,
                                               int trials) {
  return meeting_newton(s0, s1, p, std::nullopt, trials);
}

std::optional<MeetingPoint> onto_meeting(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 p, Vec3 d) {
  if (auto m = project_on_meeting(s0, s1, p, d)) return m;
  return nearest_on_meeting(s0, s1, p, 100);
}

double curve_nearest_parameter(const Curve& c, Vec3 p) {
  const NurbsCurve& n = *c.nurbs;
  const double a = n.first();
  const double b = n.last();
  const int samples = 64;
  double best = a;
  double best_d = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= samples; ++i) {
    const double t = a + (b - a) * i / samples;
    const Vec3 q = n.eval(t).point - p;
    if (dot(q, q) < best_d) {
      best_d = dot(q, q);
      best = t;
    }
  }
  double t = best;
  for (int it = 0; it < 50; ++it) {
    const CurvePoint cp = n.eval(t);
    const double dd = dot(cp.d1, cp.d1);
    if (!(dd > 0.0)) break;
    const double step = dot(p - cp.point, cp.d1) / dd;
    const double next = std::clamp(t + step, a, b);
    if (std::abs(next - t) < 1e-15 * (1.0 + std::abs(t))) {
      t = next;
      break;
    }
    t = next;
  }
  return t;
}

std::optional<CurveSurfaceMeeting> curve_surface_meeting(const Curve& c, const NurbsSurface& s, Vec3 p,
                                                         int trials) {
  double t = curve_nearest_parameter(c, p);
  auto start = surface_nearest_parameter(s, p, std::nullopt, 100);
  if (!start) return std::nullopt;
  UV uv = *start;
  const double a = c.nurbs->first();
  const double b = c.nurbs->last();
  for (int it = 0; it < trials; ++it) {
    const CurvePoint cp = c.eval(t);
    const SurfacePoint sp = s.eval(uv[0], uv[1]);
    const Vec3 gap = cp.point - sp.point;
    const double scale = 1.0 + length(cp.point);
    if (length(gap) < 1e-12 * scale) break;
    std::array<std::array<double, 3>, 3> m{
        {{cp.d1.x, -sp.du.x, -sp.dv.x}, {cp.d1.y, -sp.du.y, -sp.dv.y}, {cp.d1.z, -sp.du.z, -sp.dv.z}}};
    std::array<double, 3> rhs{-gap.x, -gap.y, -gap.z};
    if (!solve(m, rhs)) return std::nullopt;
    t = std::clamp(t + rhs[0], a, b);
    uv = fit_domain(s, {uv[0] + rhs[1], uv[1] + rhs[2]});
  }
  const Vec3 on_curve = c.point(t);
  const Vec3 on_surface = s.point(uv[0], uv[1]);
  if (!same_point(on_curve, on_surface)) return std::nullopt;
  return CurveSurfaceMeeting{t, on_curve};
}

std::vector<Vec3> divide_adaptive(const std::function<Vec3(double)>& at, const std::vector<double>& breaks,
                                  double tolerance, int depth_limit) {
  std::vector<Vec3> out;
  if (breaks.empty()) return out;
  // A piece knows the points its parent found at its own parameters: a
  // child's midpoint is most often where the parent measured a quarter, and
  // the point there is then taken over instead of being worked out again.
  struct Known {
    double t;
    Vec3 p;
  };
  struct Piece {
    double a;
    double b;
    Vec3 pa;
    Vec3 pb;
    int depth;
    std::optional<Known> known;
  };
  auto point_at = [&](double t, const std::optional<Known>& known) {
    return known && known->t == t ? known->p : at(t);
  };
  out.push_back(at(breaks.front()));
  for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
    std::vector<Piece> stack{{breaks[k], breaks[k + 1], out.back(), at(breaks[k + 1]), 0, std::nullopt}};
    while (!stack.empty()) {
      Piece pc = stack.back();
      stack.pop_back();
      const double m = 0.5 * (pc.a + pc.b);
      const Vec3 pm = point_at(m, pc.known);
      const Vec3 chord = pc.b > pc.a || pc.b < pc.a ? pc.pb - pc.pa : Vec3{};
      const double cl = length(chord);
      auto off = [&](Vec3 q) {
        const Vec3 r = q - pc.pa;
        if (!(cl > 0.0)) return length(r);
        return length(cross(r, chord)) / cl;
      };
      const double t1 = pc.a + 0.25 * (pc.b - pc.a);
      const double t3 = pc.a + 0.75 * (pc.b - pc.a);
      const Vec3 p1 = at(t1);
      const Vec3 p3 = at(t3);
      const double dev = std::max({off(pm), off(p1), off(p3)});
      if (dev <= tolerance || pc.depth >= depth_limit) {
        out.push_back(pc.pb);
        continue;
      }
      // Back half first on the stack so the front half comes out first.
      stack.push_back({m, pc.b, pm, pc.pb, pc.depth + 1, Known{t3, p3}});
      stack.push_back({pc.a, m, pc.pa, pm, pc.depth + 1, Known{t1, p1}});
    }
  }
  return out;
}

std::optional<std::array<double, 2>> closest_parameters(const std::function<CurvePoint(double)>& a,
                                                        const std::function<CurvePoint(double)>& b, double t,
                                                        double s, int steps) {
  for (int it = 0; it < steps; ++it) {
    const CurvePoint pa = a(t);
    const CurvePoint pb = b(s);
    const Vec3 r = pa.point - pb.point;
    // Minimise |a(t) − b(s)|²: normal equations of the linearised gap.
    const double a11 = dot(pa.d1, pa.d1);
    const double a12 = -dot(pa.d1, pb.d1);
    const double a22 = dot(pb.d1, pb.d1);
    const double b1 = -dot(pa.d1, r);
    const double b2 = dot(pb.d1, r);
    const double det = a11 * a22 - a12 * a12;
    if (!(std::abs(det) > 1e-300) || !std::isfinite(det)) return std::nullopt;
    const double dt = (b1 * a22 - b2 * a12) / det;
    const double ds = (a11 * b2 - a12 * b1) / det;
    if (!std::isfinite(dt) || !std::isfinite(ds)) return std::nullopt;
    t += dt;
    s += ds;
    if (std::abs(dt) <= 1e-6 && std::abs(ds) <= 1e-6) return std::array<double, 2>{t, s};
  }
  return std::nullopt;
}

}  // namespace corvantile::brep_core
