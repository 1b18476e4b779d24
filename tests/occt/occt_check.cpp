#include "occt_check.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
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
#include <XSControl_WorkSession.hxx>

namespace corvantile::occt_check {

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
      if (!p.IsNull() && !p->Name().IsNull()) r.product = p->Name()->ToCString();
    }
    for (TopExp_Explorer e(shape, TopAbs_SOLID); e.More(); e.Next()) ++r.solids;
    for (TopExp_Explorer e(shape, TopAbs_SHELL); e.More(); e.Next()) {
      ++r.shells;
      TopTools_IndexedDataMapOfShapeListOfShape edge_faces;
      TopExp::MapShapesAndAncestors(e.Current(), TopAbs_EDGE, TopAbs_FACE, edge_faces);
      for (Standard_Integer k = 1; k <= edge_faces.Extent(); ++k) {
        const TopoDS_Edge& edge = TopoDS::Edge(edge_faces.FindKey(k));
        if (BRep_Tool::Degenerated(edge)) continue;
        if (edge_faces(k).Extent() != 2) ++r.free_edges;
      }
    }
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
      ++r.faces;
      const BRepAdaptor_Surface surface(TopoDS::Face(e.Current()));
      if (surface.GetType() == GeomAbs_Plane) ++r.planes;
      if (surface.GetType() == GeomAbs_Cylinder) ++r.cylinders;
      if (surface.GetType() == GeomAbs_BSplineSurface) ++r.bsplines;
    }
    r.valid = BRepCheck_Analyzer(shape).IsValid();
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    r.volume = props.Mass();
  } catch (const Standard_Failure&) {
    r.read = false;
  }
  return r;
}

}  // namespace corvantile::occt_check
