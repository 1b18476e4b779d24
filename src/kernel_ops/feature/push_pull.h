#pragma once

#include <expected>
#include <optional>
#include <string>

#include "kernel/brep.h"
#include "kernel/lib/body.h"

// Push and pull: one flat face of a body moved along its normal, by a slab
// of material added in front of it (a positive distance) or removed behind
// it (a negative one). Exact when the body is a solid and the exact boolean
// takes the swept face; else on meshes.
namespace corvantile::feature {

using lib::Vec3;

// Distance from p to the triangle a, b, c: to its plane when the foot lies
// inside (1e-12 slack), else to the nearest edge; +∞ for a degenerate one.
double point_triangle_distance(Vec3 p, Vec3 a, Vec3 b, Vec3 c);

// The planar face of the solid whose outward normal is within 0.999 of the
// unit normal and whose 0.05 mm mesh passes within 0.01 mm of the point, the
// nearest such face (the first on a tie), as a copy; none without one, or
// when a face cannot be meshed.
std::optional<brep::Shape> find_planar_face(const brep::Solid& solid, Vec3 point, Vec3 normal);

// The face of the body at `point` with outward `normal` (any length) moved
// by `distance` mm along it.
solid_error::Result<lib::BuiltBody> push_pull_face(const lib::Body& body, Vec3 point, Vec3 normal,
                                                   double distance);

}  // namespace corvantile::feature
