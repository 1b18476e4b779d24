#pragma once

// The format writers behind `mesh_write::write_mesh` (STL, OBJ and PLY here; 3MF, glTF and
// GLB are declared in mesh_write.h) and the pieces they share; reached only
// through it, after the parts' indices were checked.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/mesh/mesh_write.h"

namespace corvantile::mesh_write {

using Parts = std::vector<const model::MeshPart*>;

// Binary STL: "Binary STL from Corvantile, units mm" padded to 80 bytes, the
// triangle count, 50-byte records with the facet normal.
core::CoreResult<Bytes> write_binary_stl(const Parts& parts);
// ASCII STL with the product name (white space and control characters made
// "_") as the solid name; honours a stop request.
core::CoreResult<Bytes> write_ascii_stl(std::string_view product_name, const Parts& parts);
// OBJ, one object per part; honours a stop request.
core::CoreResult<Bytes> write_obj(std::string_view product_name, const Parts& parts);
// Binary little-endian PLY, with vertex colours when any part has a colour.
core::CoreResult<Bytes> write_ply(const Parts& parts);

// The facet normal of the corners' order, worked out in 64 bits and
// rounded to 32: (0, 0, 0) for a triangle without area.
std::array<float, 3> facet_normal(const geom3d::Vec3& a, const geom3d::Vec3& b, const geom3d::Vec3& c);

// Whether a 3MF triangle may use these corners: three different vertices.
inline bool distinct_corners(const std::array<std::uint32_t, 3>& t) {
  return t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
}
// Whether the 3MF writers give the part an object: it has a triangle of three
// different corners (and so at least three vertices).
bool writable_in_3mf(const model::MeshPart& part);

// `format_coordinate` of v written at p, which must have room for
// `kCoordinateRoom` bytes (the largest double takes 317); returns the end.
inline constexpr std::size_t kCoordinateRoom = 400;
char* put_coordinate(char* p, double v);

// The name a writer gives a part: its own when it holds anything besides
// white space, otherwise "Body {number}" (parts counted from 1).
std::string part_name(std::string_view name, std::size_t number);

// Total triangles and vertices over the parts.
std::uint64_t total_triangles(const Parts& parts);
std::uint64_t total_vertices(const Parts& parts);

}  // namespace corvantile::mesh_write
