/*
 * Entry points that turn project nodes into export bodies or kernel bodies. Feature nodes are
 * built by evaluate_feature, checked for size and then handed to export_built_body together with
 * their placement, while other nodes go through view_solids and are moved afterwards. Each call to
 * evaluate_feature or input_body makes its own Run around the caller's cache, so limits are
 * checked per call while built results can be shared through the cache. A feature has to pass its
 * depth and work checks before evaluation begins.
 */
#include "doc/eval.h"

#include <utility>
#include <variant>

#include "doc/feature_eval.h"
#include "doc/kernel_solids.h"

namespace corvantile::eval {
namespace {

// A feature node evaluated through the kernel at the export tolerance of the
// set and turned into export bodies (doc/kernel_solids).
doc::DocResult<NodeSolids> feature_solids(cache::DocCache& cache, const doc::Document& project,
                                          const doc::Node& node, const options::OptionsJson& o,
                                          const geom3d::Affine3& placement) {
  // The clamped value serves both the build and the size check, so the two work at the same
  // tolerance.
  const double tolerance = clamp_tolerance(o.print.mesh_tolerance);
  // A body written where it was built is tessellated at this tolerance (as
  // meshes), or written as STEP text with its tessellation's positions:
  // that can start while the kernel checks it.
  const Next next = !geom3d::affine_is_identity(placement)       ? Next::nothing
                    : o.extrude.format == core::MeshFormat::Step ? Next::written
                                                                 : Next::meshed;
  auto built = evaluate_feature(cache, project, node, tolerance, next);
  if (!built) return std::unexpected(std::move(built.error()));
  // Placed and meshed only when it stays within the size a body may have.
  if (auto ok = check_body_size(node.name, (*built)->body, placement, tolerance); !ok)
    return std::unexpected(std::move(ok.error()));
  // The placement goes along with the unplaced body, since the built body itself has not been
  // moved at this point.
  return doc::export_built_body((*built)->body, (*built)->notes, node.name, o, placement);
}

}  // namespace

doc::DocResult<EvalPtr> evaluate_feature(cache::DocCache& cache, const doc::Document& project,
                                         const doc::Node& node, double tolerance, Next next) {
  Run run(cache, project);
  // The run keeps the address of this node, so the hint concerns this one feature and not the
  // inputs evaluated on the way to it. Next::nothing leaves both pointers as they were.
  if (next == Next::meshed) run.meshed = &node;
  if (next == Next::written) run.written = &node;
  if (std::holds_alternative<doc::kind::Feature>(node.kind)) {
    // Both checks come before any geometry is built, and the first that fails ends the call with
    // its error. They apply to features only; other nodes go straight to evaluation.
    if (auto ok = run.check_depth(node); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = run.check_work(node); !ok) return std::unexpected(std::move(ok.error()));
  }
  return evaluate_in(run, node, tolerance);
}

doc::DocResult<lib::BuiltBody> input_body(cache::DocCache& cache, const doc::Document& project,
                                          const doc::Node& input, double tolerance) {
  // No hint about a next step is set here, since the body is wanted as input to a feature and not
  // for writing.
  Run run(cache, project);
  if (std::holds_alternative<doc::kind::Feature>(input.kind)) {
    if (auto ok = run.check_depth(input); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = run.check_work(input); !ok) return std::unexpected(std::move(ok.error()));
  }
  return input_body_in(run, input, tolerance);
}

doc::DocResult<NodeSolids> node_solids(cache::DocCache& cache, const doc::Document& project,
                                       const doc::Node& node, const options::OptionsJson& o) {
  // The identity placement also allows feature_solids to pass on the hint for meshing or writing,
  // which it withholds for a moved body.
  if (std::holds_alternative<doc::kind::Feature>(node.kind))
    return feature_solids(cache, project, node, o, geom3d::affine_identity());
  return view_solids(cache, project, node, o);
}

doc::DocResult<NodeSolids> placed_node_solids(cache::DocCache& cache, const doc::Document& project,
                                              const doc::Node& node, const options::OptionsJson& o,
                                              const geom3d::Affine3& placement) {
  // A feature takes its placement through the build path, so the size check sees the placed body.
  // It must not be moved again by the loop below.
  if (std::holds_alternative<doc::kind::Feature>(node.kind))
    return feature_solids(cache, project, node, o, placement);
  auto solids = node_solids(cache, project, node, o);
  // Returning early for an identity keeps the coordinates free of needless arithmetic, and it also
  // passes a failure on unchanged.
  if (!solids || geom3d::affine_is_identity(placement)) return solids;
  // Moves the bodies in place. A solid needs its void shells moved along with its outer faces, or
  // the cavities would stay behind; a mesh needs only its vertices moved, as its triangles keep
  // their indices.
  for (model::ExportBody& b : solids->bodies) {
    if (auto* solid = std::get_if<model::SolidShape>(&b.shape)) {
      for (model::Face& f : solid->faces) f = model::transform_output(placement, f);
      for (auto& shell : solid->voids)
        for (model::Face& f : shell) f = model::transform_output(placement, f);
    } else if (auto* part = std::get_if<model::MeshPart>(&b.shape)) {
      for (geom3d::Vec3& v : part->vertices) v = geom3d::apply_point(placement, v);
    }
  }
  return solids;
}

doc::DocResult<NodeSolids> node_bodies(cache::DocCache& cache, const doc::Document& project,
                                       const doc::Node& node, const options::OptionsJson& options,
                                       const geom3d::Affine3& placement) {
  return placed_node_solids(cache, project, node, options, placement);
}

}  // namespace corvantile::eval
