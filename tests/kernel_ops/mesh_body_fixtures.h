#pragma once

#include <array>
#include <string>

#include "kernel/lib/body.h"

// Fine triangle meshes as bodies of the kernel, built by the tests
// themselves: their polyhedral volumes are known without the library under
// test.
namespace corvantile::kernel_ops_test {

// A UV sphere of radius r about the origin: `segments` steps around z and
// rings = segments / 2 (at least 2) steps from the pole at −z to the pole at
// +z, ring k at polar angle πk/rings, every ring's points at the longitudes
// 2πj/segments. Each quad between rings splits along the diagonal from its
// lower-left to its upper-right corner; the first and last rows are pole
// fans. 2 · segments · (rings − 1) triangles, wound outward.
lib::BodyMesh uv_sphere(double r, int segments);

// A prism over a regular `sides`-gon of circumradius r, from z = −h/2 to
// h/2, cut into `stacks` rings along z, its caps fanned from their centres;
// each side quad split in two. 2 · sides · (stacks + 1) triangles.
lib::BodyMesh cylinder(double r, double h, int sides, int stacks);

// A torus about z: tube centres on the circle of radius big, tube polygons
// of `sides` corners and circumradius small, `rings` tube polygons around;
// 2 · rings · sides triangles.
lib::BodyMesh torus(double big, double small, int rings, int sides);

// The mesh turned by `degrees` about the unit axis through the origin, then
// moved.
lib::BodyMesh placed_mesh(const lib::BodyMesh& mesh, lib::Vec3 axis, double degrees, lib::Vec3 move);

// Every coordinate rounded to a float, as a binary STL file holds it.
lib::BodyMesh float_rounded(lib::BodyMesh mesh);

// The mesh as a binary STL file (normals left 0).
std::string binary_stl(const lib::BodyMesh& mesh);

// The enclosed volume: the sum of p0 · (p1 × p2) / 6, in long double.
double polyhedral_volume(const lib::BodyMesh& mesh);

}  // namespace corvantile::kernel_ops_test
