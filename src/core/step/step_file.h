#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/model/export_records.h"
#include "core/report.h"
#include "core/step/step_text.h"

// Whole STEP files (ISO 10303-21, AP214, millimetres): the 27-line header
// with its twenty fixed entities, the bodies' entities from #100 on, the
// styles, the trailer; built in memory or streamed into a sink.
namespace corvantile::step {

using ExportOutput = core::ConversionOutput;

// The 26-byte trailer.
inline constexpr std::string_view kTrailer = "ENDSEC;\nEND-ISO-10303-21;\n";

// The whole file of the bodies and planar solids, in memory. Reports the
// stage "write" from 0 to 1 per shell but does not stop on a cancel.
std::vector<std::uint8_t> step_file_bytes(std::string_view product_name,
                                          const std::vector<model::ExportBody>& bodies,
                                          const std::vector<model::PlanarSolid>& solids);

// Writes the whole STEP file of the request into the sink in pieces of
// about 1 MiB while it is produced, after a counting run that learns the
// solid numbers the header lists; the sink's first error ends it.
core::CoreResult<void> write_step_text(const model::ExportRequest& request, OutputSink& sink);

// The 27 fixed lines that open every STEP file written here, through the
// line "#20=…", each ended by a line feed. `name_text` is the product name
// as it stands in a STEP string (`step::encode_string`); `refs` lists the
// representation items ("#101,#205").
std::string step_header(std::string_view name_text, std::string_view refs);

}  // namespace corvantile::step
