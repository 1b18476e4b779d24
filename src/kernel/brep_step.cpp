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
#include <future>
#include <mutex>
#include <optional>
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

void set_units() {
  // The kernel's lengths are millimetres: the writer must neither scale
  // them nor declare another unit.
  Interface_Static::SetCVal("xstep.cascade.unit", "MM");
  Interface_Static::SetCVal("write.step.unit", "MM");
}

Result<std::string> write_text(const TopoDS_Shape& shape) {
  set_units();
  STEPControl_Writer writer;
  // The session's graph of the model's entities is for queries on the
  // session; the text below walks the model itself.
  if (writer.Transfer(shape, STEPControl_AsIs, Standard_False) != IFSelect_RetDone)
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

// The writer's first use builds its tables (the schema's entity types, the
// session and its settings); `prepare_step_writer` has them built on a
// thread of its own. Writing waits for it.
std::mutex& preparing_mutex() {
  static std::mutex m;
  return m;
}
std::shared_future<void>& preparing() {
  static std::shared_future<void> f;
  return f;
}

void wait_until_prepared() {
  std::shared_future<void> f;
  {
    const std::lock_guard lock(preparing_mutex());
    f = preparing();
  }
  if (f.valid()) f.wait();
}

bool writer_prepared() {
  const std::lock_guard lock(preparing_mutex());
  return preparing().valid();
}

// Guarded by `preparing_mutex`.
std::optional<double>& box_tolerance() {
  static std::optional<double> t;
  return t;
}

Result<std::string> written_text(const Solid& solid) {
  wait_until_prepared();
  return guarded("STEP text", [&]() -> Result<std::string> {
    const TopoDS_Shape& shape = platform_shape(solid);
    if (shape.IsNull()) return std::unexpected(SolidError::refused("", "the solid has no shells"));
    const std::lock_guard lock(writer_mutex());
    return write_text(shape);
  });
}

}  // namespace

void prepare_step_writer() {
  const std::lock_guard lock(preparing_mutex());
  if (preparing().valid()) return;
  preparing() = std::async(std::launch::async, [] {
                  const std::lock_guard writing(writer_mutex());
                  try {
                    silence_platform();
                    set_units();
                    STEPControl_Writer writer;
                    (void)writer.Model();
                  } catch (...) {
                    // A writer that can't be made here fails again, with
                    // its message, when a solid is written.
                  }
                }).share();
}

void prepare_step_box(double tolerance) {
  const std::lock_guard lock(preparing_mutex());
  box_tolerance() = tolerance;
}

void tessellation_positions_ahead(const Solid& solid) {
  std::optional<double> tolerance;
  {
    const std::lock_guard lock(preparing_mutex());
    if (preparing().valid()) tolerance = box_tolerance();
  }
  if (tolerance) (void)tessellation_positions(solid, *tolerance);
}

void write_step_text_ahead(const Solid& solid) {
  if (!writer_prepared() || kept_step_text(solid) != nullptr) return;
  // Written for a copy, as the solids handed on are copies of this one
  // (the copy shares the place the text is kept in).
  const Solid copy(solid);
  keep_step_text(copy, written_text(copy));
}

Result<std::string> step_text(const Solid& solid) {
  if (const auto kept = kept_step_text(solid)) return *kept;
  return written_text(solid);
}

}  // namespace corvantile::brep
