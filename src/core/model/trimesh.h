#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/geom/vec3.h"

// The indexed triangle mesh every mesh stage and writer works on, and the
// record of what repair did to one.
namespace corvantile::mesh {

using geom3d::Vec3;

// Three vertex indices; the winding is the order.
using Tri = std::array<std::uint32_t, 3>;

// One triangle of a soup: three corners, each three coordinates.
using SoupTri = std::array<Vec3, 3>;

// Vertices in millimetres and triangles as indices into them. After loading
// no triangle repeats an index and every index is below the vertex count;
// vertices no triangle uses may remain (the list is never compacted).
struct TriMesh {
  std::vector<Vec3> vertices;
  std::vector<Tri> triangles;
  friend bool operator==(const TriMesh&, const TriMesh&) = default;
};

// A mesh as a mesher returns it: positions, and faces of three, four or more
// position indices (each kind in its own list).
struct PolygonMesh {
  std::vector<Vec3> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::array<std::uint32_t, 4>> quads;
  std::vector<std::vector<std::uint32_t>> polygons;
};

// The most triangles one mesh may hold: every corner (3 per triangle) must
// be numbered by an unsigned 32-bit value.
inline constexpr std::uint64_t kMaxTriangles = 0xFFFFFFFEull / 3;

// One planar face of a mesh: boundary loops of vertex indices (the outer
// loop first, then the holes by decreasing projected area; the first vertex
// is not repeated at the end; every loop has three or more vertices), the
// unit normal (the zero vector for a face without area) and how many
// triangles the face stands for.
struct PlanarFace {
  std::vector<std::vector<std::uint32_t>> loops;
  Vec3 normal;
  std::uint64_t triangles = 0;
  friend bool operator==(const PlanarFace&, const PlanarFace&) = default;
};

// What repair did to one object.
struct RepairStats {
  // Triangles removed as duplicates, both passes together.
  std::uint64_t duplicate_faces = 0;
  // Triangles whose winding was reversed.
  std::uint64_t flipped_faces = 0;
  // Edges used by more than two triangles, counted before the split.
  std::uint64_t nonmanifold_edges = 0;
  // Vertices whose triangles formed more than one fan, before the split.
  std::uint64_t pinched_vertices = 0;
  // Vertex copies the split added.
  std::uint64_t duplicated_vertices = 0;
  std::uint64_t holes_filled = 0;
  // Boundary loops too large or tangled to fill.
  std::uint64_t holes_left = 0;
  // The second, coarser weld was kept.
  bool rewelded = false;
  friend bool operator==(const RepairStats&, const RepairStats&) = default;
};

}  // namespace corvantile::mesh
