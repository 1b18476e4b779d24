#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/model/trimesh.h"

// Small geometric helpers of the mesh-to-solid steps: triangle normals,
// sub-meshes and the inside test of a point.
namespace corvantile::mesh {

// The unit normal (B − A) × (C − A) / |…| of triangle `t`; the zero vector
// when the cross product is shorter than 1e-15.
Vec3 triangle_normal(const mesh::TriMesh& mesh, std::size_t t);

// The triangles with the given indices, in that order, as a mesh of their
// own: vertices are numbered by first use.
mesh::TriMesh extract_submesh(const mesh::TriMesh& mesh, std::span<const std::uint64_t> triangles);

// Whether the point lies inside the closed mesh: the parity of the
// triangles crossed by a ray in a fixed oblique direction.
bool point_in_mesh(Vec3 point, const mesh::TriMesh& mesh);

// The mesh rebuilt from the triangles whose `keep` flag is set: the
// triangles in order, the vertices they use in ascending index order, the
// corners renumbered; vertices no kept triangle uses are dropped.
void compact_mesh(mesh::TriMesh& mesh, const std::vector<std::uint8_t>& keep);

}  // namespace corvantile::mesh
