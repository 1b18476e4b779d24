#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/mesh/mesh_edges.h"
#include "core/model/trimesh.h"

// Shells and the enclosed volume of a triangle mesh.
namespace corvantile::mesh {

// The triangles grouped into edge-connected shells (triangles that share
// only a vertex stay apart), each shell in ascending triangle order, the
// shells ordered by their first triangle.
std::vector<std::vector<std::uint64_t>> split_shells(std::span<const mesh::Tri> triangles);

// The number of shells of the triangles an edge table holds.
std::uint64_t count_shells(const mesh_edges::EdgeTable& table);

// The sum over all triangles of A · (B × C), divided by 6: positive for a
// closed mesh wound counter-clockwise seen from outside, 0 for no triangles.
double signed_volume(const mesh::TriMesh& mesh);

}  // namespace corvantile::mesh
