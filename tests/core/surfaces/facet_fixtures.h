#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/model/trimesh.h"

// Bodies of planar faces (the shape the coplanar merge hands on) for the
// cylinder tests: faceted prisms, plates with faceted holes and strips.
namespace corvantile::facet_fixtures {

using geom3d::Vec3;
using mesh::PlanarFace;

// The tolerance the cylinder tests segment and fit these bodies with.
inline constexpr double kTol = 1e-4;

struct Facets {
  std::vector<Vec3> vertices;
  std::vector<PlanarFace> faces;

  std::uint32_t add(Vec3 p);
  // A face of the loops (outer first), its normal by Newell's rule.
  void face(std::vector<std::vector<std::uint32_t>> loops);
  // The faces [first, first + n).
  static std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t n);
};

// A regular n-gon prism about the z axis from z = 0 to z = h, vertex i of
// each ring at angle 2πi/n + phase on the circle of radius r: the n side
// rectangles (faces 0 … n−1, side i from vertex i to i+1, outward), then,
// with `caps`, the bottom and the top.
Facets prism(int n, double r, double h, bool caps = true, double phase = 0.0);

// A square plate (side 4r, thickness h, centred on the z axis) with a
// faceted hole of n sides of circumradius r through it: the n hole facets
// (faces 0 … n−1, facing the axis), then the top and bottom (each with the
// hole as a second loop) and the four outer walls.
Facets plate_with_hole(int n, double r, double h);

// A closed profile (counter-clockwise, in the xy plane) extruded along z
// from 0 to h: the side quads (faces 0 … n−1, side i from profile point i to
// i+1, outward), then the bottom and the top.
Facets extrusion(const std::vector<std::pair<double, double>>& profile, double h);

}  // namespace corvantile::facet_fixtures
