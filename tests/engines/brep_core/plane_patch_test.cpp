// Holes cut into the mesh of a planar face: the patched mesh covers the face
// less the holes, edge to edge, keeps the triangles away from them and
// turns as the old one did; holes it can't place are refused.
#include "engines/brep_core/plane_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvantile::brep_core {
namespace {

// A plane through `origin` spanned by `u` and `v` (unit, square to each
// other): point (s, t) on it.
struct Frame {
  Vec3 origin{0, 0, 0};
  Vec3 u{1, 0, 0};
  Vec3 v{0, 1, 0};
  Vec3 at(double s, double t) const { return origin + s * u + t * v; }
};

// The square [0, 100]² of the frame meshed as an n × n grid of squares cut
// in two, turning from u to v.
Mesh grid(const Frame& f, int n) {
  Mesh m;
  const double step = 100.0 / n;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.positions.push_back(f.at(i * step, j * step));
  const auto id = [&](int i, int j) { return static_cast<std::uint32_t>(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  return m;
}

// A circle's polygon of `k` points on the frame, either way round.
Polyline circle(const Frame& f, double s, double t, double r, int k = 24, bool ccw = true) {
  Polyline out;
  for (int i = 0; i < k; ++i) {
    const double a = 2 * std::numbers::pi * i / k * (ccw ? 1 : -1);
    out.push_back(f.at(s + r * std::cos(a), t + r * std::sin(a)));
  }
  return out;
}

double polygon_area(const Polyline& p, const Vec3& normal) {
  Vec3 sum{0, 0, 0};
  for (std::size_t i = 0; i < p.size(); ++i) sum = sum + geom3d::cross(p[i], p[(i + 1) % p.size()]);
  return std::abs(geom3d::dot(sum, normal)) / 2;
}

// What a patched mesh must be: every triangle turning along `normal`, their
// area the square's less the holes' (`holes` cut now, `before` cut
// earlier), each edge shared by two triangles but those on the square's rim
// and the holes' polygons (each once), and the new holes' points last, in
// order.
void expect_covers(const Mesh& m, const Frame& f, const std::vector<Polyline>& holes,
                   const std::vector<Polyline>& before = {}) {
  const Vec3 normal = geom3d::cross(f.u, f.v);
  double area = 0;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
  for (const auto& t : m.triangles) {
    const double a = geom3d::dot(geom3d::cross(m.positions[t[1]] - m.positions[t[0]],
                                               m.positions[t[2]] - m.positions[t[0]]),
                                 normal) /
                     2;
    EXPECT_GT(a, 0.0);
    area += a;
    for (int k = 0; k < 3; ++k) ++uses[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}];
  }
  double expected = 100.0 * 100.0;
  std::size_t hole_points = 0;
  // A side by its ends' coordinates, the lesser end first.
  std::set<std::array<double, 6>> hole_sides;
  const auto side = [](const Vec3& a, const Vec3& b) {
    const std::array<double, 3> p{a.x, a.y, a.z};
    const std::array<double, 3> q{b.x, b.y, b.z};
    const auto& lo = std::min(p, q);
    const auto& hi = std::max(p, q);
    return std::array<double, 6>{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  };
  for (const auto* group : {&holes, &before})
    for (const Polyline& h : *group) {
      expected -= polygon_area(h, normal);
      for (std::size_t k = 0; k < h.size(); ++k) hole_sides.insert(side(h[k], h[(k + 1) % h.size()]));
    }
  for (const Polyline& h : holes) hole_points += h.size();
  EXPECT_NEAR(area, expected, 1e-9 * expected);
  ASSERT_GE(m.positions.size(), hole_points);
  std::size_t next = m.positions.size() - hole_points;
  for (const Polyline& h : holes)
    for (const Vec3& p : h) EXPECT_EQ(m.positions[next++], p);
  const auto on_rim = [&](const Vec3& a, const Vec3& b) {
    const double as = geom3d::dot(a - f.origin, f.u), at = geom3d::dot(a - f.origin, f.v);
    const double bs = geom3d::dot(b - f.origin, f.u), bt = geom3d::dot(b - f.origin, f.v);
    const auto both = [](double x, double y, double c) {
      return std::abs(x - c) < 1e-9 && std::abs(y - c) < 1e-9;
    };
    return both(as, bs, 0) || both(as, bs, 100) || both(at, bt, 0) || both(at, bt, 100);
  };
  std::size_t on_holes = 0;
  for (const auto& [edge, n] : uses) {
    const Vec3& a = m.positions[edge.first];
    const Vec3& b = m.positions[edge.second];
    const bool hole = hole_sides.contains(side(a, b));
    on_holes += hole ? 1 : 0;
    EXPECT_EQ(n, hole || on_rim(a, b) ? 1 : 2) << edge.first << "-" << edge.second;
  }
  EXPECT_EQ(on_holes, hole_sides.size());
}

// The triangles of `m` as their corners' points.
std::set<std::vector<double>> corners(const Mesh& m) {
  std::set<std::vector<double>> out;
  for (const auto& t : m.triangles) {
    std::vector<double> c;
    for (std::uint32_t i : t) c.insert(c.end(), {m.positions[i].x, m.positions[i].y, m.positions[i].z});
    out.insert(c);
  }
  return out;
}

TEST(PlanePatch, HolesCutIntoAFlatMesh) {
  const double r = std::sqrt(0.5);
  const Frame flat;
  const Frame tilted{{10, -4, 7}, {r, 0, r}, {0, 1, 0}};
  const struct {
    const char* name;
    Frame frame;
    int n;
    std::vector<std::vector<double>> holes;  // s, t, radius, points, 1 for counter-clockwise
  } rows[] = {
      {"one hole in a coarse mesh", flat, 1, {{50, 50, 10, 24, 1}}},
      {"one hole in a fine mesh, clockwise", flat, 10, {{33, 41, 6, 24, 0}}},
      {"holes side by side", flat, 10, {{20, 20, 5, 16, 1}, {50, 20, 5, 16, 0}, {80, 80, 8, 32, 1}}},
      {"a hole on a tilted plane", tilted, 4, {{60, 30, 12, 40, 1}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Mesh old = grid(row.frame, row.n);
    std::vector<Polyline> holes;
    for (const auto& h : row.holes)
      holes.push_back(circle(row.frame, h[0], h[1], h[2], static_cast<int>(h[3]), h[4] != 0));
    const std::optional<Mesh> patched = mesh_with_holes(old, holes);
    ASSERT_TRUE(patched.has_value());
    expect_covers(*patched, row.frame, holes);
    // A triangle well away from every hole stays as it was.
    if (row.n >= 4) {
      const auto before = corners(old);
      const auto after = corners(*patched);
      const std::size_t kept = std::count_if(before.begin(), before.end(),
                                             [&](const std::vector<double>& t) { return after.contains(t); });
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, before.size());
    }
  }
}

// A mesh patched once takes more holes beside the first (the first hole's
// rim is then a loop inside what is triangulated again).
TEST(PlanePatch, PatchedMeshTakesMoreHoles) {
  const Frame flat;
  const Polyline first = circle(flat, 40, 50, 6);
  const auto once = mesh_with_holes(grid(flat, 2), {first});
  ASSERT_TRUE(once.has_value());
  const Polyline second = circle(flat, 56, 50, 6);
  const auto twice = mesh_with_holes(*once, {second});
  ASSERT_TRUE(twice.has_value());
  expect_covers(*twice, flat, {second}, {first});
}

// Holes that can't be cut inside the face, and meshes that aren't flat:
// nothing is patched.
TEST(PlanePatch, RefusedWhereAHoleDoesNotFit) {
  const Frame flat;
  const Mesh square = grid(flat, 4);
  Mesh bent = square;
  bent.positions[7].z = 0.5;
  Polyline lifted = circle(flat, 50, 50, 5);
  for (Vec3& p : lifted) p.z += 0.01;
  const struct {
    const char* name;
    const Mesh* mesh;
    std::vector<Polyline> holes;
  } rows[] = {
      {"no holes", &square, {}},
      {"a hole across the rim", &square, {circle(flat, 98, 50, 5)}},
      {"a hole outside the face", &square, {circle(flat, 150, 50, 5)}},
      {"holes that overlap", &square, {circle(flat, 40, 50, 6), circle(flat, 48, 50, 6)}},
      {"a hole off the plane", &square, {lifted}},
      {"a hole of two points", &square, {{{40, 40, 0}, {60, 60, 0}}}},
      {"a mesh that is not flat", &bent, {circle(flat, 50, 50, 5)}},
      {"no triangles", nullptr, {circle(flat, 50, 50, 5)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(mesh_with_holes(row.mesh ? *row.mesh : Mesh{}, row.holes).has_value());
  }
}

}  // namespace
}  // namespace corvantile::brep_core
