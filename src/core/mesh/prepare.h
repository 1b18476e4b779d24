#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_edges.h"
#include "core/options/options.h"
#include "core/report.h"

// Mesh preparation: a loaded mesh becomes the bodies the solid builders,
// previews, sections and the project document work on.
namespace corvantile::mesh {

// One body ready for solid conversion. With `fix_normals` the outer shell
// and every void have a signed volume that is not negative (a void is
// stored like a solid of the cavity's shape); without it the outer shell
// keeps its incoming winding and every void is the incoming shell reversed.
struct PreparedMesh {
  std::string name;
  TriMesh outer;
  std::vector<TriMesh> voids;
  std::optional<Rgb> colour;
};

struct PreparedModel {
  // Objects in loaded order, the bodies of one object in shell order; never
  // empty.
  std::vector<PreparedMesh> bodies;
  // The loaded mesh's report with `input_elements`, the decimation counts
  // and the preparation's notes.
  core::VectorReport report;
};

// In order: the option checks (decimate ratio, minimum wall), the object
// selection by id or name, the input count, the up-axis note; per object:
// its repair summary, the watertight and orientation checks, decimation,
// sliver collapse, nesting into bodies with voids, the thin-wall scan and
// the body names; then the summary notes and names made unique.
//
// An object whose edges are all shared by two triangles but whose
// triangles do not agree on the winding across some of them is refused
// (`Unsupported`), or only warned about with `surface_body`: its faces
// would not close into a solid. `repair` makes the winding agree when the
// mesh is loaded.
core::CoreResult<PreparedModel> prepare_mesh(LoadedMesh loaded, const options::MeshOptions& options);

// "id {} '{}'" with the object's id and name, or "id {}" without a name.
std::vector<std::string> object_label(const std::vector<MeshObject>& objects);

// Appends "mesh was inside-out; flipped all faces".
void push_inside_out_note(core::VectorReport& report);

// The number of edges used by exactly two triangles that both run it the
// same way.
std::uint64_t count_misoriented_edges(const mesh_edges::EdgeTable& table, const std::vector<Tri>& triangles);

// Whether the triangles close up as the faces of a solid: every edge shared
// by exactly two triangles that run it opposite ways.
bool closed_and_oriented(const TriMesh& mesh);

}  // namespace corvantile::mesh
