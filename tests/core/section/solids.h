#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "core/extrude/cap.h"
#include "core/geom/flatten.h"
#include "core/model/sketch.h"
#include "core/model/trimesh.h"

// Closed prisms for the section, silhouette and preview tests, and areas of
// the sketches made from them.
namespace corvantile::solids {

using geom2d::Point2;
using Polygon = std::vector<Point2>;

inline Polygon rect(double x0, double y0, double x1, double y1, bool ccw = true) {
  Polygon r{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  if (!ccw) r = {r[0], r[3], r[2], r[1]};
  return r;
}

inline Polygon circle(double cx, double cy, double radius, int n, bool ccw = true) {
  Polygon r;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n * (ccw ? 1 : -1);
    r.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
  }
  return r;
}

// The polygons (outer counter-clockwise, holes clockwise) extruded from z0
// to z1, wound outward.
inline mesh::TriMesh prism(const std::vector<Polygon>& polygons, double z0, double z1) {
  model::MeshPart part = extrude::triangulate_cap(polygons, z1 - z0, "", std::nullopt);
  for (auto& v : part.vertices) v.z += z0;
  return {part.vertices, part.triangles};
}

inline mesh::TriMesh box(double x0, double y0, double z0, double x1, double y1, double z1) {
  return prism({rect(x0, y0, x1, y1)}, z0, z1);
}

// Signed area of a closed path, flattened finely.
inline double path_area(const geom2d::Path2D& p) {
  const geom2d::FlatPath f = geom2d::flatten_path(p, 1e-4);
  double s = 0;
  for (std::size_t i = 0; i < f.points.size(); ++i) {
    const Point2 a = f.points[i];
    const Point2 b = f.points[(i + 1) % f.points.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return 0.5 * s;
}

// The area the closed paths of one layer enclose: outer loops less holes,
// whatever their direction (the larger loop taken as outer).
inline std::vector<double> layer_areas(const geom2d::VectorSketch& s, const std::string& layer) {
  std::vector<double> out;
  for (const auto& p : s.paths) {
    if (p.layer == layer && p.closed) out.push_back(std::abs(path_area(p)));
  }
  return out;
}

}  // namespace corvantile::solids
