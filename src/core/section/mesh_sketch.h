#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "core/mesh/mesh.h"
#include "core/options/options.h"
#include "core/report.h"

// The mesh-to-sketch conversions of the `section` and `project` commands,
// and the placed bodies that they and the mesh preview work on: a mesh file
// read and placed by the origin mode, cut or projected, and written in the
// sketch options' format.
namespace corvantile::mesh_sketch {

// The bodies of a loaded mesh as sections, silhouettes and previews see
// them: the objects that kept triangles, in file order, moved together so
// that their common box sits where the origin mode asks (min corner,
// centre, or bottom centre at the origin; kept as they are for keep).
struct PlacedBodies {
  std::vector<mesh::MeshObject> bodies;
  core::VectorReport report;
};

// Errors: MeshEmpty when no object kept a triangle.
core::CoreResult<PlacedBodies> place_bodies(mesh::LoadedMesh loaded, options::OriginMode origin);

// The file read (mesh::load_mesh) and placed.
core::CoreResult<PlacedBodies> load_placed(std::string_view bytes, core::InputFormat kind,
                                           const options::MeshOptions& mesh);

// Sections at the options' positions, written as a sketch. An empty list
// of positions fails with InvalidOption "give at least one position to
// section at" before the file is read.
core::CoreResult<core::ConversionOutput> sections_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                            const options::MeshOptions& mesh,
                                                            const options::SectionOptions& section,
                                                            const options::VectorOptions& sketch);

// The silhouette along `axis`, written as a sketch.
core::CoreResult<core::ConversionOutput> outline_to_sketch(std::string_view bytes, core::InputFormat kind,
                                                           const options::MeshOptions& mesh,
                                                           options::SectionAxis axis,
                                                           const options::VectorOptions& sketch);

}  // namespace corvantile::mesh_sketch
