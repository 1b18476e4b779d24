/*
 * Checks the solids that the primitives, sweeps and transforms build against volumes worked out
 * separately. A solid is exported to a record, inspected for valid indices and balanced edges, and
 * its signed volume compared with a formula; for spheres and revolves that formula takes the
 * profile's first moment and allows for the flat facets. Bad arguments must give an empty solid
 * from cube, sphere, transform and mirror, but an error from revolve and extrude.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engines/mesh_boolean/mesh_boolean.h"
#include "mesh_checks.h"

namespace corvantile::mesh_boolean {
namespace {

using Loops = std::vector<std::vector<std::array<double, 2>>>;
// NaN fails every ordered comparison, so an argument test written as x <= 0 would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ∬ r dA over the loops (holes clockwise subtract themselves).
double first_moment_r(const Loops& loops) {
  // Green's theorem turns the area integral into a sum over edges, the last one wrapping to the
  // first point. The square (2, 0), (3, 0), (3, 1), (2, 1) gives 0 + 18 + 5 - 8 = 15, and 15 / 6 =
  // 2.5: area 1 times mean radius 2.5.
  double sum = 0;
  for (const auto& loop : loops)
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const auto& p = loop[i];
      const auto& q = loop[(i + 1) % loop.size()];
      sum += (p[0] + q[0]) * (p[0] * q[1] - q[0] * p[1]);
    }
  return sum / 6.0;
}

// The faceted solid a revolve builds: each of the n wedges of angle α/n is
// bounded by planar trapezoids, so a cross-section at any height is a fan of
// n triangles of area r² sin(α/n) / 2, and the volume is n sin(α/n) ∬ r dA.
double faceted_revolve_volume(const Loops& loops, double angle_deg, int n) {
  // With that moment of 2.5, a full turn in 8 segments gives 8 sin(45°) · 2.5 ≈ 14.14, below the
  // 15.71 of a smooth ring.
  return n * std::sin(angle_deg * std::numbers::pi / 180.0 / n) * first_moment_r(loops);
}

void expect_closed_outward(const Solid& s, double volume) {
  const auto facts = testing::inspect(export_mesh(s));
  EXPECT_TRUE(facts.indices_valid);
  EXPECT_TRUE(facts.edge_balanced);
  // The volume is signed, so a solid turned inside out fails here even though its edges balance.
  // The tolerance is relative, so the expected volume must be above zero.
  EXPECT_NEAR(facts.volume, volume, 1e-9 * volume);
}

TEST(MeshBooleanPrimitives, Cubes) {
  for (auto [x, y, z] : {std::array{1.0, 2.0, 3.0}, std::array{0.001, 1000.0, 1.0}}) {
    const Solid c = cube(x, y, z);
    expect_closed_outward(c, x * y * z);
    EXPECT_EQ(c.triangle_count(), 12u);
  }
  for (auto [x, y, z] : {std::array{0.0, 1.0, 1.0}, std::array{1.0, -1.0, 1.0}, std::array{1.0, 1.0, kNaN}})
    EXPECT_TRUE(cube(x, y, z).is_empty());
}

TEST(MeshBooleanPrimitives, SpheresAreThePolygonalSolidOfTheirSegmentCount) {
  for (int segments : {3, 4, 16, 33}) {
    SCOPED_TRACE(segments);
    // At least two rings keep one circle of vertices between the poles: 3 segments give 2 rings,
    // 33 give 16.
    const int rings = std::max(2, segments / 2);
    Loops profile{{}};
    for (int k = 0; k <= rings; ++k) {
      const double t = std::numbers::pi * k / rings;
      // The poles are set to radius 0 outright because sin(π) in doubles is not exactly zero.
      // Running from bottom to top keeps the loop anticlockwise, and its closing edge lies on the
      // axis.
      profile[0].push_back({k == 0 || k == rings ? 0.0 : 2 * std::sin(t), -2 * std::cos(t)});
    }
    const Solid s = sphere(2, segments);
    expect_closed_outward(s, faceted_revolve_volume(profile, 360, segments));
    // Each pole has a fan of one triangle per segment, and each of the rings - 2 bands between has
    // two: for 16 segments, 32 + 6 · 32 = 224.
    EXPECT_EQ(s.triangle_count(), static_cast<std::size_t>(2 * segments * (rings - 1)));
  }
  EXPECT_TRUE(sphere(1, 2).is_empty());
  EXPECT_TRUE(sphere(0, 16).is_empty());
}

TEST(MeshBooleanPrimitives, RevolveFullAndPartialTurnsWithTheSameSegmentCount) {
  const Loops tube{{{2, 0}, {3, 0}, {3, 1}, {2, 1}}};
  const Loops washer_with_hole{{{1, 0}, {5, 0}, {5, 4}, {1, 4}}, {{2, 1}, {2, 3}, {3, 3}, {3, 1}}};
  const Loops cone{{{0, 0}, {3, 0}, {0, 5}}};  // one edge on the axis
  struct Case {
    const char* name;
    const Loops& loops;
    double angle;
    int n;
    std::size_t vertices;  // the partial turn keeps n + 1 copies of the profile
  };
  // A full turn shares its first and last profile: 4 · 8 = 32 vertices, against 4 · 9 = 36 for a
  // quarter. Points on the axis are stored once, so the cone has 16 + 2 = 18 in full and 17 + 2 =
  // 19 in part.
  const Case cases[] = {
      {"tube full", tube, 360, 8, 32},
      {"tube quarter", tube, 90, 8, 36},
      {"tube 359", tube, 359, 5, 24},
      {"hole full", washer_with_hole, 360, 12, 96},
      {"hole half", washer_with_hole, 180, 12, 104},
      {"cone full", cone, 360, 16, 18},
      {"cone third", cone, 120, 16, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = revolve(c.loops, c.angle, c.n);
    ASSERT_TRUE(s.has_value()) << s.error();
    expect_closed_outward(*s, faceted_revolve_volume(c.loops, c.angle, c.n));
    EXPECT_EQ(s->vertex_count(), c.vertices);
  }
}

TEST(MeshBooleanPrimitives, RevolveRefusesBadInput) {
  const Loops tube{{{2, 0}, {3, 0}, {3, 1}, {2, 1}}};
  // One fault at a time: the angle zero, above 360 or NaN, too few segments, a negative radius, a
  // loop of two points, and no loops.
  EXPECT_FALSE(revolve(tube, 0, 8).has_value());
  EXPECT_FALSE(revolve(tube, 360.5, 8).has_value());
  EXPECT_FALSE(revolve(tube, kNaN, 8).has_value());
  EXPECT_FALSE(revolve(tube, 90, 2).has_value());
  EXPECT_FALSE(revolve({{{-1, 0}, {3, 0}, {3, 1}}}, 360, 8).has_value());
  EXPECT_FALSE(revolve({{{1, 0}, {3, 0}}}, 360, 8).has_value());
  EXPECT_FALSE(revolve({}, 360, 8).has_value());
  // A profile crossing itself sweeps a self-intersecting surface.
  const auto crossing = revolve({{{1, 0}, {3, 2}, {3, 0}, {1, 2}}}, 360, 8);
  ASSERT_FALSE(crossing.has_value());
  // The profile's two slanted edges cross at (2, 1). Comparing the whole error pins the stage name
  // as well as the reason.
  EXPECT_EQ(crossing.error(), SolidError::refused("revolve", "the mesh intersects itself"));
}

TEST(MeshBooleanPrimitives, Extrude) {
  const Loops square_with_hole{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {1, 3}, {3, 3}, {3, 1}}};
  auto s = extrude(square_with_hole, 2.5);
  ASSERT_TRUE(s.has_value()) << s.error();
  // The cross-section is the 4 by 4 square less the 2 by 2 hole, 16 - 4 = 12.
  expect_closed_outward(*s, 12 * 2.5);
  // A clockwise outer loop breaks the contract: walls and caps disagree.
  EXPECT_FALSE(extrude({{{0, 0}, {0, 2}, {2, 2}, {2, 0}}}, 1).has_value());
  EXPECT_FALSE(extrude(square_with_hole, 0).has_value());
  EXPECT_FALSE(extrude(square_with_hole, kNaN).has_value());
  EXPECT_FALSE(extrude({{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}, 1).has_value());  // bow tie
}

TEST(MeshBooleanPrimitives, TransformKeepsSolidsOutward) {
  const Solid box = cube(1, 2, 3);
  struct Case {
    const char* name;
    // Images of the x, y and z axes, three numbers each, then the translation.
    std::array<double, 12> columns;
    double volume;
  };
  // Volume scales by the determinant's size: the scale gives 2 · 3 · 0.5 · 6 = 18. The mirror and
  // the swap have determinant -1, so their triangles must be turned for the signed volume to stay
  // positive.
  const Case cases[] = {
      {"translate", {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, -2, 7}, 6},
      {"scale", {2, 0, 0, 0, 3, 0, 0, 0, 0.5, 0, 0, 0}, 18},
      {"mirror x", {-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 6},
      {"shear", {1, 0, 0, 0.5, 1, 0, 0, 0, 1, 0, 0, 0}, 6},
      {"swap axes", {0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_closed_outward(transform(box, c.columns), c.volume);
  }
  EXPECT_TRUE(transform(box, {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}).is_empty());  // singular
  EXPECT_TRUE(transform(box, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}).is_empty());
}

TEST(MeshBooleanPrimitives, MirrorIsOutwardAndTwiceGivesTheSolidBack) {
  const Solid s = sphere(3, 10);
  const auto original = export_mesh(s);
  // The last two normals are not of unit length; the volume and the return to the start hold only
  // if length has no effect.
  for (auto normal : {std::array{1.0, 0.0, 0.0}, std::array{1.0, 2.0, 3.0}, std::array{0.3, -0.1, 1e-3}}) {
    const Solid once = mirror(s, normal);
    expect_closed_outward(once, s.volume());
    const auto twice = export_mesh(mirror(once, normal));
    ASSERT_EQ(twice.vert_props.size(), original.vert_props.size());
    EXPECT_EQ(twice.tri_verts.size(), original.tri_verts.size());
    // Every vertex comes back to within rounding of where it was.
    for (std::size_t v = 0; v < twice.vert_props.size(); v += 3) {
      // Searches all original vertices, so the test does not depend on the order in which
      // mirroring leaves them.
      double nearest = 1e300;
      for (std::size_t w = 0; w < original.vert_props.size(); w += 3)
        nearest = std::min(nearest, std::hypot(twice.vert_props[v] - original.vert_props[w],
                                               twice.vert_props[v + 1] - original.vert_props[w + 1],
                                               twice.vert_props[v + 2] - original.vert_props[w + 2]));
      EXPECT_LT(nearest, 1e-14);
    }
  }
  // In a coordinate plane both mirrors are exact.
  const auto twice = export_mesh(mirror(mirror(s, {0, 0, 2}), {0, 0, 2}));
  // Only the sign of z changes, twice, so no rounding enters and even the order of vertices and
  // triangles must match.
  EXPECT_EQ(twice.vert_props, original.vert_props);
  EXPECT_EQ(twice.tri_verts, original.tri_verts);
  EXPECT_TRUE(mirror(s, {0, 0, 0}).is_empty());
}

}  // namespace
}  // namespace corvantile::mesh_boolean
