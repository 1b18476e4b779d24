#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/report.h"
#include "core/solid/export_records.h"
#include "core/solid/step_text.h"

// Whole STEP files (ISO 10303-21, AP214, millimetres): the 27-line header
// with its twenty fixed entities, the bodies' entities from #100 on, the
// styles, the trailer; built in memory or streamed into a sink.
namespace corvantile::step {

using ExportOutput = core::ConversionOutput;

// The 26-byte trailer.
inline constexpr std::string_view kTrailer = "ENDSEC;\nEND-ISO-10303-21;\n";

// The whole file of the bodies and planar solids, in memory. Reports the
// stage "write" from 0 to 1 per shell but does not stop on a cancel.
std::vector<std::uint8_t> step_file_bytes(std::string_view product_name, const std::vector<ExportBody>& bodies,
                                          const std::vector<PlanarSolid>& solids);

// Writes the request into the sink: nothing when its write flag is clear;
// a mesh format whole through the mesh writers (plates 256 × 256 mm,
// spacing 5 mm, tolerance 0.05, no arranging); STEP in pieces of about
// 1 MiB while it is produced, after a counting run that learns the solid
// numbers the header lists. Gives the outcome (name, no bytes, report), the
// first error of the sink (what was written before it stays in the sink:
// the caller removes a partial file), the mesh writers' error, or
// `Cancelled` when the calling thread's reporter was cancelled. The bytes
// equal those of `mesh_write::export_job` for the same request.
core::CoreResult<ExportOutput> write_step(ExportRequest request, OutputSink& sink);

}  // namespace corvantile::step
