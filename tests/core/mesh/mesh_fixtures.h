#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mesh/mesh_read.h"
#include "core/model/trimesh.h"

// Small generated meshes for the mesh tests.
namespace corvantile::mesh_fixtures {

using geom3d::Vec3;
using mesh::SoupTri;
using mesh::Tri;
using mesh::TriMesh;

// An axis-aligned cube: 8 vertices (index x + 2y + 4z of the corner), 12
// triangles wound counter-clockwise seen from outside.
TriMesh cube(Vec3 origin = {}, double size = 1.0);

// The triangles of a mesh as corner positions.
std::vector<SoupTri> soup_of(const TriMesh& m);

// Both meshes in one, b's indices shifted past a's vertices.
TriMesh concat(const TriMesh& a, const TriMesh& b);

// A closed torus of `rings` × `sides` × 2 triangles (for sizes of 10^5 and
// more), wound outward.
TriMesh torus(std::size_t rings, std::size_t sides);

// The mesh with every triangle's winding reversed.
TriMesh reversed(TriMesh m);

// A box from `origin` of the given size whose six faces are each an n × n
// grid of squares split into two triangles, wound outward.
TriMesh grid_box(Vec3 origin, Vec3 size, int n);

// A plate of `cols` × `rows` square cells of side `cell`, `height` thick,
// each cell pierced by a regular `sides`-gon hole (sides a multiple of 4)
// of circumradius `radius` centred in it; wound outward, watertight. After
// a coplanar merge it has 6 + cols · rows · sides faces.
TriMesh plate_with_holes(int cols, int rows, double cell, double height, int sides, double radius);

// A closed prism over a regular polygon of `sides` sides (circumradius
// `radius`), caps fanned from their centres; wound outward.
TriMesh cylinder(double radius, double height, int sides);

// A closed UV sphere of 2 · segments · (rings − 1) triangles; wound outward.
TriMesh uv_sphere(double radius, int rings, int segments);

// A block 1.5 mm wide, n + 0.5 mm long and 2.4 mm high with a row of n
// square holes (0.6 mm, 1 mm apart) along y, each opening with a lip
// 0.001 mm deep, then a 45° chamfer into a blind hole: the pin openings of
// a socket. Its top is triangulated in fans from the block's corners, as a
// mesher triangulates a plane face with holes, and the triangles are
// ordered by the x of their centroids. The lips are slivers that the sliver
// collapse takes out, which joins the holes' rims to the top.
std::vector<SoupTri> lipped_holes(int n);

// A prism along y (0 to 10 mm) whose bottom is three facets, one 11 mm wide
// and two narrow ones, with every edge on one circle of radius 24.3 mm,
// between two walls that bend too far to join them; wound outward. Fitted
// as a cylinder the band would bulge 0.62 mm below the flat bottom.
TriMesh false_cylinder_band();

// The solid made of the filled cells of an axis-aligned grid (the cell
// between xs[i] and xs[i + 1], ys[j] and ys[j + 1], zs[k] and zs[k + 1]),
// each of its outside cell faces two triangles; wound outward.
TriMesh cells(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& zs,
              const std::function<bool(int, int, int)>& filled);

// A binary STL file of the soup (normals left 0) with `header` at the start
// of the 80 header bytes.
std::string binary_stl(const std::vector<SoupTri>& soup, std::string_view header = "");

// An ASCII STL file of the soup, lines ended by `eol`.
std::string ascii_stl(const std::vector<SoupTri>& soup, std::string_view eol = "\n");

// What a read gave: the error's message, or the notes joined by " | ".
std::string read_outcome(const core::CoreResult<mesh::RawMesh>& read);

// The objects of a read, each as "{id}:{name}:{triangles}" with ":#RRGGBB"
// when coloured, joined by ", ".
std::string objects_of(const mesh::RawMesh& raw);

}  // namespace corvantile::mesh_fixtures
