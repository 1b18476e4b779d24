#pragma once

// The STL, OBJ and PLY arms of `mesh_write::write_mesh`; reached only
// through it, after the parts' indices were checked.

#include <array>
#include <string_view>
#include <vector>

#include "core/mesh/mesh_write.h"

namespace corvantile::mesh_write {

using Parts = std::vector<const step::MeshPart*>;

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

// Total triangles and vertices over the parts.
std::uint64_t total_triangles(const Parts& parts);
std::uint64_t total_vertices(const Parts& parts);

}  // namespace corvantile::mesh_write
