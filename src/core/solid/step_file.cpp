/*
 * Turns an export request into a finished file, either as bytes in memory or written to a sink. A
 * STEP header lists the numbers of the solids, yet these are known once the bodies have been
 * written. The memory path therefore writes the bodies first and puts the header in front
 * afterwards, while the sink path runs the same writing twice, the first time just to count. Other
 * formats are encoded whole and handed to the sink in one call.
 */
#include "core/solid/step_file.h"

#include "core/mesh/mesh_write.h"
#include "core/progress.h"
#include "core/solid/step_solids.h"
#include "core/util/hugepages.h"

namespace corvantile::step {

namespace {

ExportOutput outcome(ExportRequest& request) {
  ExportOutput out;
  out.name = std::move(request.name);
  out.report = std::move(request.report);
  return out;
}

core::CoreResult<void> write_step_text(ExportRequest& request, OutputSink& sink) {
  std::vector<std::uint64_t> solid_ids;
  {
    // Both runs must get the same name, bodies and planar solids in the same order, or the header
    // would list numbers that the streamed entities don't have.
    StepWriter count(WriteMode::Count, request.name);
    write_step_solids(count, request.bodies, request.pending);
    solid_ids = std::move(count.solid_ids);
  }
  StepWriter w(WriteMode::Stream, request.name, &sink);
  w.buffer = mesh_write::step_header(w.name, format_refs(solid_ids));
  deliver(w, w.buffer);
  w.buffer.clear();
  write_step_solids(w, request.bodies, request.pending);
  write_styles(w);
  w.buffer += kTrailer;
  deliver(w, w.buffer);
  w.buffer.clear();
  // An error from the writing is kept and the flush skipped, so the first failure is the one
  // returned.
  if (!w.sink_error) {
    if (auto r = sink.flush(); !r) w.sink_error = std::move(r.error());
  }
  if (w.sink_error) return std::unexpected(std::move(*w.sink_error));
  return {};
}

}  // namespace

std::vector<std::uint8_t> step_file_bytes(std::string_view product_name, const std::vector<ExportBody>& bodies,
                                          const std::vector<PlanarSolid>& solids) {
  StepWriter w(WriteMode::Memory, product_name);
  write_step_solids(w, bodies, solids);
  write_styles(w);
  const std::string head = mesh_write::step_header(w.name, format_refs(w.solid_ids));
  std::size_t total = head.size() + w.buffer.size() + kTrailer.size();
  for (const std::string& p : w.pieces) total += p.size();
  std::vector<std::uint8_t> out;
  hugepages::reserve(out, total);
  auto append = [&](std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    out.insert(out.end(), p, p + text.size());
  };
  append(head);
  for (std::string& p : w.pieces) {
    append(p);
    // Swapping with an empty string gives back the piece's storage at once, which clear() needn't
    // do, so the text isn't held twice until the end.
    std::string().swap(p);
  }
  append(w.buffer);
  append(kTrailer);
  return out;
}

core::CoreResult<ExportOutput> write_step(ExportRequest request, OutputSink& sink) {
  if (!request.write) return outcome(request);
  if (request.format != core::MeshFormat::Step) {
    const mesh_write::PlateOptions plate{256.0, 256.0, 5.0, 0.05, false};
    auto bytes = mesh_write::export_bodies(request.format, request.name, request.bodies, plate);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto r = sink.write_all(text); !r) return std::unexpected(std::move(r.error()));
  } else if (auto r = write_step_text(request, sink); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (progress::is_active() && progress::is_cancelled()) return std::unexpected(core::CoreError::cancelled());
  if (auto r = sink.flush(); !r) return std::unexpected(std::move(r.error()));
  return outcome(request);
}

}  // namespace corvantile::step
