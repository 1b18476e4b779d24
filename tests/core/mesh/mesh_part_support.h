#pragma once

// Parts for the mesh writer tests, and written bytes as text.

#include <optional>
#include <string>
#include <utility>

#include "core/mesh/mesh_write.h"
#include "core/model/trimesh.h"

namespace corvantile::mesh_part_test {

// A part of the mesh's vertices and triangles.
inline model::MeshPart part_of(const mesh::TriMesh& m, std::string name = "",
                               std::optional<model::Rgb> colour = {}) {
  return {std::move(name), m.vertices, m.triangles, colour};
}

// A part of one triangle, by default the unit right triangle in the xy plane.
inline model::MeshPart triangle(std::string name = "", geom3d::Vec3 a = {0, 0, 0}, geom3d::Vec3 b = {1, 0, 0},
                                geom3d::Vec3 c = {0, 1, 0}, std::optional<model::Rgb> colour = {}) {
  return {std::move(name), {a, b, c}, {{0, 1, 2}}, colour};
}

inline std::string text(const mesh_write::Bytes& b) {
  return {b.begin(), b.end()};
}

}  // namespace corvantile::mesh_part_test
