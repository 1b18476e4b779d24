// The validity check of solids against OpenCASCADE's own analyzer, on faces
// of many wires (which the check reads faster) and of few, sound and faulty.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools_ReShape.hxx>
#include <BRep_Builder.hxx>
#include <Geom_Plane.hxx>
#include <Precision.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <cmath>
#include <gp_Circ.hxx>
#include <gp_Pln.hxx>
#include <string>
#include <vector>

#include "core/util/pool.h"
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
// circles and then `more` as further wires, in order, all as given (nothing
// turned).
TopoDS_Shape holed_square(const std::vector<Circle>& circles, bool outer_reversed = false,
                          const std::vector<TopoDS_Wire>& more = {}) {
  TopoDS_Wire outer = square(0, 0, 100);
  if (outer_reversed) outer = TopoDS::Wire(outer.Reversed());
  BRep_Builder b;
  TopoDS_Face face;
  b.MakeFace(face, new Geom_Plane(gp_Pln(gp::XOY())), Precision::Confusion());
  b.Add(face, outer);
  for (const Circle& c : circles) b.Add(face, circle(c));
  for (const TopoDS_Wire& w : more) b.Add(face, w);
  TopoDS_Shell shell;
  b.MakeShell(shell);
  b.Add(shell, face);
  return shell;
}

TopoDS_Wire polygon(const std::vector<gp_Pnt>& points, bool closed) {
  BRepBuilderAPI_MakePolygon p;
  for (const gp_Pnt& q : points) p.Add(q);
  if (closed) p.Close();
  return p.Wire();
}

// Two square holes of side 6 whose corners at (32, 32) are one vertex.
std::vector<TopoDS_Wire> holes_sharing_a_corner() {
  auto v = [](double x, double y) { return BRepBuilderAPI_MakeVertex(gp_Pnt(x, y, 0)).Vertex(); };
  const TopoDS_Vertex shared = v(32, 32);
  const TopoDS_Wire a =
      BRepBuilderAPI_MakePolygon(v(26, 26), v(26, 32), shared, v(32, 26), Standard_True).Wire();
  const TopoDS_Wire b =
      BRepBuilderAPI_MakePolygon(shared, v(32, 38), v(38, 38), v(38, 32), Standard_True).Wire();
  return {a, b};
}

// A cylinder of radius 20 drilled across `drills` times: its side is one
// face of 2 × drills holes and the wire around it with the seam.
TopoDS_Shape drilled_cylinder(int drills) {
  const TopoDS_Shape body = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 0), gp::DZ()), 20, 100).Shape();
  BRep_Builder b;
  TopoDS_Compound tools;
  b.MakeCompound(tools);
  for (int k = 0; k < drills; ++k) {
    const double a = 0.7 * k;
    const gp_Dir d(std::cos(a), std::sin(a), 0);
    const double z = 100.0 * (k + 0.5) / drills;
    b.Add(tools, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(-30 * d.X(), -30 * d.Y(), z), d), 3, 60).Shape());
  }
  BRepAlgoAPI_Cut cut(body, tools);
  return cut.Shape();
}

// The drilled cylinder with the seam left out once from the wire around its
// side, which is then no longer closed.
TopoDS_Shape drilled_cylinder_seam_once(int drills) {
  const TopoDS_Shape drilled = drilled_cylinder(drills);
  TopoDS_Face side;
  int most = 0;
  for (TopExp_Explorer exp(drilled, TopAbs_FACE); exp.More(); exp.Next()) {
    int n = 0;
    for (TopoDS_Iterator it(exp.Current()); it.More(); it.Next()) ++n;
    if (n > most) {
      most = n;
      side = TopoDS::Face(exp.Current());
    }
  }
  BRep_Builder b;
  TopoDS_Face changed = TopoDS::Face(side.EmptyCopied());
  for (TopoDS_Iterator w(side); w.More(); w.Next()) {
    TopoDS_Wire wire;
    b.MakeWire(wire);
    TopTools_MapOfShape seen;
    for (TopoDS_Iterator e(w.Value(), Standard_False); e.More(); e.Next())
      if (seen.Add(e.Value())) b.Add(wire, e.Value());
    wire.Orientation(w.Value().Orientation());
    b.Add(changed, wire);
  }
  const Handle(BRepTools_ReShape) reshape = new BRepTools_ReShape();
  reshape->Replace(side, changed);
  return reshape->Apply(drilled);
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

struct Case {
  std::string name;
  TopoDS_Shape shape;
  bool valid;
};

// Shells sound and faulty, of faces of many wires and of few.
std::vector<Case> cases() {
  std::vector<Circle> turned = grid(3, 5);
  turned[4].hole = false;
  std::vector<Circle> crossing = grid(3, 5);
  crossing[4].y = crossing[3].y + 4;
  return {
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
      {"a cylinder drilled across six times", drilled_cylinder(6), true},
      {"a drilled cylinder's seam met once", drilled_cylinder_seam_once(6), false},
      {"a hole crossing itself",
       holed_square(grid(3, 5), false, {polygon({{26, 26, 0}, {32, 32, 0}, {32, 26, 0}, {26, 32, 0}}, true)}),
       false},
      {"a hole not closed",
       holed_square(grid(3, 5), false,
                    {polygon({{26, 26, 0}, {26, 32, 0}, {32, 32, 0}, {32, 26, 0}}, false)}),
       false},
      {"two holes sharing a corner", holed_square(grid(3, 5), false, holes_sharing_a_corner()), true},
  };
}

TEST(Validity, AgreesWithTheAnalyzerOnFacesOfManyAndFewWires) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto solid = solid_of_platform(c.shape);
    ASSERT_TRUE(solid.has_value());
    EXPECT_EQ(analyzer_says(c.shape), c.valid);
    EXPECT_EQ(shells_valid(*solid), c.valid);
  }
}

// What one analysis leaves behind is freed by the next, wherever it runs:
// analyses side by side on the pool, each case twice over, answer as one
// at a time does.
TEST(Validity, AnalysesSideBySideAnswerAsOneAtATime) {
  const std::vector<Case> all = cases();
  std::vector<char> answers(2 * all.size(), 0);
  pool::run_chunks(answers.size(), [&](std::size_t k) {
    const auto solid = solid_of_platform(all[k % all.size()].shape);
    answers[k] = solid.has_value() && shells_valid(*solid) ? 1 : 0;
  });
  for (std::size_t k = 0; k < answers.size(); ++k) {
    SCOPED_TRACE(all[k % all.size()].name);
    EXPECT_EQ(answers[k] == 1, all[k % all.size()].valid);
  }
}

}  // namespace
}  // namespace corvantile::brep
