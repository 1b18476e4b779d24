#pragma once

// Mesh files through the loader: the reader of the kind, then scaling, the
// up-axis turn and the weld, with the default options.

#include "bytes.h"
#include "core/formats.h"
#include "core/mesh/mesh.h"
#include "core/mesh_input/mesh_input.h"

namespace corvantile::fuzz {

inline int load_mesh_bytes(const std::uint8_t* data, std::size_t size, core::InputFormat kind) {
  const options::MeshOptions defaults;
  (void)mesh::load_mesh(as_text(data, size), kind, defaults);
  return 0;
}

}  // namespace corvantile::fuzz
