/*
 * Feeds the input to the shared mesh loader as an OBJ file.
 */
#include "fuzz_entry.h"
#include "targets/mesh_target.h"

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  return corvantile::fuzz::load_mesh_bytes(data, size, corvantile::core::InputFormat::Obj);
}
