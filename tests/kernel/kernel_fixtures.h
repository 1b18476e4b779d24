#pragma once

#include <array>
#include <vector>

#include "kernel/lib/body.h"
#include "kernel/records.h"

// Small bodies and profiles shared by the kernel tests.
namespace corvantile::kernel_test {

// A unit cube 0..1 as 8 positions and 12 outward triangles, offset by `at`.
lib::BodyMesh unit_cube(lib::Vec3 at = {});

// The same mesh with every triangle's corner order reversed.
lib::BodyMesh reversed(lib::BodyMesh mesh);

// Both meshes in one, the second's indices shifted.
lib::BodyMesh joined(const lib::BodyMesh& a, const lib::BodyMesh& b);

struct Bounds {
  lib::Vec3 min, max;
};
Bounds bounds(const lib::BodyMesh& mesh);

// An axis-aligned rectangle outline from (x0, y0) to (x1, y1),
// counter-clockwise unless `clockwise`.
kernel::Profile rectangle(double x0, double y0, double x1, double y1, bool clockwise = false);

// A circle of radius r about (cx, cy) as two half-turn arcs from (cx + r, cy).
kernel::Profile circle(double r, double cx = 0, double cy = 0);

// Whether every edge of the mesh is used as often in each direction.
bool edge_balanced(const lib::BodyMesh& mesh);

}  // namespace corvantile::kernel_test
