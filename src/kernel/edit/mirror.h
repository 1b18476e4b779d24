#pragma once

#include "core/model/solid_error.h"
#include "kernel/lib/body.h"

namespace corvantile::edit {

// The body reflected in the plane through `point` with normal `normal` (any
// length), kept a correctly oriented solid: a mesh's triangles (i, j, l)
// become (i, l, j), a solid's face flags are flipped. A normal whose squared
// length is below 0.5 after normalising (zero, or one that underflows) is
// refused at "mirror": "a mirror plane needs a direction".
solid_error::Result<lib::Body> mirror_body(const lib::Body& body, lib::Vec3 point, lib::Vec3 normal);

}  // namespace corvantile::edit
