// Readers whose formats are not read yet: each refuses its input in this one
// place until its own module replaces it.
#include "core/mesh/mesh_read.h"

namespace corvantile::mesh {

namespace {

core::CoreError not_yet(std::string_view what) {
  return core::CoreError::unsupported(std::string(what) + " files can't be read yet");
}

}  // namespace

core::CoreResult<RawMesh> read_obj(std::string_view, const options::MeshOptions&) {
  return std::unexpected(not_yet("OBJ"));
}

core::CoreResult<RawMesh> read_ply(std::string_view, const options::MeshOptions&) {
  return std::unexpected(not_yet("PLY"));
}

core::CoreResult<RawMesh> read_gltf(std::string_view, const options::MeshOptions&) {
  return std::unexpected(not_yet("glTF"));
}

core::CoreResult<RawMesh> read_3mf(std::string_view, const options::MeshOptions&) {
  return std::unexpected(not_yet("3MF"));
}

}  // namespace corvantile::mesh
