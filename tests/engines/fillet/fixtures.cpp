/*
 * Builds small test solids with OpenCASCADE, fillets them with the engine under test and makes the
 * same fillet or chamfer with OpenCASCADE as a reference. Both routes start from one solid and one
 * list of pick points: run passes them through the kernel's import, the fillet and the export,
 * while oracle_volume has oracle_solid turn the picks into edges first. volume_of measures both
 * results, so the two numbers compare directly.
 */
#include "fixtures.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepFilletAPI_MakeChamfer.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <GProp_GProps.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shell.hxx>
#include <cmath>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>

#include "engines/brep_core/occt_shape.h"

namespace corvantile::fillet_test {

TopoDS_Shape box(double x0, double y0, double z0, double dx, double dy, double dz) {
  return BRepPrimAPI_MakeBox(gp_Pnt(x0, y0, z0), dx, dy, dz).Shape();
}

// Neighbouring arcs share one vertex object, and the index (i + 1) % arcs brings the last arc back
// to vertex 0, so the wire closes. With four arcs the vertices lie at 0°, 90°, 180° and 270°,
// which puts the arcs' midpoints on the diagonals. The sweep gives one side face per arc plus two
// discs.
TopoDS_Shape cylinder(double x, double y, double z0, double r, double h, int arcs) {
  const gp_Circ circle(gp_Ax2(gp_Pnt(x, y, z0), gp_Dir(0, 0, 1)), r);
  std::vector<TopoDS_Vertex> v;
  for (int i = 0; i < arcs; ++i) {
    const double a = 2 * M_PI * i / arcs;
    v.push_back(BRepBuilderAPI_MakeVertex(gp_Pnt(x + r * std::cos(a), y + r * std::sin(a), z0)));
  }
  BRepBuilderAPI_MakeWire wire;
  for (int i = 0; i < arcs; ++i)
    wire.Add(BRepBuilderAPI_MakeEdge(circle, v[static_cast<std::size_t>(i)],
                                     v[static_cast<std::size_t>((i + 1) % arcs)])
                 .Edge());
  const TopoDS_Face disc = BRepBuilderAPI_MakeFace(wire.Wire(), true).Face();
  return BRepPrimAPI_MakePrism(disc, gp_Vec(0, 0, h)).Shape();
}

TopoDS_Shape d_prism(double r, double h) {
  const gp_Circ circle(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), r);
  const TopoDS_Vertex a = BRepBuilderAPI_MakeVertex(gp_Pnt(r, 0, 0));
  const TopoDS_Vertex b = BRepBuilderAPI_MakeVertex(gp_Pnt(-r, 0, 0));
  BRepBuilderAPI_MakeWire wire;
  // The arc runs counterclockwise from a to b, which keeps it on y ≥ 0; swapping the vertices
  // would give the other half.
  wire.Add(BRepBuilderAPI_MakeEdge(circle, a, b).Edge());
  wire.Add(BRepBuilderAPI_MakeEdge(b, a).Edge());
  const TopoDS_Face face = BRepBuilderAPI_MakeFace(wire.Wire(), true).Face();
  return BRepPrimAPI_MakePrism(face, gp_Vec(0, 0, h)).Shape();
}

namespace {

// Merges neighbouring faces on the same surface, and edges on the same curve, that a fuse leaves
// split. The two boxes of ell share several planes; merged, the L has 8 faces, so one fillet makes
// 9.
TopoDS_Shape unified(const TopoDS_Shape& s) {
  ShapeUpgrade_UnifySameDomain unify(s);
  unify.Build();
  return unify.Shape();
}

}  // namespace

TopoDS_Shape ell() {
  return unified(BRepAlgoAPI_Fuse(box(0, 0, 0, 20, 10, 5), box(0, 0, 0, 5, 10, 20)).Shape());
}

TopoDS_Shape boss() {
  return BRepAlgoAPI_Fuse(box(0, 0, 0, 20, 20, 5), cylinder(10, 10, 5, 3, 5)).Shape();
}

TopoDS_Shape holed_plate(int k) {
  TopoDS_Shape plate = box(0, 0, 0, 10.0 * k, 10.0 * k, 5);
  // Each cutter runs from z = -1 to z = 6, past both sides of the plate, so none of its end discs
  // coincides with a plate face. For k = 2 the result has 6 + 4 · 4 = 22 faces.
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j)
      plate = BRepAlgoAPI_Cut(plate, cylinder(5 + 10.0 * i, 5 + 10.0 * j, -1, 2, 7)).Shape();
  return plate;
}

std::vector<Vec3> top_rim_picks(int k) {
  std::vector<Vec3> out;
  // The offset (s, s) has length 2, the hole radius, so each pick falls on the midpoint of a
  // quarter arc.
  const double s = 2 * std::sqrt(0.5);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j)
      for (const auto& [dx, dy] : {std::pair{s, s}, std::pair{-s, s}, std::pair{-s, -s}, std::pair{s, -s}})
        out.push_back({5 + 10.0 * i + dx, 5 + 10.0 * j + dy, 5});
  return out;
}

brep_core::KSolid kernel_solid(const TopoDS_Shape& s) {
  // A solid the import refuses is not reported through Result::error, since value() presumes
  // success.
  return brep_core::import_solid(brep_core::wrap_shape(s)).value();
}

double volume_of(const TopoDS_Shape& s) {
  GProp_GProps props;
  // The density is 1, so the mass is the volume; the tight tolerance matters because tests compare
  // small changes of volume.
  BRepGProp::VolumeProperties(s, props, 1e-9);
  return props.Mass();
}

bool valid(const TopoDS_Shape& s) {
  return BRepCheck_Analyzer(s).IsValid();
}

// An error returns early with volume, valid and faces at their defaults, so callers check error
// before the numbers.
Result run(const TopoDS_Shape& solid, const std::vector<Vec3>& picks, const fillet::FilletOptions& options) {
  Result out;
  auto r = edge_select::fillet_edges_with(kernel_solid(solid), picks, options);
  if (!r) {
    out.error = r.error().text();
    return out;
  }
  auto shape = brep_core::export_solid(*r);
  if (!shape) {
    out.error = shape.error().text();
    return out;
  }
  out.shape = brep_core::occt_shape(*shape);
  out.volume = volume_of(out.shape);
  out.valid = valid(out.shape);
  for (TopExp_Explorer ex(out.shape, TopAbs_FACE); ex.More(); ex.Next()) ++out.faces;
  return out;
}

Result run(const TopoDS_Shape& solid, const std::vector<Vec3>& picks, double size, bool chamfer) {
  fillet::FilletOptions o;
  if (chamfer) o.profile.shape = fillet::FilletProfile::Chamfer{};
  o.radius = fillet::RadiusLaw::constant(size);
  return run(solid, picks, o);
}

// The map holds an edge shared by two faces once and counts from 1, which leaves 0 to mean no edge
// found. On a tie the earlier edge wins, and two picks nearest the same edge put it in the result
// twice.
std::vector<TopoDS_Edge> picked_edges(const TopoDS_Shape& solid, const std::vector<Vec3>& picks) {
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(solid, TopAbs_EDGE, edges);
  std::vector<TopoDS_Edge> out;
  for (const Vec3& p : picks) {
    int best = 0;
    double best_d = 1e300;
    for (int i = 1; i <= edges.Extent(); ++i) {
      BRepAdaptor_Curve c(TopoDS::Edge(edges(i)));
      const gp_Pnt m = c.Value(0.5 * (c.FirstParameter() + c.LastParameter()));
      const double d = m.SquareDistance(gp_Pnt(p.x, p.y, p.z));
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    if (best > 0) out.push_back(TopoDS::Edge(edges(best)));
  }
  return out;
}

// Both builders are set up, but only the chosen one receives edges; end_size counts for fillets
// only, where a value above 0 makes the radius run from size to end_size.
std::expected<TopoDS_Shape, std::string> oracle_solid(const TopoDS_Shape& solid,
                                                      const std::vector<Vec3>& picks, double size,
                                                      bool chamfer, double end_size) {
  try {
    TopTools_IndexedDataMapOfShapeListOfShape faces_of;
    TopExp::MapShapesAndAncestors(solid, TopAbs_EDGE, TopAbs_FACE, faces_of);
    BRepFilletAPI_MakeFillet fillet(solid);
    BRepFilletAPI_MakeChamfer bevel(solid);
    for (const TopoDS_Edge& e : picked_edges(solid, picks)) {
      if (chamfer)
        bevel.Add(size, size, e, TopoDS::Face(faces_of.FindFromKey(e).First()));
      else if (end_size > 0.0)
        fillet.Add(size, end_size, e);
      else
        fillet.Add(size, e);
    }
    if (chamfer) {
      bevel.Build();
      if (!bevel.IsDone()) return std::unexpected("chamfer failed");
      return bevel.Shape();
    }
    fillet.Build();
    if (!fillet.IsDone()) return std::unexpected("fillet failed");
    return fillet.Shape();
  } catch (const Standard_Failure& e) {
    return std::unexpected(std::string("OpenCASCADE: ") + e.GetMessageString());
  }
}

std::expected<double, std::string> oracle_volume(const TopoDS_Shape& solid, const std::vector<Vec3>& picks,
                                                 double size, bool chamfer, double end_size) {
  const auto made = oracle_solid(solid, picks, size, chamfer, end_size);
  if (!made) return std::unexpected(made.error());
  return volume_of(*made);
}

}  // namespace corvantile::fillet_test
