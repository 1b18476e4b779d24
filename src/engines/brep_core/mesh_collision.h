#pragma once

#include <utility>
#include <vector>

#include "engines/brep_core/geometry.h"

namespace corvantile::brep_core {

struct Segment {
  Vec3 a;
  Vec3 b;
};

// One segment for each pair of crossing triangles, one of each mesh, in
// ascending order of (triangle of a, triangle of b). Coplanar pairs give
// nothing.
std::vector<Segment> crossing_segments(const Mesh& a, const Mesh& b);

// The running count plus the signed number of the mesh's triangles that the
// ray from p along d crosses: +1 where the triangle's normal faces along d,
// −1 against it.
int signed_crossings(const Mesh& mesh, Vec3 p, Vec3 d, int count);

// Signed volume enclosed by the triangles (positive for outward ones).
double signed_volume(const Mesh& mesh);

}  // namespace corvantile::brep_core
