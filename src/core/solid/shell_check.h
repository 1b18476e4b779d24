#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/geom/vec3.h"
#include "core/model/export_records.h"
#include "core/model/trimesh.h"

// Whether the faces of a shell make a closed, oriented shell once the STEP
// writer has written them: vertices taken as the writer takes them (one per
// 1e-6 mm grid cell), every edge (a line between two vertices, or an arc of
// one circle between two vertices) used by exactly one face each way, no
// edge whose ends fall on one vertex, and every plane face's loops simple,
// apart from each other and turning the right way about its normal (the
// outer loop counter-clockwise, holes clockwise and inside it), seen in the
// plane of the face.
namespace corvantile::shell_check {

using geom3d::Vec3;

// The faces of the shell that break it, ascending: every face at an edge
// that is not used once each way, and every face whose own edges or loops
// are at fault. Empty for a sound shell. A stop asked for through the
// thread's progress reporter ends the check early with what it found: the
// caller ends its run as cancelled.
std::vector<std::uint32_t> faulty_faces(std::span<const model::Face> faces);

// The same for planar faces whose loops index `vertices`, written as the
// writer writes them: straight edges between the loops' vertices, each face
// on the plane through its first vertex with its normal.
std::vector<std::uint32_t> faulty_faces(const std::vector<Vec3>& vertices,
                                        std::span<const mesh::PlanarFace> faces);

// The same for a mesh written one face per triangle.
std::vector<std::uint32_t> faulty_faces(const mesh::TriMesh& mesh);

// Only tests call it: their check on the solids the cylinder search makes.
// Whether a whole solid is sound: its outer shell and every void.
bool solid_is_sound(const model::SolidShape& solid);

}  // namespace corvantile::shell_check
