// The STEP entity writer until its own module replaces it: it refuses in
// this one place.
#include "core/mesh/mesh_write.h"

namespace corvantile::mesh_write {

namespace {

core::CoreError not_yet(std::string_view what) {
  return core::CoreError::unsupported(std::string(what) + " output can't be written yet");
}

}  // namespace

core::CoreResult<StepEntities> write_step_entities(std::string_view, const std::vector<step::ExportBody>&,
                                                   const std::vector<step::ExportSolid>&) {
  return std::unexpected(not_yet("STEP"));
}

}  // namespace corvantile::mesh_write
