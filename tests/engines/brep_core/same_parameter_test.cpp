// The same-parameter fix with its deviations kept: the tolerances of every
// edge and vertex and the curves of every edge are those the platform's own
// fix gives, the first time an edge's curves are measured, every time an
// edge of the same curves is fixed again, and with edges fixed on the pool
// that share vertices whose tolerances each of them raises.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRep_Builder.hxx>
#include <BRep_CurveRepresentation.hxx>
#include <BRep_GCurve.hxx>
#include <BRep_TEdge.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Line.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <ShapeFix_Edge.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Vertex.hxx>
#include <algorithm>
#include <functional>
#include <gp_Ax2.hxx>
#include <gp_Ax22d.hxx>
#include <span>
#include <string>
#include <vector>

#include "engines/brep_core/occt_shape.h"

namespace corvantile::brep_core {
namespace {

// A disk whose circle's curve on its plane is a ten-thousandth wider than
// the circle, on the same parameter (as `same` says): the edge's tolerance
// of 1e-7 is below its deviation.
TopoDS_Shape disk_off_its_circle(bool same) {
  const gp_Ax2 axes(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0));
  const Handle(Geom_Plane) plane = new Geom_Plane(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1));
  const Handle(Geom_Circle) circle = new Geom_Circle(axes, 4.0);
  const Handle(Geom2d_Circle) wider = new Geom2d_Circle(gp_Ax22d(gp_Pnt2d(0, 0), gp_Dir2d(1, 0)), 4.0001);
  BRep_Builder b;
  TopoDS_Vertex v;
  b.MakeVertex(v, circle->Value(0.0), 1e-7);
  TopoDS_Edge e;
  b.MakeEdge(e, circle, 1e-7);
  b.Add(e, v.Oriented(TopAbs_FORWARD));
  b.Add(e, v.Oriented(TopAbs_REVERSED));
  b.Range(e, 0.0, 2.0 * M_PI);
  b.UpdateEdge(e, wider, plane, TopLoc_Location(), 1e-7);
  b.SameParameter(e, same);
  TopoDS_Wire w;
  b.MakeWire(w);
  b.Add(w, e);
  TopoDS_Face f;
  b.MakeFace(f, plane, 1e-7);
  b.Add(f, w);
  return f;
}

// A square on a plane whose sides' curves on the plane are each off their
// side in a way of its own, none of them flagged as on the same parameter:
// one along its side at a speed of its own (a fix puts a curve on the same
// parameter in its place), two a little across it, the first more than the second (no fix can: the
// vertices they share are raised, and the one between them keeps what the
// first asked), one where it should be. Every corner is shared by two of
// them.
TopoDS_Shape square_of_curves_off() {
  const Handle(Geom_Plane) plane = new Geom_Plane(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1));
  const gp_Pnt corners[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const double across[] = {0.0, 3e-4, 1e-4, 0.0};
  BRep_Builder b;
  TopoDS_Vertex v[4];
  for (int i = 0; i < 4; ++i) b.MakeVertex(v[i], corners[i], 1e-7);
  TopoDS_Wire w;
  b.MakeWire(w);
  for (int i = 0; i < 4; ++i) {
    const gp_Pnt& from = corners[i];
    const gp_Dir dir(gp_Vec(from, corners[(i + 1) % 4]));
    const gp_Dir2d dir2d(dir.X(), dir.Y());
    const gp_Pnt2d at(from.X() - across[i] * dir.Y(), from.Y() + across[i] * dir.X());
    Handle(Geom2d_Curve) on_plane = new Geom2d_Line(at, dir2d);
    if (i == 0) {
      // Over the side's range, its near third passed in the first half.
      TColgp_Array1OfPnt2d poles(1, 3);
      poles(1) = at;
      poles(2) = gp_Pnt2d(at.X() + 3.0 * dir.X(), at.Y() + 3.0 * dir.Y());
      poles(3) = gp_Pnt2d(at.X() + 10.0 * dir.X(), at.Y() + 10.0 * dir.Y());
      TColStd_Array1OfReal knots(1, 2);
      knots(1) = 0.0;
      knots(2) = 10.0;
      TColStd_Array1OfInteger mults(1, 2);
      mults.Init(3);
      on_plane = new Geom2d_BSplineCurve(poles, knots, mults, 2);
    }
    TopoDS_Edge e;
    b.MakeEdge(e, new Geom_Line(from, dir), 1e-7);
    b.Add(e, v[i].Oriented(TopAbs_FORWARD));
    b.Add(e, v[(i + 1) % 4].Oriented(TopAbs_REVERSED));
    b.Range(e, 0.0, 10.0);
    b.UpdateEdge(e, on_plane, plane, TopLoc_Location(), 1e-7);
    b.SameParameter(e, false);
    b.Add(w, e);
  }
  TopoDS_Face f;
  b.MakeFace(f, plane, 1e-7);
  b.Add(f, w);
  return f;
}

struct Tolerances {
  std::vector<double> edges;
  std::vector<double> vertices;
  // Each edge's curves in the order it holds them: the ends of each
  // curve's range and the coordinates of points along it.
  std::vector<double> curves;
};

Tolerances tolerances_of(const TopoDS_Shape& shape);

// The shape's edges fixed by `fix` one by one in the shape's order, then
// the tolerances of its edges and vertices in that order.
Tolerances fixed(const TopoDS_Shape& shape, const std::function<void(const TopoDS_Edge&)>& fix) {
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  for (int i = 1; i <= edges.Extent(); ++i) {
    const TopoDS_Edge& e = TopoDS::Edge(edges(i));
    if (!BRep_Tool::Degenerated(e)) fix(e);
  }
  return tolerances_of(shape);
}

// The same with the shape's edges fixed all together by the batch fix, in
// the shape's order.
Tolerances fixed_together(const TopoDS_Shape& shape) {
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  std::vector<TopoDS_Edge> all;
  for (int i = 1; i <= edges.Extent(); ++i)
    if (!BRep_Tool::Degenerated(TopoDS::Edge(edges(i)))) all.push_back(TopoDS::Edge(edges(i)));
  fix_same_parameter(std::span<const TopoDS_Edge>(all));
  return tolerances_of(shape);
}

Tolerances tolerances_of(const TopoDS_Shape& shape) {
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  Tolerances out;
  for (int i = 1; i <= edges.Extent(); ++i) out.edges.push_back(BRep_Tool::Tolerance(TopoDS::Edge(edges(i))));
  TopTools_IndexedMapOfShape vertices;
  TopExp::MapShapes(shape, TopAbs_VERTEX, vertices);
  for (int i = 1; i <= vertices.Extent(); ++i)
    out.vertices.push_back(BRep_Tool::Tolerance(TopoDS::Vertex(vertices(i))));
  for (int i = 1; i <= edges.Extent(); ++i) {
    const Handle(BRep_TEdge) te = Handle(BRep_TEdge)::DownCast(edges(i).TShape());
    for (BRep_ListIteratorOfListOfCurveRepresentation it(te->Curves()); it.More(); it.Next()) {
      const Handle(BRep_GCurve) gc = Handle(BRep_GCurve)::DownCast(it.Value());
      if (gc.IsNull()) continue;
      const double first = gc->First();
      const double last = gc->Last();
      out.curves.insert(out.curves.end(), {first, last});
      for (int j = 0; j <= 4; ++j) {
        const double t = first + (last - first) * j / 4.0;
        if (gc->IsCurve3D() && !gc->Curve3D().IsNull()) {
          const gp_Pnt p = gc->Curve3D()->Value(t);
          out.curves.insert(out.curves.end(), {p.X(), p.Y(), p.Z()});
        }
        if (gc->IsCurveOnSurface()) {
          const gp_Pnt2d p = gc->PCurve()->Value(t);
          out.curves.insert(out.curves.end(), {p.X(), p.Y()});
        }
        if (gc->IsCurveOnClosedSurface()) {
          const gp_Pnt2d p = gc->PCurve2()->Value(t);
          out.curves.insert(out.curves.end(), {p.X(), p.Y()});
        }
      }
    }
  }
  return out;
}

TEST(FixSameParameter, GivesThePlatformsTolerancesMeasuredAndKept) {
  const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(-10, -10, 0), 20, 20, 10).Shape();
  const TopoDS_Shape pin = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, -5), gp_Dir(0, 0, 1)), 4, 20).Shape();
  const struct {
    std::string name;
    TopoDS_Shape shape;
  } cases[] = {
      {"cylinder with its seam", pin},
      {"sphere with its poles", BRepPrimAPI_MakeSphere(3).Shape()},
      {"box less a cylinder", BRepAlgoAPI_Cut(box, pin).Shape()},
      {"curve on its face a little off", disk_off_its_circle(true)},
      {"curves not on the same parameter", disk_off_its_circle(false)},
      {"curves off in turn, sharing their vertices", square_of_curves_off()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.shape.IsNull());
    // Copies with edges and vertices of their own over the same curves and
    // surfaces: each is fixed from the tolerances the case has.
    const auto copy = [&] { return BRepBuilderAPI_Copy(c.shape, Standard_False).Shape(); };
    const Tolerances platform =
        fixed(copy(), [](const TopoDS_Edge& e) { ShapeFix_Edge().FixSameParameter(e); });
    const auto one = [](const TopoDS_Edge& e) { fix_same_parameter(e); };
    const auto expect_platforms = [&](const char* how, const Tolerances& t) {
      SCOPED_TRACE(how);
      EXPECT_EQ(t.edges, platform.edges);
      EXPECT_EQ(t.vertices, platform.vertices);
      EXPECT_EQ(t.curves, platform.curves);
    };
    expect_platforms("measured", fixed(copy(), one));
    expect_platforms("kept", fixed(copy(), one));
    // All the edges at once, their deviations measured side by side on
    // fresh copies (none kept yet) and on copies of curves already kept.
    expect_platforms("together", fixed_together(BRepBuilderAPI_Copy(c.shape, Standard_True).Shape()));
    expect_platforms("together, kept", fixed_together(copy()));
  }
  // The square's sides raised its vertices to three different levels.
  const Tolerances square = fixed_together(square_of_curves_off());
  ASSERT_EQ(square.vertices.size(), 4u);
  std::vector<double> sorted = square.vertices;
  std::ranges::sort(sorted);
  EXPECT_LT(sorted[0], sorted[1]);
  EXPECT_LT(sorted[1], sorted[2]);
  // The off curve's deviation is what raised its edge.
  const Tolerances off =
      fixed(disk_off_its_circle(true), [](const TopoDS_Edge& e) { fix_same_parameter(e); });
  ASSERT_EQ(off.edges.size(), 1u);
  EXPECT_GT(off.edges[0], 5e-5);
}

}  // namespace
}  // namespace corvantile::brep_core
