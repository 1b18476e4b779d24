#pragma once

#include <vector>

#include "core/mesh/shells.h"
#include "core/mesh/weld.h"
#include "core/model/trimesh.h"

// What the STEP import tests measure of a triangle soup.
namespace corvantile::soup_check {

// Welded volume and edge census of a soup.
struct Closed {
  double volume = 0.0;
  mesh::EdgeCounts edges;
};
inline Closed closed_volume(const std::vector<mesh::SoupTri>& soup, double weld = 1e-6) {
  const mesh::TriMesh m = mesh::weld_vertices(soup, weld);
  return {mesh::signed_volume(m), mesh::count_edge_uses(m.triangles)};
}

}  // namespace corvantile::soup_check
