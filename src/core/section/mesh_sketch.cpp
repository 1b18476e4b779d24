/*
 * Turns the bytes of a mesh file into a written 2D sketch, either by cutting the mesh with planes
 * or by taking its outline. Both routes start with load_placed, flatten the bodies into a list of
 * shells, make the sketch and hand it to write_vector. The report travels along with the geometry,
 * so notes from preparation come before those of the cut or outline. The first step that fails
 * ends the run, and its error is passed on as it is.
 */
#include "core/section/mesh_sketch.h"

#include <utility>
#include <vector>

#include "core/mesh_input/mesh_input.h"
#include "core/section/section.h"
#include "core/solid/solid.h"
#include "core/vector/vector.h"

namespace corvantile::mesh_sketch {

core::CoreResult<mesh::PreparedModel> load_placed(std::string_view bytes, core::InputFormat kind,
                                                  const options::MeshOptions& mesh) {
  core::CoreResult<mesh::LoadedMesh> loaded = mesh::load_mesh(bytes, kind, mesh);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  core::CoreResult<mesh::PreparedModel> prepared = mesh::prepare_mesh(std::move(*loaded), mesh);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Runs on the prepared bodies together and before any cut, so section positions are measured in
  // the placed coordinates, not in those of the file.
  solid::apply_origin(prepared->bodies, mesh.origin);
  return prepared;
}

core::CoreResult<core::ConversionOutput> sections_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                            const options::MeshOptions& mesh,
                                                            const options::SectionOptions& section,
                                                            const options::VectorOptions& sketch) {
  // section_meshes makes the same check, but only after the mesh has been loaded and prepared;
  // testing here spares that work.
  if (section.at.empty())
    return std::unexpected(core::CoreError::invalid_option("give at least one position to section at"));
  core::CoreResult<mesh::PreparedModel> placed = load_placed(bytes, kind, mesh);
  if (!placed) return std::unexpected(std::move(placed.error()));
  // Takes only the bodies out of the prepared model; its report is still intact and is moved
  // separately below. The list needs a name because the section code sees it through a span.
  const std::vector<mesh::TriMesh> meshes = section::body_meshes(std::move(placed->bodies));
  // The merge distance also sets the grid on which cut ends are joined, with a floor of 0.0001: 0
  // gives 0.0001, 0.01 stays 0.01.
  core::CoreResult<geom2d::VectorSketch> cut =
      section::section_meshes(meshes, std::move(placed->report), mesh.merge_distance, section, sketch);
  if (!cut) return std::unexpected(std::move(cut.error()));
  return vector::write_vector(*cut, sketch);
}

core::CoreResult<core::ConversionOutput> outline_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                           const options::MeshOptions& mesh,
                                                           options::SectionAxis axis,
                                                           const options::VectorOptions& sketch) {
  core::CoreResult<mesh::PreparedModel> placed = load_placed(bytes, kind, mesh);
  if (!placed) return std::unexpected(std::move(placed.error()));
  const std::vector<mesh::TriMesh> meshes = section::body_meshes(std::move(placed->bodies));
  // No merge distance is needed here, as the outline comes from a polygon union and not from
  // joining loose segments.
  core::CoreResult<geom2d::VectorSketch> outline =
      section::silhouette_meshes(meshes, std::move(placed->report), axis, sketch);
  if (!outline) return std::unexpected(std::move(outline.error()));
  return vector::write_vector(*outline, sketch);
}

}  // namespace corvantile::mesh_sketch
