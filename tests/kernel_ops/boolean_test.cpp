#include "kernel_ops/lib/boolean.h"

#include <gtest/gtest.h>

#include <BRepTools.hxx>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/fatal.h"
#include "fixtures.h"
#include "kernel/brep_occt.h"
#include "kernel/cases/primitive.h"
#include "kernel/edit/edge_index.h"
#include "kernel/lib/checks.h"

namespace corvantile::kernel_ops_test {
namespace {

using lib::BooleanOp;
using lib::BuildKind;
using solid_error::SolidError;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The acceptance band with o = 0.01 · max(a, b) + 0.5.
TEST(BooleanOfBodies, VolumeBand) {
  struct Case {
    BooleanOp op;
    double v, a, b;
    bool accepted;
  };
  const Case cases[] = {
      {BooleanOp::Union, 1500, 1000, 1000, true},
      {BooleanOp::Union, 2000, 1000, 1000, true},    // disjoint cubes in one solid
      {BooleanOp::Union, 2010.5, 1000, 1000, true},  // a + b + o
      {BooleanOp::Union, 2010.6, 1000, 1000, false},
      {BooleanOp::Union, 900, 1000, 1000, false},  // 1000 > 900 + 10.5
      {BooleanOp::Union, 989.5, 1000, 1000, true},
      {BooleanOp::Union, kNaN, 1000, 1000, false},
      {BooleanOp::Union, 1000, kNaN, 1000, false},  // v ≤ a + b + o compares with NaN
      {BooleanOp::Subtract, 500, 1000, 1000, true},
      {BooleanOp::Subtract, 0, 1000, 1000, false},
      {BooleanOp::Subtract, 1010.5, 1000, 10, true},
      {BooleanOp::Subtract, 1010.6, 1000, 10, false},
      {BooleanOp::Subtract, 979.5, 1000, 10, true},  // 979.5 + 10.5 ≥ 990
      {BooleanOp::Subtract, 979.4, 1000, 10, false},
      {BooleanOp::Intersect, 500, 1000, 1000, true},
      {BooleanOp::Intersect, 0, 1000, 1000, false},
      {BooleanOp::Intersect, 20.5, 1000, 10, true},  // min + o
      {BooleanOp::Intersect, 20.6, 1000, 10, false},
      {BooleanOp::Intersect, 500, kNaN, 1000, true},  // min and max take the other side
      {BooleanOp::Intersect, kNaN, 1000, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.op) << " v=" << c.v << " a=" << c.a << " b=" << c.b);
    EXPECT_EQ(lib::volume_plausible(c.op, c.v, c.a, c.b), c.accepted);
  }
}

struct Expect {
  const char* name;
  BooleanOp op;
  double volume;
  std::size_t shells;
  // Several outer shells in one solid are ours to hold, not a valid solid
  // for OpenCASCADE's check.
  bool apart = false;
};

void expect_exact(const lib::Body& a, const lib::Body& b, const Expect& e) {
  SCOPED_TRACE(e.name);
  const double a_before = volume_of(a);
  const double b_before = volume_of(b);
  auto r = lib::apply_boolean(a, b, e.op);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->kind, BuildKind::exact);
  const brep::Solid& s = solid_of(r->body);
  EXPECT_EQ(s.shell_count(), e.shells);
  if (!e.apart) {
    EXPECT_TRUE(brep::is_valid(s));
  }
  EXPECT_TRUE(lib::is_closed_solid(r->body));
  EXPECT_NEAR(volume_of(r->body), e.volume, 1e-6 * e.volume + 1e-6);
  EXPECT_NEAR(volume_of(r->body), oracle_volume(e.op, a, b), 1e-6 * e.volume + 1e-6);
  // Neither input changed.
  EXPECT_EQ(volume_of(a), a_before);
  EXPECT_EQ(volume_of(b), b_before);
}

// Two 10 mm cubes overlapping by half their width in general position (a
// corner inside the other) and along one axis (faces in common planes).
TEST(BooleanOfBodies, HalfOverlappingCubesStayExact) {
  const lib::Body a = exact_box({0, 0, 0}, {10, 10, 10});
  const lib::Body corner = exact_box({5, 5, 5}, {10, 10, 10});
  for (const Expect& e : {Expect{"corner union", BooleanOp::Union, 2000 - 125, 1},
                          Expect{"corner subtract", BooleanOp::Subtract, 1000 - 125, 1},
                          Expect{"corner intersect", BooleanOp::Intersect, 125, 1}})
    expect_exact(a, corner, e);
}

// Faces lying on each other, facing the same way (common face planes) or
// opposite ways (bodies touching face to face): the result is exact, a valid
// solid of the closed form's volume and the platform's reference volume.
TEST(BooleanOfBodies, FacesLyingOnEachOther) {
  const lib::Body cube = exact_box({0, 0, 0}, {10, 10, 10});
  struct Case {
    const char* name;
    lib::Body second;
    double union_volume, subtract_volume, intersect_volume;  // 0: nothing left
  };
  const Case cases[] = {
      {"half the width along x", exact_box({5, 0, 0}, {10, 10, 10}), 1500, 500, 500},
      {"grid neighbours overlapping by 1 mm", exact_box({9, 0, 0}, {10, 10, 10}), 1900, 900, 100},
      {"face to face", exact_box({10, 0, 0}, {10, 10, 10}), 2000, 1000, 0},
      {"a block on the top face", exact_box({2, 2, 10}, {6, 6, 5}), 1180, 1000, 0},
      {"a pocket under the top face", exact_box({2, 2, 5}, {6, 6, 5}), 1000, 820, 180},
      {"the same cube", exact_box({0, 0, 0}, {10, 10, 10}), 1000, 0, 1000},
  };
  for (const Case& c : cases) {
    for (const auto& [op, volume] :
         {std::pair{BooleanOp::Union, c.union_volume}, std::pair{BooleanOp::Subtract, c.subtract_volume},
          std::pair{BooleanOp::Intersect, c.intersect_volume}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", op " << int(op));
      auto r = lib::apply_boolean(cube, c.second, op);
      if (volume == 0) {
        EXPECT_FALSE(r.has_value());
        continue;
      }
      ASSERT_TRUE(r.has_value()) << r.error();
      ASSERT_EQ(r->kind, BuildKind::exact);
      EXPECT_TRUE(lib::is_closed_solid(r->body));
      EXPECT_NEAR(volume_of(r->body), volume, 1e-6 * volume);
      EXPECT_NEAR(oracle_volume(op, cube, c.second), volume, 1e-6 * volume);
      EXPECT_TRUE(brep::shells_valid(solid_of(r->body)));
    }
  }
}

// A union that dropped the small far body would still pass the union band
// (1000 ≤ 1000 + 10.5): the result must hold both.
TEST(BooleanOfBodies, DisjointUnionKeepsEveryBody) {
  const lib::Body big = exact_box({0, 0, 0}, {10, 10, 10});
  const lib::Body small = exact_box({20, 0, 0}, {1, 2, 3});
  for (const auto& [first, second] : {std::pair{&big, &small}, std::pair{&small, &big}}) {
    auto r = lib::apply_boolean(*first, *second, BooleanOp::Union);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_NEAR(volume_of(r->body), 1006, 0.02);
    if (r->kind == BuildKind::exact) {
      EXPECT_EQ(solid_of(r->body).shell_count(), 2u);
    }
  }
  expect_exact(big, exact_box({20, 0, 0}, {10, 10, 10}),
               Expect{"two cubes", BooleanOp::Union, 2000, 2, true});
}

TEST(BooleanOfBodies, EmptyResultsNameTheOperation) {
  const lib::Body big = exact_box({0, 0, 0}, {10, 10, 10});
  const lib::Body far = exact_box({20, 20, 20}, {10, 10, 10});
  const lib::Body inner = exact_box({3, 3, 3}, {2, 2, 2});
  auto apart = lib::apply_boolean(big, far, BooleanOp::Intersect);
  ASSERT_FALSE(apart.has_value());
  EXPECT_EQ(apart.error().text(), "the bodies don't overlap");
  auto gone = lib::apply_boolean(inner, big, BooleanOp::Subtract);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "nothing is left");
  // On meshes too, and the empty union.
  const lib::Body mesh = lib::tessellate_body(inner, 0.05);
  auto gone_mesh = lib::apply_boolean(mesh, big, BooleanOp::Subtract);
  ASSERT_FALSE(gone_mesh.has_value());
  EXPECT_EQ(gone_mesh.error().text(), "nothing is left");
  auto empty = lib::faceted_boolean(lib::BodyMesh{}, lib::BodyMesh{}, BooleanOp::Union);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "the result is empty");
}

// The faceted path gives one result wherever memory lies: a plate with a
// torus beside it meets a sphere whose middle lies on the plate's underside
// (the exact engine leaves this one to the meshes). The corefinement once
// took the order of the points it makes from where its working lists lay,
// and points on one circle triangulate more than one way.
TEST(BooleanOfBodies, FacetedResultIsTheSameWhereverMemoryLies) {
  const lib::Body plate = exact_box({-25, -25, 0}, {50, 50, 10});
  auto torus = cases::build_primitive(kernel::TorusShape{6, 3}, 0.05);
  ASSERT_TRUE(torus.has_value());
  auto joined =
      lib::apply_boolean(plate, placed(torus->body, {0, 0, 1}, 0, {0, -21.74, -5.92}), BooleanOp::Union);
  ASSERT_TRUE(joined.has_value());
  const lib::Body ball = exact_sphere({20.09, 20, 0}, 3);
  std::set<std::vector<double>> results;
  for (std::size_t gap = 0; gap < 600000; gap = gap * 5 / 4 + 1000) {
    // A free block of this size where the boolean's next allocations may go.
    void* freed = std::malloc(gap);
    void* kept = std::malloc(64);
    std::free(freed);
    auto made = lib::faceted_boolean(joined->body, ball, BooleanOp::Intersect);
    std::free(kept);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    const auto& mesh = std::get<lib::BodyMesh>(made->body);
    std::vector<double> key;
    for (const Vec3& p : mesh.positions) key.insert(key.end(), {p.x, p.y, p.z});
    for (const auto& t : mesh.triangles) key.insert(key.end(), {double(t[0]), double(t[1]), double(t[2])});
    results.insert(std::move(key));
  }
  EXPECT_EQ(results.size(), 1u);
}

// A faceted failure says which stage failed and why after the message, and
// after an exact attempt, why that failed.
TEST(BooleanOfBodies, FacetedFailuresNameTheStage) {
  const auto mesh_box = [](Vec3 min) { return lib::tessellate_body(exact_box(min, {10, 10, 10}), 0.05); };
  // Two cubes crossing each other as one mesh: closed, but the surface meets
  // itself.
  lib::BodyMesh crossed = mesh_box({0, 0, 0});
  const lib::BodyMesh other = mesh_box({5, 5, 5});
  const auto base = static_cast<std::uint32_t>(crossed.positions.size());
  crossed.positions.insert(crossed.positions.end(), other.positions.begin(), other.positions.end());
  for (const auto& t : other.triangles) crossed.triangles.push_back({base + t[0], base + t[1], base + t[2]});
  struct Case {
    const char* name;
    lib::Body first, second;
    const char* message;
  };
  const Case cases[] = {
      {"self-intersecting second body", mesh_box({2, 2, 2}), crossed,
       "the boolean's result isn't a closed solid (the second body: import: the mesh intersects itself)"},
      {"self-intersecting first body", crossed, mesh_box({2, 2, 2}),
       "the boolean's result isn't a closed solid (the first body: import: the mesh intersects itself)"},
      {"cubes sharing one edge", mesh_box({0, 0, 0}), mesh_box({10, 10, 0}),
       "the boolean's result isn't a closed solid (boolean: corefine: the exact result isn't a manifold "
       "surface "
       "(the bodies touch along an edge, for example))"},
      // Exact cubes: the exact engine's reason follows the faceted path's.
      {"exact cubes sharing one edge", exact_box({0, 0, 0}, {10, 10, 10}),
       exact_box({10, 10, 0}, {10, 10, 10}),
       "the boolean's result isn't a closed solid (boolean: corefine: the exact result isn't a manifold "
       "surface "
       "(the bodies touch along an edge, for example); the exact boolean: or: output shell: This shell is "
       "not "
       "oriented and closed.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = lib::apply_boolean(c.first, c.second, BooleanOp::Union);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(BooleanOfBodies, SmallCubeInsideLeavesAVoid) {
  const lib::Body big = exact_box({0, 0, 0}, {10, 10, 10});
  const lib::Body inner = exact_box({3, 3, 3}, {2, 2, 2});
  expect_exact(big, inner, Expect{"void", BooleanOp::Subtract, 992, 2});
}

TEST(BooleanOfBodies, MeshOperandTakesTheFacetedPath) {
  const lib::Body a = exact_box({0, 0, 0}, {10, 10, 10});
  const lib::Body b = lib::tessellate_body(exact_box({5, 5, 5}, {10, 10, 10}), 0.05);
  for (const auto& [first, second] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    auto r = lib::apply_boolean(*first, *second, BooleanOp::Union);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->kind, BuildKind::faceted);
    EXPECT_TRUE(std::holds_alternative<lib::BodyMesh>(r->body));
    EXPECT_NEAR(volume_of(r->body), 1875, 1e-6);
  }
}

// Whatever goes wrong in the exact attempt, the faceted path answers.
TEST(BooleanOfBodies, FailedExactAttemptFallsBackToMeshes) {
  const lib::Body a = exact_box({0, 0, 0}, {10, 10, 10});
  const lib::Body b = exact_box({5, 5, 5}, {10, 10, 10});
  struct Case {
    const char* name;
    lib::ExactBoolean engine;
    SolidError reason;  // why the exact attempt kept nothing, never shown
    // Only the validity of the shells fails: checked for closure and volume
    // alone, the result is kept as it came.
    bool validity_only = false;
  };
  const lib::Body unit = exact_box({0, 0, 0}, {1, 1, 1});
  // A closed cube of a plausible volume whose top face lies on a plane tilted
  // off its edges: the platform's check of its shell fails, and a solid like
  // that would trip later operations and other readers.
  const lib::Body tilted = exact_box({0, 0, 0}, {10, 10, 10});
  for (const brep::Shape& face : brep::solid_faces(solid_of(tilted))) {
    bool top = true;
    for (const brep::Shape& e : brep::face_outer_edges(face)) {
      auto v = brep::edge_start(e);
      top = top && v && brep::vertex_point(*v) && brep::vertex_point(*v)->z == 10;
    }
    if (!top) continue;
    // The new plane's normal on the side of the old surface's.
    const auto surface = brep::face_surface(face);
    ASSERT_TRUE(surface && surface->middle_normal());
    const Vec3 p{10, 0, 10.0001};
    const Vec3 q{0, 10, 10};
    const bool up = surface->middle_normal()->z > 0;
    ASSERT_TRUE(brep::replace_face_surface_by_plane(face, {0, 0, 10}, up ? p : q, up ? q : p));
  }
  const Case cases[] = {
      {"fault with a message",
       [](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> {
         throw std::runtime_error("index out of range");
       },
       SolidError::fault("boolean", "index out of range")},
      {"fault without one",
       [](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> { throw 7; },
       SolidError::fault("boolean", "panic")},
      {"error value",
       [](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> {
         return std::unexpected(SolidError::failed("and: divide_faces 1", "no point"));
       },
       SolidError::failed("and: divide_faces 1", "no point")},
      {"no shells",
       [](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> {
         return brep::Solid();
       },
       SolidError::rejected("boolean", "not a closed solid")},
      {"a closed solid of an implausible volume",
       [&unit](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> {
         return solid_of(unit);
       },
       SolidError::rejected("boolean", "volume 1 for operands of 1000 and 1000")},
      {"a closed solid whose edges leave a face",
       [&tilted](BooleanOp, const brep::Solid&, const brep::Solid&) -> brep::Result<brep::Solid> {
         return solid_of(tilted);
       },
       SolidError::rejected("boolean", "not a valid solid"), true},
  };
  // A fault inside the engine is caught where the engine is called and never
  // reaches the process's fatal-error hook, whose report of an internal error
  // would stand beside a result the command then gives all the same.
  int hook_calls = 0;
  const fatal::Hook previous = fatal::exchange_hook([&](const fatal::Report&) { ++hook_calls; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto attempt = lib::exact_attempt(c.engine, a, b, BooleanOp::Union);
    ASSERT_FALSE(attempt.has_value());
    EXPECT_EQ(attempt.error(), c.reason);
    auto r = lib::apply_boolean_with(c.engine, a, b, BooleanOp::Union);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->kind, BuildKind::faceted);
    EXPECT_NEAR(volume_of(r->body), 1875, 1e-6);
    auto trusted = lib::exact_attempt(c.engine, a, b, BooleanOp::Union, lib::ResultCheck::closed_and_volume);
    ASSERT_EQ(trusted.has_value(), c.validity_only);
    if (trusted) {
      // The check left out finds what the full one would have.
      EXPECT_FALSE(lib::boolean_result_valid(*trusted));
      EXPECT_NEAR(volume_of(*trusted), 1000, 1e-2);
    } else {
      EXPECT_EQ(trusted.error(), c.reason);
    }
  }
  EXPECT_TRUE(lib::boolean_result_valid(a));
  fatal::exchange_hook(previous);
  EXPECT_EQ(hook_calls, 0);
}

// Curved operands, a sphere's among them: exact, of the oracle's volume.
TEST(BooleanOfBodies, CurvedOperands) {
  const lib::Body plate = exact_box({0, 0, 0}, {20, 20, 5});
  const lib::Body pin = exact_cylinder({10, 10, -5}, 3, 15);
  const lib::Body ball = exact_sphere({0, 0, 5}, 6);
  const lib::Body post = exact_cylinder({2, 1, -10}, 2.5, 30);
  struct Case {
    const char* name;
    const lib::Body* a;
    const lib::Body* b;
    BooleanOp op;
    bool exact;
  };
  const Case cases[] = {
      {"plate minus pin", &plate, &pin, BooleanOp::Subtract, true},
      {"plate and pin", &plate, &pin, BooleanOp::Union, true},
      {"pin minus plate", &pin, &plate, BooleanOp::Subtract, true},
      {"sphere and post", &ball, &post, BooleanOp::Union, true},
      {"sphere minus post", &ball, &post, BooleanOp::Subtract, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = lib::apply_boolean(*c.a, *c.b, c.op);
    ASSERT_TRUE(r.has_value()) << r.error();
    const double want = oracle_volume(c.op, *c.a, *c.b);
    EXPECT_NEAR(lib::body_volume(r->body), want, 0.02 * want + 0.05);
    EXPECT_TRUE(lib::is_closed_solid(r->body));
    if (c.exact) {
      ASSERT_EQ(r->kind, BuildKind::exact);
      EXPECT_NEAR(volume_of(r->body), want, 1e-6 * want);
    }
  }
}

// The engine leaves its operands as they were, to the last tolerance and
// parameter: their volumes are read beside it. Closed faces divided on the
// way in (a sphere's, a cylinder's) included, one step or a chain, the
// holes apart of a chain in one pass.
TEST(BooleanOfBodies, OperandsLeftAsTheyWere) {
  const auto written = [](const lib::Body& b) {
    std::ostringstream out;
    BRepTools::Write(brep::platform_shape(solid_of(b)), out);
    return out.str();
  };
  const lib::Body plate = exact_box({0, 0, 0}, {40, 40, 5});
  const lib::Body pin1 = exact_cylinder({8, 8, -5}, 3, 15);
  const lib::Body pin2 = exact_cylinder({30, 30, -5}, 3, 15);
  const lib::Body ball = exact_sphere({20, 20, 5}, 6);
  const lib::Body post = exact_cylinder({22, 21, -10}, 2.5, 30);
  struct Case {
    const char* name;
    const lib::Body* first;
    std::vector<const lib::Body*> others;
    BooleanOp op;
  };
  const Case cases[] = {
      {"plate minus pin", &plate, {&pin1}, BooleanOp::Subtract},
      {"sphere and post", &ball, {&post}, BooleanOp::Union},
      {"sphere minus post", &ball, {&post}, BooleanOp::Subtract},
      {"plate minus pins apart", &plate, {&pin1, &pin2}, BooleanOp::Subtract},
      {"plate, sphere and pin", &plate, {&ball, &pin1}, BooleanOp::Union},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<lib::Body> others;
    for (const lib::Body* b : c.others) others.push_back(*b);
    std::vector<std::string> before{written(*c.first)};
    for (const lib::Body& b : others) before.push_back(written(b));
    bool exact = false;
    if (others.size() == 1) {
      auto r = lib::apply_boolean(*c.first, others.front(), c.op);
      ASSERT_TRUE(r.has_value()) << r.error();
      exact = r->kind == BuildKind::exact;
    } else {
      auto r = lib::apply_boolean_chain(*c.first, others, c.op);
      ASSERT_TRUE(r.has_value()) << r.error().text();
      exact = true;
    }
    EXPECT_TRUE(exact);
    std::vector<std::string> after{written(*c.first)};
    for (const lib::Body& b : others) after.push_back(written(b));
    EXPECT_EQ(after, before);
  }
}

// The edges a boolean makes are the surfaces' meeting curves: the rims of a
// hole are arcs in the edge index, so a fillet or chamfer can refer to them
// as arcs, and lie on the circle.
TEST(BooleanOfBodies, HoleRimsAreArcs) {
  const lib::Body plate = exact_box({0, 0, 0}, {20, 20, 5});
  auto r = lib::apply_boolean(plate, exact_cylinder({10, 10, -5}, 3, 15), BooleanOp::Subtract);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->kind, BuildKind::exact);
  int rims = 0;
  for (const edit::IndexedEdge& e : edit::index_body_edges(r->body)) {
    if (std::abs(std::hypot(e.mid.x - 10, e.mid.y - 10) - 3) > 1e-3) continue;
    ++rims;
    EXPECT_EQ(e.curve, edit::EdgeCurve::arc);
    for (const Vec3& p : e.points) EXPECT_NEAR(std::hypot(p.x - 10, p.y - 10), 3, 1e-9);
  }
  EXPECT_GE(rims, 2);
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
