// Writers whose formats are not written yet: each refuses in this one place
// until its own module replaces it.
#include "core/mesh/mesh_write.h"

namespace corvantile::mesh_write {

namespace {

core::CoreError not_yet(std::string_view what) {
  return core::CoreError::unsupported(std::string(what) + " output can't be written yet");
}

}  // namespace

core::CoreResult<Bytes> write_3mf(std::string_view, const std::vector<const step::MeshPart*>&,
                                  const PlateOptions&) {
  return std::unexpected(not_yet("3MF"));
}

core::CoreResult<Bytes> write_gltf(std::string_view, const std::vector<const step::MeshPart*>&, bool binary) {
  return std::unexpected(not_yet(binary ? "GLB" : "glTF"));
}

}  // namespace corvantile::mesh_write
