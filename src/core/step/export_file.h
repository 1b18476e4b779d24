#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "core/mesh/mesh_write.h"
#include "core/model/export_records.h"
#include "core/report.h"
#include "core/step/step_text.h"

// The one door through which export requests become output files: STEP
// through the STEP writer, every mesh format through the mesh writers
// (mesh_write.h), the build plates the `print` group's defaults (256 × 256
// mm, spacing 5 mm, no arranging) unless a caller of `export_bodies` gives
// its own. The format is chosen in one
// place, `export_bodies`; `export_job` encodes in memory, `write_step` into a
// sink.
//
// Encoding fails only in two ways: a file whose 32-bit counts or indices
// cannot hold the mesh is refused (`Unsupported`), and a stop request from
// the progress reporter ends the writers that honour it with `Cancelled`
// (no partial file is ever handed back).
namespace corvantile::mesh_write {

// The encoded file of a request with the request's name and report.
using ExportOutput = core::ConversionOutput;

// Encodes bodies: STEP with the bodies and then the planar solids, or the
// mesh-shaped bodies (others and the planar solids are skipped) as parts of
// a mesh file laid out on `plate`'s build plates.
core::CoreResult<Bytes> export_bodies(core::MeshFormat format, std::string_view product_name,
                                      const std::vector<model::ExportBody>& bodies,
                                      const std::vector<model::PlanarSolid>& solids = {},
                                      const PlateOptions& plate = {});

// Encodes the request in memory (nothing when its write flag is clear).
core::CoreResult<ExportOutput> export_job(model::ExportRequest request);

// The STEP file of bodies and planar solids, built in memory (it never
// fails; the result type matches the other writers).
core::CoreResult<Bytes> write_step_bytes(std::string_view product_name,
                                         const std::vector<model::ExportBody>& bodies,
                                         const std::vector<model::PlanarSolid>& solids);

}  // namespace corvantile::mesh_write

namespace corvantile::step {

// Writes the request into the sink: nothing when its write flag is clear;
// a mesh format whole; STEP in pieces of about 1 MiB while it is produced,
// after a counting run that learns the solid numbers the header lists.
// Gives the outcome (name, no bytes, report), the first error of the sink
// (what was written before it stays in the sink: the caller removes a
// partial file), the mesh writers' error, or `Cancelled` when the calling
// thread's reporter was cancelled. The bytes equal those of
// `mesh_write::export_job` for the same request.
core::CoreResult<core::ConversionOutput> write_step(model::ExportRequest request, OutputSink& sink);

}  // namespace corvantile::step
