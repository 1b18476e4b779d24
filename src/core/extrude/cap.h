#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/geom/point.h"
#include "core/model/export_records.h"
#include "core/model/trimesh.h"

// The closed triangle mesh of one extruded region: its polygons at z = 0
// and at the depth, the cap between them triangulated, and a wall of two
// triangles along every polygon edge.
namespace corvantile::extrude {

using geom2d::Point2;

// Repair passes over cap triangles whose edges pass through polygon points.
inline constexpr int kCapRepairPasses = 8;

// The mesh of a region: `polygons` are the outer polygon (counter-clockwise)
// followed by its holes (clockwise), none repeating its first point. Point
// k of polygon p is point offset(p) + k; vertex i is point i at z = 0 and
// vertex N + i point i at z = depth (N points in all; shared points stay
// separate vertices). The cap is cut into ears, then every cap triangle
// whose edge runs through a polygon point on its inside is split there (at
// most `kCapRepairPasses` rounds) so that caps and walls share their
// vertices. Triangles come counter-clockwise seen from outside: each cap
// triangle's top copy and then its bottom copy, then the walls polygon by
// polygon. Never fails; whether the result is closed is for the caller to
// check (`is_closed_mesh`).
model::MeshPart triangulate_cap(std::span<const std::vector<Point2>> polygons, double depth, std::string name,
                                std::optional<model::Rgb> colour);

// The closed mesh of a region, or none when it cannot be made:
// 1. `triangulate_cap` as it is;
// 2. when that leaves the mesh open, the same mesh with points at the same
//    place joined into one vertex (polygons that touch in a point: the cap
//    may use either copy of it);
// 3. when still open, once more from the polygons with every point that
//    lies on another polygon's edge inserted into that edge (no cap triangle
//    can repair that, since the wall along the edge lacks the point), joined
//    as in 2.
// Joined meshes keep only the vertices their triangles use, in first use
// order of the vertex list.
std::optional<model::MeshPart> closed_cap_mesh(std::span<const std::vector<Point2>> polygons, double depth,
                                               const std::string& name, std::optional<model::Rgb> colour);

// The mesh with vertices at exactly the same place joined into the first of
// them, triangles that lose a corner that way dropped, and unused vertices
// removed.
model::MeshPart join_coincident_vertices(model::MeshPart part);

// The polygons with every point of any polygon that lies on the inside of
// an edge (within 1e-9 of its length, as the cap repair judges it) inserted
// into that edge, in order along it.
std::vector<std::vector<Point2>> split_edges_at_points(std::span<const std::vector<Point2>> polygons);

// Whether the triangles close up: every edge is run as often in one
// direction as in the other (no triangles counts as closed). Solids that
// touch along an edge (regions meeting in a point) pass with that edge used
// four times.
bool is_closed_mesh(std::span<const mesh::Tri> triangles);

}  // namespace corvantile::extrude
