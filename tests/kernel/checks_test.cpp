#include "kernel/lib/checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "kernel/cases/primitive.h"
#include "kernel/feature/result_check.h"
#include "kernel_fixtures.h"

namespace corvantile::lib {
namespace {

using namespace kernel_test;

TEST(SolidChecks, CubeTable) {
  BodyMesh missing = unit_cube();
  missing.triangles.pop_back();
  BodyMesh self_edge = unit_cube();
  self_edge.triangles.push_back({0, 0, 1});  // a→a counts −1 on (a, a)
  BodyMesh turned = unit_cube();             // as many edges each way, but not the same edges
  std::swap(turned.triangles[0][1], turned.triangles[0][2]);
  BodyMesh doubled = unit_cube();  // a triangle twice: three edges run one way more often
  doubled.triangles.push_back(doubled.triangles[0]);
  struct Case {
    const char* name;
    BodyMesh mesh;
    double volume;
    bool closed;
  };
  const Case cases[] = {
      {"outward", unit_cube(), 1.0, true},
      {"reversed", reversed(unit_cube()), 1.0, false},
      {"one triangle missing", missing, -1.0, false},
      {"(a, a, b) triangle", self_edge, 1.0, false},
      {"one triangle turned", turned, -1.0, false},
      {"one triangle twice", doubled, -1.0, false},
      // Two cubes sharing the two vertices of one edge: that edge is used
      // twice in each direction and balances.
      {"two cubes sharing an edge", joined(unit_cube(), unit_cube({1, 1, 0})), 2.0, true},
      {"empty", BodyMesh{}, 0.0, false},
  };
  for (const Case& c : cases) {
    BodyMesh m = c.mesh;
    if (c.name == std::string("two cubes sharing an edge")) m = weld_mesh(m);
    const Body body(m);
    if (c.volume >= 0) {
      EXPECT_NEAR(body_volume(body), c.volume, 1e-12) << c.name;
    }
    EXPECT_EQ(is_closed_solid(body), c.closed) << c.name;
  }
  EXPECT_NEAR(signed_volume(reversed(unit_cube())), -1.0, 1e-12);
}

TEST(SolidChecks, SolidWithoutShellsIsNotClosedAndHasNoVolume) {
  const Body empty(brep::Solid{});
  EXPECT_FALSE(is_closed_solid(empty));
  EXPECT_EQ(body_volume(empty), 0.0);
}

TEST(SolidChecks, VolumeBand) {
  struct Case {
    double measured, expected;
    bool match;
  };
  const Case cases[] = {
      {1020.05, 1000, true},    {1020.06, 1000, false},   {979.95, 1000, true}, {979.94, 1000, false},
      {0.05, 0, true},          {-0.05, 0, true},         {0.0501, 0, false},   {-1020.05, -1000, true},
      {std::nan(""), 1, false}, {1, std::nan(""), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(feature::volume_matches(c.measured, c.expected), c.match) << c.measured;
}

// Measured from the exact geometry: solids of planes, cylinders, cones,
// spheres and tori, meshes as `measure_body` measures them; nothing for a
// solid with a face on a spline.
TEST(SolidChecks, MeasureExactly) {
  const auto solid_of = [](const kernel::PrimitiveShape& shape) {
    auto s = cases::exact_primitive(shape);
    return s ? brep::orient_outward(*s) : brep::Solid();
  };
  const brep::Solid box = solid_of(kernel::BoxShape{{10, 20, 5}});
  const double pi = 3.14159265358979323846;
  // Stretched along y: the general affine map turns the cylinder's side
  // into a spline.
  const brep::Solid stretched =
      brep::transform(solid_of(kernel::CylinderShape{4, 20}), {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0});
  struct Case {
    const char* name;
    Body body;
    bool measured;
    bool closed;
    double volume;
  };
  const Case cases[] = {
      {"box", Body(box), true, true, 1000},
      {"box inside out", Body(brep::flip_faces(box)), true, false, 1000},
      {"cylinder", Body(solid_of(kernel::CylinderShape{4, 20})), true, true, pi * 16 * 20},
      {"sphere", Body(solid_of(kernel::SphereShape{4})), true, true, 4.0 / 3.0 * pi * 64},
      {"cone", Body(solid_of(kernel::ConeShape{4, 2, 5})), true, true, pi * 5 / 3 * (16 + 8 + 4)},
      {"torus", Body(solid_of(kernel::TorusShape{10, 2})), true, true, 2 * pi * pi * 10 * 4},
      {"torus inside out", Body(brep::flip_faces(solid_of(kernel::TorusShape{10, 2}))), true, false,
       2 * pi * pi * 10 * 4},
      {"stretched cylinder", Body(stretched), false, false, 0},
      {"solid without shells", Body(brep::Solid()), false, false, 0},
      {"mesh cube", Body(unit_cube()), true, true, 1},
      {"mesh cube reversed", Body(reversed(unit_cube())), true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Measure> m = measure_exactly(c.body);
    const std::optional<double> v = volume_exactly(c.body);
    ASSERT_EQ(m.has_value(), c.measured);
    ASSERT_EQ(v.has_value(), c.measured);
    if (!c.measured) continue;
    EXPECT_EQ(m->closed, c.closed);
    EXPECT_NEAR(m->volume, c.volume, 1e-6 * c.volume);
    EXPECT_EQ(*v, m->volume);
    // Within the tessellation's own error of what it measures, and never
    // kept as the solid's measurement.
    const Measure tessellated = measure_body(c.body);
    EXPECT_EQ(tessellated.closed, m->closed);
    EXPECT_NEAR(tessellated.volume, m->volume, 0.02 * m->volume);
  }
  const brep::Solid fresh = solid_of(kernel::CylinderShape{3, 7});
  ASSERT_TRUE(measure_exactly(Body(fresh)));
  EXPECT_FALSE(fresh.measured(kMeasureTolerance));
}

TEST(MeshResultCheck, NamesBothVolumesWithOneDecimal) {
  // 10 × 10 × 12.3456 = 1234.56 mm³, expected 1000.
  const auto made = feature::check_mesh_result(mesh_boolean::cube(10, 10, 12.3456), 1000, "cube");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            solid_error::SolidError::rejected("cube: faceted result",
                                              "the feature made 1234.6 mm³ where 1000.0 mm³ was expected"));
  const auto kept = feature::check_mesh_result(mesh_boolean::cube(10, 10, 12.3456), 1234.56, "cube");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->kind, BuildKind::faceted);
  EXPECT_EQ(
      feature::check_mesh_result(mesh_boolean::Solid(), 0, "nothing").error(),
      solid_error::SolidError::rejected("nothing: faceted result", "the feature didn't make a closed solid"));
}

// The check on the measuring tessellation and the one on the exact geometry
// alone: each must pass and fail the same constructions.
using ExactCheck = std::optional<Body> (*)(brep::Result<brep::Solid>, double);
struct NamedCheck {
  const char* name;
  ExactCheck check;
};
const NamedCheck kExactChecks[] = {{"tessellated", feature::check_exact_result},
                                   {"closed form", feature::check_exact_closed_form}};

TEST(ExactResultCheck, InsideOutSolidIsTurnedOutward) {
  auto box = cases::exact_primitive(kernel::BoxShape{{10, 10, 10}});
  ASSERT_TRUE(box);
  const brep::Solid inside_out = brep::flip_faces(brep::orient_outward(*box));
  EXPECT_LT(brep::signed_volume(inside_out, 0.1), 0);
  EXPECT_FALSE(is_closed_solid(Body(inside_out)));
  for (const NamedCheck& c : kExactChecks) {
    const auto kept = c.check(inside_out, 1000);
    ASSERT_TRUE(kept) << c.name;
    EXPECT_TRUE(is_closed_solid(*kept)) << c.name;
    EXPECT_NEAR(body_volume(*kept), 1000, 1e-9) << c.name;
    EXPECT_FALSE(c.check(inside_out, 1100)) << c.name;
    EXPECT_FALSE(c.check(std::unexpected(brep::SolidError::failed("revolve", "refused")), 1000)) << c.name;
  }
}

TEST(ExactResultCheck, CylinderBandCoversItsMeasuringTessellation) {
  // A cylinder checked on its exact volume must also pass as it will be
  // measured: at r 4 the angular deflection sets the polygon, about 1.5 %
  // short of the circle, the worst a cylinder's tessellation gets.
  for (const double r : {0.05, 0.5, 4.0, 40.0, 400.0}) {
    const kernel::CylinderShape shape{r, 20};
    const double v = cases::primitive_volume(shape);
    const auto kept = feature::check_exact_closed_form(cases::exact_primitive(shape), v);
    ASSERT_TRUE(kept) << r;
    const Measure m = measure_body(*kept);
    EXPECT_TRUE(m.closed) << r;
    EXPECT_TRUE(feature::volume_matches(m.volume, v)) << r << ": " << m.volume << " for " << v;
    EXPECT_TRUE(feature::check_exact_result(cases::exact_primitive(shape), v)) << r;
  }
}

TEST(ExactResultCheck, OpenShellIsRefused) {
  // A cone's surface without its bottom disk: revolving the slanted edge
  // alone leaves an open shell.
  const brep::Shape top = brep::make_vertex({0, 0, 5});
  const brep::Shape rim = brep::make_vertex({3, 0, 0});
  auto edge = brep::line_edge(top, rim);
  ASSERT_TRUE(edge);
  auto wire = brep::make_wire({*edge});
  ASSERT_TRUE(wire);
  auto shell = brep::revolve_wire(*wire, {0, 0, 0}, {0, 0, 1});
  ASSERT_TRUE(shell);
  EXPECT_FALSE(brep::solid_from_shells({*shell}, true));
  auto unchecked = brep::solid_from_shells({*shell}, false);
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(brep::shell_conditions(*unchecked), std::vector{brep::ShellCondition::Oriented});
  EXPECT_FALSE(is_closed_solid(Body(*unchecked)));
  for (const NamedCheck& c : kExactChecks) EXPECT_FALSE(c.check(*unchecked, 47.1)) << c.name;
}

}  // namespace
}  // namespace corvantile::lib
