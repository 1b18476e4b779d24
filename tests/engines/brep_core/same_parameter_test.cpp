// The same-parameter fix with its deviations kept: the tolerances of every
// edge and vertex are those the platform's own fix gives, the first time an
// edge's curves are measured and every time an edge of the same curves is
// fixed again.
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
#include <BRep_Tool.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Plane.hxx>
#include <ShapeFix_Edge.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Ax2.hxx>
#include <gp_Ax22d.hxx>

#include <functional>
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

struct Tolerances {
  std::vector<double> edges;
  std::vector<double> vertices;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.shape.IsNull());
    // Copies with edges and vertices of their own over the same curves and
    // surfaces: each is fixed from the tolerances the case has.
    const auto copy = [&] { return BRepBuilderAPI_Copy(c.shape, Standard_False).Shape(); };
    const Tolerances platform = fixed(copy(), [](const TopoDS_Edge& e) { ShapeFix_Edge().FixSameParameter(e); });
    const auto one = [](const TopoDS_Edge& e) { fix_same_parameter(e); };
    const Tolerances measured = fixed(copy(), one);
    const Tolerances kept = fixed(copy(), one);
    EXPECT_EQ(measured.edges, platform.edges);
    EXPECT_EQ(measured.vertices, platform.vertices);
    EXPECT_EQ(kept.edges, platform.edges);
    EXPECT_EQ(kept.vertices, platform.vertices);
    // All the edges at once, their deviations measured side by side on
    // fresh copies (none kept yet) and on copies of curves already kept.
    const Tolerances together = fixed_together(BRepBuilderAPI_Copy(c.shape, Standard_True).Shape());
    const Tolerances together_kept = fixed_together(copy());
    EXPECT_EQ(together.edges, platform.edges);
    EXPECT_EQ(together.vertices, platform.vertices);
    EXPECT_EQ(together_kept.edges, platform.edges);
    EXPECT_EQ(together_kept.vertices, platform.vertices);
  }
  // The off curve's deviation is what raised its edge.
  const Tolerances off = fixed(disk_off_its_circle(true), [](const TopoDS_Edge& e) { fix_same_parameter(e); });
  ASSERT_EQ(off.edges.size(), 1u);
  EXPECT_GT(off.edges[0], 5e-5);
}

}  // namespace
}  // namespace corvantile::brep_core
