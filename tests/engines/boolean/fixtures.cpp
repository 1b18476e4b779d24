/*
 * Builds OpenCASCADE solids for the boolean tests and judges the engine's results on them in two
 * independent ways. A result's volume is compared with that of OpenCASCADE's own boolean, and
 * seeded points are classified against the operands and the result. run gathers the first
 * comparison with validity and shell count in one Outcome. membership_mismatch does the second on
 * a result the caller gets from exact_result. Nothing is kept between calls, so operands can serve
 * several cases.
 */
#include "fixtures.h"

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRepGProp.hxx>
#include <BRepLib.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <cmath>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <random>

#include "engines/brep_core/occt_shape.h"

namespace corvantile::boolean_test {

TopoDS_Shape box(double x0, double y0, double z0, double dx, double dy, double dz) {
  return BRepPrimAPI_MakeBox(gp_Pnt(x0, y0, z0), dx, dy, dz).Shape();
}

// As the kernel makes it: a disc bounded by four quarter arcs, swept.
TopoDS_Shape cylinder(double x, double y, double z0, double r, double h) {
  const gp_Circ circle(gp_Ax2(gp_Pnt(x, y, z0), gp_Dir(0, 0, 1)), r);
  // Neighbouring arcs share these vertices, which is what joins them into one closed wire. With x
  // = y = 10 and r = 3 they lie at (13, 10), (10, 13), (7, 10) and (10, 7).
  TopoDS_Vertex v[4];
  for (int i = 0; i < 4; ++i)
    v[i] =
        BRepBuilderAPI_MakeVertex(gp_Pnt(x + r * std::cos(i * M_PI / 2), y + r * std::sin(i * M_PI / 2), z0));
  BRepBuilderAPI_MakeWire wire;
  // The remainder closes the ring: the last arc runs from v[3] back to v[0].
  for (int i = 0; i < 4; ++i) wire.Add(BRepBuilderAPI_MakeEdge(circle, v[i], v[(i + 1) % 4]).Edge());
  const TopoDS_Face disc = BRepBuilderAPI_MakeFace(wire.Wire(), true).Face();
  return BRepPrimAPI_MakePrism(disc, gp_Vec(0, 0, h)).Shape();
}

TopoDS_Shape sphere(double x, double y, double z, double r) {
  return BRepPrimAPI_MakeSphere(gp_Pnt(x, y, z), r).Shape();
}

namespace {

// The solid of the shell that the wire makes turned a full turn about the
// axis, facing outward.
TopoDS_Shape revolved(const TopoDS_Wire& wire, const gp_Ax1& axis) {
  const TopoDS_Shape shell = BRepPrimAPI_MakeRevol(wire, axis).Shape();
  BRepBuilderAPI_MakeSolid solid;
  for (TopExp_Explorer x(shell, TopAbs_SHELL); x.More(); x.Next()) solid.Add(TopoDS::Shell(x.Current()));
  TopoDS_Solid out = solid.Solid();
  // The direction of the profile decides which way the swept faces point, so the solid could come
  // out as the space around the shell. This turns it to hold the finite inside.
  BRepLib::OrientClosedSolid(out);
  return out;
}

}  // namespace

TopoDS_Shape revolved_sphere(double r) {
  const gp_Circ c(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0)), r);
  BRepBuilderAPI_MakeWire wire;
  // Three arcs of 60 degrees, from 90 to 270, so the profile begins and ends on the y axis and the
  // sweep closes at two poles.
  for (int i = 0; i < 3; ++i)
    wire.Add(BRepBuilderAPI_MakeEdge(c, M_PI / 2 + i * M_PI / 3, M_PI / 2 + (i + 1) * M_PI / 3).Edge());
  return revolved(wire.Wire(), gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 1, 0)));
}

TopoDS_Shape revolved_cone(double r, double h) {
  BRepBuilderAPI_MakeWire wire;
  // Only the slant and the base radius are drawn. The triangle's third side lies on the axis and
  // would sweep no face.
  wire.Add(BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, h), gp_Pnt(r, 0, 0)).Edge());
  wire.Add(BRepBuilderAPI_MakeEdge(gp_Pnt(r, 0, 0), gp_Pnt(0, 0, 0)).Edge());
  return revolved(wire.Wire(), gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)));
}

TopoDS_Shape revolved_torus(double R, double r) {
  // The tube's circle stands in the xz plane around (R, 0, 0); r must stay below R to keep it
  // clear of the axis.
  const gp_Circ c(gp_Ax2(gp_Pnt(R, 0, 0), gp_Dir(0, 1, 0)), r);
  BRepBuilderAPI_MakeWire wire;
  for (int i = 0; i < 4; ++i) wire.Add(BRepBuilderAPI_MakeEdge(c, i * M_PI / 2, (i + 1) * M_PI / 2).Edge());
  return revolved(wire.Wire(), gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)));
}

TopoDS_Shape placed(const TopoDS_Shape& s, double ax, double ay, double az, double degrees, double dx,
                    double dy, double dz) {
  gp_Trsf rot;
  // The turn is about the origin, not the shape's own middle, and gp_Dir throws on a zero axis.
  rot.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(ax, ay, az)), degrees * M_PI / 180.0);
  gp_Trsf move;
  move.SetTranslation(gp_Vec(dx, dy, dz));
  // The right factor acts first: turn, then move. With 90 degrees about x and a move of (0.5, 0,
  // 5), the point (0, 0, -12) goes to (0, 12, 0) and ends at (0.5, 12, 5).
  return BRepBuilderAPI_Transform(s, move * rot, true).Shape();
}

brep_core::KSolid kernel_solid(const TopoDS_Shape& s) {
  return brep_core::import_solid(brep_core::wrap_shape(s)).value();
}

double volume_of(const TopoDS_Shape& s) {
  GProp_GProps props;
  // Density is one, so mass is volume. Face orientation gives the sign: a void's shell counts
  // negative, and a 10-cube with a 2-cube void gives 992.
  BRepGProp::VolumeProperties(s, props, 1e-9);
  return props.Mass();
}

std::expected<TopoDS_Shape, std::string> exact_result(boolean::BooleanOp op, const TopoDS_Shape& a,
                                                      const TopoDS_Shape& b) {
  auto r = boolean::apply_solid_boolean(op, brep_core::wrap_shape(a), brep_core::wrap_shape(b));
  if (!r) return std::unexpected(r.error().text());
  return brep_core::occt_shape(*r);
}

namespace {

// OpenCASCADE's boolean may grow the tolerances of its arguments' vertices
// and edges in place; the operands are shared between cases and classified
// afterwards, so it is told to leave them as they are.
template <class Algo>
TopoDS_Shape oracle_of(const TopoDS_Shape& a, const TopoDS_Shape& b) {
  TopTools_ListOfShape arguments;
  TopTools_ListOfShape tools;
  // The groups aren't interchangeable for a cut, which takes the tools away from the arguments.
  arguments.Append(a);
  tools.Append(b);
  Algo algo;
  algo.SetArguments(arguments);
  algo.SetTools(tools);
  algo.SetNonDestructive(true);
  algo.Build();
  return algo.Shape();
}

TopoDS_Shape oracle_shape(boolean::BooleanOp op, const TopoDS_Shape& a, const TopoDS_Shape& b) {
  switch (op) {
    case boolean::BooleanOp::Union:
      return oracle_of<BRepAlgoAPI_Fuse>(a, b);
    case boolean::BooleanOp::Subtract:
      return oracle_of<BRepAlgoAPI_Cut>(a, b);
    case boolean::BooleanOp::Intersect:
      // Intersect leaves the switch for the return below, so every path returns a shape.
      break;
  }
  return oracle_of<BRepAlgoAPI_Common>(a, b);
}

bool inside(const TopoDS_Shape& s, const gp_Pnt& p) {
  BRepClass3d_SolidClassifier c(s, p, 1e-7);
  // A point within 1e-7 of the boundary is classed as on it and counts as not inside.
  return c.State() == TopAbs_IN;
}

}  // namespace

Outcome run(boolean::BooleanOp op, const TopoDS_Shape& a, const TopoDS_Shape& b) {
  Outcome out;
  // Taken before the engine runs, so the oracle volume is filled in even when the outcome carries
  // an error.
  out.oracle = volume_of(oracle_shape(op, a, b));
  auto r = exact_result(op, a, b);
  if (!r) {
    out.error = r.error();
    return out;
  }
  out.exact = true;
  out.volume = volume_of(*r);
  out.valid = BRepCheck_Analyzer(*r).IsValid();
  // Voids count as well: a box with a closed hollow has two shells.
  for (TopExp_Explorer x(*r, TopAbs_SHELL); x.More(); x.Next()) ++out.shells;
  return out;
}

double membership_mismatch(boolean::BooleanOp op, const TopoDS_Shape& a, const TopoDS_Shape& b,
                           const TopoDS_Shape& result, int samples, unsigned seed) {
  Bnd_Box box;
  // Both operands go into one box, so points also fall where only b is, which a subtraction must
  // leave empty.
  BRepBndLib::Add(a, box);
  BRepBndLib::Add(b, box);
  double x0 = 0;
  double y0 = 0;
  double z0 = 0;
  double x1 = 0;
  double y1 = 0;
  double z1 = 0;
  box.Get(x0, y0, z0, x1, y1, z1);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(x0, x1);
  std::uniform_real_distribution<double> uy(y0, y1);
  std::uniform_real_distribution<double> uz(z0, z1);
  int wrong = 0;
  for (int i = 0; i < samples; ++i) {
    const gp_Pnt p(ux(rng), uy(rng), uz(rng));
    const bool ia = inside(a, p);
    const bool ib = inside(b, p);
    // The expected answer comes from the operands alone, so it doesn't lean on OpenCASCADE's
    // boolean.
    const bool want = op == boolean::BooleanOp::Union      ? (ia || ib)
                      : op == boolean::BooleanOp::Subtract ? (ia && !ib)
                                                           : (ia && ib);
    if (inside(result, p) != want) ++wrong;
  }
  // samples must be above zero, as 0 / 0 gives NaN. One wrong point in 200 gives 0.005.
  return static_cast<double>(wrong) / samples;
}

}  // namespace corvantile::boolean_test
