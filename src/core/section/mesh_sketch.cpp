#include "core/section/mesh_sketch.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/section/section.h"
#include "core/vector/vector.h"

namespace corvantile::mesh_sketch {

namespace {

using geom3d::Vec3;

// The common box of the bodies' vertices (NaN coordinates skipped); none
// without a vertex.
std::optional<geom3d::Box3> common_box(const std::vector<mesh::MeshObject>& bodies) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  geom3d::Box3 box{{inf, inf, inf}, {-inf, -inf, -inf}};
  bool any = false;
  for (const mesh::MeshObject& b : bodies) {
    for (const Vec3& p : b.mesh.vertices) {
      if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) continue;
      box.min = {std::fmin(box.min.x, p.x), std::fmin(box.min.y, p.y), std::fmin(box.min.z, p.z)};
      box.max = {std::fmax(box.max.x, p.x), std::fmax(box.max.y, p.y), std::fmax(box.max.z, p.z)};
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return box;
}

std::vector<mesh::TriMesh> take_meshes(PlacedBodies& placed) {
  std::vector<mesh::TriMesh> out;
  out.reserve(placed.bodies.size());
  for (mesh::MeshObject& b : placed.bodies) out.push_back(std::move(b.mesh));
  return out;
}

}  // namespace

core::CoreResult<PlacedBodies> place_bodies(mesh::LoadedMesh loaded, options::OriginMode origin) {
  PlacedBodies placed;
  placed.report = std::move(loaded.report);
  for (mesh::MeshObject& o : loaded.objects) {
    if (!o.mesh.triangles.empty()) placed.bodies.push_back(std::move(o));
  }
  if (placed.bodies.empty()) return std::unexpected(core::CoreError::mesh_empty());
  const std::optional<geom3d::Box3> box = common_box(placed.bodies);
  if (!box || origin == options::OriginMode::Keep) return placed;
  const Vec3 centre{(box->min.x + box->max.x) / 2, (box->min.y + box->max.y) / 2,
                    (box->min.z + box->max.z) / 2};
  Vec3 shift{};
  switch (origin) {
    case options::OriginMode::Min:
      shift = {-box->min.x, -box->min.y, -box->min.z};
      break;
    case options::OriginMode::Center:
      shift = {-centre.x, -centre.y, -centre.z};
      break;
    case options::OriginMode::BottomCenter:
      shift = {-centre.x, -centre.y, -box->min.z};
      break;
    case options::OriginMode::Keep:
      break;
  }
  for (mesh::MeshObject& b : placed.bodies) {
    for (Vec3& p : b.mesh.vertices) p = {p.x + shift.x, p.y + shift.y, p.z + shift.z};
  }
  return placed;
}

core::CoreResult<PlacedBodies> load_placed(std::string_view bytes, core::InputFormat kind,
                                           const options::MeshOptions& mesh) {
  core::CoreResult<mesh::LoadedMesh> loaded = mesh::load_mesh(bytes, kind, mesh);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return place_bodies(std::move(*loaded), mesh.origin);
}

core::CoreResult<core::ConversionOutput> sections_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                            const options::MeshOptions& mesh,
                                                            const options::SectionOptions& section,
                                                            const options::VectorOptions& sketch) {
  if (section.at.empty())
    return std::unexpected(core::CoreError::invalid_option("give at least one position to section at"));
  core::CoreResult<PlacedBodies> placed = load_placed(bytes, kind, mesh);
  if (!placed) return std::unexpected(std::move(placed.error()));
  const std::vector<mesh::TriMesh> meshes = take_meshes(*placed);
  core::CoreResult<geom2d::VectorSketch> cut =
      section::section_meshes(meshes, std::move(placed->report), mesh.merge_distance, section, sketch);
  if (!cut) return std::unexpected(std::move(cut.error()));
  return vector::write_vector(*cut, sketch);
}

core::CoreResult<core::ConversionOutput> outline_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                           const options::MeshOptions& mesh,
                                                           options::SectionAxis axis,
                                                           const options::VectorOptions& sketch) {
  core::CoreResult<PlacedBodies> placed = load_placed(bytes, kind, mesh);
  if (!placed) return std::unexpected(std::move(placed.error()));
  const std::vector<mesh::TriMesh> meshes = take_meshes(*placed);
  core::CoreResult<geom2d::VectorSketch> outline =
      section::silhouette_meshes(meshes, std::move(placed->report), axis, sketch);
  if (!outline) return std::unexpected(std::move(outline.error()));
  return vector::write_vector(*outline, sketch);
}

}  // namespace corvantile::mesh_sketch
