// The validity check of solids against OpenCASCADE's own analyzer, on faces
// of many wires (which the check reads faster) and of few, sound and faulty.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <Geom_Plane.hxx>
#include <Precision.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <gp_Circ.hxx>
#include <gp_Pln.hxx>
#include <string>
#include <vector>

#include "kernel/brep.h"
#include "kernel/brep_occt.h"

namespace corvantile::brep {
namespace {

struct Circle {
  double x;
  double y;
  double r;
  bool hole = true;  // turning as a hole does (clockwise seen from +z)
};

TopoDS_Wire square(double x0, double y0, double size) {
  BRepBuilderAPI_MakePolygon p(gp_Pnt(x0, y0, 0), gp_Pnt(x0 + size, y0, 0), gp_Pnt(x0 + size, y0 + size, 0),
                               gp_Pnt(x0, y0 + size, 0), Standard_True);
  return p.Wire();
}

TopoDS_Wire circle(const Circle& c) {
  const gp_Circ g(gp_Ax2(gp_Pnt(c.x, c.y, 0), gp::DZ()), c.r);
  const TopoDS_Wire w = BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(g).Edge()).Wire();
  return c.hole ? TopoDS::Wire(w.Reversed()) : w;
}

// A shell of one plane face: the 100 mm square at the origin with the
// circles as further wires, in order, all as given (nothing turned).
TopoDS_Shape holed_square(const std::vector<Circle>& circles, bool outer_reversed = false) {
  TopoDS_Wire outer = square(0, 0, 100);
  if (outer_reversed) outer = TopoDS::Wire(outer.Reversed());
  BRep_Builder b;
  TopoDS_Face face;
  b.MakeFace(face, new Geom_Plane(gp_Pln(gp::XOY())), Precision::Confusion());
  b.Add(face, outer);
  for (const Circle& c : circles) b.Add(face, circle(c));
  TopoDS_Shell shell;
  b.MakeShell(shell);
  b.Add(shell, face);
  return shell;
}

// n × n holes of radius r on a pitch of 100 / n.
std::vector<Circle> grid(int n, double r) {
  std::vector<Circle> out;
  const double pitch = 100.0 / n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out.push_back({pitch * (i + 0.5), pitch * (j + 0.5), r});
  return out;
}

std::vector<Circle> with(std::vector<Circle> circles, const Circle& extra) {
  circles.push_back(extra);
  return circles;
}

TopoDS_Shape drilled_plate(int n) {
  TopoDS_Shape plate = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 100, 100, 10).Shape();
  BRep_Builder b;
  TopoDS_Compound tools;
  b.MakeCompound(tools);
  const double pitch = 100.0 / n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      b.Add(tools, BRepPrimAPI_MakeCylinder(
                       gp_Ax2(gp_Pnt(pitch * (i + 0.5), pitch * (j + 0.5), -5), gp::DZ()), 3, 20)
                       .Shape());
  BRepAlgoAPI_Cut cut(plate, tools);
  return cut.Shape();
}

bool analyzer_says(const TopoDS_Shape& shape) {
  for (TopExp_Explorer exp(shape, TopAbs_SHELL); exp.More(); exp.Next())
    if (!BRepCheck_Analyzer(exp.Current(), Standard_True, Standard_True).IsValid()) return false;
  return true;
}

TEST(Validity, AgreesWithTheAnalyzerOnFacesOfManyAndFewWires) {
  struct Case {
    std::string name;
    TopoDS_Shape shape;
    bool valid;
  };
  std::vector<Circle> turned = grid(3, 5);
  turned[4].hole = false;
  std::vector<Circle> crossing = grid(3, 5);
  crossing[4].y = crossing[3].y + 4;
  const std::vector<Case> cases = {
      {"nine holes", holed_square(grid(3, 5)), true},
      {"two holes", holed_square({{30, 30, 5}, {70, 70, 5}}), true},
      {"a hundred holes close together", holed_square(grid(10, 4.9)), true},
      {"one of nine holes turning the wrong way", holed_square(turned), false},
      {"a hole outside the outer wire", holed_square(with(grid(3, 5), {150, 50, 5})), false},
      {"a hole in a hole", holed_square(with(grid(3, 5), {50, 50, 2})), false},
      {"a hole around a hole", holed_square(with(grid(3, 5), {50, 50, 8})), false},
      {"two holes crossing", holed_square(crossing), false},
      {"a second outer wire", holed_square(with(grid(3, 5), {150, 50, 5, false})), false},
      {"the outer wire turning the wrong way", holed_square(grid(3, 5), true), false},
      {"one hole turning the wrong way of two", holed_square({{30, 30, 5}, {70, 70, 5, false}}), false},
      {"a drilled plate", drilled_plate(4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto solid = solid_of_platform(c.shape);
    ASSERT_TRUE(solid.has_value());
    EXPECT_EQ(analyzer_says(c.shape), c.valid);
    EXPECT_EQ(shells_valid(*solid), c.valid);
  }
}

}  // namespace
}  // namespace corvantile::brep
