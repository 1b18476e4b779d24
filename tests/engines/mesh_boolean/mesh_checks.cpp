/*
 * Works out facts about a record from its plain arrays, and writes a record as ASCII STL. The
 * check takes one pass over the triangles, summing volume, counting flat ones and gathering
 * directed edges, then sorts the edges to judge closure. Both functions step by whole triangles,
 * so one or two leftover indices are ignored.
 */
#include "mesh_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

namespace corvantile::mesh_boolean::testing {

RecordFacts inspect(const MeshRecord& record) {
  RecordFacts facts;
  const std::size_t per = record.props_per_vertex;
  const std::size_t nv = per == 0 ? 0 : record.vert_props.size() / per;
  facts.triangles = record.tri_verts.size() / 3;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges, reversed;
  for (std::size_t t = 0; t + 2 < record.tri_verts.size(); t += 3) {
    std::array<std::uint64_t, 3> v{record.tri_verts[t], record.tri_verts[t + 1], record.tri_verts[t + 2]};
    // Stops at the first bad index: volume and the flat count then cover only earlier triangles,
    // while the triangle count is already complete.
    if (v[0] >= nv || v[1] >= nv || v[2] >= nv) {
      facts.indices_valid = false;
      facts.edge_balanced = false;
      return facts;
    }
    std::array<std::array<double, 3>, 3> p;
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) p[k][c] = record.vert_props[v[k] * per + c];
    // Signed volume of the tetrahedron from the origin to this triangle; over a closed surface the
    // parts outside the solid cancel.
    facts.volume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                     p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                     p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                    6.0;
    const std::array<double, 3> e1{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const std::array<double, 3> e2{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const std::array<double, 3> e3{p[2][0] - p[1][0], p[2][1] - p[1][1], p[2][2] - p[1][2]};
    const std::array<double, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0]};
    auto squared = [](const std::array<double, 3>& a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; };
    const double longest = std::max({squared(e1), squared(e2), squared(e3)});
    // Written as a negated >= so that a NaN coordinate, which fails every ordered comparison,
    // counts as flat.
    if (!(std::sqrt(squared(n)) >= 1e-12 * longest)) ++facts.flat_triangles;
    for (int k = 0; k < 3; ++k) {
      edges.emplace_back(v[k], v[(k + 1) % 3]);
      reversed.emplace_back(v[(k + 1) % 3], v[k]);
    }
  }
  std::sort(edges.begin(), edges.end());
  std::sort(reversed.begin(), reversed.end());
  // Sorting puts repeats side by side and makes the two lists comparable. Triangle (0, 1, 2) alone
  // fails, as 0-1 has no 1-0; adding (0, 2, 1) balances it.
  facts.edge_balanced = std::adjacent_find(edges.begin(), edges.end()) == edges.end() && edges == reversed;
  return facts;
}

void write_stl(const MeshRecord& record, const std::string& path) {
  std::ofstream out(path);
  out.precision(17);
  out << "solid m\n";
  const std::size_t per = record.props_per_vertex;
  for (std::size_t t = 0; t + 2 < record.tri_verts.size(); t += 3) {
    // The normal is left at zero, so a facet's direction rests on its corner order alone.
    out << "facet normal 0 0 0\nouter loop\n";
    for (int k = 0; k < 3; ++k) {
      const std::size_t v = record.tri_verts[t + k];
      out << "vertex " << record.vert_props[v * per] << ' ' << record.vert_props[v * per + 1] << ' '
          << record.vert_props[v * per + 2] << '\n';
    }
    out << "endloop\nendfacet\n";
  }
  out << "endsolid m\n";
}

}  // namespace corvantile::mesh_boolean::testing
