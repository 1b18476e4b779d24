/*
 * Turns SVG source into a render tree, and path data into plain polygons whose areas can be worked
 * out without the code under test. read() yields the tree, paths_of() lists pointers into it, and
 * polygons() feeds both area functions, so their precision depends on its sampling. The tree must
 * outlive the pointers taken from it.
 */
#pragma once

// Helpers of the SVG reader tests: reading a document, listing its paths,
// and measuring path data (flattened areas, bounds, the area a non-zero fill
// covers).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/svg/svg_read.h"
#include "core/svg/svg_tree.h"

namespace corvantile::svg_test {

using geom2d::Point2;
using svg_tree::PathData;

// A failed read is reported but does not stop the test: the caller goes on with an empty tree, so
// it has to assert what it needs before using it.
inline svg_tree::RenderTree read(const std::string& svg, const svg_read::ReadOptions& options = {}) {
  auto r = svg_read::read_svg(svg, options);
  EXPECT_TRUE(r) << (r ? std::string() : r.error());
  return r ? std::move(*r) : svg_tree::RenderTree{};
}

// Every path of the tree in document order, text outlines included.
inline void collect_paths(const svg_tree::Group& g, std::vector<const svg_tree::Path*>& out) {
  for (const auto& n : g.children) {
    if (const auto* sub = std::get_if<svg_tree::Group>(&n.item)) {
      collect_paths(*sub, out);
    } else if (const auto* p = std::get_if<svg_tree::Path>(&n.item)) {
      out.push_back(p);
    } else if (const auto* t = std::get_if<svg_tree::Text>(&n.item)) {
      collect_paths(t->outlines, out);
    }
  }
}

inline std::vector<const svg_tree::Path*> paths_of(const svg_tree::RenderTree& t) {
  std::vector<const svg_tree::Path*> out;
  collect_paths(t.root, out);
  return out;
}

// Subpaths as closed polygons (curves sampled at `per_curve` points), mapped
// by `m`.
inline std::vector<std::vector<Point2>> polygons(const PathData& d, const geom2d::Affine2& m = {},
                                                 int per_curve = 64) {
  std::vector<std::vector<Point2>> out;
  std::size_t pi = 0;
  Point2 cur{};
  auto P = [&](std::size_t i) { return geom2d::apply_point(m, {d.points[i].x, d.points[i].y}); };
  // The data must begin with a Move, since the drawing verbs append to the last polygon opened.
  for (svg_tree::Verb v : d.verbs) {
    switch (v) {
      case svg_tree::Verb::Move:
        cur = P(pi);
        out.push_back({cur});
        break;
      case svg_tree::Verb::Line:
        cur = P(pi);
        out.back().push_back(cur);
        break;
      case svg_tree::Verb::Quad:
      case svg_tree::Verb::Cubic: {
        Point2 c1, c2, e;
        if (v == svg_tree::Verb::Quad) {
          const Point2 q = P(pi);
          e = P(pi + 1);
          // Raises the quadratic to the same curve as a cubic: from (0,0) with control (5,10) to
          // (10,0), c1 is (3.33,6.67) and c2 is (6.67,6.67).
          c1 = cur + (2.0 / 3.0) * (q - cur);
          c2 = e + (2.0 / 3.0) * (q - e);
        } else {
          c1 = P(pi);
          c2 = P(pi + 1);
          e = P(pi + 2);
        }
        // Starts at 1 because the curve's first point is already in the polygon; the last step has
        // u = 0 and lands on e.
        for (int k = 1; k <= per_curve; ++k) {
          const double t = double(k) / per_curve, u = 1 - t;
          out.back().push_back((u * u * u) * cur + (3 * u * u * t) * c1 + (3 * u * t * t) * c2 +
                               (t * t * t) * e);
        }
        cur = e;
        break;
      }
      case svg_tree::Verb::Close:
        // No point is added, as the area functions join the last point to the first themselves.
        break;
    }
    pi += static_cast<std::size_t>(svg_tree::verb_points(v));
  }
  return out;
}

// Shoelace sum; the unit square (0,0), (1,0), (1,1), (0,1) gives +1, and the reverse order -1.
inline double signed_area(const std::vector<Point2>& poly) {
  double a = 0.0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point2 p = poly[i], q = poly[(i + 1) % poly.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2.0;
}

// |sum of the subpaths' signed areas|: the filled area of shapes whose holes
// run against their outer boundary.
inline double net_area(const PathData& d, const geom2d::Affine2& m = {}) {
  double a = 0.0;
  for (const auto& p : polygons(d, m)) a += signed_area(p);
  return std::abs(a);
}

// The area a non-zero fill of the path covers, by scanlines.
inline double nonzero_area(const PathData& d, int lines = 4000) {
  const auto polys = polygons(d, {}, 96);
  double min_y = 1e300, max_y = -1e300;
  for (const auto& p : polys) {
    for (const Point2& q : p) min_y = std::min(min_y, q.y), max_y = std::max(max_y, q.y);
  }
  // Also catches a path without points, whose limits are still the wrong way round.
  if (!(max_y > min_y)) return 0.0;
  const double h = (max_y - min_y) / lines;
  double area = 0.0;
  std::vector<std::pair<double, int>> xs;
  for (int i = 0; i < lines; ++i) {
    const double y = min_y + (i + 0.5) * h;
    xs.clear();
    for (const auto& p : polys) {
      for (std::size_t k = 0; k < p.size(); ++k) {
        const Point2 a = p[k], b = p[(k + 1) % p.size()];
        // An edge counts when exactly one end lies at or above y. A vertex shared by two edges is
        // thus not counted twice, and horizontal edges drop out before the division.
        if ((a.y <= y) == (b.y <= y)) continue;
        const double x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
        xs.emplace_back(x, b.y > a.y ? 1 : -1);
      }
    }
    std::sort(xs.begin(), xs.end());
    int wind = 0;
    for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
      wind += xs[k].second;
      if (wind != 0) area += (xs[k + 1].first - xs[k].first) * h;
    }
  }
  return area;
}

}  // namespace corvantile::svg_test
