/*
 * Builds a closed torus mesh at a chosen resolution: one pass places the vertices ring by ring, a
 * second joins neighbours into triangles by index, so both must agree on the layout i * sides + j.
 */
#pragma once

// Test meshes the benchmarks share.

#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/model/trimesh.h"

namespace corvantile::bench_meshes {

// A closed torus around the z axis (radii 50 and 15 mm) of
// rings × sides × 2 triangles.
inline mesh::TriMesh torus(std::size_t rings, std::size_t sides) {
  mesh::TriMesh m;
  m.vertices.reserve(rings * sides);
  for (std::size_t i = 0; i < rings; ++i) {
    const double u = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(rings);
    for (std::size_t j = 0; j < sides; ++j) {
      const double v = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(sides);
      const double r = 50 + 15 * std::cos(v);
      m.vertices.push_back({r * std::cos(u), r * std::sin(u), 15 * std::sin(v)});
    }
  }
  m.triangles.reserve(2 * rings * sides);
  // The modulo closes the seam on shared vertices: with 4 rings of 3 sides, at(4, 0) gives 0, not
  // 12.
  const auto at = [&](std::size_t i, std::size_t j) {
    return static_cast<std::uint32_t>((i % rings) * sides + (j % sides));
  };
  for (std::size_t i = 0; i < rings; ++i) {
    for (std::size_t j = 0; j < sides; ++j) {
      // Both halves of a cell wind counter-clockwise seen from outside.
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return m;
}

}  // namespace corvantile::bench_meshes
