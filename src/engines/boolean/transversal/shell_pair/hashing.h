#pragma once

#include "engines/brep_core/geometry.h"

namespace corvantile::boolean {

// Deterministic pseudo-random values of coordinates: the same point always
// casts the same test ray.
double point_hash(double s);
double pair_hash(double a, double b);
// A unit direction that depends on the point alone.
brep_core::Vec3 ray_direction_of_point(brep_core::Vec3 p);

}  // namespace corvantile::boolean
