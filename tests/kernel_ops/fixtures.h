#pragma once

#include <vector>

#include "kernel/lib/body.h"
#include "kernel_ops/lib/boolean.h"

// Exact bodies built by the kernel's own primitives, placed, and
// OpenCASCADE's booleans on the same solids as the oracle.
namespace corvantile::kernel_ops_test {

using lib::Vec3;

// An exact box spanning `min` .. `min + size`.
lib::Body exact_box(Vec3 min, Vec3 size);
// An exact cylinder along z, its base centred at `base`.
lib::Body exact_cylinder(Vec3 base, double r, double h);
lib::Body exact_sphere(Vec3 centre, double r);
// A 20n × 20n × 10 box standing on z = 0 from the origin, less an n × n
// grid of r 4 holes through it at a 20 mm pitch, cut in one subtraction.
lib::Body holed_plate(int n);
// The body turned about the axis through the origin (degrees), then moved.
lib::Body placed(const lib::Body& body, Vec3 axis, double degrees, Vec3 move);

// The exact body's solid (the test fails on a mesh).
const brep::Solid& solid_of(const lib::Body& body);

// OpenCASCADE's volume of its own boolean of the two exact bodies.
double oracle_volume(lib::BooleanOp op, const lib::Body& a, const lib::Body& b);

// OpenCASCADE's volume of the exact body hollowed inward to walls of
// thickness t, the planar faces with an outward normal along one of
// `open_normals` removed.
double oracle_thick_volume(const lib::Body& body, double t, const std::vector<Vec3>& open_normals);

// The volume of the body: the exact integral for a solid, the mesh's own for
// a mesh.
double volume_of(const lib::Body& body);

}  // namespace corvantile::kernel_ops_test
