#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "core/model/colour.h"
#include "core/model/trimesh.h"
#include "core/options/options.h"
#include "core/report.h"

// Reading mesh files by format into raw per-object triangle soups in the
// file's own units; the loader (mesh.h) welds, scales and repairs them.
namespace corvantile::mesh {

// One object as a reader found it.
struct RawMeshObject {
  // "1" for single-object formats; a counter, node index or object id for
  // the others.
  std::string id;
  std::string name;
  // Corners in file units, in file order.
  std::vector<SoupTri> triangles;
  // Binary STL records the loader reads straight from the file bytes; 0 for
  // every other source.
  std::uint64_t binary_triangles = 0;
  std::optional<model::Rgb> colour;
  // Where each of the object's parts ends in `triangles` (counts,
  // ascending), for a reader whose parts stand apart (the shells of a STEP
  // file); empty when the reader knows none.
  std::vector<std::uint64_t> part_ends;
  // Per part, 1 when the file states it as a cavity of a solid (the void
  // shells of a STEP solid), else 0; empty when none is.
  std::vector<std::uint8_t> part_voids;
};

// A reader's result.
struct RawMesh {
  std::vector<RawMeshObject> objects;
  // Information notes on what was read.
  std::vector<core::Note> notes;
  // Millimetres per file unit.
  double unit_scale = 1.0;
  // The unit scale is the one the file states.
  bool unit_stated = false;
  // Only glTF and GLB files are Y-up.
  bool y_up = false;
};

// The size of the header and of one record of a binary STL file.
inline constexpr std::size_t kStlHeader = 84;
inline constexpr std::size_t kStlRecord = 50;

// Reads a file of a mesh format by kind (it reads `units` of the options).
// Vector art kinds are refused as `Unsupported` "{SVG|DXF} is vector art,
// not a mesh"; STEP files are read by the STEP reader (`read_mesh_file` in
// solid/mesh_input.h reads every kind), so STEP is refused here as
// `Unsupported` "STEP is read by the STEP reader".
core::CoreResult<RawMesh> read_mesh_format(std::string_view bytes, core::InputFormat kind,
                                           const options::MeshOptions& options);

// The common last step of the OBJ, PLY and glTF readers: the note "{format}
// with {n} triangle(s)" (and " in {k} object(s)" for other than one object),
// the unit scale of `units` and the Y-up flag.
RawMesh finish_raw_mesh(std::vector<RawMeshObject> objects, options::LengthUnit units,
                        std::string_view format_name, bool y_up);

// STL, binary (by exact length) or ASCII.
core::CoreResult<RawMesh> read_stl(std::string_view bytes, options::LengthUnit units);

// ---- readers of other formats ---------------------------------------------
// Each returns a RawMesh or the format's own error.

// The most triangles a reader hands on from a file whose objects repeat
// others (3MF components, glTF nodes sharing meshes or scenes sharing
// nodes): counted before anything is built, and refused as `Unsupported`
// beyond it. Formats that hold every triangle in their bytes need no such
// bound.
inline constexpr std::uint64_t kMaxReadTriangles = 50'000'000;
// The most node visits a glTF walk makes over all its scenes.
inline constexpr std::uint64_t kMaxGltfNodeVisits = 10'000'000;

// The share of those bounds a file of `file_bytes` bytes gets, so that what
// it costs stays in proportion to what it holds: at least 4 million
// triangles and 100,000 object uses (nodes, components), more for larger
// files (one triangle per two bytes, one use per 64).
inline std::uint64_t expanded_triangle_budget(std::uint64_t file_bytes) {
  return std::min<std::uint64_t>(kMaxReadTriangles, std::max<std::uint64_t>(4'000'000, file_bytes / 2));
}
inline std::uint64_t expanded_use_budget(std::uint64_t file_bytes) {
  return std::min<std::uint64_t>(kMaxGltfNodeVisits, std::max<std::uint64_t>(100'000, file_bytes / 64));
}

core::CoreResult<RawMesh> read_obj(std::string_view bytes, const options::MeshOptions& options);
core::CoreResult<RawMesh> read_ply(std::string_view bytes, const options::MeshOptions& options);
core::CoreResult<RawMesh> read_gltf(std::string_view bytes, const options::MeshOptions& options);
// The 3MF arm: the model of `read_3mf` below with its unit as a scale and
// two notes.
core::CoreResult<RawMesh> read_3mf(std::string_view bytes, const options::MeshOptions& options);

// A 3MF package read: one object per printable build item (its triangles in
// the file's unit with every item and component transform applied), or,
// when the build yields nothing, the main model part's own meshes; the main
// part's unit text (empty when absent); and how often an object was left out
// for not being of type model. Errors: `MeshParse` for a package or part
// that can't be read, `Unsupported` when components would expand beyond
// `kMaxReadTriangles`.
struct ThreeMfModel {
  std::vector<RawMeshObject> objects;
  std::string unit;
  std::uint64_t skipped = 0;
};
core::CoreResult<ThreeMfModel> read_3mf(std::string_view bytes);

}  // namespace corvantile::mesh
