#pragma once

// Small helpers of the DXF and sketch-writer tests: DXF text from pairs,
// paths built by hand, and measures of paths.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geom/flatten.h"
#include "core/geom/path.h"
#include "core/model/sketch.h"

namespace corvantile::testing {

// DXF text: each pair's code and value on their own lines.
inline std::string dxf_pairs(std::initializer_list<std::pair<int, std::string_view>> pairs) {
  std::string out;
  for (const auto& [code, value] : pairs) {
    out += std::to_string(code);
    out += '\n';
    out += value;
    out += '\n';
  }
  return out;
}

// A drawing with the given ENTITIES text, and optional HEADER and BLOCKS
// section bodies.
inline std::string dxf_drawing(std::string_view entities, std::string_view header = {},
                               std::string_view blocks = {}) {
  std::string out;
  if (!header.empty()) out += "0\nSECTION\n2\nHEADER\n" + std::string(header) + "0\nENDSEC\n";
  if (!blocks.empty()) out += "0\nSECTION\n2\nBLOCKS\n" + std::string(blocks) + "0\nENDSEC\n";
  out += "0\nSECTION\n2\nENTITIES\n" + std::string(entities) + "0\nENDSEC\n0\nEOF\n";
  return out;
}

inline geom2d::Path2D make_path(geom2d::Point2 start, std::vector<geom2d::PathSeg> segs, bool closed = false,
                                std::string layer = "0") {
  geom2d::Path2D p;
  p.start = start;
  p.segs = std::move(segs);
  p.closed = closed;
  p.layer = std::move(layer);
  return p;
}

// A closed axis-aligned square drawn counter-clockwise from its lower left
// corner with four lines.
inline geom2d::Path2D square_path(double x0, double y0, double size, std::string layer = "0") {
  return make_path({x0, y0},
                   {geom2d::LineSeg{{x0 + size, y0}}, geom2d::LineSeg{{x0 + size, y0 + size}},
                    geom2d::LineSeg{{x0, y0 + size}}, geom2d::LineSeg{{x0, y0}}},
                   true, std::move(layer));
}

// A finished sketch of the paths: bounds (and the report's bounds) from the
// paths, the given colour layers.
inline geom2d::VectorSketch sketch_of(std::vector<geom2d::Path2D> paths,
                                      std::vector<geom2d::LayerColor> layers = {}) {
  geom2d::VectorSketch s;
  s.bounds = geom2d::paths_bounds(paths);
  s.report.bounds_mm = {s.bounds.min_x, s.bounds.min_y, s.bounds.max_x, s.bounds.max_y};
  s.paths = std::move(paths);
  s.layers = std::move(layers);
  return s;
}

// The exact signed area of a path's outline (counter-clockwise positive),
// closing it back to its start with a line: Green's theorem per segment,
// arcs in closed form and cubics by a Gauss rule exact for their degree.
inline double path_area(const geom2d::Path2D& p) {
  using geom2d::Point2;
  double twice = 0.0;
  Point2 a = p.start;
  for (const geom2d::PathSeg& s : p.segs) {
    if (const auto* l = std::get_if<geom2d::LineSeg>(&s)) {
      twice += geom2d::cross(a, l->to);
    } else if (const auto* c = std::get_if<geom2d::CubicSeg>(&s)) {
      static constexpr double kT[3] = {0.1127016653792583, 0.5, 0.8872983346207417};
      static constexpr double kW[3] = {5.0 / 18.0, 8.0 / 18.0, 5.0 / 18.0};
      for (int i = 0; i < 3; ++i) {
        const double t = kT[i], u = 1.0 - t;
        const Point2 q =
            (u * u * u) * a + (3 * u * u * t) * c->c1 + (3 * u * t * t) * c->c2 + (t * t * t) * c->to;
        const Point2 d =
            (3 * u * u) * (c->c1 - a) + (6 * u * t) * (c->c2 - c->c1) + (3 * t * t) * (c->to - c->c2);
        twice += kW[i] * geom2d::cross(q, d);
      }
    } else {
      const auto& arc = std::get<geom2d::ArcSeg>(s);
      const double sweep = geom2d::arc_sweep(arc);
      const double t0 = arc.start_angle, t1 = t0 + sweep;
      twice += arc.center.x * arc.radius * (std::sin(t1) - std::sin(t0)) -
               arc.center.y * arc.radius * (std::cos(t1) - std::cos(t0)) + arc.radius * arc.radius * sweep;
    }
    a = geom2d::segment_end(s);
  }
  twice += geom2d::cross(a, p.start);
  return twice / 2.0;
}

inline double path_length(const geom2d::Path2D& p, double tol = 1e-5) {
  const std::vector<geom2d::Point2> pts = geom2d::flatten_path(p, tol).points;
  double len = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i)
    len += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
  return len;
}

}  // namespace corvantile::testing
