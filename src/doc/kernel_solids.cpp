#include "doc/kernel_solids.h"

#include <variant>

#include "core/solid/solid.h"
#include "doc/eval_kernel.h"

namespace corvantile::step {
namespace {

// The mesh settings of a body's tessellation made a solid: the defaults,
// prismatic, named after the product.
options::MeshOptions fallback_mesh_options(const std::string& name) {
  options::MeshOptions m = options::default_options().mesh_to_solid;
  m.name = name;
  m.prismatic = true;
  m.format = core::MeshFormat::Step;
  return m;
}

}  // namespace

doc::DocResult<eval::NodeSolids> export_kernel_solids(const doc::Document& project, cache::DocCache& cache,
                                                      const doc::Node& node,
                                                      const options::OptionsJson& options,
                                                      const geom3d::Affine3& placement) {
  const double tolerance = eval::clamp_tolerance(options.print.mesh_tolerance);
  auto built = eval::evaluate_feature(cache, project, node, tolerance);
  if (!built) return std::unexpected(std::move(built.error()));
  const lib::Body placed =
      geom3d::affine_is_identity(placement)
          ? lib::clone((*built)->body)
          : eval::active_kernel().transform_body((*built)->body, eval::kernel_matrix(placement));
  const std::string name = options.name ? *options.name : node.name;
  eval::NodeSolids out;
  for (const std::string& n : (*built)->notes) out.report.notes.push_back({n, false});
  lib::BodyMesh mesh = lib::tessellate_body(placed, tolerance);
  if (options.extrude.format != core::MeshFormat::Step) {
    out.report.output_entities = mesh.triangles.size();
    model::MeshPart part;
    part.name = name;
    part.vertices = std::move(mesh.positions);
    part.triangles = std::move(mesh.triangles);
    out.bodies.push_back({std::move(part), name, std::nullopt});
    return out;
  }
  mesh::PreparedMesh body;
  body.name = name;
  body.outer.vertices = std::move(mesh.positions);
  body.outer.triangles = std::move(mesh.triangles);
  std::vector<solid::BodyEntry> entries;
  entries.emplace_back(std::move(body));
  out.bodies =
      solid::build_solid_faces(std::move(entries), fallback_mesh_options(name), out.report, true, nullptr);
  return out;
}

}  // namespace corvantile::step
