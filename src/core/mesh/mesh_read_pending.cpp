// The STEP reader until its own module replaces it: it refuses its input in
// this one place.
#include "core/mesh/mesh_read.h"

namespace corvantile::mesh {

namespace {

core::CoreError not_yet(std::string_view what) {
  return core::CoreError::unsupported(std::string(what) + " files can't be read yet");
}

}  // namespace

core::CoreResult<StepMesh> read_step_mesh(std::string_view, double, double) {
  return std::unexpected(not_yet("STEP"));
}

}  // namespace corvantile::mesh
