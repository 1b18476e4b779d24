#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/trimesh.h"

// The thin-wall scan: from the centroid of every triangle of a body, a ray
// straight into the material along the inward normal to the next surface;
// triangles whose wall is thinner than the minimum are counted.
namespace corvantile::sliver {

using geom3d::Vec3;

struct ThinWallReport {
  std::uint64_t thin = 0;      // triangles on a wall thinner than the minimum
  std::uint64_t measured = 0;  // triangles whose ray met a surface
  double thinnest = 0.0;       // 0 when nothing was measured
  Vec3 near;                   // centroid of the thinnest triangle
  Vec3 thin_min;               // bounds of the thin triangles' centroids
  Vec3 thin_max;
};

// Scans the body given by its outer shell and voids (each oriented here so
// that triangles face out of the material; the body is not changed).
ThinWallReport thin_wall_scan(const mesh::TriMesh& outer, const std::vector<mesh::TriMesh>& voids,
                              double min_wall);

// (p0 + p1 + p2) × 0.3333333333333333.
Vec3 triangle_centroid(const mesh::TriMesh& mesh, std::size_t t);

// The warning of a scan that found thin triangles, after `prefix`.
std::string thin_wall_warning(std::string_view prefix, const ThinWallReport& report, double min_wall);

}  // namespace corvantile::sliver
