#pragma once

#include <cstdint>

#include "core/model/trimesh.h"

// Quadric-error edge collapse. Each vertex carries the area-weighted planes
// of its triangles plus two constraint planes for every crease edge (where
// the triangles turn by more than the crease angle); the vertices of
// boundary and non-manifold edges never move. Candidates are taken in one
// strict total order (error key, then vertex indices); a stale cost is
// refreshed when its candidate comes up, and a candidate that would fold
// the surface or break the manifold is parked at its two ends until a
// collapse next to it. Geometry is worked out relative to the centre of the
// bounding box, and a vertex that never moves keeps its input coordinates
// bit for bit.
namespace corvantile::decimate {

// Reduces the mesh in place towards max(ceil(ratio · n), 4) triangles
// (0 < ratio < 1), stopping at the first count at or below the target, when
// no candidate is left, or on a cancel (the stage "decimate" is reported
// every 4096 steps). The mesh is untouched when it has no more triangles
// than the target; otherwise it is rebuilt (unused vertices dropped).
void decimate_mesh(mesh::TriMesh& mesh, double ratio, double crease_degrees);

}  // namespace corvantile::decimate
