/*
 * Builds small solids with OpenCASCADE, writes them out as STEP text, and reads STEP text back
 * into counts, validity and volume. The single-shape builders end in write_shape, while the
 * assembly goes through an XCAF document and that document's own writer. Both ways, and the check
 * as well, pass through a file in a temporary directory and hand its content over as a string. The
 * length unit and the message printers are process-wide library settings, so what one call changes
 * is still in force for the next.
 */
#include "step_fixtures.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_DataMapOfShapeInteger.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>
#include <string>

#include "support/temp_dir.h"

namespace corvantile::occt_fixtures {

namespace {

void quiet() {
  Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_Printer));
}

std::string write_shape(const TopoDS_Shape& shape, const char* unit = "MM") {
  quiet();
  testing::TempDir dir;
  const std::string path = (dir / "shape.step").string();
  // The unit is taken when a writer is made, from settings registered by
  // the controller.
  STEPControl_Controller::Init();
  Interface_Static::SetCVal("write.step.unit", unit);
  STEPControl_Writer writer;
  writer.Transfer(shape, STEPControl_AsIs);
  writer.Write(path.c_str());
  // write_shape sets the unit on every call, but assembly_step does not: without this reset, an
  // assembly written after the inch cube could come out in inches.
  Interface_Static::SetCVal("write.step.unit", "MM");
  return testing::read_file(path);
}

TopoDS_Shape cylinder(double r, double h, double x = 0.0, double y = 0.0, double z = 0.0) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, z), gp_Dir(0, 0, 1)), r, h).Shape();
}

TopLoc_Location moved(double x, double y, double z) {
  gp_Trsf t;
  t.SetTranslation(gp_Vec(x, y, z));
  return TopLoc_Location(t);
}

}  // namespace

std::string box_step(double dx, double dy, double dz) {
  return write_shape(BRepPrimAPI_MakeBox(dx, dy, dz).Shape());
}

std::string cylinder_step(double r, double h, const char* unit) {
  return write_shape(cylinder(r, h), unit);
}

std::string gapped_cylinder_step(double r, double h, double gap) {
  BRep_Builder builder;
  TopoDS_Shell shell;
  builder.MakeShell(shell);
  gp_Trsf lift;
  lift.SetTranslation(gp_Vec(0, 0, gap));
  for (TopExp_Explorer ex(cylinder(r, h), TopAbs_FACE); ex.More(); ex.Next()) {
    // Faces taken straight from the cylinder share their edges with their neighbours. A copy of
    // each one gives it edges of its own, so nothing joins the faces topologically.
    TopoDS_Shape face = BRepBuilderAPI_Copy(ex.Current()).Shape();
    Bnd_Box box;
    BRepBndLib::Add(face, box);
    // Picks the top cap by its lowest z: with h = 20 the cap starts at about 20, above 19.999,
    // while the wall and the bottom start near 0. The margin absorbs the tolerance that the
    // bounding box adds. This needs h to be well above 1e-3.
    if (box.CornerMin().Z() > h - 1e-3) face = BRepBuilderAPI_Transform(face, lift, true).Shape();
    builder.Add(shell, face);
  }
  TopoDS_Solid solid;
  builder.MakeSolid(solid);
  builder.Add(solid, shell);
  return write_shape(solid);
}

std::string plate_with_holes_step() {
  TopoDS_Shape plate = BRepPrimAPI_MakeBox(60, 40, 8).Shape();
  // The cutters run from z = -5 to 15, past both sides of the plate (0 to 8), so no cutter cap
  // coincides with a plate face.
  plate = BRepAlgoAPI_Cut(plate, cylinder(5, 20, 15, 20, -5)).Shape();
  plate = BRepAlgoAPI_Cut(plate, cylinder(5, 20, 45, 20, -5)).Shape();
  return write_shape(plate);
}

std::string inch_cube_step() {
  // The model is in millimetres whatever unit is written, so a side of 25.4 is stored in the file
  // as 1 inch.
  return write_shape(BRepPrimAPI_MakeBox(25.4, 25.4, 25.4).Shape(), "INCH");
}

std::string assembly_step() {
  quiet();
  Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
  Handle(TDocStd_Document) doc;
  app->NewDocument("MDTV-XCAF", doc);
  Handle(XCAFDoc_ShapeTool) tool = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  const TDF_Label assembly = tool->NewShape();
  const TDF_Label cube = tool->AddShape(BRepPrimAPI_MakeBox(10, 10, 10).Shape(), false);
  const TDF_Label pin = tool->AddShape(cylinder(5, 20), false);
  // Both components refer to the same cube label, so the shape is stored once and placed twice; a
  // reader has to apply each location to find three solids.
  tool->AddComponent(assembly, cube, moved(100, 0, 0));
  tool->AddComponent(assembly, cube, moved(0, 100, 0));
  tool->AddComponent(assembly, pin, moved(0, 0, 100));
  // Rebuilds the assembly's compound shape from the components added above, so it has to run
  // before the transfer.
  tool->UpdateAssemblies();
  testing::TempDir dir;
  const std::string path = (dir / "assembly.step").string();
  STEPCAFControl_Writer writer;
  writer.Transfer(doc, STEPControl_AsIs);
  writer.Write(path.c_str());
  // The application is a shared singleton that holds on to its open documents, so each call closes
  // its own.
  app->Close(doc);
  return testing::read_file(path);
}

SolidCheck check_step(const std::string& text) {
  quiet();
  SolidCheck check;
  testing::TempDir dir;
  const std::string path = dir.write("check.step", text).string();
  STEPControl_Reader reader;
  // A file that can't be read, or that yields no shape, returns with read still false and the
  // other fields at their defaults.
  if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) return check;
  reader.TransferRoots();
  const TopoDS_Shape shape = reader.OneShape();
  if (shape.IsNull()) return check;
  check.read = true;
  for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) ++check.solids;
  for (TopExp_Explorer ex(shape, TopAbs_SHELL); ex.More(); ex.Next()) ++check.shells;
  check.valid = BRepCheck_Analyzer(shape).IsValid();
  // Each edge of a closed shell is used once each way.
  TopTools_DataMapOfShapeInteger balance;
  for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next()) {
    ++check.faces;
    const TopoDS_Face& face = TopoDS::Face(faces.Current());
    BRepAdaptor_Surface surface(face);
    if (surface.GetType() == GeomAbs_Cylinder) check.cylinder_radii.push_back(surface.Cylinder().Radius());
    for (TopExp_Explorer edges(face, TopAbs_EDGE); edges.More(); edges.Next()) {
      const TopoDS_Edge& edge = TopoDS::Edge(edges.Current());
      if (BRep_Tool::Degenerated(edge)) continue;
      const int step = edge.Orientation() == TopAbs_FORWARD ? 1 : -1;
      // The map compares edges without regard to orientation, so both uses of a shared edge land
      // on one entry: +1 and -1 sum to 0. A cylinder's seam, met twice within one face in opposite
      // directions, cancels the same way.
      if (balance.IsBound(edge)) {
        balance.ChangeFind(edge) += step;
      } else {
        balance.Bind(edge, step);
      }
    }
  }
  for (TopTools_DataMapOfShapeInteger::Iterator it(balance); it.More(); it.Next()) {
    if (it.Value() != 0) ++check.free_edges;
  }
  GProp_GProps props;
  BRepGProp::VolumeProperties(shape, props);
  check.volume = props.Mass();
  return check;
}

}  // namespace corvantile::occt_fixtures
