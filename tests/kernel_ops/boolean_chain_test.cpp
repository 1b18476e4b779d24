#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/numfmt.h"
#include "fixtures.h"
#include "kernel/brep.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/lib/boolean.h"

// A body combined with several others in one chain: exact all the way with
// only the last result checked, in one pass of the engine for bodies that
// lie apart.
namespace corvantile::kernel_ops_test {
namespace {

using lib::BooleanOp;
using lib::BuildKind;
using solid_error::SolidError;

constexpr double kChainNaN = std::numeric_limits<double>::quiet_NaN();

// The band with s the sum of the others and o = 0.01 · max(a, s) + 0.5.
TEST(BooleanChain, VolumeBand) {
  struct Case {
    BooleanOp op;
    double v, a;
    std::vector<double> others;
    bool accepted;
  };
  const Case cases[] = {
      // Three overlapping 1000 boxes united into 1500: above each operand,
      // though well below their sum (o = 20.5).
      {BooleanOp::Union, 1500, 1000, {1000, 1000}, true},
      {BooleanOp::Union, 979.5, 1000, {1000, 1000}, true},
      {BooleanOp::Union, 979.4, 1000, {1000, 1000}, false},
      {BooleanOp::Union, 3020.5, 1000, {1000, 1000}, true},  // a + s + o
      {BooleanOp::Union, 3020.6, 1000, {1000, 1000}, false},
      {BooleanOp::Union, 1000, 1000, {2000, 10}, false},  // below the largest other
      // A plate of 1000 less holes of 10 each.
      {BooleanOp::Subtract, 970, 1000, {10, 10, 10}, true},
      {BooleanOp::Subtract, 959.5, 1000, {10, 10, 10}, true},  // 959.5 + 10.5 ≥ 970
      {BooleanOp::Subtract, 959.4, 1000, {10, 10, 10}, false},
      {BooleanOp::Subtract, 1010.5, 1000, {10, 10, 10}, true},
      {BooleanOp::Subtract, 1010.6, 1000, {10, 10, 10}, false},
      {BooleanOp::Subtract, 0, 1000, {600, 600}, false},    // nothing left is no result
      {BooleanOp::Intersect, 20.5, 1000, {10, 500}, true},  // the smallest + o, o from max(a, s)
      {BooleanOp::Intersect, 20.6, 1000, {10, 500}, false},
      {BooleanOp::Intersect, 0, 1000, {10, 500}, false},
      {BooleanOp::Subtract, kChainNaN, 1000, {10}, false},
      {BooleanOp::Subtract, 990, kChainNaN, {10}, false},
      {BooleanOp::Subtract, 990, 1000, {10, kChainNaN}, false},
      {BooleanOp::Union, 1000, 1000, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.op) << " v=" << c.v << " a=" << c.a << " others "
                                    << c.others.size());
    EXPECT_EQ(lib::chain_volume_plausible(c.op, c.v, c.a, c.others), c.accepted);
  }
}

// The shells and face count of an exact result.
struct Made {
  std::size_t shells = 0;
  std::size_t faces = 0;
};
Made made_of(const lib::Body& body) {
  const brep::Solid& s = solid_of(body);
  return {s.shell_count(), brep::solid_faces(s).size()};
}

// The chain gives the solid the booleans step by step give: the same
// volume (the exact integral), the same shells and faces, a valid solid;
// whether the others lie apart (one pass) or overlap (one step each).
TEST(BooleanChain, SameSolidAsStepByStep) {
  const lib::Body plate = exact_box({0, 0, 0}, {40, 40, 5});
  std::vector<lib::Body> grid;  // 2 × 2 pins through the plate, apart
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) grid.push_back(exact_cylinder({10.0 + 20 * i, 10.0 + 20 * j, -5}, 3, 15));
  // Pins in a row, each overlapping the next.
  std::vector<lib::Body> row;
  for (int i = 0; i < 3; ++i) row.push_back(exact_cylinder({8.0 + 5 * i, 20, -5}, 3, 15));
  // Blocks on the top face, apart: the union keeps each as a boss.
  std::vector<lib::Body> bosses;
  for (int i = 0; i < 3; ++i) bosses.push_back(exact_box({4.0 + 12 * i, 4, 5}, {6, 6, 4}));
  // Posts across the whole plate: the intersection keeps their common part.
  const std::vector<lib::Body> posts{exact_box({5, 5, -5}, {20, 20, 15}),
                                     exact_box({10, 10, -5}, {20, 20, 15})};
  struct Case {
    const char* name;
    BooleanOp op;
    const std::vector<lib::Body>* others;
  };
  const Case cases[] = {
      {"plate less a grid of holes", BooleanOp::Subtract, &grid},
      {"plate less overlapping holes", BooleanOp::Subtract, &row},
      {"plate with bosses", BooleanOp::Union, &bosses},
      {"plate within two posts", BooleanOp::Intersect, &posts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lib::Body steps = plate;
    for (const lib::Body& other : *c.others) {
      auto r = lib::apply_boolean(steps, other, c.op);
      ASSERT_TRUE(r.has_value()) << r.error();
      ASSERT_EQ(r->kind, BuildKind::exact);
      steps = std::move(r->body);
    }
    auto chained = lib::apply_boolean_chain(plate, *c.others, c.op);
    ASSERT_TRUE(chained.has_value()) << chained.error().text();
    EXPECT_TRUE(lib::is_closed_solid(*chained));
    EXPECT_TRUE(brep::shells_valid(solid_of(*chained)));
    EXPECT_NEAR(volume_of(*chained), volume_of(steps), 1e-6 * volume_of(steps));
    const Made want = made_of(steps);
    const Made got = made_of(*chained);
    EXPECT_EQ(got.shells, want.shells);
    EXPECT_EQ(got.faces, want.faces);
  }
}

// Which way the engine is asked: the others in one pass when they are
// single-shell solids apart and the operation is a union or a subtraction,
// else one step each.
TEST(BooleanChain, OnePassOnlyForSolidsApart) {
  const lib::Body plate = exact_box({0, 0, 0}, {40, 40, 5});
  const lib::Body pin1 = exact_cylinder({8, 8, -5}, 3, 15);
  const lib::Body pin2 = exact_cylinder({30, 30, -5}, 3, 15);
  const lib::Body near = exact_cylinder({12, 8, -5}, 3, 15);  // overlaps pin1
  // Boxes that touch face to face meet.
  const lib::Body touching1 = exact_box({2, 2, -5}, {5, 5, 15});
  const lib::Body touching2 = exact_box({7, 2, -5}, {5, 5, 15});
  // A body with a void: two shells.
  auto hollow = lib::apply_boolean(exact_box({20, 20, -5}, {10, 10, 15}), exact_box({22, 22, -2}, {2, 2, 2}),
                                   BooleanOp::Subtract);
  ASSERT_TRUE(hollow.has_value()) << hollow.error();
  ASSERT_EQ(solid_of(hollow->body).shell_count(), 2u);
  struct Case {
    const char* name;
    BooleanOp op;
    std::vector<const lib::Body*> others;
    int steps, passes;
  };
  const Case cases[] = {
      {"holes apart", BooleanOp::Subtract, {&pin1, &pin2}, 0, 1},
      {"pins apart united", BooleanOp::Union, {&pin1, &pin2}, 0, 1},
      {"overlapping holes", BooleanOp::Subtract, {&pin1, &near, &pin2}, 3, 0},
      {"blocks face to face", BooleanOp::Subtract, {&touching1, &touching2}, 2, 0},
      {"intersection", BooleanOp::Intersect, {&pin1, &pin2}, 2, 0},
      {"a body of two shells", BooleanOp::Subtract, {&pin1, &hollow->body}, 2, 0},
      {"one other", BooleanOp::Subtract, {&pin1}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int steps = 0;
    int passes = 0;
    const lib::ExactBoolean step = [&](BooleanOp op, const brep::Solid& a, const brep::Solid& b) {
      ++steps;
      return lib::engine_boolean(op, a, b);
    };
    const lib::ExactBoolean pass = [&](BooleanOp op, const brep::Solid& a, const brep::Solid& b) {
      ++passes;
      return lib::engine_boolean_apart(op, a, b);
    };
    std::vector<lib::Body> others;
    for (const lib::Body* b : c.others) others.push_back(*b);
    (void)lib::apply_boolean_chain_with(step, pass, plate, others, c.op);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(passes, c.passes);
  }
}

// A second body whose shells lie apart (a pattern's copies side by side)
// meets the first in one pass of the engine: the same solid as the engine
// made one shell at a time.
TEST(BooleanChain, ShellsApartInOnePass) {
  const lib::Body plate = exact_box({0, 0, 0}, {40, 40, 5});
  const auto joined = [](std::vector<lib::Body> bodies) {
    std::vector<brep::Solid> solids;
    for (const lib::Body& b : bodies) solids.push_back(solid_of(b));
    auto s = brep::solid_from_solids(solids, false);
    if (!s) throw std::runtime_error("the solids don't join");
    return lib::Body(std::move(*s));
  };
  const lib::Body pins = joined({exact_cylinder({8, 8, -5}, 3, 15), exact_cylinder({30, 30, -5}, 3, 15),
                                 exact_cylinder({8, 30, -5}, 3, 15)});
  const lib::Body bosses = joined({exact_box({4, 4, 5}, {6, 6, 4}), exact_box({20, 4, 5}, {6, 6, 4})});
  const lib::Body overlapping =
      joined({exact_cylinder({8, 8, -5}, 3, 15), exact_cylinder({12, 8, -5}, 3, 15)});
  const lib::Body touching = joined({exact_box({2, 2, -5}, {5, 5, 15}), exact_box({7, 2, -5}, {5, 5, 15})});
  auto hollow = lib::apply_boolean(exact_box({20, 20, -5}, {10, 10, 15}), exact_box({22, 22, -2}, {2, 2, 2}),
                                   BooleanOp::Subtract);
  ASSERT_TRUE(hollow.has_value()) << hollow.error();
  struct Case {
    const char* name;
    const lib::Body* second;
    BooleanOp op;
    bool apart;
  };
  const Case cases[] = {
      {"holes apart", &pins, BooleanOp::Subtract, true},
      {"bosses apart", &bosses, BooleanOp::Union, true},
      {"overlapping holes", &overlapping, BooleanOp::Subtract, false},
      {"holes face to face", &touching, BooleanOp::Subtract, false},
      {"a body with a void", &hollow->body, BooleanOp::Subtract, false},
      {"one shell", &plate, BooleanOp::Union, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lib::shells_lie_apart(solid_of(*c.second)), c.apart);
    auto shell_by_shell = lib::apply_boolean_with(lib::engine_boolean, plate, *c.second, c.op);
    auto made = lib::apply_boolean(plate, *c.second, c.op);
    ASSERT_TRUE(made.has_value()) << made.error();
    ASSERT_TRUE(shell_by_shell.has_value()) << shell_by_shell.error();
    EXPECT_EQ(made->kind, shell_by_shell->kind);
    EXPECT_NEAR(volume_of(made->body), volume_of(shell_by_shell->body),
                1e-6 * volume_of(shell_by_shell->body));
    if (made->kind != BuildKind::exact) continue;
    EXPECT_TRUE(brep::shells_valid(solid_of(made->body)));
    const Made want = made_of(shell_by_shell->body);
    const Made got = made_of(made->body);
    EXPECT_EQ(got.shells, want.shells);
    EXPECT_EQ(got.faces, want.faces);
  }
}

// A result bounded by planes, cylinders, cones, spheres and tori is checked
// on its exact geometry, without a measuring tessellation; one with a face
// on a spline, or whose exact readings fail the check, is measured on its
// tessellation.
TEST(BooleanChain, ChecksTessellateOnlyWhereTheExactGeometryCannotTell) {
  const lib::Body plate = exact_box({0, 0, 0}, {40, 40, 5});
  const std::vector<lib::Body> holes{exact_cylinder({10, 10, -5}, 3, 15),
                                     exact_cylinder({30, 30, -5}, 3, 15)};
  const std::vector<lib::Body> overlapping{exact_cylinder({8, 8, -5}, 3, 15),
                                           exact_cylinder({12, 8, -5}, 3, 15)};
  const std::vector<lib::Body> dimples{exact_sphere({10, 10, 5}, 3), exact_sphere({30, 30, 5}, 3)};
  // A cylinder stretched along y: its side becomes a spline.
  const auto elliptic = [](double x, double y) {
    const lib::Body pin = exact_cylinder({0, 0, 0}, 3, 15);
    return lib::Body(brep::transform(std::get<brep::Solid>(pin), {1, 0, 0, x, 0, 1.5, 0, y, 0, 0, 1, -5}));
  };
  const std::vector<lib::Body> slots{elliptic(10, 10), elliptic(30, 30)};
  struct Case {
    const char* name;
    const std::vector<lib::Body>* others;
    bool tessellated;
  };
  const Case cases[] = {
      {"holes apart", &holes, false},
      {"overlapping holes", &overlapping, false},
      {"spherical dimples", &dimples, false},
      {"elliptic holes", &slots, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chained = lib::apply_boolean_chain(plate, *c.others, BooleanOp::Subtract);
    ASSERT_TRUE(chained.has_value()) << chained.error().text();
    EXPECT_EQ(solid_of(*chained).measured(lib::kMeasureTolerance).has_value(), c.tessellated);
    auto step = lib::apply_boolean(plate, c.others->front(), BooleanOp::Subtract);
    ASSERT_TRUE(step.has_value()) << step.error();
    ASSERT_EQ(step->kind, BuildKind::exact);
    EXPECT_EQ(solid_of(step->body).measured(lib::kMeasureTolerance).has_value(), c.tessellated);
  }
}

// A step's volume takes the parts of the faces its first body keeps as
// they were and integrates the rest: the sum is the whole solid's integral
// whether the tool misses the body, cuts beside an earlier hole, through it,
// along a face, or adds to the body; and a first body that only shares
// surfaces with the result (its plate faces bounded by other holes) lends
// it nothing.
TEST(BooleanChain, StepVolumesReuseTheFacesKeptAsTheyWere) {
  const lib::Body plate = exact_box({0, 0, 0}, {40, 40, 5});
  auto cut = [](const lib::Body& a, const lib::Body& b, BooleanOp op) {
    auto r = lib::engine_boolean(op, solid_of(a), solid_of(b));
    if (!r) throw std::runtime_error(r.error().text());
    return lib::Body(std::move(*r));
  };
  const lib::Body holed = cut(plate, exact_cylinder({10, 10, -5}, 3, 15), BooleanOp::Subtract);
  const lib::Body other_hole = cut(plate, exact_cylinder({30, 30, -5}, 3, 15), BooleanOp::Subtract);
  struct Case {
    const char* name;
    const lib::Body* first;
    lib::Body second;
    BooleanOp op;
    const lib::Body* source;  // the first body but for the last case
  };
  const Case cases[] = {
      {"tool beside the hole", &holed, exact_cylinder({30, 30, -5}, 3, 15), BooleanOp::Subtract, nullptr},
      {"tool through the hole", &holed, exact_cylinder({13, 10, -5}, 3, 15), BooleanOp::Subtract, nullptr},
      {"tool down the plate's side", &holed, exact_cylinder({40, 20, -5}, 3, 15), BooleanOp::Subtract,
       nullptr},
      {"tool missing the body", &holed, exact_cylinder({100, 100, -5}, 3, 15), BooleanOp::Subtract, nullptr},
      {"boss on the top", &holed, exact_cylinder({30, 10, 5}, 4, 6), BooleanOp::Union, nullptr},
      {"first body of other holes", &holed, exact_cylinder({20, 20, -5}, 3, 15), BooleanOp::Subtract,
       &other_hole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const lib::Body& source = c.source != nullptr ? *c.source : *c.first;
    ASSERT_TRUE(brep::elementary_volume(solid_of(source)));
    const lib::Body result = cut(*c.first, c.second, c.op);
    const auto read = lib::measure_exactly(result, source);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->closed);
    const double whole = std::abs(brep::integrated_volume(solid_of(result)));
    EXPECT_NEAR(read->volume, whole, 1e-9 * whole);
  }
}

// A face integrated edge by edge, its edges' parts taken from the solid it
// was made from where they are the same, gives the platform's integral of
// the whole face to the last bit: the exact volume is the sum of the
// platform's integrals of the whole faces, bit for bit, on plates made hole
// by hole (their
// top and bottom faces take the earlier holes' edges' parts; cornered at
// the origin, the faces there give no part), and on such a plate integrated
// afresh, turned inside out and moved.
TEST(BooleanChain, VolumesEdgeByEdgeAreThePlatformsToTheBit) {
  auto cut = [](const lib::Body& a, const lib::Body& b) {
    auto r = lib::engine_boolean(BooleanOp::Subtract, solid_of(a), solid_of(b));
    if (!r) throw std::runtime_error(r.error().text());
    return lib::Body(std::move(*r));
  };
  const auto platform = [](const brep::Solid& s) {
    return std::abs(brep::integrated_volume_face_by_face(s));
  };
  // Chains of cuts, each step measured from the step before.
  std::vector<lib::Body> holed;
  for (const Vec3 corner : {Vec3{-20, -20, 0}, Vec3{0, 0, 0}, Vec3{-7.5, 3.25, -2.5}}) {
    SCOPED_TRACE(corner.x);
    lib::Body running = exact_box(corner, {40, 40, 5});
    ASSERT_TRUE(brep::elementary_volume(solid_of(running)));
    for (int k = 0; k < 5; ++k) {
      const Vec3 at{corner.x + 6 + 7 * k, corner.y + 8 + 5 * (k % 3), corner.z - 5};
      lib::Body next = cut(running, exact_cylinder(at, 2, 15));
      const auto read = lib::measure_exactly(next, running);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->volume, platform(solid_of(next))) << "hole " << k;
      running = std::move(next);
    }
    holed.push_back(std::move(running));
  }
  // Such plates as new solids, integrated afresh.
  struct Case {
    const char* name;
    brep::Solid solid;
  };
  const Case cases[] = {
      {"plate at the origin", brep::flip_faces(brep::flip_faces(solid_of(holed[1])))},
      {"plate inside out", brep::flip_faces(solid_of(holed[2]))},
      {"plate moved", brep::transform(solid_of(holed[0]), {1, 0, 0, 12.5, 0, 1, 0, -3, 0, 0, 1, 7})},
      {"plate turned", brep::transform(solid_of(holed[0]), {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> v = brep::elementary_volume(c.solid);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::abs(*v), platform(c.solid));
  }
}

// Why a chain gave nothing: the engine's failure at any step, or the last
// result's check; the caller then goes step by step.
TEST(BooleanChain, FailuresSayWhy) {
  const lib::Body plate = exact_box({0, 0, 0}, {40, 40, 5});
  const lib::Body unit = exact_box({0, 0, 0}, {1, 1, 1});
  const std::vector<lib::Body> overlapping{exact_cylinder({8, 8, -5}, 3, 15),
                                           exact_cylinder({12, 8, -5}, 3, 15)};
  const auto counted = [](int fail_at, lib::ExactBoolean failing) {
    return [fail_at, failing, calls = 0](BooleanOp op, const brep::Solid& a,
                                         const brep::Solid& b) mutable -> brep::Result<brep::Solid> {
      if (++calls == fail_at) return failing(op, a, b);
      return lib::engine_boolean(op, a, b);
    };
  };
  struct Case {
    const char* name;
    lib::ExactBoolean engine;
    SolidError reason;
  };
  const Case cases[] = {
      {"fault at the second step",
       counted(2,
               [](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> {
                 throw std::runtime_error("index out of range");
               }),
       SolidError::fault("boolean", "index out of range")},
      {"error at the first step",
       counted(1,
               [](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> {
                 return std::unexpected(SolidError::failed("and: divide_faces 1", "no point"));
               }),
       SolidError::failed("and: divide_faces 1", "no point")},
      {"no shells at the end",
       counted(2,
               [](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> {
                 return brep::Solid();
               }),
       SolidError::rejected("boolean chain", "not a closed solid")},
      {"a last result of an implausible volume",
       counted(2,
               [&unit](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> {
                 return solid_of(unit);
               }),
       SolidError::rejected("boolean chain", "volume 1 for a first body of 8000 and others of {} together")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = lib::apply_boolean_chain_with(c.engine, lib::engine_boolean_apart, plate, overlapping,
                                           BooleanOp::Subtract);
    ASSERT_FALSE(r.has_value());
    // The others' measured volume (a tessellation's) stands in the detail
    // where the reason has "{}".
    SolidError want = c.reason;
    if (const auto at = want.detail.find("{}"); at != std::string::npos) {
      double sum = 0.0;
      for (const lib::Body& b : overlapping) sum += lib::body_volume(b);
      want.detail.replace(at, 2, numfmt::trimmed(sum, 3));
    }
    EXPECT_EQ(r.error(), want);
  }
  // A mesh among the bodies, or nothing to combine, is refused before the
  // engine is asked.
  const lib::Body mesh = lib::tessellate_body(unit, 0.05);
  const std::vector<lib::Body> with_mesh{overlapping[0], mesh};
  EXPECT_EQ(lib::apply_boolean_chain(plate, with_mesh, BooleanOp::Subtract).error(),
            SolidError::refused("boolean chain", "a body is a mesh"));
  EXPECT_EQ(lib::apply_boolean_chain(mesh, overlapping, BooleanOp::Subtract).error(),
            SolidError::refused("boolean chain", "a body is a mesh"));
  EXPECT_EQ(lib::apply_boolean_chain(plate, {}, BooleanOp::Subtract).error(),
            SolidError::refused("boolean chain", "nothing to combine"));
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
