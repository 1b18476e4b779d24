#pragma once

#include <string_view>

#include "core/error.h"
#include "core/formats.h"
#include "core/mesh/prepare.h"
#include "core/options/options.h"
#include "core/report.h"

// The mesh-to-sketch conversions of the `section` and `project` commands,
// and the placed bodies that they and the mesh preview work on: a mesh file
// read, prepared and placed by the origin mode, cut or projected, and
// written in the sketch options' format.
namespace corvantile::mesh_sketch {

// The bodies of a mesh file as sections, silhouettes and previews see
// them: read (mesh::load_mesh), prepared as for a solid conversion
// (mesh::prepare_mesh) and moved together by the origin mode
// (solid::apply_origin). The report holds the preparation's notes.
// Errors: the load's and the preparation's, unchanged (MeshParse,
// MeshEmpty, MeshNotWatertight, NoSuchObject, InvalidOption, Cancelled …).
core::CoreResult<mesh::PreparedModel> load_placed(std::string_view bytes, core::InputFormat kind,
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
