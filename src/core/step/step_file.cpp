/*
 * Builds a complete STEP file around the entities the solid writer produces, either as one byte
 * vector or as a stream into a sink. The header lists the solids' numbers, which are known only
 * once the solids have been written. The in-memory path therefore writes the bodies first and puts
 * the header in front at the end, while the streaming path runs the solid writer twice, once to
 * count and once to send.
 */
#include "core/step/step_file.h"

#include "core/progress.h"
#include "core/step/step_solids.h"
#include "core/util/hugepages.h"

#ifndef CORVANTILE_CORE_VERSION
// Must be a quoted string: the FILE_NAME line joins it to the literals beside it.
#define CORVANTILE_CORE_VERSION "0.0.0"
#endif

namespace corvantile::step {

core::CoreResult<void> write_step_text(const ExportRequest& request, OutputSink& sink) {
  std::vector<std::uint64_t> solid_ids;
  {
    // Both runs must get the same bodies and pending solids in the same order, since the header's
    // references hold only if the two number their entities alike.
    StepWriter count(WriteMode::Count, request.name);
    write_step_solids(count, request.bodies, request.pending);
    solid_ids = std::move(count.solid_ids);
  }
  StepWriter w(WriteMode::Stream, request.name, &sink);
  w.buffer = step_header(w.name, format_refs(solid_ids));
  deliver(w, w.buffer);
  w.buffer.clear();
  write_step_solids(w, request.bodies, request.pending);
  write_styles(w);
  w.buffer += kTrailer;
  deliver(w, w.buffer);
  w.buffer.clear();
  if (!w.sink_error) {
    // Flushes only while no error is recorded, so an earlier error isn't replaced by a later one.
    if (auto r = sink.flush(); !r) w.sink_error = std::move(r.error());
  }
  if (w.sink_error) return std::unexpected(std::move(*w.sink_error));
  return {};
}

std::vector<std::uint8_t> step_file_bytes(std::string_view product_name,
                                          const std::vector<ExportBody>& bodies,
                                          const std::vector<PlanarSolid>& solids) {
  StepWriter w(WriteMode::Memory, product_name);
  write_step_solids(w, bodies, solids);
  write_styles(w);
  const std::string head = step_header(w.name, format_refs(w.solid_ids));
  std::size_t total = head.size() + w.buffer.size() + kTrailer.size();
  // The exact final size, so that the appends below never move the bytes already copied.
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
    // Swapping with an empty string gives the piece's memory back at once, which clear() need not
    // do; text and output are then not both held in full.
    std::string().swap(p);
  }
  append(w.buffer);
  append(kTrailer);
  return out;
}

std::string step_header(std::string_view name_text, std::string_view refs) {
  const std::string name(name_text);
  std::string h;
  h += "ISO-10303-21;\n";
  h += "HEADER;\n";
  h += "FILE_DESCRIPTION(('Corvantile'),'2;1');\n";
  h += "FILE_NAME('" + name + ".step','2026-01-01T00:00:00',('Corvantile'),(''),'Corvantile " +
       CORVANTILE_CORE_VERSION "','Corvantile','');\n";
  h += "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\n";
  h += "ENDSEC;\n";
  h += "DATA;\n";
  h += "#1=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#2);\n";
  h += "#2=APPLICATION_CONTEXT('core data for automotive mechanical design processes');\n";
  h += "#3=MECHANICAL_CONTEXT('',#2,'mechanical');\n";
  h += "#4=PRODUCT('" + name + "','" + name + "','',(#3));\n";
  h += "#5=PRODUCT_DEFINITION_FORMATION('','',#4);\n";
  h += "#6=PRODUCT_DEFINITION_CONTEXT('part definition',#2,'design');\n";
  h += "#7=PRODUCT_DEFINITION('design','',#5,#6);\n";
  h += "#8=PRODUCT_DEFINITION_SHAPE('','',#7);\n";
  h += "#9=SHAPE_DEFINITION_REPRESENTATION(#8,#10);\n";
  // The placement #11 always comes first, so the comma depends on the refs: "#101,#205" gives
  // (#11,#101,#205), none gives (#11).
  h += "#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11" + std::string(refs.empty() ? "" : ",") +
       std::string(refs) + "),#12);\n";
  h += "#11=AXIS2_PLACEMENT_3D('',#13,#14,#15);\n";
  h += "#12=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#16))"
       "GLOBAL_UNIT_ASSIGNED_CONTEXT((#17,#18,#19))REPRESENTATION_CONTEXT('',''));\n";
  h += "#13=CARTESIAN_POINT('',(0.,0.,0.));\n";
  h += "#14=DIRECTION('',(0.,0.,1.));\n";
  h += "#15=DIRECTION('',(1.,0.,0.));\n";
  h += "#16=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-05),#17,'distance_accuracy_value','');\n";
  h += "#17=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n";
  h += "#18=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));\n";
  h += "#19=(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT());\n";
  h += "#20=PRODUCT_RELATED_PRODUCT_CATEGORY('part','',(#4));\n";
  return h;
}

}  // namespace corvantile::step
