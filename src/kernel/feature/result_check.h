#pragma once

#include <optional>
#include <string_view>

#include "engines/mesh_boolean/mesh_boolean.h"
#include "kernel/brep.h"
#include "kernel/lib/body.h"

// The checks every feature's result passes before it is kept: an exact
// construction must be a closed, outward solid of the predicted volume (else
// the feature builds its faceted form), and a faceted result must be a
// closed solid of the volume it was built to have (else the feature fails
// with the check's rejection).
namespace corvantile::feature {

// Whether a measured volume matches the expected one: |v − e| ≤ |e| × 0.02 +
// 0.05 mm³; a NaN on either side does not match.
bool volume_matches(double measured, double expected);

// The construction (or its failure, whose text is dropped) oriented outward
// and kept when it is a closed solid whose volume matches `expected`.
std::optional<lib::Body> check_exact_result(brep::Result<brep::Solid> construction, double expected);
// The same check on the exact geometry alone, without a tessellation: every
// shell closed and the platform's volume integral (`integrated_volume`)
// matching `expected`. For
// constructions whose measuring tessellation is known to come within the
// band of `volume_matches` (planes and cylinders: boxes and cylinders).
std::optional<lib::Body> check_exact_closed_form(brep::Result<brep::Solid> construction, double expected);
// The same, telling in `turned` whether the kept solid was turned outward.
std::optional<lib::Body> check_exact_closed_form(brep::Result<brep::Solid> construction, double expected,
                                                 bool& turned);

// The library's solid as a faceted body when it is a closed solid whose
// volume matches `expected`; else a rejection at "{feature}: faceted
// result" whose detail is "the feature didn't make a closed solid" or "the
// feature made {v} mm³ where {e} mm³ was expected" (one decimal each).
solid_error::Result<lib::BuiltBody> check_mesh_result(const mesh_boolean::Solid& solid, double expected,
                                                      std::string_view feature);
// The same check of a mesh built by hand.
solid_error::Result<lib::BuiltBody> check_mesh_body(lib::BodyMesh mesh, double expected,
                                                    std::string_view feature);

}  // namespace corvantile::feature
