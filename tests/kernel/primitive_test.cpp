/*
 * Checks two ways of building a primitive: build_primitive, which yields an exact solid for the
 * valid sizes tried here, and faceted_primitive, which yields a triangle mesh. Exact solids are
 * measured against the round shape's closed-form volume from primitive_volume. Meshes are
 * inscribed, so they are measured against the smaller volume that polygonal_turn gives for the
 * same number of steps. Those step counts come from revolve_segments, whose table is pinned here
 * too, so a change to it also moves the mesh volumes. Each test looks at the build kind or relies
 * on std::get, which throws if the body holds the other alternative.
 */
#include "kernel/cases/primitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/util/math_constants.h"
#include "kernel/feature/result_check.h"
#include "kernel/feature/revolve.h"
#include "kernel/lib/checks.h"
#include "kernel_fixtures.h"

namespace corvantile::cases {
namespace {

using namespace kernel;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Covers zero, negative, infinite and NaN sizes, and a torus whose tube equals or exceeds its
// radius. A cone may have a zero second radius but not a zero first one: {2, 0, 3} is valid and
// {0, 1, 3} is refused.
TEST(BuildPrimitive, SizesOutsideTheirRangesAreRefused) {
  const PrimitiveShape refused[] = {
      BoxShape{{0, 1, 1}}, BoxShape{{1, -1, 1}}, BoxShape{{1, 1, kInf}}, BoxShape{{kNaN, 1, 1}},
      SphereShape{0},      CylinderShape{1, -5}, ConeShape{2, -1, 3},    ConeShape{2, kNaN, 3},
      ConeShape{0, 1, 3},  TorusShape{2, 2},     TorusShape{2, 3},       TorusShape{kInf, 1},
  };
  for (const auto& shape : refused) {
    const auto r = build_primitive(shape, 0.05);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              solid_error::SolidError::refused(
                  "primitive", "a primitive's sizes are positive (a torus's tube smaller than its radius)"));
  }
  // Negative zero compares equal to zero, so it has to pass as a pointed cone and not be caught as
  // a negative size.
  EXPECT_TRUE(sizes_valid(ConeShape{2, -0.0, 3}));
  EXPECT_TRUE(sizes_valid(ConeShape{2, 0, 3}));
  EXPECT_DOUBLE_EQ(primitive_volume(TorusShape{10, 2}), 789.5683520871487);
}

// The rows fit a chord that strays from its arc by at most the tolerance, n = π / acos(1 −
// tolerance / radius) rounded up: radius 10 at 0.05 needs 31.4, so 32, and radius 12 needs 34.4,
// so 35. Small radii stop at 16. The upper limit moves with the tolerance: radius 1000 would need
// 315 at 0.05 but gets 256, and radius 10000 would need 100 at 5 but gets 64. A NaN or infinite
// tolerance gives the count of 0.05, and a NaN radius gives 16.
TEST(BuildPrimitive, SegmentCounts) {
  struct Case {
    double radius, tolerance;
    int n;
  };
  const Case cases[] = {{1, 0.05, 16},       {10, 0.05, 32},   {100, 0.05, 100},  {1000, 0.05, 256},
                        {1000, 0.001, 1810}, {100, 5, 16},     {1000, 5, 32},     {10000, 5, 64},
                        {10, kNaN, 32},      {10, kInf, 32},   {0.01, 0.05, 16},  {2, 0.05, 16},
                        {12, 0.05, 35},      {kNaN, 0.05, 16}, {1e300, 0.05, 256}};
  for (const Case& c : cases) {
    EXPECT_EQ(feature::revolve_segments(c.radius, c.tolerance), c.n) << c.radius << " at " << c.tolerance;
  }
}

struct ExactCase {
  const char* name;
  PrimitiveShape shape;
  // The cylinder's 6 are four quarter sides and two caps. A frustum has 3, and a cone with a zero
  // second radius loses one cap and has 2.
  std::size_t faces;
  // Edges shrunk to a point: one at a cone's apex, two on a sphere, none where no radius reaches
  // zero.
  std::size_t degenerated;
};

TEST(BuildPrimitive, ExactSolidsAreValidClosedAndOfTheirVolume) {
  const ExactCase cases[] = {
      {"box", BoxShape{{2, 4, 6}}, 6, 0},
      {"cylinder", CylinderShape{1.5, 4}, 6, 0},
      {"small cylinder", CylinderShape{0.5, 1}, 6, 0},
      {"hole-sized cylinder", CylinderShape{4, 20}, 6, 0},
      {"sphere", SphereShape{2}, 3, 2},
      {"small sphere", SphereShape{0.5}, 3, 2},
      {"cone", ConeShape{1, 0, 2}, 2, 1},
      {"frustum", ConeShape{2, 1, 3}, 3, 0},
      {"inverted frustum", ConeShape{1, 3, 2}, 3, 0},
      {"torus", TorusShape{10, 2}, 4, 0},
      {"thin torus", TorusShape{0.5, 0.17}, 4, 0},
  };
  for (const ExactCase& c : cases) {
    // The reference for both volume checks below; the tolerance is relative to it, so small and
    // large shapes are held to the same precision.
    const double v = primitive_volume(c.shape);
    const auto r = build_primitive(c.shape, 0.05);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->kind, lib::BuildKind::exact) << c.name;
    const auto& solid = std::get<brep::Solid>(r->body);
    EXPECT_TRUE(brep::is_valid(solid)) << c.name;
    // Comparing with a one-element list demands a single shell as well as a closed one.
    EXPECT_EQ(brep::shell_conditions(solid), std::vector{brep::ShellCondition::Closed}) << c.name;
    EXPECT_NEAR(brep::exact_volume(solid), v, 1e-6 * v) << c.name;
    EXPECT_TRUE(feature::volume_matches(lib::body_volume(r->body), v)) << c.name;
    const brep::TopologyCounts t = brep::topology(solid);
    EXPECT_EQ(t.faces, c.faces) << c.name;
    EXPECT_EQ(t.degenerated_edges, c.degenerated) << c.name;
  }
}

// The box is centred on the origin in x and y but stands on z = 0, so sizes 2, 4, 6 give −1..1,
// −2..2 and 0..6. These corners are exact in a double, hence the plain equality.
TEST(BuildPrimitive, ExactBoxSpansItsPlacement) {
  const auto r = build_primitive(BoxShape{{2, 4, 6}}, 0.05);
  ASSERT_TRUE(r);
  const auto b = kernel_test::bounds(lib::tessellate_body(r->body, 0.05));
  EXPECT_EQ(b.min.x, -1);
  EXPECT_EQ(b.min.y, -2);
  EXPECT_EQ(b.min.z, 0);
  EXPECT_EQ(b.max.x, 1);
  EXPECT_EQ(b.max.y, 2);
  EXPECT_EQ(b.max.z, 6);
  // A cylinder's side is split in four quarter faces; the box's bottom
  // comes first and its top last.
  EXPECT_EQ(brep::topology(std::get<brep::Solid>(r->body)).plane_faces, 6u);
}

// Even a NaN tolerance must leave the build exact with the same six faces, since there is nothing
// to approximate.
TEST(BuildPrimitive, ExactPathIgnoresTheTolerance) {
  for (const double tol : {0.001, 0.05, 5.0, kNaN}) {
    const auto r = build_primitive(CylinderShape{2, 10}, tol);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, lib::BuildKind::exact);
    EXPECT_EQ(brep::topology(std::get<brep::Solid>(r->body)).faces, 6u);
  }
}

// A box's or a cylinder's check is made once per process for its sizes: a
// later build of the same sizes comes out as the first did (faces turned
// alike, the same volume, the same STEP entities), and a build of other
// sizes is checked as its own.
TEST(BuildPrimitive, RepeatedClosedFormBuildsComeOutAsTheFirst) {
  // Cuts the STEP text down to what follows the first MANIFOLD_SOLID_BREP in the data section, so
  // header text plays no part in the comparison. If writing fails, the empty string would compare
  // equal to another failure, but the EXPECT has already failed the test.
  const auto entities = [](const brep::Solid& s) {
    const auto text = brep::step_text(s);
    EXPECT_TRUE(text);
    if (!text) return std::string();
    const std::string data = text->text.substr(text->text.find("DATA;"));
    return data.substr(data.find("MANIFOLD_SOLID_BREP"));
  };
  struct Case {
    const char* name;
    PrimitiveShape shape;
  };
  const Case cases[] = {
      {"box", BoxShape{{3, 5, 7}}},
      {"flat box", BoxShape{{200, 200, 10}}},
      {"cylinder", CylinderShape{4, 20}},
      {"thin cylinder", CylinderShape{0.25, 9}},
  };
  for (const Case& c : cases) {
    const auto first = build_primitive(c.shape, 0.05);
    const auto again = build_primitive(c.shape, 0.05);
    ASSERT_TRUE(first && again) << c.name;
    ASSERT_EQ(again->kind, lib::BuildKind::exact) << c.name;
    const auto& a = std::get<brep::Solid>(first->body);
    const auto& b = std::get<brep::Solid>(again->body);
    EXPECT_EQ(b.face_flags(), a.face_flags()) << c.name;
    // Compared without a tolerance: the repeat must give the same double, while the next check
    // holds that value to the closed form.
    EXPECT_EQ(brep::integrated_volume(b), brep::integrated_volume(a)) << c.name;
    EXPECT_NEAR(brep::integrated_volume(b), primitive_volume(c.shape), 1e-6 * primitive_volume(c.shape))
        << c.name;
    EXPECT_EQ(entities(b), entities(a)) << c.name;
  }
  // Sizes that differ in one place only are told apart.
  const auto wide = build_primitive(CylinderShape{5, 20}, 0.05);
  ASSERT_TRUE(wide);
  // π·25·20 is about 1570.8; a result carried over from the 4 × 20 cylinder would read about
  // 1005.3.
  EXPECT_NEAR(brep::integrated_volume(std::get<brep::Solid>(wide->body)),
              primitive_volume(CylinderShape{5, 20}), 1e-3);
}

// A full turn in n steps of a region whose first moment about the axis is M
// holds n·sin(2π/n)·M.
double polygonal_turn(int n, double moment) {
  // A flat step across angle φ spans a triangle of area r²·sin(φ)/2 where the round sector has
  // r²·φ/2, so the factor 2π of a full turn becomes n·sin(2π/n). For 16 steps that is 6.123
  // instead of 6.283.
  return n * std::sin(2 * kPi / n) * moment;
}

TEST(FacetedPrimitive, SmallShapesPassAgainstTheirPolygonalVolume) {
  struct Case {
    const char* name;
    PrimitiveShape shape;
    double volume;  // of the polygonal solid
  };
  // R 2 at 0.05 mm: 16 segments, 122.5 mm³ against the round 125.7.
  const double cylinder = polygonal_turn(16, 2.0 * 2.0 / 2.0 * 10.0);
  // Tube circle of 16 points (area 8·r²·sin(2π/16)) at R 10, 35 steps round.
  const double torus = polygonal_turn(35, 10.0 * 8.0 * 4.0 * std::sin(2 * kPi / 16));
  // The cone's half section has the first moment R²·h/6, here 0.5, so the mesh holds about 3.06
  // against the round π.
  const double cone = polygonal_turn(16, 1.0 * 1.0 * 3.0 / 6.0);
  const Case cases[] = {
      {"box", BoxShape{{2, 4, 6}}, 48.0},
      {"cylinder R 2", CylinderShape{2, 10}, cylinder},
      {"torus R 10 r 2", TorusShape{10, 2}, torus},
      {"cone", ConeShape{1, 0, 3}, cone},
  };
  // Fixed numbers guard the expected values themselves. The torus takes 35 steps because its
  // widest radius is 10 + 2 = 12, not 10.
  EXPECT_NEAR(cylinder, 122.46, 0.01);
  EXPECT_NEAR(torus, 765.3, 0.1);
  for (const Case& c : cases) {
    const auto r = faceted_primitive(c.shape, 0.05);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->kind, lib::BuildKind::faceted);
    const auto& mesh = std::get<lib::BodyMesh>(r->body);
    EXPECT_TRUE(kernel_test::edge_balanced(mesh)) << c.name;
    EXPECT_NEAR(lib::signed_volume(mesh), c.volume, 1e-6 * c.volume) << c.name;
  }
}

TEST(FacetedPrimitive, EveryKindIsClosedAndOutwardAtEveryTolerance) {
  const PrimitiveShape shapes[] = {SphereShape{2},     SphereShape{40},    CylinderShape{30, 1},
                                   ConeShape{2, 3, 1}, TorusShape{3, 0.5}, BoxShape{{1, 1, 1}}};
  for (const double tol : {0.05, 1.0, 5.0}) {
    for (const auto& shape : shapes) {
      const auto r = faceted_primitive(shape, tol);
      ASSERT_TRUE(r) << shape.index() << " at " << tol << ": " << r.error();
      const auto& mesh = std::get<lib::BodyMesh>(r->body);
      EXPECT_TRUE(kernel_test::edge_balanced(mesh));
      // Balanced edges don't show which way the faces look, as a mesh turned inside out is
      // balanced too; the sign of the volume does.
      const double v = lib::signed_volume(mesh);
      EXPECT_GT(v, 0);
      // Inscribed polygons never hold more than the round shape.
      EXPECT_LE(v, primitive_volume(shape) * (1 + 1e-12));
    }
  }
}

TEST(FacetedPrimitive, PlacedWhereTheExactSolidIs) {
  const auto cone = faceted_primitive(ConeShape{2, 0, 5}, 0.05);
  ASSERT_TRUE(cone);
  const auto b = kernel_test::bounds(std::get<lib::BodyMesh>(cone->body));
  EXPECT_NEAR(b.min.z, 0, 1e-12);
  EXPECT_NEAR(b.max.z, 5, 1e-12);
  // The full radius is reached, not just approached, because a corner of the inscribed polygon
  // lies on the +x axis.
  EXPECT_NEAR(b.max.x, 2, 1e-12);
  const auto box = faceted_primitive(BoxShape{{2, 4, 6}}, 0.05);
  const auto bb = kernel_test::bounds(std::get<lib::BodyMesh>(box->body));
  EXPECT_NEAR(bb.min.x, -1, 1e-12);
  EXPECT_NEAR(bb.max.y, 2, 1e-12);
}

}  // namespace
}  // namespace corvantile::cases
