// The curves where two surfaces meet, made exactly where the meeting is a
// line or a conic, and the searches along imported edges.

#include <ElCLib.hxx>
#include <ElSLib.hxx>
#include <Geom2dAPI_Interpolate.hxx>
#include <Geom2dAPI_ProjectPointOnCurve.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_Line.hxx>
#include <GeomAPI_IntSS.hxx>
#include <GeomAPI_Interpolate.hxx>
#include <GeomAPI_ProjectPointOnCurve.hxx>
#include <GeomConvert.hxx>
#include <GeomProjLib.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BezierCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Ellipse.hxx>
#include <Geom_Hyperbola.hxx>
#include <Geom_Line.hxx>
#include <Geom_Parabola.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_SurfaceOfLinearExtrusion.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_HArray1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <TColgp_HArray1OfPnt.hxx>
#include <TColgp_HArray1OfPnt2d.hxx>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gp_Pln.hxx>
#include <limits>
#include <utility>

#include "engines/brep_core/elementary_meeting.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/occt_bridge_internal.h"
#include "engines/brep_core/occt_shape.h"
#include "engines/brep_core/search.h"

namespace corvantile::brep_core {

namespace {

// ---- meeting curves ----------------------------------------------------------

bool elementary(const Handle(Geom_Surface) & s) {
  return !Handle(Geom_Plane)::DownCast(s).IsNull() ||
         !Handle(Geom_CylindricalSurface)::DownCast(s).IsNull() ||
         !Handle(Geom_ConicalSurface)::DownCast(s).IsNull() ||
         !Handle(Geom_SphericalSurface)::DownCast(s).IsNull();
}

// The parameter of a point on a line or a conic (the point lies on it or
// near it); nothing for another kind of curve.
std::optional<double> conic_parameter(const Handle(Geom_Curve) & c, const gp_Pnt& p) {
  if (auto l = Handle(Geom_Line)::DownCast(c); !l.IsNull()) return ElCLib::Parameter(l->Lin(), p);
  if (auto k = Handle(Geom_Circle)::DownCast(c); !k.IsNull()) return ElCLib::Parameter(k->Circ(), p);
  if (auto e = Handle(Geom_Ellipse)::DownCast(c); !e.IsNull()) return ElCLib::Parameter(e->Elips(), p);
  if (auto h = Handle(Geom_Hyperbola)::DownCast(c); !h.IsNull()) return ElCLib::Parameter(h->Hypr(), p);
  if (auto q = Handle(Geom_Parabola)::DownCast(c); !q.IsNull()) return ElCLib::Parameter(q->Parab(), p);
  return std::nullopt;
}

// How far back along a curve a point of a crossing's leader may lie from the
// one before it (mm): the meshes' crossing points, moved onto the meeting,
// can come a little out of order where the meshes cross at a shallow angle.
constexpr double kLeaderJitter = 0.1;

// The stretch of a line or conic that runs through the points in their
// order, or nothing when a point lies off it. With a slack, an inner point
// within that distance of an end may lie just past it: a crossing's leader
// can overshoot an end that was moved onto a boundary edge's exact meeting
// with the other surface. The points away from the ends still pick the
// stretch, and at least one of them must lie on it. Where the points of a
// periodic curve are not strictly in order either way round, the way they
// run on the whole is taken, each point allowed to lie up to
// kLeaderJitter behind the farthest one before it.
std::optional<Trimmed> conic_through(Handle(Geom_Curve) c, const std::vector<gp_Pnt>& pts, double tol,
                                     double slack = 0.0) {
  const bool periodic = c->IsPeriodic();
  const double period = periodic ? c->Period() : 0.0;
  auto ahead = [&](double from, double to) {
    double d = to - from;
    if (periodic) d -= period * std::floor(d / period);
    return d;
  };
  // The points' parameters on `c`; nothing when one lies off it.
  auto parameters = [&](const Handle(Geom_Curve) & on) -> std::optional<std::vector<double>> {
    std::vector<double> t;
    for (const gp_Pnt& p : pts) {
      const auto u = conic_parameter(on, p);
      if (!u || on->Value(*u).Distance(p) > tol) return std::nullopt;
      t.push_back(*u);
    }
    return t;
  };
  const bool closed = periodic && pts.front().Distance(pts.back()) <= tol;
  // The stretch from the first point on, when every inner point lies in it
  // at or past the farthest before it (less `behind`, in the curve's length,
  // a point's allowance); `t` the parameters on `on`.
  auto stretch = [&](const Handle(Geom_Curve) & on, const std::vector<double>& t,
                     double behind) -> std::optional<Trimmed> {
    const double span = closed ? period : ahead(t.front(), t.back());
    bool ordered = span > 0.0;
    double prev = 0.0;
    std::size_t inner = 0;
    for (std::size_t k = 1; k + 1 < t.size() && ordered; ++k) {
      double allowance = 1e-9;
      if (behind > 0.0) {
        gp_Pnt at;
        gp_Vec d;
        on->D1(t[k], at, d);
        if (d.Magnitude() > 0.0) allowance = std::max(allowance, behind / d.Magnitude());
      }
      double a = ahead(t.front(), t[k]);
      // A point just behind the start lies a whole turn ahead of it.
      if (behind > 0.0 && a > span + allowance && period - a <= allowance) a -= period;
      const bool in_order = a >= prev - allowance && a <= span + allowance;
      if (!in_order && slack > 0.0 &&
          std::min(pts[k].Distance(pts.front()), pts[k].Distance(pts.back())) <= slack)
        continue;
      ordered = in_order;
      prev = std::max(prev, a);
      ++inner;
    }
    if (ordered && (inner > 0 || span < period * 0.5 + 1e-9)) return Trimmed{on, t.front(), t.front() + span};
    return std::nullopt;
  };
  for (int pass = 0; pass < 2; ++pass) {
    const auto t = parameters(c);
    if (!t) return std::nullopt;
    if (!periodic) {
      if (t->back() > t->front()) return Trimmed{c, t->front(), t->back()};
    } else if (auto found = stretch(c, *t, 0.0)) {
      return found;
    }
    c = c->Reversed();
  }
  if (!periodic || pts.size() < 3) return std::nullopt;
  // The way the points run on the whole: the sum of the steps between
  // neighbours, each taken the short way round. It must pass several
  // allowances, else the way is not told.
  const auto t = parameters(c);
  if (!t) return std::nullopt;
  double run = 0.0;
  for (std::size_t k = 0; k + 1 < t->size(); ++k) {
    double d = ahead((*t)[k], (*t)[k + 1]);
    if (d > 0.5 * period) d -= period;
    run += d;
  }
  gp_Pnt at;
  gp_Vec d;
  c->D1(t->front(), at, d);
  if (!(std::abs(run) * d.Magnitude() > 4.0 * kLeaderJitter)) return std::nullopt;
  if (run < 0.0) c = c->Reversed();
  const auto u = run < 0.0 ? parameters(c) : t;
  if (!u) return std::nullopt;
  return stretch(c, *u, kLeaderJitter);
}

// The leader without the points at which it turns back on itself: where the
// meshes cross at a shallow angle, their crossing points moved onto the
// meeting can come a little out of order, and a curve through them all
// would wave back and forth. Its ends stay.
Polyline forward_leader(const Polyline& leader) {
  Polyline out;
  for (const Vec3& p : leader) {
    while (out.size() >= 2 && dot(out.back() - out[out.size() - 2], p - out.back()) < 0.0) out.pop_back();
    out.push_back(p);
  }
  return out;
}

// A smooth B-spline through the leader's points and the points of the
// meeting found between them.
Handle(Geom_BSplineCurve) interpolated_meeting(const Surface& s0, const Surface& s1, const Polyline& raw) {
  const Polyline leader = forward_leader(raw);
  Polyline pts{leader.front()};
  for (std::size_t k = 0; k + 1 < leader.size(); ++k) {
    const Vec3 a = leader[k];
    const Vec3 b = leader[k + 1];
    Vec3 mid = 0.5 * (a + b);
    if (auto m = project_on_meeting(*s0.nurbs, *s1.nurbs, mid, b - a)) mid = m->point;
    if (!same_point(mid, pts.back())) pts.push_back(mid);
    if (!same_point(b, pts.back())) pts.push_back(b);
  }
  if (pts.size() < 2) return {};
  Handle(TColgp_HArray1OfPnt) arr = new TColgp_HArray1OfPnt(1, static_cast<int>(pts.size()));
  for (std::size_t k = 0; k < pts.size(); ++k) arr->SetValue(static_cast<int>(k) + 1, pnt(pts[k]));
  GeomAPI_Interpolate interp(arr, false, 1e-9);
  interp.Perform();
  if (!interp.IsDone()) return {};
  return interp.Curve();
}

// The elementary surface a surface is: read off an imported one, or the one
// a surface made here was made as.
std::optional<Elementary> elementary_any(const Surface& s) {
  if (auto e = elementary_of(s)) return e;
  if (s.elementary) return *s.elementary;
  return std::nullopt;
}

// A part of a closed-form meeting as the platform's line or circle.
Handle(Geom_Curve) part_curve(const MeetingPart& part) {
  const gp_Dir axis(part.axis.x, part.axis.y, part.axis.z);
  if (part.kind == MeetingPart::Kind::line) return new Geom_Line(pnt(part.centre), axis);
  return new Geom_Circle(gp_Circ(gp_Ax2(pnt(part.centre), axis), part.radius));
}

// The parameters of a point on an elementary surface of the platform, in
// closed form, the repeating ones moved by whole periods nearest to `near`;
// nothing for another kind of surface.
std::optional<gp_Pnt2d> elementary_parameters(const Handle(Geom_Surface) & gs, Vec3 p,
                                              std::optional<gp_Pnt2d> near) {
  double u = 0.0;
  double v = 0.0;
  const gp_Pnt q = pnt(p);
  if (auto pl = Handle(Geom_Plane)::DownCast(gs); !pl.IsNull())
    ElSLib::Parameters(pl->Pln(), q, u, v);
  else if (auto cy = Handle(Geom_CylindricalSurface)::DownCast(gs); !cy.IsNull())
    ElSLib::Parameters(cy->Cylinder(), q, u, v);
  else if (auto co = Handle(Geom_ConicalSurface)::DownCast(gs); !co.IsNull())
    ElSLib::Parameters(co->Cone(), q, u, v);
  else if (auto sp = Handle(Geom_SphericalSurface)::DownCast(gs); !sp.IsNull())
    ElSLib::Parameters(sp->Sphere(), q, u, v);
  else if (auto to = Handle(Geom_ToroidalSurface)::DownCast(gs); !to.IsNull())
    ElSLib::Parameters(to->Torus(), q, u, v);
  else
    return std::nullopt;
  if (near) {
    if (gs->IsUPeriodic()) u = near_period(u, near->X(), gs->UPeriod());
    if (gs->IsVPeriodic()) v = near_period(v, near->Y(), gs->VPeriod());
  }
  return gp_Pnt2d(u, v);
}

// A meeting of two elementary surfaces that is no line or conic, with its
// curves on both faces' surfaces: the three are cubics through the same
// points of the meeting at the same parameters (their lengths along it),
// points added between neighbours until every curve keeps to the others
// and to both surfaces within 2e-8 between them. Built from the leader's
// points, each put on the meeting by Newton's steps.
struct PreciseMeeting {
  Handle(Geom_BSplineCurve) curve;
  Handle(Geom2d_Curve) on[2];
  double gap = 0.0;
};

std::optional<PreciseMeeting> precise_meeting_curves(const Handle(Geom_Surface) (&gs)[2],
                                                     const Elementary& e0, const Elementary& e1,
                                                     const Polyline& leader) {
  constexpr double kKeep = 2e-8;
  constexpr std::size_t kMostPoints = 8192;
  const Polyline ahead = forward_leader(leader);
  if (ahead.size() < 2) return std::nullopt;
  // The points, ends as they are, the others on the meeting.
  std::vector<Vec3> pts{ahead.front()};
  for (std::size_t k = 1; k < ahead.size(); ++k) {
    const bool last = k + 1 == ahead.size();
    Vec3 p = ahead[k];
    if (!last) {
      const auto m = meeting_point(e0, e1, p, ahead[k + 1] - ahead[k - 1]);
      if (!m) return std::nullopt;
      p = *m;
    }
    if (!same_point(p, pts.back(), 1e-7))
      pts.push_back(p);
    else if (last)
      pts.back() = p;
  }
  if (pts.size() < 2) return std::nullopt;
  std::vector<double> at{0.0};
  for (std::size_t k = 1; k < pts.size(); ++k) at.push_back(at.back() + length(pts[k] - pts[k - 1]));
  if (!(at.back() > 0.0)) return std::nullopt;
  auto parameters_of = [&](int side) -> std::optional<std::vector<gp_Pnt2d>> {
    std::vector<gp_Pnt2d> out;
    for (const Vec3& p : pts) {
      const auto uv =
          elementary_parameters(gs[side], p, out.empty() ? std::nullopt : std::optional(out.back()));
      if (!uv) return std::nullopt;
      out.push_back(*uv);
    }
    return out;
  };
  PreciseMeeting best;
  best.gap = std::numeric_limits<double>::infinity();
  for (int round = 0; round < 10; ++round) {
    const auto uv0 = parameters_of(0);
    const auto uv1 = parameters_of(1);
    if (!uv0 || !uv1) return std::nullopt;
    const int n = static_cast<int>(pts.size());
    Handle(TColgp_HArray1OfPnt) p3 = new TColgp_HArray1OfPnt(1, n);
    Handle(TColgp_HArray1OfPnt2d) p0 = new TColgp_HArray1OfPnt2d(1, n);
    Handle(TColgp_HArray1OfPnt2d) p1 = new TColgp_HArray1OfPnt2d(1, n);
    Handle(TColStd_HArray1OfReal) ts = new TColStd_HArray1OfReal(1, n);
    for (int k = 0; k < n; ++k) {
      p3->SetValue(k + 1, pnt(pts[static_cast<std::size_t>(k)]));
      p0->SetValue(k + 1, (*uv0)[static_cast<std::size_t>(k)]);
      p1->SetValue(k + 1, (*uv1)[static_cast<std::size_t>(k)]);
      ts->SetValue(k + 1, at[static_cast<std::size_t>(k)]);
    }
    GeomAPI_Interpolate i3(p3, ts, false, 1e-12);
    Geom2dAPI_Interpolate i0(p0, ts, false, 1e-12);
    Geom2dAPI_Interpolate i1(p1, ts, false, 1e-12);
    i3.Perform();
    i0.Perform();
    i1.Perform();
    if (!i3.IsDone() || !i0.IsDone() || !i1.IsDone()) return std::nullopt;
    const Handle(Geom_BSplineCurve) c = i3.Curve();
    const Handle(Geom2d_Curve) on[2] = {Handle(Geom2d_Curve)(i0.Curve()), Handle(Geom2d_Curve)(i1.Curve())};
    // The gap between neighbours: the curve against both surfaces and both
    // curves on them, at the middle and the quarters.
    std::vector<std::size_t> wide;
    double gap = 0.0;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      double here = 0.0;
      for (const double f : {0.25, 0.5, 0.75}) {
        const double t = at[k] + f * (at[k + 1] - at[k]);
        const gp_Pnt x = c->Value(t);
        here = std::max({here, std::abs(signed_distance(e0, vec(x))), std::abs(signed_distance(e1, vec(x)))});
        for (int side = 0; side < 2; ++side) {
          const gp_Pnt2d uv = on[side]->Value(t);
          here = std::max(here, gs[side]->Value(uv.X(), uv.Y()).Distance(x));
        }
      }
      gap = std::max(gap, here);
      if (here > kKeep) wide.push_back(k);
    }
    if (gap < best.gap) best = PreciseMeeting{c, {on[0], on[1]}, gap};
    if (wide.empty() || pts.size() + wide.size() > kMostPoints) break;
    // A point of the meeting in the middle of each wide stretch.
    std::vector<Vec3> more;
    std::vector<double> more_at;
    std::size_t w = 0;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      more.push_back(pts[k]);
      more_at.push_back(at[k]);
      if (w < wide.size() && wide[w] == k) {
        ++w;
        const double t = 0.5 * (at[k] + at[k + 1]);
        gp_Pnt x;
        gp_Vec d;
        c->D1(t, x, d);
        const auto m = meeting_point(e0, e1, vec(x), Vec3{d.X(), d.Y(), d.Z()});
        if (!m) return best.curve.IsNull() ? std::nullopt : std::optional(best);
        more.push_back(*m);
        more_at.push_back(t);
      }
    }
    pts = std::move(more);
    at = std::move(more_at);
  }
  if (best.curve.IsNull()) return std::nullopt;
  return best;
}

// A curve made here, with its curves on the surfaces `on` (projected or
// fitted) and on those of `given` (made exactly with it).
Curve curve_of_trimmed(const Trimmed& t, const std::vector<const Surface*>& on = {},
                       const std::vector<std::pair<const Surface*, Handle(Geom2d_Curve)>>& given = {}) {
  Handle(Geom_BSplineCurve) bs;
  NurbsCurve n;
  if (auto line = Handle(Geom_Line)::DownCast(t.curve); !line.IsNull()) {
    n.degree = 1;
    n.knots = {t.first, t.first, t.last, t.last};
    for (double u : {t.first, t.last}) {
      const gp_Pnt p = line->Value(u);
      n.poles.push_back({p.X(), p.Y(), p.Z(), 1.0});
    }
  } else {
    bs = Handle(Geom_BSplineCurve)::DownCast(t.curve);
    if (bs.IsNull() || bs->FirstParameter() != t.first || bs->LastParameter() != t.last)
      bs = GeomConvert::CurveToBSplineCurve(new Geom_TrimmedCurve(t.curve, t.first, t.last));
    if (bs->IsPeriodic()) bs->SetNotPeriodic();
    n = curve_from(bs);
  }
  auto fc = std::make_shared<ForeignCurve>();
  fc->curve = t.curve;
  fc->first = t.first;
  fc->last = t.last;
  fc->made_here = true;
  // Its curves on the surfaces it lies on, parameterised as it is; the
  // largest distance they keep from it becomes the edge's tolerance.
  for (const Surface* s : on) {
    if (!s->origin) continue;
    double tol = 1e-9;
    Handle(Geom2d_Curve) pc = GeomProjLib::Curve2d(t.curve, t.first, t.last, s->origin->surface, tol);
    if (pc.IsNull()) continue;
    // At a pole the projection may end on any meridian (the pole's edge
    // meets the curve on the one it leaves the pole by), and it may run
    // out of the surface's bounds: a cubic through the surface's
    // parameters of the curve's points keeps to both.
    const bool kept =
        meets_poles_along_meridians(t, *pc, s->origin->surface) && within_bounds(t, *pc, *s->origin->surface);
    // Fits through evenly spread points are checked between those points
    // too (at 128 samples, up to 64 of them); where none keeps, or where
    // the surface's parameters turn sharply over a short stretch (a circle
    // passing by a pole), points are put where the fit strays.
    bool fitted = kept;
    for (int k = 16; k <= 64 && !fitted; k *= 2) {
      Handle(Geom2d_Curve) fit = interpolated_on(t, s->origin->surface, k);
      if (fit.IsNull()) continue;
      const double gap = trimmed_gap(t, *fit, *s->origin->surface);
      if (!(gap <= 1e-8)) continue;
      pc = fit;
      tol = gap;
      fitted = true;
    }
    if (!fitted)
      if (const auto fit = refined_on(t, s->origin->surface, 1e-8)) {
        pc = fit->curve;
        tol = fit->gap;
      }
    // A projection that strays from the curve farther than a reader takes
    // up without widening the edge's tolerance (a hyperbola on a cone) is
    // followed by cubics through the surface's parameters of its points,
    // made denser until they keep within 2e-8 (at eight points between
    // neighbours, up to 512 of them), else by points put where they stray.
    if (kept) {
      double gap = alike_gap_or_sampled(t, pc, s->origin->surface, 4096);
      for (int k = 16; k <= 512 && gap > 2e-8; k *= 2) {
        Handle(Geom2d_Curve) fit = interpolated_on(t, s->origin->surface, k);
        if (fit.IsNull()) continue;
        const double g = trimmed_gap(t, *fit, *s->origin->surface, 8 * k);
        if (!(g < gap)) continue;
        pc = fit;
        gap = g;
        tol = g;
      }
      if (gap > 2e-8)
        if (const auto fit = refined_on(t, s->origin->surface, 1e-8); fit && fit->gap < gap) {
          pc = fit->curve;
          tol = fit->gap;
        }
    }
    fc->on_surfaces.push_back({s->origin->serial, pc, {}, std::max(tol, 1e-7)});
  }
  for (const auto& [s, pc] : given) fc->on_surfaces.push_back({s->origin->serial, pc, {}, 1e-7});
  const double a = n.first();
  const double b = n.last();
  return Curve{std::make_shared<const NurbsCurve>(std::move(n)), a, b, fc, export_memo()};
}

// Where a plane meets a surface swept along a line from a spline (the side
// of an extruded outline, a letter's curve), the meeting is the spline
// carried along the sweep onto the plane: the same spline, each pole moved
// along the sweep by (p0 − P)·n / (d·n). On the swept surface, whose u is
// the spline's parameter and v the distance along d, it runs as (u, v(u)):
// v is as linear in the poles, and u is the spline through the Greville
// points of its knots. Both are exact where a fitted meeting strays by
// micrometres. Nothing for a rational or repeating spline, a sweep along
// the plane, or a leader that doesn't follow the carried spline in order.
std::optional<Curve> swept_spline_meeting(const Surface& plane_side, const Surface& swept_side,
                                          const std::vector<gp_Pnt>& pts, double tol) {
  if (!plane_side.origin || !swept_side.origin) return std::nullopt;
  const auto plane = Handle(Geom_Plane)::DownCast(plane_side.origin->surface);
  const auto swept = Handle(Geom_SurfaceOfLinearExtrusion)::DownCast(swept_side.origin->surface);
  if (plane.IsNull() || swept.IsNull()) return std::nullopt;
  Handle(Geom_Curve) basis = swept->BasisCurve();
  if (auto tr = Handle(Geom_TrimmedCurve)::DownCast(basis); !tr.IsNull()) basis = tr->BasisCurve();
  // A Bézier curve is the spline of one span, on the same parameter.
  const auto bezier = Handle(Geom_BezierCurve)::DownCast(basis);
  const auto spline =
      bezier.IsNull() ? Handle(Geom_BSplineCurve)::DownCast(basis) : GeomConvert::CurveToBSplineCurve(bezier);
  if (spline.IsNull() || spline->IsRational() || spline->IsPeriodic()) return std::nullopt;
  const gp_Pln pln = plane->Pln();
  const gp_XYZ n = pln.Axis().Direction().XYZ();
  const gp_XYZ d = swept->Direction().XYZ();
  const double dn = d.Dot(n);
  if (!(std::abs(dn) > 1e-3)) return std::nullopt;
  const gp_XYZ p0 = pln.Location().XYZ();
  const int count = spline->NbPoles();
  const int degree = spline->Degree();
  TColgp_Array1OfPnt poles(1, count);
  TColgp_Array1OfPnt2d on_swept(1, count);
  TColStd_Array1OfReal flat(1, count + degree + 1);
  spline->KnotSequence(flat);
  for (int i = 1; i <= count; ++i) {
    const gp_XYZ p = spline->Pole(i).XYZ();
    const double v = (p0 - p).Dot(n) / dn;
    poles(i) = gp_Pnt(p + v * d);
    double greville = 0.0;
    for (int k = i + 1; k <= i + degree; ++k) greville += flat(k);
    on_swept(i) = gp_Pnt2d(greville / degree, v);
  }
  TColStd_Array1OfReal knots(1, spline->NbKnots());
  TColStd_Array1OfInteger mults(1, spline->NbKnots());
  spline->Knots(knots);
  spline->Multiplicities(mults);
  Handle(Geom_BSplineCurve) carried = new Geom_BSplineCurve(poles, knots, mults, degree);
  Handle(Geom2d_BSplineCurve) pc = new Geom2d_BSplineCurve(on_swept, knots, mults, degree);
  // The leader's points on the carried spline, in order one way or the
  // other, each allowed a little behind the one before it.
  std::vector<double> t;
  for (const gp_Pnt& p : pts) {
    GeomAPI_ProjectPointOnCurve foot(p, carried);
    if (foot.NbPoints() == 0 || foot.LowerDistance() > tol) return std::nullopt;
    t.push_back(foot.LowerDistanceParameter());
  }
  const double span = std::abs(t.back() - t.front());
  if (!(span > 0.0)) return std::nullopt;
  const double way = t.back() > t.front() ? 1.0 : -1.0;
  for (std::size_t k = 1; k < t.size(); ++k)
    if (way * (t[k] - t[k - 1]) < -1e-3 * span) return std::nullopt;
  double first = t.front();
  double last = t.back();
  if (way < 0.0) {
    first = carried->ReversedParameter(first);
    last = carried->ReversedParameter(last);
    carried->Reverse();
    pc->Reverse();
  }
  return curve_of_trimmed(Trimmed{carried, first, last}, {&plane_side}, {{&swept_side, pc}});
}

// The meeting of two imported elementary surfaces that is no line or conic,
// as precise_meeting_curves makes it: its curves on both faces go with it.
std::optional<Curve> precise_meeting(const Surface& s0, const Surface& s1, const Elementary& e0,
                                     const Elementary& e1, const Polyline& leader) {
  const Handle(Geom_Surface) gs[2] = {s0.origin->surface, s1.origin->surface};
  const auto made = precise_meeting_curves(gs, e0, e1, leader);
  if (!made) return std::nullopt;
  NurbsCurve n = curve_from(made->curve);
  auto fc = std::make_shared<ForeignCurve>();
  fc->curve = made->curve;
  fc->first = made->curve->FirstParameter();
  fc->last = made->curve->LastParameter();
  fc->made_here = true;
  const double tolerance = std::max(1e-7, 1.5 * made->gap);
  fc->on_surfaces.push_back({s0.origin->serial, made->on[0], {}, tolerance});
  fc->on_surfaces.push_back({s1.origin->serial, made->on[1], {}, tolerance});
  const double a = n.first();
  const double b = n.last();
  return Curve{std::make_shared<const NurbsCurve>(std::move(n)), a, b, fc, export_memo()};
}

// The curve on the surface `serial` that an imported curve was read in
// with; null when it has none there.
Handle(Geom2d_Curve) curve_read_on(const ForeignCurve& fc, std::uint64_t serial) {
  Handle(Geom2d_Curve) pc;
  for (const auto& o : fc.on_surfaces)
    if (o.surface == serial) pc = o.curve;
  return pc;
}

}  // namespace

std::optional<double> degenerate_parameter(const Curve& pole, const Surface& face, Vec3 toward) {
  if (!pole.degenerate || !pole.origin || !face.origin) return std::nullopt;
  auto found = guarded("pole", [&]() -> std::optional<double> {
    Handle(Geom2d_Curve) pc = curve_read_on(*pole.origin, face.origin->serial);
    pc = untrimmed(pc);
    // A pole's curve on a face of revolution is a straight line across the
    // parameters; a curve of another kind is not cut.
    if (Handle(Geom2d_Line)::DownCast(pc).IsNull()) return std::nullopt;
    const Handle(Geom_Surface)& gs = face.origin->surface;
    const gp_Pnt2d uv = ShapeAnalysis_Surface(gs).ValueOfUV(pnt(toward), 1e-7);
    const gp_Pnt2d a = pc->Value(pole.t0);
    const gp_Pnt2d b = pc->Value(pole.t1);
    const bool along_u = std::abs(b.X() - a.X()) >= std::abs(b.Y() - a.Y());
    const double x0 = along_u ? a.X() : a.Y();
    const double x1 = along_u ? b.X() : b.Y();
    double x = along_u ? uv.X() : uv.Y();
    if (along_u ? gs->IsUPeriodic() : gs->IsVPeriodic()) {
      const double period = along_u ? gs->UPeriod() : gs->VPeriod();
      const double lo = std::min(x0, x1);
      x -= period * std::floor((x - lo) / period);
    }
    const double t = pole.t0 + (x - x0) / (x1 - x0) * (pole.t1 - pole.t0);
    const double margin = 1e-6 * std::abs(pole.t1 - pole.t0);
    if (!(std::min(t - pole.t0, pole.t1 - t) > margin)) return std::nullopt;
    return t;
  });
  if (!found) return std::nullopt;
  return *found;
}

std::optional<Vec3> meeting_along_face(const Curve& c, const Surface& face, const Surface& other, Vec3 near) {
  if (!c.origin || !face.origin || !other.origin) return std::nullopt;
  const Handle(Geom2d_Curve) pc = curve_read_on(*c.origin, face.origin->serial);
  if (pc.IsNull()) return std::nullopt;
  auto found = guarded("meeting along a face", [&]() -> std::optional<Vec3> {
    const Handle(Geom_Surface)& gs = face.origin->surface;
    const Handle(Geom_Surface)& go = other.origin->surface;
    const double first = c.origin->first;
    const double last = c.origin->last;
    // From the curve's parameter nearest to `near` on the face and the
    // other surface's parameters of `near`, Newton's steps on the gap
    // between the curve's point on the face and the other surface's point.
    Geom2dAPI_ProjectPointOnCurve onto(ShapeAnalysis_Surface(gs).ValueOfUV(pnt(near), 1e-10), pc, first,
                                       last);
    if (onto.NbPoints() == 0) return std::nullopt;
    double s = onto.LowerDistanceParameter();
    gp_Pnt2d q = ShapeAnalysis_Surface(go).ValueOfUV(pnt(near), 1e-10);
    gp_Pnt p;
    double gap = std::numeric_limits<double>::infinity();
    for (int it = 0; it < 50; ++it) {
      gp_Pnt2d w;
      gp_Vec2d dw;
      pc->D1(s, w, dw);
      gp_Vec su;
      gp_Vec sv;
      gs->D1(w.X(), w.Y(), p, su, sv);
      gp_Pnt o;
      gp_Vec ou;
      gp_Vec ov;
      go->D1(q.X(), q.Y(), o, ou, ov);
      const gp_Vec d(o, p);
      gap = d.Magnitude();
      if (gap < 1e-13 * (1.0 + p.XYZ().Modulus())) break;
      // (ps, -ou, -ov) (ds, du, dv) = -d, by Cramer's rule.
      const gp_Vec ps = dw.X() * su + dw.Y() * sv;
      const double det = ps.Dot(ou.Crossed(ov));
      if (!(std::abs(det) > 0.0)) return std::nullopt;
      const gp_Vec r = -d;
      const double ds = r.Dot(ou.Crossed(ov)) / det;
      const double du = -ps.Dot(r.Crossed(ov)) / det;
      const double dv = -ps.Dot(ou.Crossed(r)) / det;
      s = std::clamp(s + ds, first, last);
      q.SetCoord(q.X() + du, q.Y() + dv);
    }
    if (!(gap <= 1e-9) || p.Distance(pnt(near)) > 0.5) return std::nullopt;
    return vec(p);
  });
  if (!found) return std::nullopt;
  return *found;
}

std::optional<Curve> meeting_curve(const Surface& s0, const Surface& s1, const Polyline& leader) {
  Polyline kept;
  for (const Vec3& p : leader)
    if (kept.empty() || !same_point(p, kept.back())) kept.push_back(p);
  if (kept.size() < 2) return std::nullopt;
  auto made = guarded("meeting curve", [&]() -> std::optional<Curve> {
    std::vector<gp_Pnt> pts;
    double size = 0.0;
    for (const Vec3& p : kept) {
      pts.push_back(pnt(p));
      size = std::max({size, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
    }
    const double tol = 1e-6 * (1.0 + size);
    const Handle(Geom_Surface) a = occt_surface(s0);
    const Handle(Geom_Surface) b = occt_surface(s1);
    const auto e0 = elementary_any(s0);
    const auto e1 = elementary_any(s1);
    // The circles and lines of a meeting known in closed form (tori among
    // the surfaces), then those the platform finds.
    if (e0 && e1)
      if (const auto meeting = elementary_meeting(*e0, *e1))
        for (const double slack : {0.0, 1e-2 * (1.0 + size)})
          for (const MeetingPart& part : meeting->parts) {
            if (part.tangent || part.kind == MeetingPart::Kind::point) continue;
            if (auto t = conic_through(part_curve(part), pts, tol, slack))
              return curve_of_trimmed(*t, {&s0, &s1});
          }
    if (elementary(a) && elementary(b)) {
      GeomAPI_IntSS meet(a, b, 1e-9);
      // The line or conic of the meeting that the leader's points follow in
      // order; failing that, one they follow but for points near an end
      // that run a little past it (by less than a hundredth of the part's
      // size).
      for (const double slack : {0.0, 1e-2 * (1.0 + size)})
        for (int k = 1; meet.IsDone() && k <= meet.NbLines(); ++k) {
          Handle(Geom_Curve) c = meet.Line(k);
          if (auto tr = Handle(Geom_TrimmedCurve)::DownCast(c); !tr.IsNull()) c = tr->BasisCurve();
          if (auto t = conic_through(c, pts, tol, slack)) return curve_of_trimmed(*t, {&s0, &s1});
        }
    }
    if (e0 && e1 && s0.origin && s1.origin)
      if (auto precise = precise_meeting(s0, s1, *e0, *e1, kept)) return std::move(*precise);
    for (const bool turn : {false, true})
      if (auto swept = swept_spline_meeting(turn ? s1 : s0, turn ? s0 : s1, pts, tol))
        return std::move(*swept);
    Handle(Geom_BSplineCurve) bs = interpolated_meeting(s0, s1, kept);
    if (bs.IsNull()) return std::nullopt;
    return curve_of_trimmed(Trimmed{bs, bs->FirstParameter(), bs->LastParameter()}, {&s0, &s1});
  });
  if (!made) return std::nullopt;
  return *made;
}

}  // namespace corvantile::brep_core
