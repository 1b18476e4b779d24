#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/model/trimesh.h"
#include "core/options/options.h"

// The coplanar merge: edge-connected triangles that lie in one plane within
// the option limits become one planar face with boundary loops.
//
// Phase one, on the calling thread, grows every group by a flood fill from
// its seed triangle; a neighbour joins when its normal is within
// `coplanar_angle` of the seed's and its corners within `coplanar_distance`
// of the seed's plane, and only across an edge the two run in opposite
// directions. Phase two walks every group's boundary into loops, on the
// worker pool in chunks of 2048 groups. With `simplify_edges` a boundary
// vertex that lies between exactly two faces and on the chord of its
// neighbours (within ten times `merge_distance`) is dropped; the decision is
// taken once per vertex, for both faces together, so that faces that share
// a boundary keep sharing it vertex for vertex and the shell stays closed.
//
// Progress goes to the stage "merge" (0 to 0.5 for the flood fill, 0.5 to 1
// for the faces); a cancel gives no faces and every triangle unmapped, and
// leaves the calling thread's reporter cancelled.
namespace corvantile::mesh {

inline constexpr std::uint32_t kNoFace = 0xFFFFFFFFu;

struct CoplanarMerge {
  // In the order of the groups they come from.
  std::vector<PlanarFace> faces;
  // Per triangle: the index of its face, or kNoFace when its group yielded
  // no loop of three or more vertices.
  std::vector<std::uint32_t> triangle_faces;
};

// `apart` marks (1) the triangles that are faces of their own: they seed a
// group of one and join no other. Empty marks none.
CoplanarMerge merge_coplanar_faces(const TriMesh& mesh, const options::MeshOptions& options,
                                   std::span<const std::uint8_t> apart = {});

// Twice the area of the loop projected on the plane of `normal`:
// |normal · Σ (p_i − p_0) × (p_i+1 − p_0)|; 0 for fewer than three vertices.
double loop_area_key(const std::vector<Vec3>& vertices, const std::vector<std::uint32_t>& loop, Vec3 normal);

}  // namespace corvantile::mesh
