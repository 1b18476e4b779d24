/*
 * Routes an export request by its format to the STEP writer or the mesh writers, and returns the
 * result in memory or through a sink. `export_job` and the mesh branch of `write_step` share
 * `export_bodies`, whereas STEP for a sink goes straight to `write_step_text`. Name and report are
 * moved out of the request last, once the encoding no longer needs them.
 */
#include "core/step/export_file.h"

#include <utility>

#include "core/progress.h"
#include "core/step/step_file.h"

namespace corvantile::mesh_write {

namespace {

// Leaves the request without its name and report, so it must come after the last use of either.
ExportOutput outcome(model::ExportRequest& request) {
  ExportOutput out;
  out.name = std::move(request.name);
  out.report = std::move(request.report);
  return out;
}

}  // namespace

core::CoreResult<Bytes> export_bodies(core::MeshFormat format, std::string_view product_name,
                                      const std::vector<model::ExportBody>& bodies,
                                      const std::vector<model::PlanarSolid>& solids,
                                      const PlateOptions& plate) {
  // The planar solids go on to the STEP writer alone; the mesh call doesn't take them.
  if (format == core::MeshFormat::Step) return write_step_bytes(product_name, bodies, solids);
  return export_mesh_bodies(format, product_name, bodies, plate);
}

core::CoreResult<ExportOutput> export_job(model::ExportRequest request) {
  Bytes data;
  if (request.write) {
    auto bytes = export_bodies(request.format, request.name, request.bodies, request.pending);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    data = std::move(*bytes);
  }
  ExportOutput out = outcome(request);
  out.data = std::move(data);
  return out;
}

core::CoreResult<Bytes> write_step_bytes(std::string_view product_name,
                                         const std::vector<model::ExportBody>& bodies,
                                         const std::vector<model::PlanarSolid>& solids) {
  return step::step_file_bytes(product_name, bodies, solids);
}

}  // namespace corvantile::mesh_write

namespace corvantile::step {

core::CoreResult<core::ConversionOutput> write_step(model::ExportRequest request, OutputSink& sink) {
  // With the flag clear, `export_job` encodes nothing and just hands back name and report.
  if (!request.write) return mesh_write::export_job(std::move(request));
  if (request.format != core::MeshFormat::Step) {
    auto bytes = mesh_write::export_bodies(request.format, request.name, request.bodies);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto r = sink.write_all(text); !r) return std::unexpected(std::move(r.error()));
  } else if (auto r = write_step_text(request, sink); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // Asked after both branches and before the last flush, so a cancelled export isn't reported as a
  // success even when all its text was written.
  if (progress::cancel_requested()) return std::unexpected(core::CoreError::cancelled());
  if (auto r = sink.flush(); !r) return std::unexpected(std::move(r.error()));
  // Clearing the flag makes `export_job` return the name and report without encoding the bodies a
  // second time.
  request.write = false;
  return mesh_write::export_job(std::move(request));
}

}  // namespace corvantile::step
