#pragma once

#include <cstdint>
#include <vector>

#include "core/model/trimesh.h"

// Needle-shaped and zero-area triangles of closed meshes, and walls thinner
// than a minimum.
namespace corvantile::sliver {

using geom3d::Vec3;
using mesh::TriMesh;

// Collapses one edge of every sliver (a triangle whose longest edge is more
// than 50 times its height over it, or that has no area) where that keeps
// the mesh manifold and turns no neighbour by more than 60 degrees or off
// its plane by more than `tolerance`, nor more than 60 degrees away from
// every triangle that met at one of its corners in the incoming mesh (so a
// chain of collapses cannot fold the surface over), nor leave one without
// area (its height below a millionth of its longest edge). No vertex moves:
// the removed vertex merges into a neighbour that keeps its position; the
// volume that moves, summed over the collapses, stays within 0.05 % of the
// mesh's, so that a tiny part keeps its size. At most eight passes.
// Returns the number of triangles removed (two per collapse); with 0 the
// mesh is untouched, else it is rebuilt (unused vertices dropped).
std::uint64_t collapse_slivers(TriMesh& mesh, double tolerance);

// Takes the triangles without area (`mesh::triangle_has_area` with `t`
// fails) out of a welded mesh without opening it: such a triangle is flipped
// away at its longest edge where the two triangles that take its place have
// area, else one of its edges (shortest first) is collapsed as
// `collapse_slivers` does, with `t` as the tolerance. One neither can take
// away stays when another triangle closes one of its edges and its corners
// are not on one line; else it goes, as a lone one does. Where one on a
// line would open the mesh so, all that are left go instead and the
// triangles along the edges they leave open are split at the corners lying
// on those edges, if that closes every one of them. The surviving triangles
// keep their order, the split halves appended; the vertex list is not
// changed.
void remove_without_area(TriMesh& mesh, double t);

// The corners other than `vertex` of the alive triangles in its face list,
// ascending, without repeats.
std::vector<std::uint32_t> vertex_neighbours(const std::vector<mesh::Tri>& triangles,
                                             const std::vector<std::uint8_t>& alive,
                                             const std::vector<std::uint32_t>& faces, std::uint32_t vertex);
// The same into `out`, whose storage is kept for the next call.
void vertex_neighbours(const std::vector<mesh::Tri>& triangles, const std::vector<std::uint8_t>& alive,
                       const std::vector<std::uint32_t>& faces, std::uint32_t vertex,
                       std::vector<std::uint32_t>& out);

}  // namespace corvantile::sliver
