/*
 * Loads a STEP file through OpenCASCADE's reader and boils the resulting shape down to one report
 * of counts, edge fit, validity and volume. One pass goes from reading through transfer to walks
 * over solids, shells and faces; the face walk hands each edge that isn't degenerated to the
 * sampling helper. A file that fails to read, or transfers no root, gives a report still at its
 * defaults, so `read` has to be looked at before any other field.
 */
#include "occt_check.h"

// BRepLib_CheckCurveOnSurface.hxx names TopoDS_Edge and TopoDS_Face without
// including them, so they come first.
// clang-format off
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <BRepLib_CheckCurveOnSurface.hxx>
// clang-format on

#include <BRepAdaptor_Surface.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Surface.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_InterfaceModel.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <StepBasic_Product.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <XSControl_WorkSession.hxx>
#include <algorithm>

namespace corvantile::occt_check {

namespace {

// The largest distance between an edge's 3D curve and its curve on the face
// carried through the face's surface, at 64 parameters of the edge's range.
double curve_on_surface_gap(const TopoDS_Edge& edge, const TopoDS_Face& face) {
  double f = 0.0;
  double l = 0.0;
  const Handle(Geom_Curve) c = BRep_Tool::Curve(edge, f, l);
  double pf = 0.0;
  double pl = 0.0;
  const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(edge, face, pf, pl);
  const Handle(Geom_Surface) s = BRep_Tool::Surface(face);
  // With a curve or the surface missing there is nothing to compare, and the use counts as having
  // no gap.
  if (c.IsNull() || pc.IsNull() || s.IsNull()) return 0.0;
  double gap = 0.0;
  for (int i = 0; i <= 64; ++i) {
    const double t = f + (l - f) * i / 64.0;
    // The two curves may run over different ranges, so t is carried over linearly: for 0..10 in
    // space and 2..4 on the face, i = 16 gives t = 2.5 and 2 + 2 * 2.5 / 10 = 2.5.
    const gp_Pnt2d uv = pc->Value(pf + (pl - pf) * (t - f) / (l - f));
    gap = std::max(gap, c->Value(t).Distance(s->Value(uv.X(), uv.Y())));
  }
  return gap;
}

}  // namespace

StepReport read_step(const std::filesystem::path& path) {
  StepReport r;
  try {
    STEPControl_Reader reader;
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) return r;
    if (reader.TransferRoots() == 0) return r;
    const TopoDS_Shape shape = reader.OneShape();
    r.read = !shape.IsNull();
    const Handle(Interface_InterfaceModel) model = reader.WS()->Model();
    for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
      const Handle(StepBasic_Product) p = Handle(StepBasic_Product)::DownCast(model->Value(i));
      // With several products in the model, the last one that has a name wins.
      if (!p.IsNull() && !p->Name().IsNull()) r.product = p->Name()->ToCString();
    }
    for (TopExp_Explorer e(shape, TopAbs_SOLID); e.More(); e.Next()) ++r.solids;
    for (TopExp_Explorer e(shape, TopAbs_SHELL); e.More(); e.Next()) {
      ++r.shells;
      // Built afresh for each shell, so faces of another shell never make up for one lacking here.
      TopTools_IndexedDataMapOfShapeListOfShape edge_faces;
      TopExp::MapShapesAndAncestors(e.Current(), TopAbs_EDGE, TopAbs_FACE, edge_faces);
      for (Standard_Integer k = 1; k <= edge_faces.Extent(); ++k) {
        const TopoDS_Edge& edge = TopoDS::Edge(edge_faces.FindKey(k));
        if (BRep_Tool::Degenerated(edge)) continue;
        // A seam passes, since its one face is listed once for each of its two uses; an edge with
        // three faces counts as well as one with a single face.
        if (edge_faces(k).Extent() != 2) ++r.free_edges;
      }
    }
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
      ++r.faces;
      const BRepAdaptor_Surface surface(TopoDS::Face(e.Current()));
      if (surface.GetType() == GeomAbs_Plane) ++r.planes;
      if (surface.GetType() == GeomAbs_Cylinder) ++r.cylinders;
      if (surface.GetType() == GeomAbs_BSplineSurface) ++r.bsplines;
      if (surface.GetType() == GeomAbs_Cone) ++r.cones;
      if (surface.GetType() == GeomAbs_Sphere) ++r.spheres;
      if (surface.GetType() == GeomAbs_Torus) ++r.tori;
      // The explorer meets a seam twice in its face, once in each orientation, so both of its
      // curves on the face are measured.
      for (TopExp_Explorer x(e.Current(), TopAbs_EDGE); x.More(); x.Next()) {
        const TopoDS_Edge& edge = TopoDS::Edge(x.Current());
        if (BRep_Tool::Degenerated(edge)) continue;
        const double gap = curve_on_surface_gap(edge, TopoDS::Face(e.Current()));
        // Sampled more densely than a reader sets tolerances: a hair over
        // the tolerance is the sampling, twice over it is the edge.
        if (gap > 2.0 * BRep_Tool::Tolerance(edge) + 1e-7) ++r.bad_edges;
        r.edge_gap = std::max(r.edge_gap, gap);
        BRepLib_CheckCurveOnSurface check(edge, TopoDS::Face(e.Current()));
        check.Perform();
        // A search that doesn't finish adds nothing to the count.
        if (check.IsDone() && check.MaxDistance() > BRep_Tool::Tolerance(edge)) ++r.over_tolerance;
      }
    }
    r.valid = BRepCheck_Analyzer(shape).IsValid();
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    // The volume is signed: a solid whose faces point inwards gives a negative one.
    r.volume = props.Mass();
  } catch (const Standard_Failure&) {
    // Counts made before the exception stay in the report; only this flag marks them as
    // incomplete.
    r.read = false;
  }
  return r;
}

}  // namespace corvantile::occt_check
