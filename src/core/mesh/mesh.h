#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "core/mesh/mesh_read.h"
#include "core/model/colour.h"
#include "core/model/trimesh.h"
#include "core/options/options.h"
#include "core/report.h"

// Mesh records and loading: the bytes of a mesh file become per-object
// indexed meshes in millimetres with Z up, welded, and repaired on request.
namespace corvantile::mesh {

using Rgb = model::Rgb;

// One loaded object.
struct MeshObject {
  std::string id;
  std::string name;  // may be empty
  std::optional<Rgb> colour;
  // Millimetres, Z up, welded.
  TriMesh mesh;
  // Present exactly when repair ran.
  std::optional<RepairStats> repair;
  // Triangles in the file before welding (records a binary STL declares
  // included).
  std::uint64_t input_triangles = 0;
  // The shells of a STEP file, kept as its faces were meshed because faces
  // of one shell meet again along some edges, where no vertex copy parts
  // them: every edge is run as often one way as the other, so mesh outputs
  // write the triangles as they are; no solid is made of them.
  bool faces_as_meshed = false;
  // The shells are solids the file states, and their cavities (a STEP
  // file's): each stays a solid of its own, also inside another, and only
  // a stated cavity or an inward shell is a void (see mesh::Nesting).
  bool stated_solids = false;
  // Where the corners of the stated cavities lie, ascending (x, then y,
  // then z), without repeats: a shell with a vertex among them is one.
  std::vector<Vec3> void_points;
};

// The result of loading.
struct LoadedMesh {
  // In the reader's order, one per object of the file; objects that welded
  // away stay, empty.
  std::vector<MeshObject> objects;
  // The reader's notes; counters 0 and no bounds. Later stages add notes.
  core::VectorReport report;
  // The up axis that was applied: Z or Y, never Auto.
  options::UpAxis up = options::UpAxis::Z;
  // The file states its length unit and the mesh was scaled by it.
  bool unit_stated = false;
};

// Millimetres per file unit: 1 for auto and mm, 10 for cm, 1000 for m, 25.4
// for in.
double millimetres_per_unit(options::LengthUnit unit);

// The loading of a file a reader already read from `bytes` (binary STL
// records are read from them): scales it to millimetres (file unit or
// `units`, times `scale`), turns Y-up files (or `up` y) to Z up, welds each
// object on a grid of `merge_distance` (at least 1e-9), drops triangles
// without area and, with `repair`, repairs each object. Reports the stage
// "weld" (and repair's). Errors: `Cancelled`, `MeshParse` for a coordinate
// that is not a finite number, `Unsupported` for an object of more than
// `kMaxTriangles` triangles. `load_mesh` (solid/mesh_input.h) reads a file
// of any kind and loads it with this.
core::CoreResult<LoadedMesh> load_read_mesh(std::string_view bytes, RawMesh raw,
                                            const options::MeshOptions& options);

// One statistics row per object, in order: edge census, shells, pinched
// vertices, watertightness, colour, size and volume (0 unless the mesh is
// closed and manifold).
std::vector<core::MeshObjectReport> mesh_stats(const std::vector<MeshObject>& objects);

// The size of a mesh along x, y and z: the extent of its vertices, NaN
// coordinates passed over; 0 along every axis without vertices.
std::array<double, 3> mesh_size(const TriMesh& m);

// The largest extent of a loaded mesh as its analysis measures it: each
// object's size along each axis, the largest of those over the objects,
// then over the axes.
double largest_extent(const std::vector<MeshObject>& objects);

// "#RRGGBB" in upper-case hexadecimal.
std::string color_hex(const Rgb& color);

}  // namespace corvantile::mesh
