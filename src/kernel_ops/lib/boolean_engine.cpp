// The solid boolean engine on the kernel's solids: the one place where a
// kernel solid crosses to the engine's OpenCASCADE entry and back.
#include <memory>
#include <optional>
#include <utility>

#include "engines/boolean/boolean.h"
#include "engines/brep_core/occt_shape.h"
#include "kernel/brep_occt.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::lib {

namespace {

// The solid as the engine's, from its import started ahead where one was
// kept with it for a shape of its faces, else imported now.
brep_core::Result<brep_core::KSolid> engine_solid(const brep::Solid& solid) {
  const brep_core::OcctShape shape = brep_core::wrap_shape(brep::platform_shape(solid));
  if (auto ahead = std::static_pointer_cast<brep_core::ImportAhead>(brep::take_engine_ahead(solid)))
    if (auto made = ahead->take(shape)) return std::move(*made);
  return brep_core::import_solid(shape, true);
}

// As the engine's boolean on the two shapes: both in through its
// import (the first from its import made ahead where one was kept with
// it), `boolean` on them, the result out. With `import_ahead`, the result's
// own import starts from the shape as it came out: the solid made of it
// holds the same faces in the same shells.
template <class Boolean>
brep::Result<brep::Solid> through_engine(const brep::Solid& first, const brep::Solid& second,
                                         bool import_ahead, Boolean&& boolean) {
  auto a = engine_solid(first);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = brep_core::import_solid(brep_core::wrap_shape(brep::platform_shape(second)), true);
  if (!b) return std::unexpected(std::move(b.error()));
  auto r = boolean(*a, *b);
  if (!r) return std::unexpected(std::move(r.error()));
  auto shape = brep_core::export_solid(*r);
  if (!shape) return std::unexpected(std::move(shape.error()));
  auto ahead = import_ahead ? std::make_shared<brep_core::ImportAhead>(*shape, true) : nullptr;
  auto solid = brep::solid_of_platform(brep_core::occt_shape(*shape));
  if (solid && ahead) brep::keep_engine_ahead(*solid, std::move(ahead));
  return solid;
}

}  // namespace

brep::Result<brep::Solid> engine_boolean(BooleanOp op, const brep::Solid& first, const brep::Solid& second) {
  return through_engine(first, second, ImportAhead::on(),
                        [&](const auto& a, const auto& b) { return boolean::apply_solid_boolean(op, a, b); });
}

brep::Result<brep::Solid> engine_boolean_apart(BooleanOp op, const brep::Solid& first,
                                               const brep::Solid& second) {
  return through_engine(first, second, false, [&](const auto& a, const auto& b) {
    return boolean::apply_solid_boolean_apart(op, a, b);
  });
}

}  // namespace corvantile::lib
