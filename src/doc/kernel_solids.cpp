/*
 * Turns one built body into the bodies an export writes. The body is first put in its place, then
 * handed with a clamped tolerance and a product name to the export library, which fills the same
 * report that already holds the feature's notes. The faces of the result are counted last.
 */
#include "doc/kernel_solids.h"

#include <optional>
#include <utility>

#include "doc/eval_kernel.h"
#include "kernel/brep.h"
#include "kernel/lib/export_body.h"

namespace corvantile::doc {

namespace {

// The body where the placement puts it; an unplaced body is read where it is.
const lib::Body& placed_body(const lib::Body& built, const geom3d::Affine3& a,
                             std::optional<lib::Body>& moved) {
  // No copy is made for an identity placement. Otherwise the result lives in `moved`, which the
  // caller must keep for as long as it uses the returned reference.
  if (geom3d::affine_is_identity(a)) return built;
  moved = eval::active_kernel().transform_body(built, eval::kernel_matrix(a));
  return *moved;
}

}  // namespace

void prepare_writer() {
  brep::prepare_step_writer();
}

DocResult<eval::NodeSolids> export_built_body(const lib::Body& built, const std::vector<std::string>& notes,
                                              std::string_view node_name, const options::OptionsJson& options,
                                              const geom3d::Affine3& placement) {
  const double tolerance = eval::clamp_tolerance(options.print.mesh_tolerance);
  std::optional<lib::Body> moved;
  const lib::Body& placed = placed_body(built, placement, moved);
  const std::string product = options.name ? *options.name : std::string(node_name);
  eval::NodeSolids out;
  for (const std::string& note : notes) core::push_note(out.report.notes, note);
  auto bodies = lib::export_bodies(placed, tolerance, product,
                                   options.extrude.format == core::MeshFormat::Step, out.report);
  if (!bodies)
    return std::unexpected(
        DocError::unsupported(std::string(node_name) + " couldn't be written as STEP: " + bodies.error()));
  out.bodies = std::move(*bodies);
  // The conversion was given this report, so the count restarts at zero: bodies of 6 and 3 faces
  // give 9.
  out.report.output_entities = 0;
  for (const auto& b : out.bodies) out.report.output_entities += model::face_count(b.shape);
  return out;
}

}  // namespace corvantile::doc
