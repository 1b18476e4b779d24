#include "core/extrude/cap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/mesh/shells.h"
#include "ring_support.h"

namespace corvantile {
namespace {

using extrude::Point2;
using extrude_test::rect;
using Polygon = std::vector<Point2>;

double area(const Polygon& p) {
  double s = 0;
  for (std::size_t i = 0; i < p.size(); ++i)
    s += p[i].x * p[(i + 1) % p.size()].y - p[(i + 1) % p.size()].x * p[i].y;
  return 0.5 * s;
}

mesh::TriMesh as_mesh(const model::MeshPart& part) {
  return {part.vertices, part.triangles};
}

struct Case {
  std::string name;
  std::vector<Polygon> polygons;
};

// Every region comes out closed (touching polygons joined where they
// touch), with its top cap counter-clockwise seen
// from above and the volume of its area times the depth.
TEST(CapTriangulation, ClosedOutwardMeshes) {
  Polygon circle;
  for (int i = 0; i < 64; ++i) {
    const double a = -2 * std::numbers::pi * i / 64;
    circle.push_back({5 + 2 * std::cos(a), 5 + 2 * std::sin(a)});
  }
  const std::vector<Case> cases{
      {"square", {rect(0, 0, 10, 10)}},
      {"square with a square hole", {rect(0, 0, 10, 10), rect(3, 3, 7, 7, false)}},
      {"square with a round hole", {rect(0, 0, 10, 10), circle}},
      {"collinear run on the outer polygon",
       {{{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {8, 4}, {4, 4}, {0, 4}}}},
      {"hole touching the outer polygon at one point",
       {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}, {{0, 5}, {4, 7}, {4, 3}}}},
      {"hole corner on another hole's edge",
       {rect(0, 0, 12, 10), rect(2, 2, 5, 8, false), {{5, 5}, {8, 5}, {8, 3}, {5, 3}}}},
      {"two holes touching at a corner",
       {rect(0, 0, 10, 10), rect(2, 2, 5, 5, false), rect(5, 5, 8, 8, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto closed = extrude::closed_cap_mesh(c.polygons, 2.5, "p", std::nullopt);
    ASSERT_TRUE(closed.has_value());
    const model::MeshPart& part = *closed;
    double expected = 0;
    for (const Polygon& p : c.polygons) expected += area(p);
    EXPECT_NEAR(mesh::signed_volume(as_mesh(part)), 2.5 * expected, 1e-9 * expected);
    for (const mesh::Tri& t : part.triangles) {
      const auto& a = part.vertices[t[0]];
      const auto& b = part.vertices[t[1]];
      const auto& cc = part.vertices[t[2]];
      if (a.z == 2.5 && b.z == 2.5 && cc.z == 2.5) {
        EXPECT_GE((b.x - a.x) * (cc.y - a.y) - (b.y - a.y) * (cc.x - a.x), 0.0);
      }
    }
  }
}

TEST(CapTriangulation, Counts) {
  const std::vector<Polygon> square{rect(0, 0, 10, 10)};
  const model::MeshPart s = extrude::triangulate_cap(square, 1, "sq", model::Rgb{1, 2, 3});
  EXPECT_EQ(s.vertices.size(), 8u);
  EXPECT_EQ(s.triangles.size(), 12u);
  EXPECT_EQ(s.name, "sq");
  EXPECT_EQ(s.colour, (model::Rgb{1, 2, 3}));
  // Vertex i is point i on the floor, vertex N + i the same point on top.
  EXPECT_EQ(s.vertices[1], (geom3d::Vec3{10, 0, 0}));
  EXPECT_EQ(s.vertices[5], (geom3d::Vec3{10, 0, 1}));

  const std::vector<Polygon> holed{rect(0, 0, 10, 10), rect(3, 3, 7, 7, false)};
  const model::MeshPart h = extrude::triangulate_cap(holed, 1, "h", std::nullopt);
  EXPECT_EQ(h.vertices.size(), 16u);
  EXPECT_EQ(h.triangles.size(), 16u + 16u);
  EXPECT_TRUE(extrude::is_closed_mesh(h.triangles));
  // The walls come last, two per polygon edge.
  EXPECT_EQ(h.triangles[16], (mesh::Tri{0, 1, 9}));
  EXPECT_EQ(h.triangles[17], (mesh::Tri{0, 9, 8}));

  const model::MeshPart empty = extrude::triangulate_cap({}, 1, "e", std::nullopt);
  EXPECT_TRUE(empty.vertices.empty());
  EXPECT_TRUE(empty.triangles.empty());
}

// A hole corner on an edge of the outer polygon (not at one of its
// corners): the wall along that edge lacks the corner, so the plain mesh is
// open; the closed mesh inserts the corner into the edge.
TEST(CapTriangulation, PointOnAnotherPolygonsEdge) {
  const std::vector<Polygon> polygons{rect(0, 0, 10, 10), {{5, 0}, {3, 4}, {7, 4}}};
  EXPECT_FALSE(extrude::is_closed_mesh(extrude::triangulate_cap(polygons, 1, "t", std::nullopt).triangles));
  const auto part = extrude::closed_cap_mesh(polygons, 1, "t", std::nullopt);
  ASSERT_TRUE(part.has_value());
  EXPECT_TRUE(extrude::is_closed_mesh(part->triangles));
  EXPECT_NEAR(mesh::signed_volume(as_mesh(*part)), 100 - 8, 1e-9);

  const auto split = extrude::split_edges_at_points(polygons);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0], (Polygon{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}));
  EXPECT_EQ(split[1], polygons[1]);
}

// Polygons that cross each other cannot become a closed solid.
TEST(CapTriangulation, CrossingPolygonsGiveNoMesh) {
  const std::vector<Polygon> polygons{rect(0, 0, 10, 10), rect(5, 5, 15, 15, false)};
  EXPECT_FALSE(extrude::closed_cap_mesh(polygons, 1, "x", std::nullopt).has_value());
}

TEST(CapTriangulation, ClosedMeshCheck) {
  const std::vector<mesh::Tri> tetra{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  EXPECT_TRUE(extrude::is_closed_mesh(tetra));
  EXPECT_FALSE(extrude::is_closed_mesh(std::span(tetra).first(3)));
  std::vector<mesh::Tri> flipped = tetra;
  flipped[0] = {0, 1, 2};
  EXPECT_FALSE(extrude::is_closed_mesh(flipped));
  EXPECT_TRUE(extrude::is_closed_mesh({}));
  // Two tetrahedra sharing an edge, and one with an extra triangle on it.
  std::vector<mesh::Tri> pair = tetra;
  for (const mesh::Tri& t : std::vector<mesh::Tri>{{0, 5, 1}, {0, 1, 4}, {1, 5, 4}, {0, 4, 5}})
    pair.push_back(t);
  EXPECT_TRUE(extrude::is_closed_mesh(pair));
  pair.push_back({0, 1, 5});
  EXPECT_FALSE(extrude::is_closed_mesh(pair));
}

}  // namespace
}  // namespace corvantile
