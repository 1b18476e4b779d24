/*
 * Checks earcut::triangulate by properties of its result rather than against stored triangle
 * lists. A case is a list of rings, the outer one first; make flattens it into the coordinate and
 * hole arrays the call takes, and the returned indices are looked up in those same coordinates.
 * Signed areas and centroids, compared with the rings themselves, then show whether the triangles
 * fill the polygon and nothing else. Further tests cover degenerate input, the exact triangle
 * count and repeatability.
 */
#include "core/extrude/earcut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ring_support.h"

namespace corvantile {
namespace {

using extrude_test::rect;
using geom2d::Point2;
using Ring = std::vector<Point2>;

// Holds x and y interleaved in coords, and in holes the vertex number, not the coordinate number,
// at which each hole starts. The outer ring has no entry.
struct FlatPolygon {
  std::vector<double> coords;
  std::vector<std::uint32_t> holes;
  std::vector<Ring> rings;
};

FlatPolygon make(const std::vector<Ring>& rings) {
  FlatPolygon p;
  p.rings = rings;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    // Has to run before the ring's own points are added: after a 4-point outer ring coords holds 8
    // numbers, so the first hole starts at vertex 4.
    if (r > 0) p.holes.push_back(static_cast<std::uint32_t>(p.coords.size() / 2));
    for (const Point2& q : rings[r]) {
      p.coords.push_back(q.x);
      p.coords.push_back(q.y);
    }
  }
  return p;
}

// Shoelace sum: positive for a counter-clockwise ring, negative for a clockwise one.
double ring_area(const Ring& r) {
  double s = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const Point2 a = r[i];
    const Point2 b = r[(i + 1) % r.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return 0.5 * s;
}

bool inside_even_odd(const std::vector<Ring>& rings, double x, double y) {
  bool in = false;
  for (const Ring& r : rings) {
    for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
      // The two y tests differ only when the edge's ends lie on different sides of y, so a
      // horizontal edge is skipped and the division never meets a zero.
      if ((r[i].y > y) != (r[j].y > y) && x < (r[j].x - r[i].x) * (y - r[i].y) / (r[j].y - r[i].y) + r[i].x) {
        in = !in;
      }
    }
  }
  return in;
}

Ring circle(double cx, double cy, double rad, int n, bool ccw = true) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n * (ccw ? 1 : -1);
    r.push_back({cx + rad * std::cos(a), cy + rad * std::sin(a)});
  }
  return r;
}

// A comb: many deep notches, so that most corners are reflex.
Ring comb(int teeth) {
  Ring r{{0, 0}, {2.0 * teeth, 0}};
  for (int i = teeth; i > 0; --i) {
    r.push_back({2.0 * i, 10});
    r.push_back({2.0 * i - 1, 10});
    r.push_back({2.0 * i - 1, 1});
    r.push_back({2.0 * i - 2, 1});
  }
  // The last pass of the loop pushed (0,1); replacing it with (0,10) makes the ring climb from
  // (1,1) to (0,10) and close down along x = 0.
  r.back() = {0, 10};
  return r;
}

struct EarcutCase {
  std::string name;
  std::vector<Ring> rings;
};

// The triangles cover exactly the area inside the outer ring and outside the
// holes: their areas add up to it, none is clockwise, none lies outside.
TEST(Earcut, TrianglesCoverThePolygon) {
  std::vector<Ring> grid_holes{rect(0, 0, 100, 100)};
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) grid_holes.push_back(circle(10 + 10 * i, 10 + 10 * j, 3, 24, false));
  }
  const std::vector<EarcutCase> cases{
      {"square", {rect(0, 0, 10, 10)}},
      {"clockwise square", {rect(0, 0, 10, 10, false)}},
      {"square with a hole", {rect(0, 0, 10, 10), rect(3, 3, 7, 7, false)}},
      {"hole given counter-clockwise", {rect(0, 0, 10, 10), rect(3, 3, 7, 7, true)}},
      {"L shape", {{{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}}}},
      {"collinear runs", {{{0, 0}, {2, 0}, {4, 0}, {6, 0}, {6, 3}, {6, 6}, {3, 6}, {0, 6}, {0, 3}}}},
      {"hole touching the outer ring", {rect(0, 0, 10, 10), {{0, 5}, {4, 3}, {4, 7}}}},
      {"holes touching each other", {rect(0, 0, 10, 10), rect(2, 2, 5, 5, false), rect(5, 5, 8, 8, false)}},
      {"hole corner on another hole's edge",
       {rect(0, 0, 10, 10), rect(2, 2, 5, 8, false), rect(5, 4, 8, 6, false)}},
      {"repeated point", {{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}}},
      {"comb", {comb(30)}},
      {"circle of 2000 points with 81 holes", {circle(50, 50, 80, 2000)}},
      {"plate with 81 round holes", grid_holes},
  };
  for (EarcutCase c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name.starts_with("circle of")) {
      // Skips element 0, the outer square, and adds the 81 holes to this case's own copy. The
      // farthest hole point is about 59.6 from (50,50), well inside the radius of 80.
      for (Ring& r : std::vector<Ring>(grid_holes.begin() + 1, grid_holes.end())) c.rings.push_back(r);
    }
    const FlatPolygon p = make(c.rings);
    const std::vector<std::uint32_t> tris = earcut::triangulate(p.coords, p.holes);
    ASSERT_EQ(tris.size() % 3, 0u);
    double expected = std::abs(ring_area(c.rings[0]));
    // Absolute values, because some cases give the outer ring clockwise or a hole
    // counter-clockwise.
    for (std::size_t r = 1; r < c.rings.size(); ++r) expected -= std::abs(ring_area(c.rings[r]));
    double sum = 0;
    const std::size_t n = p.coords.size() / 2;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
      ASSERT_LT(tris[t], n);
      ASSERT_LT(tris[t + 1], n);
      ASSERT_LT(tris[t + 2], n);
      const double ax = p.coords[2 * tris[t]], ay = p.coords[2 * tris[t] + 1];
      const double bx = p.coords[2 * tris[t + 1]], by = p.coords[2 * tris[t + 1] + 1];
      const double cx = p.coords[2 * tris[t + 2]], cy = p.coords[2 * tris[t + 2] + 1];
      const double a = 0.5 * ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax));
      EXPECT_GE(a, 0.0) << "triangle " << t / 3;
      sum += a;
      // A flat triangle, as collinear or repeated points can give, may have its centroid on an
      // edge, where the even-odd test could go either way.
      if (a > 1e-9) {
        EXPECT_TRUE(inside_even_odd(c.rings, (ax + bx + cx) / 3, (ay + by + cy) / 3)) << "triangle " << t / 3;
      }
    }
    EXPECT_NEAR(sum, expected, 1e-9 * expected);
  }
}

TEST(Earcut, DegenerateInputGivesNothing) {
  const std::vector<double> two_points{0, 0, 1, 1};
  EXPECT_TRUE(earcut::triangulate(two_points, {}).empty());
  const std::vector<double> line{0, 0, 1, 0, 2, 0, 3, 0};
  EXPECT_TRUE(earcut::triangulate(line, {}).empty());
  EXPECT_TRUE(earcut::triangulate({}, {}).empty());
}

// A polygon of V vertices and H holes comes out as V + 2H - 2 triangles,
// none dropped; the same input, copied elsewhere, gives the same list.
TEST(Earcut, FullTriangulationSameForACopy) {
  const FlatPolygon p = make({circle(0, 0, 10, 300), circle(3, 0, 2, 40, false), rect(-6, -1, -4, 1, false)});
  const auto first = earcut::triangulate(p.coords, p.holes);
  // 300 + 40 + 4 = 344 vertices and 2 holes make 346 triangles, or 1038 indices.
  EXPECT_EQ(first.size(), 3u * (344 + 2 * 2 - 2));
  const std::vector<std::string> churn(1000, std::string(64, 'x'));  // a different heap for the copy
  const FlatPolygon copy = p;
  EXPECT_EQ(earcut::triangulate(copy.coords, copy.holes), first);
}

}  // namespace
}  // namespace corvantile
