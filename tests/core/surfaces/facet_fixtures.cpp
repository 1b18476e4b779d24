/*
 * Builds small closed or open bodies of flat faces by first appending vertices and then faces that
 * index them. Each face's normal comes from the winding of its outer loop, so vertex order alone
 * decides which way a face points. The prism goes through the extrusion, while the plate lays its
 * two rings and corners itself; both number the top copy of point i as n + i.
 */
#include "facet_fixtures.h"

#include <cmath>
#include <numbers>

namespace corvantile::facet_fixtures {

std::uint32_t Facets::add(Vec3 p) {
  vertices.push_back(p);
  return static_cast<std::uint32_t>(vertices.size() - 1);
}

void Facets::face(std::vector<std::vector<std::uint32_t>> loops) {
  Vec3 n;
  const auto& outer = loops[0];
  // Newell's sum has twice the loop's area as its length and sees the loop counter-clockwise. The
  // unit square (0,0), (1,0), (1,1), (0,1) gives z terms 0 + 0 + 2 + 0, hence +z.
  for (std::size_t i = 0; i < outer.size(); ++i) {
    const Vec3 a = vertices[outer[i]], b = vertices[outer[(i + 1) % outer.size()]];
    n = n + Vec3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
  }
  const double len = length(n);
  // The normal must be summed before this move, since `outer` refers into `loops`. A loop without
  // area gets a zero normal instead of a division by zero.
  faces.push_back({std::move(loops), len < 1e-15 ? Vec3{} : (1.0 / len) * n, 2});
}

std::vector<std::uint64_t> Facets::range(std::uint64_t first, std::uint64_t n) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(first + i);
  return out;
}

namespace {

// The two rings of an n-gon about the z axis: bottom vertices 0 … n−1 of
// the fixture, top n … 2n−1.
void rings(Facets& f, int n, double r, double h, double phase) {
  for (int ring = 0; ring < 2; ++ring) {
    for (int i = 0; i < n; ++i) {
      const double t = 2 * std::numbers::pi * i / n + phase;
      f.add({r * std::cos(t), r * std::sin(t), ring * h});
    }
  }
}

}  // namespace

Facets prism(int n, double r, double h, bool caps, double phase) {
  std::vector<std::pair<double, double>> profile;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * i / n + phase;
    profile.emplace_back(r * std::cos(t), r * std::sin(t));
  }
  Facets f = extrusion(profile, h);
  // The extrusion appends its two caps last, so cutting two faces leaves just the sides; the
  // vertices stay.
  if (!caps) f.faces.resize(f.faces.size() - 2);
  return f;
}

Facets plate_with_hole(int n, double r, double h) {
  Facets f;
  rings(f, n, r, h, 0.0);
  const auto un = static_cast<std::uint32_t>(n);
  for (std::uint32_t i = 0; i < un; ++i) {
    const std::uint32_t j = (i + 1) % un;
    // Starting from j rather than i reverses the extrusion's side winding, which turns the normal
    // towards the axis.
    f.face({{j, i, un + i, un + j}});
  }
  const double s = 2 * r;
  std::uint32_t corner[2][4];
  for (int ring = 0; ring < 2; ++ring) {
    corner[ring][0] = f.add({-s, -s, ring * h});
    corner[ring][1] = f.add({s, -s, ring * h});
    corner[ring][2] = f.add({s, s, ring * h});
    corner[ring][3] = f.add({-s, s, ring * h});
  }
  std::vector<std::uint32_t> top_hole, bottom_hole;
  for (std::uint32_t i = 0; i < un; ++i) {
    // Hole loops run against their outer loop: for n = 32 the top one goes 63 down to 32,
    // clockwise from above.
    top_hole.push_back(un + un - 1 - i);
    bottom_hole.push_back(i);
  }
  f.face({{corner[1][0], corner[1][1], corner[1][2], corner[1][3]}, top_hole});
  f.face({{corner[0][3], corner[0][2], corner[0][1], corner[0][0]}, bottom_hole});
  for (int k = 0; k < 4; ++k) {
    const int l = (k + 1) % 4;
    f.face({{corner[0][k], corner[0][l], corner[1][l], corner[1][k]}});
  }
  return f;
}

Facets extrusion(const std::vector<std::pair<double, double>>& profile, double h) {
  Facets f;
  const auto n = static_cast<std::uint32_t>(profile.size());
  for (int ring = 0; ring < 2; ++ring) {
    for (const auto& [x, y] : profile) f.add({x, y, ring * h});
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = (i + 1) % n;
    f.face({{i, j, n + j, n + i}});
  }
  std::vector<std::uint32_t> bottom, top;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Descending order makes the bottom face -z.
    bottom.push_back(n - 1 - i);
    top.push_back(n + i);
  }
  f.face({bottom});
  f.face({top});
  return f;
}

}  // namespace corvantile::facet_fixtures
