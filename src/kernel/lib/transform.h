#pragma once

#include <array>

#include "kernel/lib/body.h"

namespace corvantile::lib {

// A 3 × 4 affine matrix row by row: x' = m0·x + m1·y + m2·z + m3, y' = m4·x +
// … + m7, z' = m8·x + … + m11.
using Affine = std::array<double, 12>;

// The body placed by the map, in the same form. A mesh's positions are
// mapped and its triangles copied; a solid's shells are mapped by the B-rep
// kernel, faces keeping their flags. The map is applied as given: under a
// negative determinant the result is inside out. Never fails.
Body transform_body(const Body& body, const Affine& m);

}  // namespace corvantile::lib
