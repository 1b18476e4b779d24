#pragma once

#include <vector>

#include "kernel/lib/body.h"

// Gathering a circular edge that a tessellation broke into short straight
// creases: the creases that lie in one plane and join a seed crease end to
// end.
namespace corvantile::lib {

// A sharp straight edge of a triangle mesh: its end points (`p0` the end
// with the lower vertex number) and the unit normals of the triangles on
// either side, the triangle that comes first in the mesh first.
struct MeshEdge {
  Vec3 p0, p1;
  Vec3 normal_a, normal_b;
};

// The seed points a and b, then both end points of every edge that lies in
// the plane through `a` with unit normal `d` (one of its faces within about
// 2.56° of parallel to the plane, its first end within 1e-4 mm of it) and is
// joined to the seed, end to end, directly or through other such edges.
// Points are not merged: a shared end appears once per edge. Never fails.
std::vector<Vec3> collect_plane_chain(const std::vector<MeshEdge>& edges, Vec3 a, Vec3 b, Vec3 d);

}  // namespace corvantile::lib
