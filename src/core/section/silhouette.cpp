/*
 * Computes the outline of meshes seen along an axis by flattening the triangles that face the
 * viewer and uniting them into loops. Triangles from all meshes go into a single union, so
 * overlapping bodies merge into one outline. The loops become closed paths on one layer and leave
 * through the same profile clean-up as sections.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/geom/polyclip.h"
#include "core/section/section.h"
#include "core/vector/clean_profiles.h"

namespace corvantile::section {

namespace {

// Unit vectors, so the dot product with a normal divided by its length is the cosine of the angle
// between them.
geom3d::Vec3 view_direction(SectionAxis axis) {
  switch (axis) {
    case SectionAxis::X:
      return {1, 0, 0};
    case SectionAxis::Y:
      return {0, 1, 0};
    case SectionAxis::Z:
      break;
  }
  return {0, 0, 1};
}

}  // namespace

core::CoreResult<geom2d::VectorSketch> silhouette_meshes(std::span<const mesh::TriMesh> meshes,
                                                         core::VectorReport report, SectionAxis axis,
                                                         const options::VectorOptions& sketch) {
  if (meshes.empty()) return std::unexpected(core::CoreError::svg_empty());
  const geom3d::Vec3 dir = view_direction(axis);
  std::vector<polyclip::PointLoop> triangles;
  for (const mesh::TriMesh& m : meshes) {
    for (const mesh::Tri& t : m.triangles) {
      const geom3d::Vec3 p0 = m.vertices[t[0]];
      const geom3d::Vec3 p1 = m.vertices[t[1]];
      const geom3d::Vec3 p2 = m.vertices[t[2]];
      // The winding decides the side: for Z, (0,0,0), (2,0,0), (0,1,0) gives (0,0,2) and cosine 1,
      // so it is kept; with two corners swapped the cosine is -1 and it is skipped. The negated
      // tests below also drop a normal that is not a number.
      const geom3d::Vec3 n = geom3d::cross(p1 - p0, p2 - p0);
      const double len = geom3d::length(n);
      // Below 1e-15 the normal counts as zero and the triangle as edge-on.
      if (!(len >= 1e-15) || !(geom3d::dot(n, dir) / len > 1e-12)) continue;
      polyclip::PointLoop loop;
      loop.reserve(3);
      bool finite = true;
      for (const geom3d::Vec3& p : {p0, p1, p2}) {
        const Point2 q = project(p, axis);
        finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
        loop.push_back({q.x, q.y});
      }
      if (!finite) continue;
      // Under the non-zero rule, overlapping loops of opposite winding would cancel (+1 - 1 = 0)
      // and leave a hole, so each is given the same direction.
      if (polyclip::loop_area(loop) < 0) std::reverse(loop.begin(), loop.end());
      triangles.push_back(std::move(loop));
    }
  }
  if (triangles.empty()) return std::unexpected(core::CoreError::svg_empty());

  auto loops = polyclip::union_loops(triangles, polyclip::FillRule::NonZero);
  if (!loops) return std::unexpected(core::CoreError::unsupported("silhouette: " + loops.error().message));

  const std::string layer = fmt::format("OUTLINE_{}", axis_letter(axis));
  std::vector<geom2d::Path2D> paths;
  std::vector<Point2> points;
  for (const polyclip::PointLoop& contour : *loops) {
    // Fewer than three points enclose no area; skipping them also keeps empty lists from
    // loop_to_path, which reads the first point.
    if (contour.size() <= 2) continue;
    points.clear();
    for (const auto& q : contour) points.push_back({q.x, q.y});
    paths.push_back(loop_to_path(points, true, layer));
  }
  // Must come before the report is moved into the sketch. The count covers the paths kept, before
  // clean-up.
  core::push_note(report.notes,
                  fmt::format("silhouette along {}: {} loop(s)", axis_letter(axis), paths.size()));
  return geom2d::clean_profiles(geom2d::RawSketch{std::move(paths), std::move(report), {}}, sketch);
}

}  // namespace corvantile::section
