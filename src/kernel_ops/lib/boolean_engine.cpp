// The solid boolean engine on the kernel's solids: the one place where a
// kernel solid crosses to the engine's OpenCASCADE entry and back.
#include "engines/boolean/classic.h"
#include "engines/brep_core/occt_shape.h"
#include "kernel/brep_occt.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::lib {

brep::Result<brep::Solid> engine_boolean(BooleanOp op, const brep::Solid& first, const brep::Solid& second) {
  auto r = classic::apply_solid_boolean(op, brep_core::wrap_shape(brep::platform_shape(first)),
                                        brep_core::wrap_shape(brep::platform_shape(second)));
  if (!r) return std::unexpected(std::move(r.error()));
  return brep::solid_of_platform(brep_core::occt_shape(*r));
}

brep::Result<brep::Solid> engine_boolean_apart(BooleanOp op, const brep::Solid& first, const brep::Solid& second) {
  auto r = classic::apply_solid_boolean_apart(op, brep_core::wrap_shape(brep::platform_shape(first)),
                                              brep_core::wrap_shape(brep::platform_shape(second)));
  if (!r) return std::unexpected(std::move(r.error()));
  return brep::solid_of_platform(brep_core::occt_shape(*r));
}

}  // namespace corvantile::lib
