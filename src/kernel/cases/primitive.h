#pragma once

#include "kernel/brep.h"
#include "kernel/lib/body.h"
#include "kernel/records.h"

// Primitive solids in their feature's frame: box, cylinder, sphere, cone
// (frustum) and torus, exact by the B-rep kernel's sweeps when that passes
// its check, else faceted by the mesh-boolean library's primitives.
namespace corvantile::cases {

// The closed-form volume of the shape, mm³.
double primitive_volume(const kernel::PrimitiveShape& shape);

// Whether every size lies in its accepted range.
bool sizes_valid(const kernel::PrimitiveShape& shape);

// The exact construction by sweeps, not yet oriented or checked.
brep::Result<brep::Solid> exact_primitive(const kernel::PrimitiveShape& shape);

// The faceted construction with segment counts from the chordal tolerance,
// checked against the volume of the polygonal solid it was built as (a
// failed check is rejected at "primitive: faceted result").
solid_error::Result<lib::BuiltBody> faceted_primitive(const kernel::PrimitiveShape& shape, double tolerance);

// The primitive feature: the size check (sizes out of range are refused at
// "primitive": "a primitive's sizes are positive (a torus's tube smaller
// than its radius)"), the exact solid when it is closed with the
// closed-form volume, else the faceted one.
solid_error::Result<lib::BuiltBody> build_primitive(const kernel::PrimitiveShape& shape, double tolerance);

}  // namespace corvantile::cases
