// Curves on surfaces fitted to a curve in space, and the closed-form bound
// on how far an alike pair keeps apart.

#include <BRep_Tool.hxx>
#include <Geom2dAPI_Interpolate.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom2d_Line.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_HArray1OfReal.hxx>
#include <TColgp_HArray1OfPnt2d.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/occt_bridge_internal.h"
#include "engines/brep_core/occt_shape.h"

namespace corvantile::brep_core {

// `x` moved by whole periods to lie nearest to `to` (as it is when the
// parameter does not repeat).
double near_period(double x, double to, double period) {
  return period > 0.0 ? x + period * std::round((to - x) / period) : x;
}

// The largest distance between the curve and its curve on the surface at
// the same parameters, at `samples` + 1 evenly spread.
double trimmed_gap(const Trimmed& t, const Geom2d_Curve& pc, const Geom_Surface& gs, int samples) {
  double gap = 0.0;
  for (int i = 0; i <= samples; ++i) {
    const double u = t.first + (t.last - t.first) * i / samples;
    const gp_Pnt2d uv = pc.Value(u);
    gap = std::max(gap, t.curve->Value(u).Distance(gs.Value(uv.X(), uv.Y())));
  }
  return gap;
}

// The largest distance `trimmed_gap` finds, or where `alike_curves_gap_bound`
// keeps the two within a nanometre, that bound: the samples can't find more,
// and every caller asks only whether the gap stays under a limit above it.
double alike_gap_or_sampled(const Trimmed& t, const Handle(Geom2d_Curve) & pc,
                            const Handle(Geom_Surface) & gs, int samples) {
  if (const auto bound = alike_curves_gap_bound(t.curve, t.first, t.last, pc, gs);
      bound && *bound <= kAlikeWithin)
    return *bound;
  return trimmed_gap(t, *pc, *gs, samples);
}

namespace {

// Where the curve starts (at_end false) or ends at a pole of the surface,
// given there as uv (a point where one parameter runs without moving, as
// round a sphere's pole): which parameter that is and its value along the
// meridian the curve leaves the pole by, a period from uv's at most; nothing
// at another point. A point a little way along the curve's tangent lies in
// that meridian's plane, so the surface's parameters of that point tell it.
std::optional<std::pair<int, double>> pole_parameter(const Trimmed& t, const Handle(Geom_Surface) & gs,
                                                     bool at_end, gp_Pnt2d uv) {
  gp_Pnt p;
  gp_Vec du;
  gp_Vec dv;
  gs->D1(uv.X(), uv.Y(), p, du, dv);
  const double scale = 1e-9 * (1.0 + std::max(du.Magnitude(), dv.Magnitude()));
  const int free = du.Magnitude() <= scale ? 0 : dv.Magnitude() <= scale ? 1 : -1;
  if (free < 0) return std::nullopt;
  gp_Pnt at;
  gp_Vec d;
  t.curve->D1(at_end ? t.last : t.first, at, d);
  const double speed = d.Magnitude();
  if (!(speed > 0.0)) return std::nullopt;
  const double h = 1e-3 * speed * (t.last - t.first);
  const gp_Pnt beside = at.Translated((at_end ? -h / speed : h / speed) * d);
  ShapeAnalysis_Surface sas(gs);
  const gp_Pnt2d q = sas.ValueOfUV(beside, 1e-10);
  const bool periodic = free == 0 ? gs->IsUPeriodic() : gs->IsVPeriodic();
  const double period = periodic ? (free == 0 ? gs->UPeriod() : gs->VPeriod()) : 0.0;
  const double x = free == 0 ? q.X() : q.Y();
  const double to = free == 0 ? uv.X() : uv.Y();
  return std::pair{free, near_period(x, to, period)};
}

}  // namespace

// Whether the curve on the surface meets each pole the curve ends at along
// the meridian the curve leaves it by (within 1e-9).
bool meets_poles_along_meridians(const Trimmed& t, const Geom2d_Curve& pc, const Handle(Geom_Surface) & gs) {
  for (bool at_end : {false, true}) {
    const gp_Pnt2d uv = pc.Value(at_end ? t.last : t.first);
    const auto pole = pole_parameter(t, gs, at_end, uv);
    if (pole && std::abs((pole->first == 0 ? uv.X() : uv.Y()) - pole->second) > 1e-9) return false;
  }
  return true;
}

// Whether the curve on the surface stays within the surface's bounds in
// each parameter that does not repeat (a projection may run past a sphere's
// pole onto the far side of its parameters).
bool within_bounds(const Trimmed& t, const Geom2d_Curve& pc, const Geom_Surface& gs) {
  double u0 = 0.0;
  double u1 = 0.0;
  double v0 = 0.0;
  double v1 = 0.0;
  gs.Bounds(u0, u1, v0, v1);
  for (int i = 0; i <= 32; ++i) {
    const gp_Pnt2d uv = pc.Value(t.first + (t.last - t.first) * i / 32.0);
    if (!gs.IsUPeriodic() && (uv.X() < u0 - 1e-9 || uv.X() > u1 + 1e-9)) return false;
    if (!gs.IsVPeriodic() && (uv.Y() < v0 - 1e-9 || uv.Y() > v1 + 1e-9)) return false;
  }
  return true;
}

namespace {

// A cubic through the surface parameters of the curve's points at the given
// parameters of the curve (in order, from its first to its last), each
// parameter carried on from the one before across the surface's period;
// nothing when a point has no parameters.
Handle(Geom2d_Curve)
    interpolated_at(const Trimmed& t, const Handle(Geom_Surface) & gs, const std::vector<double>& at) {
  const int n = static_cast<int>(at.size()) - 1;
  if (n < 1) return {};
  ShapeAnalysis_Surface sas(gs);
  Handle(TColgp_HArray1OfPnt2d) uvs = new TColgp_HArray1OfPnt2d(1, n + 1);
  Handle(TColStd_HArray1OfReal) params = new TColStd_HArray1OfReal(1, n + 1);
  const double pu = gs->IsUPeriodic() ? gs->UPeriod() : 0.0;
  const double pv = gs->IsVPeriodic() ? gs->VPeriod() : 0.0;
  std::optional<gp_Pnt2d> prev;
  for (int i = 0; i <= n; ++i) {
    const double u = at[static_cast<std::size_t>(i)];
    gp_Pnt2d uv =
        prev ? sas.NextValueOfUV(*prev, t.curve->Value(u), 1e-10) : sas.ValueOfUV(t.curve->Value(u), 1e-10);
    if (sas.Gap() > 1e-7) return {};
    if (prev) uv.SetCoord(near_period(uv.X(), prev->X(), pu), near_period(uv.Y(), prev->Y(), pv));
    // At a pole either parameter fits the point: the curve's end takes the
    // one of the meridian it leaves the pole by.
    if (i == 0 || i == n) {
      if (const auto pole = pole_parameter(t, gs, i == n, uv)) {
        const double now = pole->first == 0 ? uv.X() : uv.Y();
        if (std::abs(now - pole->second) > 1e-9) uv.SetCoord(pole->first + 1, pole->second);
      }
    }
    prev = uv;
    uvs->SetValue(i + 1, uv);
    params->SetValue(i + 1, u);
  }
  Geom2dAPI_Interpolate interp(uvs, params, false, 1e-12);
  interp.Perform();
  if (!interp.IsDone()) return {};
  return Handle(Geom2d_Curve)(interp.Curve().get());
}

}  // namespace

// The same through n + 1 points evenly spread in the curve's parameter.
Handle(Geom2d_Curve) interpolated_on(const Trimmed& t, const Handle(Geom_Surface) & gs, int n) {
  std::vector<double> at;
  for (int i = 0; i <= n; ++i) at.push_back(i == n ? t.last : t.first + (t.last - t.first) * i / n);
  return interpolated_at(t, gs, at);
}

// A curve on the surface that keeps to the curve within `keep`, for curves
// whose surface parameters turn sharply somewhere (a circle passing close
// by a sphere's pole, where the longitude sweeps half a turn over a short
// stretch), which evenly spread points follow badly: the cubic through
// points of the curve is checked between each pair of neighbours at seven
// points, and a point is added in the middle of every stretch that strays,
// until none does or 8192 points are used. The curve with the smallest
// largest distance found, and that distance; nothing when a point has no
// parameters.
std::optional<FitOn> refined_on(const Trimmed& t, const Handle(Geom_Surface) & gs, double keep) {
  constexpr std::size_t kMostPoints = 8192;
  std::vector<double> at;
  for (int i = 0; i <= 16; ++i) at.push_back(i == 16 ? t.last : t.first + (t.last - t.first) * i / 16);
  std::optional<FitOn> best;
  while (true) {
    Handle(Geom2d_Curve) fit = interpolated_at(t, gs, at);
    if (fit.IsNull()) return best;
    std::vector<bool> wide(at.size() - 1, false);
    std::size_t count = 0;
    double gap = 0.0;
    for (std::size_t k = 0; k + 1 < at.size(); ++k) {
      for (int j = 1; j < 8; ++j) {
        const double u = at[k] + (at[k + 1] - at[k]) * j / 8.0;
        const gp_Pnt2d uv = fit->Value(u);
        const double d = t.curve->Value(u).Distance(gs->Value(uv.X(), uv.Y()));
        gap = std::max(gap, d);
        if (d > keep && !wide[k]) {
          wide[k] = true;
          ++count;
        }
      }
    }
    if (!best || gap < best->gap) best = FitOn{fit, gap};
    if (count == 0 || at.size() + count > kMostPoints) return best;
    std::vector<double> more;
    more.reserve(at.size() + count);
    for (std::size_t k = 0; k < at.size(); ++k) {
      more.push_back(at[k]);
      if (k < wide.size() && wide[k]) more.push_back(0.5 * (at[k] + at[k + 1]));
    }
    at = std::move(more);
  }
}

namespace {

// How far a point of the surface moves at most per unit of (u, v): the
// largest length of ∂u cos a + ∂v sin a over the whole surface. None for a
// surface whose stretch has no bound (a cone's grows along its side) or
// that isn't one of these.
std::optional<double> parameter_stretch(const Handle(Geom_Surface) & s) {
  if (!Handle(Geom_Plane)::DownCast(s).IsNull()) return 1.0;
  if (const auto c = Handle(Geom_CylindricalSurface)::DownCast(s); !c.IsNull())
    return std::hypot(c->Radius(), 1.0);
  if (const auto c = Handle(Geom_SphericalSurface)::DownCast(s); !c.IsNull())
    return std::sqrt(2.0) * c->Radius();
  if (const auto c = Handle(Geom_ToroidalSurface)::DownCast(s); !c.IsNull())
    return std::hypot(c->MajorRadius() + c->MinorRadius(), c->MinorRadius());
  return std::nullopt;
}

// A spline curve on a face that runs, within `off` in (u, v), along a line
// of one parameter at one unit per unit of its own parameter over [first,
// last]: that line, and `off`. A spline keeps within the largest distance
// of its poles from the line at their Greville abscissae (a spline with
// those as poles is the line, and a spline's points are weighted means of
// its poles); the few units in the last place the curve runs past its
// knots' ends, as the edge's own range may, are taken by its slope there.
// Null for a rational or periodic spline, or one off any such line.
Handle(Geom2d_Line) line_under(const Geom2d_BSplineCurve& spline, double first, double last, double& off) {
  if (spline.IsRational() || spline.IsPeriodic() || spline.Degree() < 1) return nullptr;
  const int p = spline.Degree();
  const int n = spline.NbPoles();
  const TColStd_Array1OfReal& knots = spline.KnotSequence();
  if (knots.Lower() != 1 || knots.Length() != n + p + 1) return nullptr;
  const double a = spline.FirstParameter();
  const double b = spline.LastParameter();
  const double past = std::max({0.0, a - first, last - b});
  if (!(past <= 1e-12 * (1.0 + std::abs(a) + std::abs(b)))) return nullptr;
  const auto greville = [&](int i) {
    double sum = 0.0;
    for (int k = i + 1; k <= i + p; ++k) sum += knots(k);
    return sum / p;
  };
  const gp_Pnt2d p0 = spline.Pole(1);
  const gp_Pnt2d pn = spline.Pole(n);
  const bool along_u = std::abs(pn.X() - p0.X()) >= std::abs(pn.Y() - p0.Y());
  const double step = along_u ? pn.X() - p0.X() : pn.Y() - p0.Y();
  if (!(std::abs(step) > 0.0)) return nullptr;
  const double sign = step > 0.0 ? 1.0 : -1.0;
  const gp_Dir2d dir(along_u ? sign : 0.0, along_u ? 0.0 : sign);
  const double xi0 = greville(1);
  const gp_Pnt2d origin(p0.X() - xi0 * dir.X(), p0.Y() - xi0 * dir.Y());
  double worst = 0.0;
  double size = 0.0;
  double slope = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double xi = greville(i);
    const gp_Pnt2d on(origin.X() + xi * dir.X(), origin.Y() + xi * dir.Y());
    worst = std::max(worst, spline.Pole(i).Distance(on));
    size = std::max({size, std::abs(spline.Pole(i).X()), std::abs(spline.Pole(i).Y()), std::abs(xi)});
    if (i < n) {
      const double span = knots(i + p + 1) - knots(i + 1);
      if (span > 0.0) slope = std::max(slope, p * spline.Pole(i + 1).Distance(spline.Pole(i)) / span);
    }
  }
  // Past its ends the spline goes on along its last span, its slope there
  // within twice the largest its poles give.
  off = worst + 64.0 * std::numeric_limits<double>::epsilon() * size + past * (2.0 * slope + 1.0);
  if (!(off <= 1e-6)) return nullptr;
  return new Geom2d_Line(origin, dir);
}

}  // namespace

std::optional<double> alike_curves_gap_bound(const Handle(Geom_Curve) & curve, double first, double last,
                                             const Handle(Geom2d_Curve) & on_face,
                                             const Handle(Geom_Surface) & s) {
  enum class Form { straight, round };
  if (curve.IsNull() || on_face.IsNull() || s.IsNull()) return std::nullopt;
  // A trimmed curve runs on its basis's parameter.
  Handle(Geom_Curve) c = curve;
  while (const auto trimmed = Handle(Geom_TrimmedCurve)::DownCast(c)) c = trimmed->BasisCurve();
  Handle(Geom2d_Curve) pc = on_face;
  while (const auto trimmed = Handle(Geom2d_TrimmedCurve)::DownCast(pc)) pc = trimmed->BasisCurve();
  // A spline fitted along a parameter line is taken as that line, its
  // distance from it carried onto the surface by the surface's stretch.
  double off_line = 0.0;
  if (const auto spline = Handle(Geom2d_BSplineCurve)::DownCast(pc); !spline.IsNull()) {
    const std::optional<double> stretch = parameter_stretch(s);
    double off = 0.0;
    const Handle(Geom2d_Line) line = stretch ? line_under(*spline, first, last, off) : nullptr;
    if (line.IsNull()) return std::nullopt;
    pc = line;
    off_line = *stretch * off;
  }
  std::optional<Form> in_space;
  if (c->DynamicType() == STANDARD_TYPE(Geom_Line)) in_space = Form::straight;
  if (c->DynamicType() == STANDARD_TYPE(Geom_Circle)) in_space = Form::round;
  std::optional<Form> in_face;
  const Handle(Standard_Type) kind = s->DynamicType();
  if (kind == STANDARD_TYPE(Geom_Plane)) {
    if (pc->DynamicType() == STANDARD_TYPE(Geom2d_Line)) in_face = Form::straight;
    if (pc->DynamicType() == STANDARD_TYPE(Geom2d_Circle)) in_face = Form::round;
  } else if (pc->DynamicType() == STANDARD_TYPE(Geom2d_Line)) {
    const gp_Dir2d d = Handle(Geom2d_Line)::DownCast(pc)->Direction();
    const bool along_u = d.Y() == 0.0 && std::abs(d.X()) == 1.0;
    const bool along_v = d.X() == 0.0 && std::abs(d.Y()) == 1.0;
    const bool sided =
        kind == STANDARD_TYPE(Geom_CylindricalSurface) || kind == STANDARD_TYPE(Geom_ConicalSurface);
    const bool turned =
        kind == STANDARD_TYPE(Geom_SphericalSurface) || kind == STANDARD_TYPE(Geom_ToroidalSurface);
    if ((sided || turned) && along_u) in_face = Form::round;
    if (sided && along_v) in_face = Form::straight;
    if (turned && along_v) in_face = Form::round;
  }
  if (!in_space || in_space != in_face) return std::nullopt;
  // Each evaluation, and each one a sampler would make, is off by a few
  // units in the last place of the points' coordinates: the bound carries
  // that, so it is never below a sampled distance.
  double scale = 0.0;
  const auto apart = [&](double t) {
    const gp_Pnt2d uv = pc->Value(t);
    const gp_Pnt on_surface = s->Value(uv.X(), uv.Y());
    const gp_Pnt in_space_at = c->Value(t);
    scale = std::max({scale, on_surface.XYZ().Modulus(), in_space_at.XYZ().Modulus()});
    return gp_Vec(on_surface, in_space_at);
  };
  const auto rounding = [&] { return 64.0 * std::numeric_limits<double>::epsilon() * scale; };
  if (*in_space == Form::straight) {
    const double ends = std::max(apart(first).Magnitude(), apart(last).Magnitude());
    return ends + rounding() + off_line;
  }
  const gp_Vec at0 = apart(0.0);
  const gp_Vec at_half = apart(0.5 * std::numbers::pi);
  const gp_Vec at_pi = apart(std::numbers::pi);
  const gp_Vec a = 0.5 * (at0 + at_pi);
  const gp_Vec b = 0.5 * (at0 - at_pi);
  const gp_Vec cs = at_half - a;
  return a.Magnitude() + std::sqrt(b.SquareMagnitude() + cs.SquareMagnitude()) + rounding() + off_line;
}

std::optional<double> alike_curves_gap_bound(const TopoDS_Edge& edge, const TopoDS_Face& face) {
  TopLoc_Location at_edge;
  double f = 0.0;
  double l = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(edge, at_edge, f, l);
  TopLoc_Location at_face;
  const Handle(Geom_Surface) s = BRep_Tool::Surface(face, at_face);
  double pf = 0.0;
  double pl = 0.0;
  const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(edge, face, pf, pl);
  if (!at_edge.IsIdentity() || !at_face.IsIdentity() || !face.Location().IsIdentity()) return std::nullopt;
  return alike_curves_gap_bound(c, f, l, pc, s);
}

}  // namespace corvantile::brep_core
