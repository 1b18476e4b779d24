// The closed-form bound on how far an edge's curve strays from its curve on
// a face: never below what dense sampling finds, near zero where the two
// trace the same points, and nothing for kinds it does not know.
#include <gtest/gtest.h>

#include <Geom2dAPI_Interpolate.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Ellipse.hxx>
#include <Geom2d_Line.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <GeomProjLib.hxx>
#include <Geom_Circle.hxx>
#include <Geom_ConicalSurface.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <TColStd_HArray1OfReal.hxx>
#include <TColgp_HArray1OfPnt2d.hxx>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gp_Ax2.hxx>
#include <gp_Ax22d.hxx>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>
#include <gp_Circ2d.hxx>
#include <gp_Elips2d.hxx>
#include <gp_Lin.hxx>
#include <gp_Lin2d.hxx>
#include <numbers>
#include <string>

#include "engines/brep_core/occt_shape.h"

namespace corvantile::brep_core {
namespace {

constexpr double pi = std::numbers::pi;

double sampled_gap(const Handle(Geom_Curve) & c, const Handle(Geom2d_Curve) & pc,
                   const Handle(Geom_Surface) & s, double first, double last) {
  double gap = 0.0;
  constexpr int n = 20000;
  for (int i = 0; i <= n; ++i) {
    const double t = first + (last - first) * i / n;
    const gp_Pnt2d uv = pc->Value(t);
    gap = std::max(gap, c->Value(t).Distance(s->Value(uv.X(), uv.Y())));
  }
  return gap;
}

// A cubic spline through the (u, v) `at` gives at `count` + 1 parameters
// evenly spread over [first, last], at those parameters: how a curve on a
// face is fitted where the platform's projection gives none.
Handle(Geom2d_Curve)
    fitted(const std::function<gp_Pnt2d(double)>& at, double first, double last, int count = 16) {
  Handle(TColgp_HArray1OfPnt2d) points = new TColgp_HArray1OfPnt2d(1, count + 1);
  Handle(TColStd_HArray1OfReal) params = new TColStd_HArray1OfReal(1, count + 1);
  for (int i = 0; i <= count; ++i) {
    const double t = first + (last - first) * i / count;
    points->SetValue(i + 1, at(t));
    params->SetValue(i + 1, t);
  }
  Geom2dAPI_Interpolate fit(points, params, false, 1e-12);
  fit.Perform();
  return Handle(Geom2d_Curve)(fit.Curve());
}

struct Case {
  std::string name;
  Handle(Geom_Curve) curve;
  Handle(Geom2d_Curve) on;  // null: projected by OpenCASCADE
  Handle(Geom_Surface) surface;
  double first;
  double last;
  double gap;  // the true largest distance
};

TEST(CurveGap, BoundsEverySampledGapAndIsTightForEqualTraces) {
  // A plane tilted off the axes and a cylinder whose frame is turned, so
  // that no term of either map vanishes by accident.
  const gp_Ax3 tilted(gp_Pnt(3, -2, 5), gp_Dir(0.2, -0.3, 1), gp_Dir(1, 0, -0.2));
  const Handle(Geom_Surface) plane = new Geom_Plane(tilted);
  const Handle(Geom_Surface) cylinder = new Geom_CylindricalSurface(tilted, 4.0);
  const gp_Ax2 frame(tilted.Location(), tilted.Direction(), tilted.XDirection());
  const gp_Ax2 lifted(frame.Location().Translated(gp_Vec(frame.Direction()) * 7.0), frame.Direction(),
                      frame.XDirection());
  const Handle(Geom_Curve) rim = new Geom_Circle(lifted, 4.0);
  const Handle(Geom_Curve) rim_in_plane = new Geom_Circle(frame, 2.5);
  const gp_Pnt on_cylinder = cylinder->Value(0.7, -1.0);
  const Handle(Geom_Curve) ruling = new Geom_Line(on_cylinder, frame.Direction());
  const Handle(Geom_Curve) across =
      new Geom_Line(plane->Value(1, 2), gp_Dir(gp_Vec(plane->Value(4, 6), plane->Value(1, 2))));
  // The rim traced the other way round: its frame's Y flipped.
  const gp_Ax2 flipped(lifted.Location(), lifted.Direction().Reversed(), lifted.XDirection());
  const Handle(Geom_Curve) rim_back = new Geom_Circle(flipped, 4.0);

  // A torus about the tilted frame and a parallel of it a third of the way
  // up its tube: a circle turning with the torus's u.
  const Handle(Geom_Surface) torus = new Geom_ToroidalSurface(tilted, 6.0, 1.5);
  const double up = pi / 3;
  const gp_Ax2 parallel_frame(frame.Location().Translated(gp_Vec(frame.Direction()) * 1.5 * std::sin(up)),
                              frame.Direction(), frame.XDirection());
  const Handle(Geom_Curve) parallel = new Geom_Circle(parallel_frame, 6.0 + 1.5 * std::cos(up));

  const Case cases[] = {
      {"circle on its plane", rim_in_plane, nullptr, plane, 0.0, 2 * pi, 0.0},
      {"circle round its cylinder", rim, nullptr, cylinder, 0.3, 5.0, 0.0},
      {"circle round its cylinder the other way", rim_back, new Geom2d_Line(gp_Pnt2d(0, 7), gp_Dir2d(-1, 0)),
       cylinder, 0.0, 2 * pi, 0.0},
      {"ruling of its cylinder", ruling, nullptr, cylinder, -3.0, 12.0, 0.0},
      {"parallel of its sphere", new Geom_Circle(lifted, 3.0),
       new Geom2d_Line(gp_Pnt2d(0, std::asin(7.0 / std::sqrt(58.0))), gp_Dir2d(1, 0)),
       new Geom_SphericalSurface(tilted, std::sqrt(58.0)), 0.0, 2 * pi, 0.0},
      {"line on its plane, far along", across, nullptr, plane, 100.0, 110.0, 0.0},
      {"trimmed curve on its plane", rim_in_plane,
       new Geom2d_TrimmedCurve(
           new Geom2d_Circle(gp_Ax22d(gp_Pnt2d(0, 0), gp_Dir2d(1, 0), gp_Dir2d(0, 1)), 2.5), 0.5, 2.0),
       plane, 0.5, 2.0, 0.0},
      // Curves that stray: a radius off by 1e-3, a circle turned 0.01 rad
      // round its axis, a line shifted 1e-3 along the axis.
      {"radius off", rim_in_plane,
       new Geom2d_Circle(gp_Ax22d(gp_Pnt2d(0, 0), gp_Dir2d(1, 0), gp_Dir2d(0, 1)), 2.501), plane, 0.0, 2 * pi,
       1e-3},
      {"turned round the cylinder", rim, new Geom2d_Line(gp_Pnt2d(0.01, 7), gp_Dir2d(1, 0)), cylinder, 0.0,
       2 * pi, 2 * 4.0 * std::sin(0.005)},
      {"ruling shifted along", ruling, new Geom2d_Line(gp_Pnt2d(0.7, -1.001), gp_Dir2d(0, 1)), cylinder, -3.0,
       12.0, 1e-3},
      // Splines fitted along a parameter line: along a torus's parallel,
      // down a cylinder's ruling, and one turning a little faster than the
      // rim round its cylinder (2e-7 per radian, 1.6e-6 mm at the end).
      {"spline along a torus's parallel", parallel,
       fitted([&](double t) { return gp_Pnt2d(t, up); }, 0.3, 2.0), torus, 0.3, 2.0, 0.0},
      {"spline down a ruling", ruling,
       fitted([](double t) { return gp_Pnt2d(0.7, -1.0 + t); }, -3.0, 12.0, 8), cylinder, -3.0, 12.0, 0.0},
      {"spline turning faster than the rim", rim,
       fitted([](double t) { return gp_Pnt2d((1 + 2e-7) * t, 7.0); }, 0.0, 2.0), cylinder, 0.0, 2.0,
       2 * 4.0 * std::sin(2e-7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle(Geom2d_Curve) on = c.on;
    if (on.IsNull()) {
      double tol = 1e-9;
      on = GeomProjLib::Curve2d(c.curve, c.first, c.last, c.surface, tol);
      ASSERT_FALSE(on.IsNull());
    }
    const auto bound = alike_curves_gap_bound(c.curve, c.first, c.last, on, c.surface);
    ASSERT_TRUE(bound.has_value());
    const double sampled = sampled_gap(c.curve, on, c.surface, c.first, c.last);
    EXPECT_GE(*bound, sampled);
    EXPECT_NEAR(sampled, c.gap, 1e-9);
    if (c.gap == 0.0)
      EXPECT_LT(*bound, 1e-10);
    else
      EXPECT_LT(*bound, 1.5 * c.gap);
  }
}

TEST(CurveGap, NothingForKindsItDoesNotKnow) {
  const gp_Ax3 frame(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0));
  const Handle(Geom_Plane) plane = new Geom_Plane(frame);
  const Handle(Geom_CylindricalSurface) cylinder = new Geom_CylindricalSurface(frame, 4.0);
  const Handle(Geom_Circle) circle = new Geom_Circle(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 4.0);
  const Handle(Geom2d_Curve) ellipse =
      new Geom2d_Ellipse(gp_Elips2d(gp_Ax22d(gp_Pnt2d(0, 0), gp_Dir2d(1, 0), gp_Dir2d(0, 1)), 4.0, 3.0));
  const Handle(Geom2d_Curve) circle2d =
      new Geom2d_Circle(gp_Ax22d(gp_Pnt2d(0, 0), gp_Dir2d(1, 0), gp_Dir2d(0, 1)), 4.0);
  const Handle(Geom2d_Curve) equator = new Geom2d_Line(gp_Pnt2d(0, 0), gp_Dir2d(1, 0));
  // A line of the cylinder's parameters at a slant is a helix.
  const Handle(Geom2d_Curve) slant = new Geom2d_Line(gp_Pnt2d(0, 0), gp_Dir2d(1, 1));
  EXPECT_FALSE(alike_curves_gap_bound(circle, 0, 1, ellipse, plane));
  EXPECT_FALSE(alike_curves_gap_bound(circle, 0, 1, circle2d, cylinder));
  EXPECT_FALSE(alike_curves_gap_bound(circle, 0, 1, slant, cylinder));
  EXPECT_FALSE(alike_curves_gap_bound(nullptr, 0, 1, equator, plane));
  // A spline bowed off the line of its ends, one on a cone (whose stretch
  // grows without bound along its side), and one the edge runs well past.
  const Handle(Geom2d_Curve) bowed =
      fitted([](double t) { return gp_Pnt2d(t, 0.01 * std::sin(t)); }, 0.0, 2.0);
  EXPECT_FALSE(alike_curves_gap_bound(circle, 0, 2, bowed, cylinder));
  const Handle(Geom_Surface) cone = new Geom_ConicalSurface(frame, 0.3, 4.0);
  const Handle(Geom2d_Curve) along = fitted([](double t) { return gp_Pnt2d(t, 0.0); }, 0.0, 2.0);
  EXPECT_FALSE(alike_curves_gap_bound(circle, 0, 2, along, cone));
  EXPECT_FALSE(alike_curves_gap_bound(circle, 0, 2.5, along, cylinder));
  EXPECT_TRUE(alike_curves_gap_bound(circle, 0, 2, along, cylinder));
}

}  // namespace
}  // namespace corvantile::brep_core
