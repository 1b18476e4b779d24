#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/model/trimesh.h"

// Small geometric helpers of the mesh-to-solid steps: triangle normals,
// sub-meshes and where a point lies against a mesh.
namespace corvantile::mesh {

// The unit normal (B − A) × (C − A) / |…| of triangle `t`; the zero vector
// when the cross product is shorter than 1e-15.
Vec3 triangle_normal(const mesh::TriMesh& mesh, std::size_t t);

// The triangles with the given indices, in that order, as a mesh of their
// own: vertices are numbered by first use.
mesh::TriMesh extract_submesh(const mesh::TriMesh& mesh, std::span<const std::uint64_t> triangles);

// Where a point lies against a closed mesh: on one of its triangles (within
// 1e-8 mm of it), where a ray from it can't tell inside from outside, else
// inside or outside by the parity of the triangles crossed by a ray in a
// fixed oblique direction.
enum class PointSide : std::uint8_t { Outside, Inside, OnSurface };
PointSide point_side(Vec3 point, const mesh::TriMesh& mesh);

// Whether a triangle of `a` and one of `b` cross: an edge of one passes
// through the inside of the other. Meshes that only touch, or whose
// triangles meet in one plane, do not cross.
bool meshes_cross(const mesh::TriMesh& a, const mesh::TriMesh& b);

// How many numbers two ascending lists have in common (the neighbours two
// vertices share).
std::size_t count_shared(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

// The mesh rebuilt from the triangles whose `keep` flag is set: the
// triangles in order, the vertices they use in ascending index order, the
// corners renumbered; vertices no kept triangle uses are dropped.
void compact_mesh(mesh::TriMesh& mesh, const std::vector<std::uint8_t>& keep);

}  // namespace corvantile::mesh
