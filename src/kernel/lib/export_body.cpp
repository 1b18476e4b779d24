#include "kernel/lib/export_body.h"

#include <utility>
#include <variant>

#include "core/geom/geom3d.h"
#include "core/mesh/sliver.h"
#include "core/options/options.h"
#include "core/solid/kernel_entities.h"
#include "core/solid/solid.h"
#include "core/util/numfmt.h"
#include "kernel/brep.h"
#include "kernel/lib/checks.h"

namespace corvantile::lib {

namespace {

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
std::optional<std::vector<model::ExportBody>> faceted_solid(const BodyMesh& mesh, const std::string& product,
                                                            core::VectorReport& report) {
  options::MeshOptions fixed;
  fixed.name = product;
  fixed.prismatic = true;
  // A mesh body's lists come as the kernel left them: corners that share a
  // position under different numbers, and triangles whose corners lie on
  // one line, would make faces without a normal. They go the way mesh
  // import takes them out: a weld, then flips that keep the mesh closed.
  BodyMesh welded = weld_mesh(mesh);
  mesh::PreparedMesh prepared;
  prepared.name = product;
  prepared.outer.vertices = std::move(welded.positions);
  prepared.outer.triangles.assign(welded.triangles.begin(), welded.triangles.end());
  sliver::remove_without_area(prepared.outer, fixed.merge_distance);
  BodyMesh cleaned{prepared.outer.vertices, {prepared.outer.triangles.begin(), prepared.outer.triangles.end()}};
  if (!is_closed_solid(Body{std::move(cleaned)})) return std::nullopt;
  std::vector<solid::BodyEntry> entries;
  entries.emplace_back(std::move(prepared));
  auto bodies = solid::build_solid_faces(std::move(entries), fixed, report, true, nullptr);
  if (has_zero_direction(bodies)) return std::nullopt;
  return bodies;
}

}  // namespace

std::optional<std::vector<model::ExportBody>> export_bodies(const Body& body, double tolerance,
                                                            const std::string& product, bool step,
                                                            core::VectorReport& report) {
  BodyMesh mesh = tessellate_body(body, tolerance);
  std::vector<model::ExportBody> out;
  if (!step) {
    if (!is_closed_solid(Body{mesh}))
      core::push_warning(report.notes, product + " doesn't close up as a mesh at " +
                                           numfmt::shortest_plain(tolerance) + " mm: it has holes");
    model::MeshPart part;
    part.name = product;
    part.vertices = std::move(mesh.positions);
    part.triangles = std::move(mesh.triangles);
    out.push_back({std::move(part), product, std::nullopt});
    return out;
  }
  std::optional<brep::Result<std::string>> text;
  if (const auto* solid = std::get_if<brep::Solid>(&body)) text = brep::step_text(*solid);
  if (!text || !*text) return faceted_solid(mesh, product, report);
  auto shape = step::solid_entities(**text, model::points_bounds(mesh.positions));
  if (!shape) return std::nullopt;
  out.push_back({std::move(*shape), product, std::nullopt});
  return out;
}

}  // namespace corvantile::lib
