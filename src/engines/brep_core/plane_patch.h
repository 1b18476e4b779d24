#pragma once

#include <optional>
#include <vector>

#include "engines/brep_core/geometry.h"

namespace corvantile::brep_core {

// The mesh of a planar face that is the face `old` meshes with new holes
// cut in it, each strictly inside the face: the triangles whose boxes come
// near a hole are taken out, and the space between the edges they leave
// and the holes' polygons is triangulated again (by ears, then flipped
// towards Delaunay's circles); every other triangle stays as it was. The
// triangles keep the old mesh's turn; the holes' polygons (their points in
// order, either way round, the last not repeating the first) give the new
// nodes, which follow the old nodes still used, in their order. None where
// the old mesh isn't flat, a hole comes within reach of a boundary of the
// old mesh or of another hole, or the space can't be triangulated to its
// whole area.
std::optional<Mesh> mesh_with_holes(const Mesh& old, const std::vector<Polyline>& holes);

}  // namespace corvantile::brep_core
