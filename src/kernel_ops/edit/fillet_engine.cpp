// The fillet engine on the kernel's solids: the one place where a kernel
// solid crosses to the engine's OpenCASCADE entry and back.
#include "engines/brep_core/occt_shape.h"
#include "engines/fillet/fillet.h"
#include "kernel/brep_occt.h"
#include "kernel_ops/edit/fillet.h"

namespace corvantile::edit {

brep::Result<brep::Solid> engine_fillet(const brep::Solid& solid, std::span<const Vec3> picks, double size,
                                        bool chamfer) {
  const auto on = [&](const brep::Solid& body) -> brep::Result<brep::Solid> {
    auto r = edge_select::fillet_edges_generic(brep_core::wrap_shape(brep::platform_shape(body)), picks, size,
                                               chamfer);
    if (!r) return std::unexpected(std::move(r.error()));
    return brep::solid_of_platform(brep_core::occt_shape(*r));
  };
  auto made = on(solid);
  if (made) return made;
  // A union leaves neighbouring faces on one surface apart (the seam of two
  // boxes across a hole's rim splits the rim and the faces beside it): the
  // same solid with them joined, as it is written, is tried too.
  if (const std::optional<brep::Solid> joined = brep::faces_joined(solid))
    if (auto again = on(*joined)) return again;
  return made;
}

solid_error::Result<lib::BuiltBody> fillet_edges(const lib::Body& body, const std::vector<Vec3>& picks,
                                                 double size, bool chamfer, double tolerance) {
  return fillet_edges_with(engine_fillet, body, picks, size, chamfer, tolerance);
}

}  // namespace corvantile::edit
