#include "kernel/edit/edge_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/util/math_constants.h"
#include "kernel/cases/primitive.h"
#include "kernel_fixtures.h"

namespace corvantile::edit {
namespace {

using geom3d::dot;
using geom3d::length;

lib::Body exact(const kernel::PrimitiveShape& shape) {
  auto built = cases::build_primitive(shape, 0.05);
  EXPECT_TRUE(built && built->kind == lib::BuildKind::exact);
  return built->body;
}

lib::BodyMesh revolved_mesh(const std::vector<std::array<double, 2>>& profile, int n) {
  auto solid = mesh_boolean::revolve({profile}, 360, n);
  EXPECT_TRUE(solid) << solid.error();
  return lib::from_boolean_solid(*solid);
}

TEST(EdgeIndex, ExactBoxGivesTwelveStraightRecordsInAStableOrder) {
  const lib::Body box = exact(kernel::BoxShape{{10, 20, 30}});
  const EdgeIndex index = index_body_edges(box);
  ASSERT_EQ(index.size(), 12u);
  int per_length[3] = {};
  for (const IndexedEdge& e : index) {
    EXPECT_EQ(e.curve, EdgeCurve::line);
    ASSERT_EQ(e.points.size(), 25u);
    EXPECT_NEAR(dot(e.normals[0], e.normals[1]), 0.0, 1e-9);
    EXPECT_NEAR(length(e.mid - 0.5 * (e.points.front() + e.points.back())), 0.0, 1e-9);
    for (int k = 0; k < 3; ++k) per_length[k] += std::abs(e.length - 10.0 * (k + 1)) < 1e-9;
  }
  EXPECT_EQ(per_length[0], 4);
  EXPECT_EQ(per_length[1], 4);
  EXPECT_EQ(per_length[2], 4);
  // The order is the faces' boundary walk, the same every time.
  const EdgeIndex again = index_body_edges(lib::clone(box));
  ASSERT_EQ(again.size(), index.size());
  for (std::size_t i = 0; i < index.size(); ++i) EXPECT_EQ(again[i].points, index[i].points) << i;
}

TEST(EdgeIndex, ExactCylinderRimsAreArcsWithoutTheSeams) {
  const double r = 5;
  const EdgeIndex index = index_body_edges(exact(kernel::CylinderShape{r, 8}));
  ASSERT_FALSE(index.empty());
  double total = 0;
  for (const IndexedEdge& e : index) {
    EXPECT_EQ(e.curve, EdgeCurve::arc);
    EXPECT_TRUE(std::abs(e.mid.z) < 1e-9 || std::abs(e.mid.z - 8) < 1e-9) << "seam or side edge indexed";
    total += e.length;
  }
  EXPECT_NEAR(total, 2 * 2 * kPi * r, 1e-3 * total);  // chords of the samples
  const auto group = arc_edge_group(index, 0);
  double rim = 0;
  for (const std::size_t g : group) rim += index[g].length;
  EXPECT_NEAR(rim, 2 * kPi * r, 1e-3 * rim);
  EXPECT_TRUE(std::is_sorted(group.begin(), group.end()));
}

// The mesh branch's order is what edge references store in project files:
// it follows the vertex pairs, never a hash map's layout.
TEST(EdgeIndex, MeshBoxRecordsFollowTheirVertexPairs) {
  const lib::BodyMesh cube = kernel_test::unit_cube();
  const EdgeIndex index = index_body_edges(cube);
  ASSERT_EQ(index.size(), 12u);
  const std::array<std::array<int, 2>, 12> pairs{
      {{0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3}, {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}}};
  for (std::size_t i = 0; i < index.size(); ++i) {
    ASSERT_EQ(index[i].points.size(), 2u);
    EXPECT_EQ(index[i].curve, EdgeCurve::line);
    EXPECT_EQ(index[i].points[0], cube.positions[static_cast<std::size_t>(pairs[i][0])]) << i;
    EXPECT_EQ(index[i].points[1], cube.positions[static_cast<std::size_t>(pairs[i][1])]) << i;
  }
}

TEST(EdgeIndex, MeshRimIsOneClosedArcChain) {
  const lib::BodyMesh cyl = revolved_mesh({{0, 0}, {10, 0}, {10, 5}, {0, 5}}, 64);
  const EdgeIndex index = index_body_edges(cyl);
  ASSERT_EQ(index.size(), 2u);
  for (const IndexedEdge& e : index) {
    ASSERT_EQ(e.points.size(), 65u);
    EXPECT_EQ(e.points.front(), e.points.back());
    EXPECT_EQ(e.curve, EdgeCurve::arc);
    EXPECT_EQ(arc_edge_group(index, 0), std::vector<std::size_t>{0});
  }
}

// A ridge along x over a strip on either side, folded by `fold` degrees at
// x = 1 (the second segment turns about z), with ridge vertices at the given
// x positions: an open mesh whose only creases are the ridge segments.
lib::BodyMesh ridge(const std::vector<double>& xs, double side_angle_deg, double turn_deg = 0) {
  lib::BodyMesh m;
  const double s = std::tan(side_angle_deg * kPi / 180.0);
  const double c = std::cos(turn_deg * kPi / 180.0), sn = std::sin(turn_deg * kPi / 180.0);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // Past the first vertex the ridge heads off at `turn_deg` about z.
    const double x = i == 0 ? xs[0] : xs[0] + (xs[i] - xs[0]) * c;
    const double y = i == 0 ? 0 : (xs[i] - xs[0]) * sn;
    const lib::Vec3 along = i == 0 ? lib::Vec3{0, 0, 0} : lib::Vec3{x, y, 0};
    const lib::Vec3 side{-sn, c, 0};
    m.positions.push_back(along);
    m.positions.push_back(along + side + lib::Vec3{0, 0, -s});
    m.positions.push_back(along - side + lib::Vec3{0, 0, -s});
  }
  for (std::uint32_t i = 0; i + 1 < xs.size(); ++i) {
    const std::uint32_t r = 3 * i, a = r + 1, b = r + 2, r2 = r + 3, a2 = r + 4, b2 = r + 5;
    m.triangles.push_back({r, r2, a2});
    m.triangles.push_back({r, a2, a});
    m.triangles.push_back({r, b, b2});
    m.triangles.push_back({r, b2, r2});
  }
  return m;
}

TEST(EdgeIndex, MeshChainMidpointAndThresholds) {
  // Segments of 1, 1 and 2 mm: the middle is the chain's third point.
  const EdgeIndex index = index_body_edges(ridge({0, 1, 2, 4}, 45));
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].points.size(), 4u);
  EXPECT_NEAR(length(index[0].mid - lib::Vec3{2, 0, 0}), 0, 1e-12);
  EXPECT_DOUBLE_EQ(index[0].length, 4);
  // Faces folded by 2 × 9.9° (just under 20°) make no crease; 2 × 10.1° do.
  EXPECT_TRUE(index_body_edges(ridge({0, 1, 2}, 9.9)).empty());
  EXPECT_EQ(index_body_edges(ridge({0, 1, 2}, 10.1)).size(), 1u);
}

TEST(EdgeIndex, ChainsStopAtTurnsOfThirtyDegrees) {
  // The ridge's segments after the first vertex turn by the given angle.
  for (const auto& [turn, records] : std::vector<std::pair<double, std::size_t>>{{29.9, 1}, {30.1, 2}}) {
    lib::BodyMesh m;
    // Two straight ridges joined at the origin: the first along −x, the
    // second at `turn` from +x.
    const lib::BodyMesh a = ridge({0, 1, 2}, 45, 180);
    const lib::BodyMesh b = ridge({0, 1, 2}, 45, turn);
    m = kernel_test::joined(a, b);
    const EdgeIndex index = index_body_edges(m);
    ASSERT_EQ(index.size(), records) << turn;
  }
}

TEST(EdgeIndex, CurveClassification) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    EdgeCurve curve;
  };
  std::vector<Vec3> half_circle, full_circle;
  for (int k = 0; k <= 24; ++k) {
    half_circle.push_back({5 * std::cos(kPi * k / 24), 5 * std::sin(kPi * k / 24), 1});
    full_circle.push_back({5 * std::cos(2 * kPi * k / 24), 5 * std::sin(2 * kPi * k / 24), 1});
  }
  const Case cases[] = {
      {"two points", {{0, 0, 0}, {1, 2, 3}}, EdgeCurve::line},
      {"one point", {{1, 1, 1}}, EdgeCurve::other},
      {"ends together", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, EdgeCurve::other},
      {"bent", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}, EdgeCurve::other},
      {"half circle", half_circle, EdgeCurve::arc},
      {"closed circle", full_circle, EdgeCurve::arc},
      {"collinear samples, no fit",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {2, 1, 0}},
       EdgeCurve::other},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_edge_curve(c.points), c.curve) << c.name;
}

TEST(EdgeIndex, PolylineDistancesAndCircles) {
  EXPECT_EQ(distance_to_polyline({}, {1, 2, 3}), std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(distance_to_polyline({{0, 0, 0}}, {3, 4, 0}), 5);
  EXPECT_DOUBLE_EQ(distance_to_polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, {12, 5, 0}), 2);
  EXPECT_FALSE(circle_through_points({0, 0, 0}, {1, 1, 1}, {2, 2, 2}));
  const auto c = circle_through_points({1, 0, 0}, {0, 1, 0}, {-1, 0, 0});
  ASSERT_TRUE(c);
  EXPECT_NEAR(length(c->centre), 0, 1e-12);
  EXPECT_NEAR(c->radius, 1, 1e-12);
}

TEST(EdgeIndex, ArcGroups) {
  const auto arc = [](double z, double from, double r = 5) {
    IndexedEdge e;
    for (int k = 0; k <= 24; ++k) {
      const double a = from + kPi * k / 24;
      e.points.push_back({r * std::cos(a), r * std::sin(a), z});
    }
    e.curve = EdgeCurve::arc;
    return e;
  };
  IndexedEdge line;
  line.points = {{0, 0, 0}, {1, 0, 0}};
  line.curve = EdgeCurve::line;
  // 0: a line; 1 and 3: the two halves of one circle; 2: an arc of the same
  // radius on a parallel plane that touches nothing.
  const EdgeIndex index{line, arc(0, 0), arc(1, 0), arc(0, kPi)};
  EXPECT_EQ(arc_edge_group(index, 0), std::vector<std::size_t>{0});
  EXPECT_EQ(arc_edge_group(index, 3), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(arc_edge_group(index, 2), std::vector<std::size_t>{2});
}

// The grid's answers against a look at every record: a 10 × 10 plate of
// bosses (each rim four quarter arcs at the top and four at the foot, and
// the plate's own edges, long enough to cross many cells), a record
// crossing the whole plate, one far off and one with a point that is not a
// number.
TEST(EdgeIndex, GridFindsWhatAScanOfEveryRecordFinds) {
  const auto quarter = [](double cx, double cy, double z, int q) {
    IndexedEdge e;
    for (int k = 0; k <= 24; ++k) {
      const double a = kPi / 2 * (q + k / 24.0);
      e.points.push_back({cx + 5 * std::cos(a), cy + 5 * std::sin(a), z});
    }
    e.curve = EdgeCurve::arc;
    return e;
  };
  const auto line = [](Vec3 a, Vec3 b) {
    IndexedEdge e;
    e.points = {a, b};
    e.curve = EdgeCurve::line;
    return e;
  };
  EdgeIndex index;
  for (const double z : {0.0, 10.0}) {
    index.push_back(line({-100, -100, z}, {100, -100, z}));
    index.push_back(line({100, -100, z}, {100, 100, z}));
  }
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      for (const double z : {10.0, 16.0})
        for (int q = 0; q < 4; ++q) index.push_back(quarter(-90 + 20 * i, -90 + 20 * j, z, q));
  index.push_back(line({-100, 100, 5}, {100, -100, 5}));
  index.push_back(line({1e6, 0, 0}, {1e6, 1, 0}));
  index.push_back(line({0, 0, 3}, {std::nan(""), 0, 3}));
  const EdgeGrid grid(index);
  std::mt19937 rng(52);
  std::uniform_real_distribution<double> at(-120, 120);
  std::vector<Vec3> points{{1e6, 0.5, 0}, {-1e9, 0, 0}, {-90, -85, 16}, {std::nan(""), 0, 0}};
  for (int k = 0; k < 300; ++k) points.push_back({at(rng), at(rng), at(rng) / 8});
  for (const Vec3 p : points) {
    SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
    // The nearest record, the lower index on a tie.
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < index.size(); ++i) {
      const double d = distance_to_polyline(index[i].points, p);
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    const auto [found, d] = nearest_edge(grid, p);
    EXPECT_EQ(found, best);
    if (std::isfinite(best_d)) {
      EXPECT_EQ(d, best_d);
    }
    // Every record within reach is near.
    for (const double reach : {1e-6, 0.5, 7.0}) {
      const std::vector<std::size_t> near = grid.near(p, reach);
      EXPECT_TRUE(std::is_sorted(near.begin(), near.end()));
      for (std::size_t i = 0; i < index.size(); ++i) {
        if (distance_to_polyline(index[i].points, p) <= reach) {
          EXPECT_TRUE(std::binary_search(near.begin(), near.end(), i)) << i << " within " << reach;
        }
      }
    }
  }
  // Each rim's four quarters are one group, whichever is asked for.
  for (std::size_t n = 4; n < 4 + 800; n += 37) {
    const std::size_t first = 4 + (n - 4) / 4 * 4;
    EXPECT_EQ(arc_edge_group(grid, n), (std::vector<std::size_t>{first, first + 1, first + 2, first + 3}))
        << n;
  }
}

TEST(EdgeIndex, FaceNormalNearTakesTheNearestSides) {
  lib::BodyMesh face;
  EXPECT_EQ(face_normal_near(face, {0, 0, 0}), (Vec3{0, 0, 1}));
  face.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {5, 0, 1}, {5, 1, 0}};
  face.triangles = {{0, 1, 2}, {3, 5, 4}};
  EXPECT_EQ(face_normal_near(face, {0.5, 0, 0}), (Vec3{0, 0, 1}));
  EXPECT_EQ(face_normal_near(face, {5, 0.2, 0.2}), (Vec3{1, 0, 0}));
}

}  // namespace
}  // namespace corvantile::edit
