#pragma once

#include <string_view>

#include "core/error.h"
#include "core/formats.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_read.h"
#include "core/options/options.h"

// Mesh input of every kind, STEP among them: the mesh readers for the mesh
// formats (mesh_read.h), the STEP reader (step_read.h) for STEP files, then
// the loading every kind shares (mesh.h).
namespace corvantile::mesh {

// Reads the file by kind (it reads `units`, `step_tolerance` and
// `merge_distance` of the options). Vector art kinds are refused as
// `Unsupported` "{SVG|DXF} is vector art, not a mesh". A STEP file gives the
// notes "STEP with {n} shell(s), triangulated to {t} triangle(s)" and "{k}
// shell(s) read with the second STEP reader", then the reader's own.
core::CoreResult<RawMesh> read_mesh_file(std::string_view bytes, core::InputFormat kind,
                                         const options::MeshOptions& options);

// Reads the file by kind, scales it to millimetres (file unit or `units`,
// times `scale`), turns Y-up files (or `up` y) to Z up, welds each object on
// a grid of `merge_distance` (at least 1e-9), drops triangles without area
// and, with `repair`, repairs each object. Reports the stages "read" and
// "weld" (and repair's). Errors: the reader's, `Cancelled`, `MeshParse` for
// a coordinate that is not a finite number, `Unsupported` for an object of
// more than `kMaxTriangles` triangles.
core::CoreResult<LoadedMesh> load_mesh(std::string_view bytes, core::InputFormat kind,
                                       const options::MeshOptions& options);

}  // namespace corvantile::mesh
