#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/mesh/mesh_edges.h"
#include "core/model/trimesh.h"

// Mesh repair: duplicate faces, cracks, non-manifold edges and pinched
// vertices, winding, holes. Repair never decides which side is outside: it
// only makes the winding agree across manifold edges.
namespace corvantile::repair {

using mesh::RepairStats;
using mesh::TriMesh;

// Cleans the mesh in place, in this order: duplicate faces; a second weld
// at 0.01 mm when `merge_distance` (unfloored) is below that and the second
// weld leaves fewer open edges; the non-manifold split; consistent winding;
// holes of at most `max_hole` edges filled. Reports the stage "repair" at
// 0.3, 0.6 and 0.9 and stops early when asked (the counts of the skipped
// steps stay 0).
RepairStats repair_mesh(TriMesh& mesh, double merge_distance, std::uint32_t max_hole);

// Removes coincident triangles (same three vertices): faces of opposite
// winding cancel in pairs, and of what is left only the first stays.
// Returns how many were removed; a stop leaves the mesh unchanged and
// returns 0.
std::uint64_t remove_duplicate_faces(TriMesh& mesh);

// Flips triangles so that neighbours across every edge used by exactly two
// triangles run it in opposite directions; each patch keeps the winding of
// its lowest-numbered triangle. Returns the number of flips.
std::uint64_t unify_winding(TriMesh& mesh);
// The same over an edge table of the mesh's triangles (flips since it was
// built do not matter: they keep every undirected edge).
std::uint64_t unify_winding(TriMesh& mesh, const mesh_edges::EdgeTable& table);

// For each corner (3·triangle + corner), the smallest corner of its fan:
// the corners of one vertex joined across shared edges. With `split` false
// every triangle on an edge is joined to the first one; with `split` true
// only pairs that form a manifold sheet are joined (on an edge of three or
// more triangles, each face with the nearest face that runs the edge the
// other way, turning about the edge).
std::vector<std::uint32_t> corner_fans(const TriMesh& mesh, bool split);
// The same over an edge table already built from the mesh's triangles.
std::vector<std::uint32_t> corner_fans(const TriMesh& mesh, bool split, const mesh_edges::EdgeTable& table);

// Vertices whose corners fall into more than one fan (split false).
std::uint64_t count_pinched_vertices(const TriMesh& mesh);
std::uint64_t count_pinched_vertices(const TriMesh& mesh, const mesh_edges::EdgeTable& table);

// Gives every fan (split true) beyond a vertex's first its own copy of the
// vertex, appended in corner order; returns the number of copies.
std::uint64_t split_nonmanifold(TriMesh& mesh);
std::uint64_t split_nonmanifold(TriMesh& mesh, const mesh_edges::EdgeTable& table);

// Holes filled and holes left by `fill_holes`.
struct HoleCounts {
  std::uint64_t filled = 0;
  std::uint64_t left = 0;
  friend bool operator==(const HoleCounts&, const HoleCounts&) = default;
};

// Traces the boundary into loops and covers each simple loop of 3 to
// `max_hole` edges with triangles wound to match its surroundings (ear
// clipping in the loop's best-fit plane, a fan when no ear is found).
// Appends triangles, adds no vertex.
HoleCounts fill_holes(TriMesh& mesh, std::uint32_t max_hole);
// The same over an edge table of the mesh's triangles (directions are read
// from the triangles as they are now).
HoleCounts fill_holes(TriMesh& mesh, std::uint32_t max_hole, const mesh_edges::EdgeTable& table);

}  // namespace corvantile::repair

namespace corvantile::core {

// One line on what repair did, e.g. "removed 2 duplicate face(s), filled 1
// hole(s)"; "nothing to fix" when it did nothing.
std::string summarize_repair(const mesh::RepairStats& stats);

}  // namespace corvantile::core
