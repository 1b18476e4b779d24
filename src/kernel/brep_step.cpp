// The platform's STEP writer behind the adapter of brep.h: an exact solid
// into the text of a STEP file.
#include <IFSelect_ReturnStatus.hxx>
#include <IFSelect_WorkSession.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_StepModelType.hxx>
#include <STEPControl_Writer.hxx>
#include <StepData_Protocol.hxx>
#include <StepData_StepModel.hxx>
#include <StepData_StepWriter.hxx>
#include <XSControl_WorkSession.hxx>
#include <mutex>
#include <sstream>
#include <string>

#include "kernel/brep.h"
#include "kernel/brep_occt.h"

namespace corvantile::brep {

namespace {

std::mutex& writer_mutex() {
  static std::mutex m;
  return m;
}

Result<std::string> write_text(const TopoDS_Shape& shape) {
  // The kernel's lengths are millimetres: the writer must neither scale
  // them nor declare another unit.
  Interface_Static::SetCVal("xstep.cascade.unit", "MM");
  Interface_Static::SetCVal("write.step.unit", "MM");
  STEPControl_Writer writer;
  if (writer.Transfer(shape, STEPControl_AsIs) != IFSelect_RetDone)
    return std::unexpected(SolidError::failed("", "the STEP writer refused the solid"));
  const Handle(StepData_StepModel) model = writer.Model();
  const Handle(StepData_Protocol) protocol = Handle(StepData_Protocol)::DownCast(writer.WS()->Protocol());
  if (model.IsNull() || protocol.IsNull()) return std::unexpected(SolidError::failed("", "the STEP writer has no model"));
  StepData_StepWriter text_writer(model);
  text_writer.SendModel(protocol);
  std::ostringstream out;
  if (!text_writer.Print(out)) return std::unexpected(SolidError::failed("", "the STEP writer couldn't print the model"));
  return std::move(out).str();
}

}  // namespace

Result<std::string> step_text(const Solid& solid) {
  return guarded("STEP text", [&]() -> Result<std::string> {
    const TopoDS_Shape& shape = platform_shape(solid);
    if (shape.IsNull()) return std::unexpected(SolidError::refused("", "the solid has no shells"));
    const std::lock_guard lock(writer_mutex());
    return write_text(shape);
  });
}

}  // namespace corvantile::brep
