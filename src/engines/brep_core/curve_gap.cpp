#include "engines/brep_core/curve_gap.h"

#include <Geom2d_Circle.hxx>
#include <Geom2d_Line.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <gp_XY.hxx>
#include <gp_XYZ.hxx>

#include <algorithm>
#include <cmath>

namespace corvantile::brep_core {
namespace {

// p(t) = c + cos t u + sin t v + t w, in space or on a surface's parameters.
template <class V>
struct Trace {
  V c, u, v, w;
};

std::optional<Trace<gp_XYZ>> trace_of(Handle(Geom_Curve) curve) {
  // A trimmed curve keeps its basis curve's parameter.
  while (auto trimmed = Handle(Geom_TrimmedCurve)::DownCast(curve)) curve = trimmed->BasisCurve();
  if (auto line = Handle(Geom_Line)::DownCast(curve)) {
    const gp_Ax1& a = line->Position();
    return Trace<gp_XYZ>{a.Location().XYZ(), {}, {}, a.Direction().XYZ()};
  }
  if (auto circle = Handle(Geom_Circle)::DownCast(curve)) {
    const gp_Ax2& a = circle->Position();
    const double r = circle->Radius();
    return Trace<gp_XYZ>{a.Location().XYZ(), r * a.XDirection().XYZ(), r * a.YDirection().XYZ(), {}};
  }
  return std::nullopt;
}

std::optional<Trace<gp_XY>> trace_of(Handle(Geom2d_Curve) curve) {
  while (auto trimmed = Handle(Geom2d_TrimmedCurve)::DownCast(curve)) curve = trimmed->BasisCurve();
  if (auto line = Handle(Geom2d_Line)::DownCast(curve)) {
    const gp_Ax2d& a = line->Position();
    return Trace<gp_XY>{a.Location().XY(), {}, {}, a.Direction().XY()};
  }
  if (auto circle = Handle(Geom2d_Circle)::DownCast(curve)) {
    const gp_Ax22d& a = circle->Position();
    const double r = circle->Radius();
    return Trace<gp_XY>{a.Location().XY(), r * a.XDirection().XY(), r * a.YDirection().XY(), {}};
  }
  return std::nullopt;
}

// The trace of the surface's points along a trace of its parameters, with
// the size of the numbers its evaluation rounds.
struct Mapped {
  Trace<gp_XYZ> trace;
  double scale = 0.0;
};

std::optional<Mapped> mapped(Handle(Geom_Surface) surface, const Trace<gp_XY>& p, double reach) {
  while (auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface)) surface = trimmed->BasisSurface();
  if (auto plane = Handle(Geom_Plane)::DownCast(surface)) {
    // O + x X + y Y: linear in the parameters.
    const gp_Ax3 a = plane->Position();
    const gp_XYZ o = a.Location().XYZ();
    const gp_XYZ x = a.XDirection().XYZ();
    const gp_XYZ y = a.YDirection().XYZ();
    const auto along = [&](const gp_XY& q) { return q.X() * x + q.Y() * y; };
    const double scale = o.Modulus() + p.c.Modulus() + p.u.Modulus() + p.v.Modulus() + reach * p.w.Modulus();
    return Mapped{{o + along(p.c), along(p.u), along(p.v), along(p.w)}, scale};
  }
  if (auto cylinder = Handle(Geom_CylindricalSurface)::DownCast(surface)) {
    // O + R (cos u X + sin u Y) + v Z, along a line of the parameters: a
    // ruling where u stays, a circle where v stays and u runs at unit speed.
    if (p.u.Modulus() != 0.0 || p.v.Modulus() != 0.0) return std::nullopt;
    const gp_Ax3 a = cylinder->Position();
    const double r = cylinder->Radius();
    const gp_XYZ o = a.Location().XYZ();
    const gp_XYZ x = a.XDirection().XYZ();
    const gp_XYZ y = a.YDirection().XYZ();
    const gp_XYZ z = a.Direction().XYZ();
    const double u0 = p.c.X();
    const double v0 = p.c.Y();
    const double scale = o.Modulus() + r * (1.0 + std::abs(u0) + reach) + std::abs(v0) + reach * p.w.Modulus();
    const gp_XYZ radial = r * (std::cos(u0) * x + std::sin(u0) * y);
    if (p.w.X() == 0.0) return Mapped{{o + radial + v0 * z, {}, {}, p.w.Y() * z}, scale};
    if (p.w.Y() == 0.0 && std::abs(p.w.X()) == 1.0) {
      // cos(u0 + s t) and sin(u0 + s t) opened up, s = ±1.
      const gp_XYZ across = p.w.X() * r * (-std::sin(u0) * x + std::cos(u0) * y);
      return Mapped{{o + v0 * z, radial, across, {}}, scale};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> gap_bound(const Handle(Geom_Curve) & curve, const Handle(Geom2d_Curve) & on,
                                const Handle(Geom_Surface) & surface, double first, double last) {
  if (curve.IsNull() || on.IsNull() || surface.IsNull() || !(first <= last)) return std::nullopt;
  const auto c = trace_of(curve);
  const auto p = trace_of(on);
  if (!c || !p) return std::nullopt;
  const double reach = std::max(std::abs(first), std::abs(last));
  const auto s = mapped(surface, *p, reach);
  if (!s) return std::nullopt;
  // The difference of the traces about the middle parameter m:
  // |dc + m dw| + |cos t du + sin t dv| + |t - m| |dw|, the middle term at
  // most sqrt(|du|^2 + |dv|^2).
  const gp_XYZ dc = s->trace.c - c->c;
  const gp_XYZ du = s->trace.u - c->u;
  const gp_XYZ dv = s->trace.v - c->v;
  const gp_XYZ dw = s->trace.w - c->w;
  const double m = 0.5 * (first + last);
  const double bound =
      (dc + m * dw).Modulus() + std::sqrt(du.SquareModulus() + dv.SquareModulus()) + 0.5 * (last - first) * dw.Modulus();
  const double scale =
      s->scale + c->c.Modulus() + c->u.Modulus() + c->v.Modulus() + reach * c->w.Modulus() + reach;
  // Each evaluation rounds to a few units in the last place of its numbers,
  // the opened-up angles above too; a thousandfold margin covers them.
  const double rounding = 1e-13 * (1.0 + scale);
  if (!std::isfinite(bound) || !std::isfinite(rounding)) return std::nullopt;
  return bound + rounding;
}

}  // namespace corvantile::brep_core
