#include "doc/kernel_solids.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "core/geom/geom3d.h"
#include "core/solid/kernel_entities.h"
#include "core/mesh/sliver.h"
#include "core/solid/solid.h"
#include "core/util/numfmt.h"
#include "kernel/brep.h"
#include "kernel/lib/checks.h"
#include "doc/eval_kernel.h"

namespace corvantile::step {

namespace {

doc::DocError not_writable(std::string_view node_name) {
  return doc::DocError::unsupported(std::string(node_name) + " couldn't be written as STEP");
}

lib::Body placed_body(const lib::Body& built, const geom3d::Affine3& a) {
  if (geom3d::affine_is_identity(a)) return lib::clone(built);
  return eval::active_kernel().transform_body(built, eval::kernel_matrix(a));
}

bool is_zero_direction(const geom3d::Vec3& d) {
  return !(geom3d::length(d) > 1e-15);
}

// Whether a built solid carries a direction STEP cannot hold: a face normal
// or a circle axis of length zero (or not a number).
bool has_zero_direction(const std::vector<model::ExportBody>& bodies) {
  const auto faces_bad = [](const std::vector<model::Face>& faces) {
    for (const model::Face& f : faces) {
      if (is_zero_direction(f.direction)) return true;
      for (const auto& loop : f.loops)
        for (const model::Edge& e : loop)
          if (e.kind == model::EdgeKind::Circle && is_zero_direction(e.axis)) return true;
    }
    return false;
  };
  for (const model::ExportBody& body : bodies) {
    const auto* solid = std::get_if<model::SolidShape>(&body.shape);
    if (solid == nullptr) continue;
    if (faces_bad(solid->faces)) return true;
    for (const auto& v : solid->voids)
      if (faces_bad(v)) return true;
  }
  return false;
}

// The tessellation as a solid of merged planar faces and recognised
// cylinders. A mesh that does not close up, or a face that is left without
// a normal, is refused: written as a closed shell it would be a broken file.
doc::DocResult<std::vector<model::ExportBody>> faceted_solid(const lib::BodyMesh& mesh, const std::string& product,
                                                             std::string_view node_name, core::VectorReport& report) {
  options::MeshOptions fixed;
  fixed.name = product;
  fixed.prismatic = true;
  // A mesh body's lists come as the kernel left them: corners that share a
  // position under different numbers, and triangles whose corners lie on
  // one line, would make faces without a normal. They go the way mesh
  // import takes them out: a weld, then flips that keep the mesh closed.
  lib::BodyMesh welded = lib::weld_mesh(mesh);
  mesh::PreparedMesh prepared;
  prepared.name = product;
  prepared.outer.vertices = std::move(welded.positions);
  prepared.outer.triangles.assign(welded.triangles.begin(), welded.triangles.end());
  sliver::remove_without_area(prepared.outer, fixed.merge_distance);
  lib::BodyMesh cleaned{prepared.outer.vertices, {prepared.outer.triangles.begin(), prepared.outer.triangles.end()}};
  if (!lib::is_closed_solid(lib::Body{std::move(cleaned)})) return std::unexpected(not_writable(node_name));
  std::vector<solid::BodyEntry> entries;
  entries.emplace_back(std::move(prepared));
  auto bodies = solid::build_solid_faces(std::move(entries), fixed, report, true, nullptr);
  if (has_zero_direction(bodies)) return std::unexpected(not_writable(node_name));
  return bodies;
}

}  // namespace

doc::DocResult<eval::NodeSolids> export_built_body(const lib::Body& built, const std::vector<std::string>& notes,
                                               std::string_view node_name, const options::OptionsJson& options,
                                               const geom3d::Affine3& placement) {
  const double tolerance = eval::clamp_tolerance(options.print.mesh_tolerance);
  const lib::Body placed = placed_body(built, placement);
  const std::string product = options.name ? *options.name : std::string(node_name);
  eval::NodeSolids out;
  for (const std::string& note : notes) core::push_note(out.report.notes, note);
  lib::BodyMesh mesh = lib::tessellate_body(placed, tolerance);

  if (options.extrude.format != core::MeshFormat::Step) {
    if (!lib::is_closed_solid(lib::Body{mesh}))
      core::push_warning(out.report.notes, product + " doesn't close up as a mesh at " +
                                               numfmt::shortest_plain(tolerance) + " mm: it has holes");
    model::MeshPart part;
    part.name = product;
    part.vertices = std::move(mesh.positions);
    part.triangles = std::move(mesh.triangles);
    out.bodies.push_back({std::move(part), product, std::nullopt});
  } else {
    std::optional<brep::Result<std::string>> text;
    if (const auto* solid = std::get_if<brep::Solid>(&placed)) text = brep::step_text(*solid);
    if (text && *text) {
      auto shape = solid_entities(**text, model::points_bounds(mesh.positions));
      if (!shape) return std::unexpected(not_writable(node_name));
      out.bodies.push_back({std::move(*shape), product, std::nullopt});
    } else {
      auto bodies = faceted_solid(mesh, product, node_name, out.report);
      if (!bodies) return std::unexpected(std::move(bodies.error()));
      out.bodies = std::move(*bodies);
    }
  }
  out.report.output_entities = 0;
  for (const auto& b : out.bodies) out.report.output_entities += model::face_count(b.shape);
  return out;
}

}  // namespace corvantile::step

namespace corvantile::step {

doc::DocResult<eval::NodeSolids> export_kernel_solids(const doc::Document& project, cache::DocCache& cache,
                                                      const doc::Node& node, const options::OptionsJson& options,
                                                      const geom3d::Affine3& placement) {
  auto built = eval::evaluate_feature(cache, project, node, eval::clamp_tolerance(options.print.mesh_tolerance));
  if (!built) return std::unexpected(std::move(built.error()));
  return export_built_body((*built)->body, (*built)->notes, node.name, options, placement);
}

}  // namespace corvantile::step
