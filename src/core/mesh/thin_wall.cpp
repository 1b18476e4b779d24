/*
 * Measures how thick a body is behind its triangles and words the warning about the thin ones.
 * thin_wall_scan joins the outer shell and the voids into one mesh, builds a tree of bounding
 * boxes over it, then sends a ray against the normal from the centroid of each triangle that has
 * one and keeps the nearest hit. The tree refers to the joined mesh and to a filled index array,
 * so both must exist before the tree is built and stay unchanged while rays are cast. The report
 * gathers counts, the thinnest spot and the bounds that thin_wall_warning prints.
 */
#include "core/mesh/thin_wall.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/geom/geom3d.h"
#include "core/mesh/mesh_geom.h"
#include "core/mesh/shells.h"
#include "core/util/numfmt.h"
#include "core/util/total_order.h"

namespace corvantile::sliver {

namespace {

using geom3d::cross;
using geom3d::dot;

// A box plus either a leaf's run of FaceTree::order (start and count) or, with count 0, the
// positions of its two children in FaceTree::nodes.
struct FaceTreeNode {
  double min[3];
  double max[3];
  std::uint32_t start = 0;
  std::uint32_t count = 0;  // 0 marks an inner node
  std::uint32_t left = 0;
  std::uint32_t right = 0;
};

double axis(const Vec3& p, int a) {
  return a == 0 ? p.x : a == 1 ? p.y : p.z;
}

// A bounding-volume tree over the triangles: median splits along the
// longest axis, at most four triangles per leaf.
struct FaceTree {
  // Triangle indices, which must hold 0 to n-1 before build; build permutes them so that the
  // triangles of one node lie side by side.
  std::vector<std::uint32_t> order;
  // Node 0 is the root, because a node is appended before its children.
  std::vector<FaceTreeNode> nodes;
  const mesh::TriMesh& mesh;

  // Covers order[start, end) and returns the index of the new node. Halving by count rather than
  // by position ends the recursion even when all centroids coincide: 5 triangles split into 2 and
  // 3.
  std::uint32_t build(const std::vector<Vec3>& centroids, std::uint32_t start, std::uint32_t end) {
    FaceTreeNode node;
    const double big = std::numeric_limits<double>::max();
    // The box starts inside out so that the first coordinate sets both bounds; a NaN coordinate
    // fails both comparisons below and leaves the box as it is.
    for (int a = 0; a < 3; ++a) {
      node.min[a] = big;
      node.max[a] = -big;
    }
    for (std::uint32_t i = start; i < end; ++i) {
      for (const std::uint32_t v : mesh.triangles[order[i]]) {
        for (int a = 0; a < 3; ++a) {
          const double c = axis(mesh.vertices[v], a);
          if (c < node.min[a]) node.min[a] = c;
          if (c > node.max[a]) node.max[a] = c;
        }
      }
    }
    node.start = start;
    node.count = end - start;
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(node);
    if (node.count < 5) return index;
    const double ex = node.max[0] - node.min[0], ey = node.max[1] - node.min[1],
                 ez = node.max[2] - node.min[2];
    const int split = (ey <= ex && ez <= ex) ? 0 : (ey >= ez ? 1 : 2);
    // Integer keys keep the order strict even for NaN centroids, which std::sort depends on, and
    // the index breaks ties so that equal input gives an equal tree.
    std::sort(order.begin() + start, order.begin() + end, [&](std::uint32_t a, std::uint32_t b) {
      const std::int64_t ka = total_order::key(axis(centroids[a], split)),
                         kb = total_order::key(axis(centroids[b], split));
      return ka != kb ? ka < kb : a < b;
    });
    const std::uint32_t mid = (start + end) / 2;
    const std::uint32_t left = build(centroids, start, mid);
    const std::uint32_t right = build(centroids, mid, end);
    // Written through the index because the recursive calls append to nodes and may move its
    // storage; a reference taken before them would dangle.
    nodes[index].count = 0;
    nodes[index].left = left;
    nodes[index].right = right;
    return index;
  }
};

// Copies all shells into one mesh, shifting the indices: after an outer shell of 8 vertices,
// vertex 0 of the first void becomes 8.
mesh::TriMesh scan_mesh(const mesh::TriMesh& outer, const std::vector<mesh::TriMesh>& voids) {
  mesh::TriMesh scan;
  auto append = [&](const mesh::TriMesh& m, bool reverse) {
    const auto base = static_cast<std::uint32_t>(scan.vertices.size());
    scan.vertices.insert(scan.vertices.end(), m.vertices.begin(), m.vertices.end());
    for (mesh::Tri t : m.triangles) {
      if (reverse) std::swap(t[1], t[2]);
      scan.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
  };
  // The negated test also reverses an outer shell whose volume is zero or NaN. Voids are turned
  // the opposite way, so that their normals point into the cavity and the reversed ray enters the
  // material.
  append(outer, !(mesh::signed_volume(outer) > 0.0));
  for (const mesh::TriMesh& v : voids) append(v, mesh::signed_volume(v) > 0.0);
  return scan;
}

}  // namespace

Vec3 triangle_centroid(const mesh::TriMesh& mesh, std::size_t t) {
  const mesh::Tri& tri = mesh.triangles[t];
  return 0.3333333333333333 * (mesh.vertices[tri[0]] + mesh.vertices[tri[1]] + mesh.vertices[tri[2]]);
}

ThinWallReport thin_wall_scan(const mesh::TriMesh& outer, const std::vector<mesh::TriMesh>& voids,
                              double min_wall) {
  ThinWallReport report;
  const mesh::TriMesh scan = scan_mesh(outer, voids);
  const std::size_t n = scan.triangles.size();
  if (n == 0) return report;
  std::vector<Vec3> centroids(n);
  for (std::size_t t = 0; t < n; ++t) centroids[t] = triangle_centroid(scan, t);
  FaceTree tree{std::vector<std::uint32_t>(n), {}, scan};
  std::iota(tree.order.begin(), tree.order.end(), 0u);
  tree.build(centroids, 0, static_cast<std::uint32_t>(n));

  double thinnest = std::numeric_limits<double>::infinity();
  bool any_thin = false;
  std::vector<std::uint32_t> stack;
  for (std::size_t t = 0; t < n; ++t) {
    const Vec3 nrm = mesh::triangle_normal(scan, t);
    // A zero normal gives the ray no direction, so the triangle is neither measured nor thin.
    if (dot(nrm, nrm) == 0.0) continue;
    const Vec3 c = centroids[t];
    const Vec3 r = -nrm;
    const double rc[3] = {r.x, r.y, r.z};
    const double cc[3] = {c.x, c.y, c.z};
    double best = std::numeric_limits<double>::infinity();
    stack.assign(1, 0);
    while (!stack.empty()) {
      const FaceTreeNode& node = tree.nodes[stack.back()];
      stack.pop_back();
      // The interval ends at the nearest hit so far, so boxes that begin beyond it are passed
      // over.
      double lo = 0.0, hi = best;
      bool skip = false;
      for (int a = 0; a < 3 && !skip; ++a) {
        // The ray runs parallel to this pair of planes, where dividing would give infinities or
        // NaN; the centroid just has to lie between them.
        if (std::fabs(rc[a]) < 1e-300) {
          skip = !(node.min[a] <= cc[a] && cc[a] <= node.max[a]);
          continue;
        }
        const double t1 = (node.min[a] - cc[a]) / rc[a];
        const double t2 = (node.max[a] - cc[a]) / rc[a];
        // std::fmin / fmax ignore a NaN operand.
        lo = std::fmax(lo, std::fmin(t1, t2));
        hi = std::fmin(hi, std::fmax(t1, t2));
        // Equality must still pass: a flat triangle at distance 5 across this axis has a box of no
        // thickness, giving lo = hi = 5.
        skip = lo > hi;
      }
      if (skip) continue;
      if (node.count == 0) {
        stack.push_back(node.right);
        stack.push_back(node.left);
        continue;
      }
      for (std::uint32_t i = node.start; i < node.start + node.count; ++i) {
        const std::uint32_t u = tree.order[i];
        // The ray starts on triangle t itself. This test and the 1e-9 threshold below keep the
        // starting surface, and faces lying right on it, from being taken for the far side of the
        // wall.
        if (u == t) continue;
        const mesh::Tri& tri = scan.triangles[u];
        const std::optional<double> d =
            geom3d::ray_hit(c, r, scan.vertices[tri[0]], scan.vertices[tri[1]], scan.vertices[tri[2]], 1e-18);
        if (d && *d > 1e-9) best = std::min(best, *d);
      }
    }
    if (!std::isfinite(best)) continue;
    ++report.measured;
    if (best < thinnest) {
      thinnest = best;
      report.near = c;
    }
    // A wall of exactly min_wall is not thin.
    if (min_wall > best) {
      ++report.thin;
      if (!any_thin) {
        report.thin_min = c;
        report.thin_max = c;
        any_thin = true;
      } else {
        report.thin_min = {std::min(report.thin_min.x, c.x), std::min(report.thin_min.y, c.y),
                           std::min(report.thin_min.z, c.z)};
        report.thin_max = {std::max(report.thin_max.x, c.x), std::max(report.thin_max.y, c.y),
                           std::max(report.thin_max.z, c.z)};
      }
    }
  }
  report.thinnest = std::isfinite(thinnest) ? thinnest : 0.0;
  return report;
}

// Meant for a report with thin above 0, since the scan sets thin_min and thin_max at the first
// thin triangle.
std::string thin_wall_warning(std::string_view prefix, const ThinWallReport& r, double min_wall) {
  auto f2 = [](double v) { return numfmt::fixed(v, 2); };
  auto point = [&](Vec3 p) { return "(" + f2(p.x) + ", " + f2(p.y) + ", " + f2(p.z) + ")"; };
  return std::string(prefix) + "thin walls: " + numfmt::integer(static_cast<unsigned long long>(r.thin)) +
         " of " + numfmt::integer(static_cast<unsigned long long>(r.measured)) +
         " triangles sit on a wall thinner than " + numfmt::shortest_plain(min_wall) + " mm; thinnest " +
         numfmt::fixed(r.thinnest, 3) + " mm near " + point(r.near) + "; thin areas lie within " +
         point(r.thin_min) + " to " + point(r.thin_max) + " (model coordinates, mm)";
}

}  // namespace corvantile::sliver
