#include "kernel_ops/edit/fillet.h"

#include <gtest/gtest.h>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Plane.hxx>
#include <Geom_Surface.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "core/util/math_constants.h"
#include "engines/mesh_boolean/mesh_boolean.h"
#include "fillet_fixtures.h"
#include "fixtures.h"
#include "kernel/brep_occt.h"
#include "kernel/lib/checks.h"

namespace corvantile::edit {
namespace {

using kernel_ops_test::exact_box;
using kernel_ops_test::exact_cylinder;
using kernel_ops_test::occt_fillet;
using kernel_ops_test::volume_of;

lib::Body mesh_cube(double side) {
  return lib::from_boolean_solid(mesh_boolean::cube(side, side, side));
}

// An engine that must not be reached.
brep::Result<brep::Solid> unreachable(const brep::Solid&, std::span<const Vec3>, double, bool) {
  ADD_FAILURE() << "the engine was called";
  return std::unexpected(brep::SolidError::failed("", "unreachable"));
}
brep::Result<brep::Solid> refusing(const brep::Solid&, std::span<const Vec3>, double, bool) {
  return std::unexpected(brep::SolidError::refused("fillet", "Edge not found in shell."));
}
brep::Result<brep::Solid> throwing(const brep::Solid&, std::span<const Vec3>, double, bool) {
  throw std::runtime_error("broken invariant");
}
brep::Result<brep::Solid> unchanged(const brep::Solid& s, std::span<const Vec3>, double, bool) {
  return s;
}
// OpenCASCADE's chamfer, closed and of the right volume, but with the top
// face's plane lifted a micrometre off its edges: not a valid solid.
brep::Result<brep::Solid> invalid(const brep::Solid& s, std::span<const Vec3> picks, double size,
                                  bool chamfer) {
  auto made = occt_fillet(s, picks, size, chamfer);
  if (!made) return made;
  BRepBuilderAPI_Copy copy(brep::platform_shape(*made));
  const TopoDS_Shape shape = copy.Shape();
  BRep_Builder builder;
  for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
    const TopoDS_Face f = TopoDS::Face(ex.Current());
    BRepAdaptor_Surface a(f);
    if (a.GetType() != GeomAbs_Plane) continue;
    gp_Pln plane = a.Plane();
    if (plane.Location().Z() < 19.0 || std::abs(plane.Axis().Direction().Z()) < 0.5) continue;
    plane.SetLocation(gp_Pnt(plane.Location().X(), plane.Location().Y(), plane.Location().Z() + 0.001));
    builder.UpdateFace(f, new Geom_Plane(plane), TopLoc_Location(), 1e-7);
  }
  return brep::solid_of_platform(shape);
}

double removed(const lib::Body& before, const lib::BuiltBody& after) {
  return lib::body_volume(before) - lib::body_volume(after.body);
}

TEST(Fillet, SizeMustBeFiniteAndPositive) {
  const lib::Body cube = exact_box({0, 0, 0}, {20, 20, 20});
  for (const double size : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    for (const bool chamfer : {false, true}) {
      const auto r = fillet_edges_with(unreachable, cube, {{10, 0, 20}}, size, chamfer, 0.05);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), brep::SolidError::refused("", "a fillet or chamfer needs a positive size"))
          << size;
    }
  }
}

TEST(Fillet, FacetedBodiesNeverReachTheEngine) {
  const lib::Body cube = mesh_cube(20);
  const auto none = fillet_edges_with(unreachable, cube, {}, 2, false, 0.05);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, lib::BuildKind::faceted);
  EXPECT_EQ(std::get<lib::BodyMesh>(none->body), std::get<lib::BodyMesh>(cube));
  const auto cut = fillet_edges_with(unreachable, cube, {{10, 0, 20}}, 2, true, 0.05);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->kind, lib::BuildKind::faceted);
}

// A 20 mm cube chamfered by 2 on one edge loses the triangle of legs 2
// along 20 mm: 40 mm³, whatever engine failure sent it down the faceted path.
TEST(Fillet, ChamferOfACubeEdgeRemovesFortyCubicMillimetres) {
  const lib::Body exact = exact_box({0, 0, 0}, {20, 20, 20});
  struct Case {
    const char* name;
    lib::Body body;
    ExactFillet engine;
  };
  const Case cases[] = {{"mesh", mesh_cube(20), unreachable},
                        {"engine error", exact, refusing},
                        {"engine fault", exact, throwing},
                        {"engine removed nothing", exact, unchanged},
                        {"engine's solid not valid", exact, invalid}};
  for (const Case& c : cases) {
    const auto r = fillet_edges_with(c.engine, c.body, {{10, 0, 20}}, 2, true, 0.05);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->kind, lib::BuildKind::faceted) << c.name;
    EXPECT_NEAR(removed(c.body, *r), 40.0, 1e-6) << c.name;
    EXPECT_TRUE(lib::is_closed_solid(r->body)) << c.name;
  }
}

// The exact attempt says why it kept nothing: the engine's own error, a
// fault inside it, or the check its solid failed.
TEST(Fillet, ExactAttemptSaysWhyItKeptNothing) {
  using brep::SolidError;
  const brep::Solid box = std::get<brep::Solid>(exact_box({0, 0, 0}, {20, 20, 20}));
  const ExactFillet shell_less = [](const brep::Solid&, std::span<const Vec3>, double,
                                    bool) -> brep::Result<brep::Solid> { return brep::Solid(); };
  struct Case {
    const char* name;
    brep::Solid solid;
    Vec3 pick;
    ExactFillet engine;
    SolidError why;
  };
  const Case cases[] = {
      {"engine error", box, {10, 0, 20}, refusing, SolidError::refused("fillet", "Edge not found in shell.")},
      {"engine fault", box, {10, 0, 20}, throwing, SolidError::fault("fillet", "broken invariant")},
      {"no solid", box, {10, 0, 20}, shell_less, SolidError::rejected("fillet", "not a closed solid")},
      {"nothing removed",
       box,
       {10, 0, 20},
       unchanged,
       SolidError::rejected("fillet", "the removed volume is not plausible")},
      {"concave edge",
       std::get<brep::Solid>(kernel_ops_test::exact_l()),
       {5, 5, 5},
       unreachable,
       SolidError::refused("fillet", std::string(kConcave))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = exact_fillet_attempt(c.engine, c.solid, {c.pick}, 1, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.why);
  }
}

// A fillet of radius r along L removes (1 − π/4)·r²·L; OpenCASCADE's own
// fillet on the same edge is the oracle, and as the engine its solid is
// kept exact.
TEST(Fillet, SingleBoxEdgeAgainstTheOracle) {
  const lib::Body box = exact_box({0, 0, 0}, {20, 10, 8});
  const std::vector<Vec3> pick{{10, 0, 8}};
  for (const bool chamfer : {false, true}) {
    const double r = 1;
    const double ideal = removal_per_length(r, chamfer) * 20;
    const auto oracle = occt_fillet(std::get<brep::Solid>(box), pick, r, chamfer);
    ASSERT_TRUE(oracle) << oracle.error();
    const double oracle_removed = volume_of(box) - brep::exact_volume(*oracle);
    EXPECT_NEAR(oracle_removed, ideal, 1e-3 * ideal);

    const auto faceted = fillet_edges_with(refusing, box, pick, r, chamfer, 0.05);
    ASSERT_TRUE(faceted) << faceted.error();
    EXPECT_EQ(faceted->kind, lib::BuildKind::faceted);
    EXPECT_NEAR(removed(box, *faceted), oracle_removed, 0.01 * oracle_removed) << chamfer;

    const auto exact = fillet_edges_with(occt_fillet, box, pick, r, chamfer, 0.05);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->kind, lib::BuildKind::exact);
    EXPECT_TRUE(brep::is_valid(std::get<brep::Solid>(exact->body)));
    EXPECT_NEAR(volume_of(box) - brep::exact_volume(std::get<brep::Solid>(exact->body)), oracle_removed,
                1e-6 * oracle_removed);
  }
}

TEST(Fillet, ChainAroundTheTopFace) {
  const lib::Body box = exact_box({0, 0, 0}, {20, 10, 8});
  const std::vector<Vec3> picks{{10, 0, 8}, {20, 5, 8}, {10, 10, 8}, {0, 5, 8}};
  const auto oracle = occt_fillet(std::get<brep::Solid>(box), picks, 1, false);
  ASSERT_TRUE(oracle) << oracle.error();
  const double oracle_removed = volume_of(box) - brep::exact_volume(*oracle);
  const auto faceted = fillet_edges_with(refusing, box, picks, 1, false, 0.05);
  ASSERT_TRUE(faceted) << faceted.error();
  EXPECT_TRUE(lib::is_closed_solid(faceted->body));
  // Square corners overlap where the oracle's corners blend: close, not equal.
  EXPECT_NEAR(removed(box, *faceted), oracle_removed, 0.05 * oracle_removed);
}

TEST(Fillet, CircularRimsAreCutByOneRevolvedCutter) {
  struct Case {
    const char* name;
    lib::Body body;
    Vec3 pick;
    bool chamfer;
  };
  const lib::Body cylinder = exact_cylinder({0, 0, 0}, 5, 10);
  const Case cases[] = {
      {"cylinder top rim, chamfer", cylinder, {5 * std::sqrt(0.5), 5 * std::sqrt(0.5), 10}, true},
      {"cylinder bottom rim, fillet", cylinder, {5 * std::sqrt(0.5), -5 * std::sqrt(0.5), 0}, false},
      // A mesh's rim is one closed chain whose last point is its first: its
      // circle comes from points a third of the way round, as through the
      // first, middle and last there is none (and the crease search alone
      // would cut one facet's edge).
      {"mesh cylinder rim", lib::tessellate_body(cylinder, 0.01), {0, 5, 10}, true},
  };
  for (const Case& c : cases) {
    const auto r = fillet_edges_with(refusing, c.body, {c.pick}, 1, c.chamfer, 0.05);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_TRUE(lib::is_closed_solid(r->body)) << c.name;
    if (std::holds_alternative<brep::Solid>(c.body)) {
      const auto oracle = occt_fillet(std::get<brep::Solid>(c.body), std::vector<Vec3>{c.pick}, 1, c.chamfer);
      ASSERT_TRUE(oracle) << oracle.error();
      const double oracle_removed = volume_of(c.body) - brep::exact_volume(*oracle);
      EXPECT_NEAR(removed(c.body, *r), oracle_removed, 0.03 * oracle_removed) << c.name;
    } else {
      // Pappus: the chamfer's triangle about its centroid's circle.
      const double pappus = 0.5 * 2 * kPi * (5 - 1.0 / 3);
      EXPECT_NEAR(removed(c.body, *r), pappus, 0.03 * pappus) << c.name;
    }
  }
}

TEST(Fillet, TwoPicksOnOneEdgeCutItOnce) {
  const lib::Body cube = mesh_cube(20);
  const auto r = fillet_edges_with(unreachable, cube, {{5, 0, 20}, {15, 0, 20}, {5, 0, 20}}, 2, true, 0.05);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(removed(cube, *r), 40.0, 1e-6);
}

// A thin wedge whose two long faces meet at 1e-7 rad: their normals are
// opposite to within the cutter's limit.
lib::Body knife() {
  lib::BodyMesh m;
  m.positions = {{0, 0, 0}, {10, 0, 0}, {10, 1e-6, 0}, {0, 0, 10}, {10, 0, 10}, {10, 1e-6, 10}};
  m.triangles = {{0, 2, 1}, {3, 4, 5}, {0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {2, 0, 3}, {2, 3, 5}};
  return m;
}

TEST(Fillet, EdgesThatCannotBeRounded) {
  struct Case {
    const char* name;
    lib::Body body;
    Vec3 pick;
    const char* message;
    ExactFillet engine = refusing;
  };
  // OpenCASCADE as the engine rounds the concave edges by adding material;
  // that solid is refused too, and both ways say why.
  const std::string concave(kConcave);
  const Case cases[] = {
      {"far from every edge", mesh_cube(20), {10, 10, 30}, "no sharp edge there"},
      {"face middle", exact_box({0, 0, 0}, {20, 20, 20}), {10, 10, 20}, "no sharp edge there"},
      {"knife edge", knife(), {0, 0, 5}, "can't round that edge"},
      {"inside corner of an L", kernel_ops_test::exact_l(), {5, 5, 5}, concave.c_str(), occt_fillet},
      {"inside corner of a mesh L",
       lib::tessellate_body(kernel_ops_test::exact_l(), 0.05),
       {5, 5, 5},
       concave.c_str()},
      {"foot of a boss",
       kernel_ops_test::exact_boss(),
       {5 * std::sqrt(0.5), 5 * std::sqrt(0.5), 5},
       concave.c_str(),
       occt_fillet},
  };
  for (const Case& c : cases) {
    for (const bool chamfer : {false, true}) {
      const auto r = fillet_edges_with(c.engine, c.body, {c.pick}, 1, chamfer, 0.05);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.message) << c.name;
    }
  }
}

TEST(Fillet, ConvexEdgesOfConcaveBodiesStillRound) {
  // The L's outer top edge and the boss's top rim are convex.
  const lib::Body l = kernel_ops_test::exact_l();
  const auto outer = fillet_edges_with(refusing, l, {{2, 5, 20}}, 1, true, 0.05);
  ASSERT_TRUE(outer) << outer.error();
  EXPECT_NEAR(removed(l, *outer), 0.5 * 10, 0.05);
  const lib::Body boss = kernel_ops_test::exact_boss();
  const auto rim = fillet_edges_with(refusing, boss, {{0, 5, 15}}, 1, true, 0.05);
  ASSERT_TRUE(rim) << rim.error();
  EXPECT_NEAR(removed(boss, *rim), 0.5 * 2 * kPi * (5 - 1.0 / 3), 0.5);
}

// The L's end-face edges that run into its inside corner: the round takes
// material off, and an exact result takes off what OpenCASCADE's fillet
// takes off, by OpenCASCADE's exact volume.
TEST(Fillet, EndFaceEdgesMeetingTheInsideCorner) {
  const lib::Body l = kernel_ops_test::exact_l();
  const struct {
    const char* name;
    Vec3 pick;
    double size;
  } cases[] = {{"along the inner wall", {5, 10, 12.5}, 2.008}, {"along the foot's top", {12.5, 10, 5}, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<Vec3, 1> picks{c.pick};
    const auto oracle = occt_fillet(std::get<brep::Solid>(l), picks, c.size, false);
    ASSERT_TRUE(oracle) << oracle.error();
    const double taken = volume_of(l) - brep::exact_volume(*oracle);
    const auto r = fillet_edges(l, {c.pick}, c.size, false, 0.05);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(lib::is_closed_solid(r->body));
    EXPECT_GT(volume_of(l) - volume_of(r->body), 0.0);
    if (r->kind == lib::BuildKind::exact) {
      EXPECT_NEAR(volume_of(l) - volume_of(r->body), taken, 0.02 * taken);
    }
  }
}

// The faceted path at the same L edges, and at a box edge whose ends are
// open: a cut stops where its edge runs into a wall (else it notches the
// wall, 2.4 mm³ too much at r 2.008) and reaches past an open end (else it
// leaves a sliver), so it takes off what OpenCASCADE's fillet or chamfer
// takes off, within the cutter's polygons.
TEST(Fillet, FacetedCutStopsWhereTheEdgeRunsIntoAWall) {
  const lib::Body l = kernel_ops_test::exact_l();
  const lib::Body box = exact_box({0, 0, 0}, {20, 10, 8});
  const struct {
    const char* name;
    const lib::Body* body;
    Vec3 pick;
    double size;
    bool chamfer;
  } cases[] = {
      {"L inner wall, fillet", &l, {5, 10, 12.5}, 2.008, false},
      {"L inner wall, chamfer", &l, {5, 10, 12.5}, 1.5, true},
      {"L foot's top, fillet", &l, {12.5, 10, 5}, 1.0, false},
      {"L foot's top, chamfer", &l, {12.5, 10, 5}, 2.0, true},
      {"box edge, fillet", &box, {10, 0, 8}, 2.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<Vec3, 1> picks{c.pick};
    const auto oracle = occt_fillet(std::get<brep::Solid>(*c.body), picks, c.size, c.chamfer);
    ASSERT_TRUE(oracle) << oracle.error();
    const double taken = volume_of(*c.body) - brep::exact_volume(*oracle);
    const auto r = faceted_fillet(*c.body, {c.pick}, c.size, c.chamfer, 0.05);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(lib::is_closed_solid(r->body));
    EXPECT_NEAR(removed(*c.body, *r), taken, 0.01 * taken);
    RecordProperty(std::string(c.name) + ": removed, OpenCASCADE",
                   std::to_string(removed(*c.body, *r)) + ", " + std::to_string(taken));
  }
}

TEST(Fillet, MaterialPastAnEdgeEnd) {
  const lib::BodyMesh l = lib::tessellate_body(kernel_ops_test::exact_l(), 0.05);
  const struct {
    const char* name;
    Vec3 end, out, n1, n2;
    double size;
    bool material;
  } cases[] = {
      {"inner wall's edge into the foot", {5, 10, 5}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, 2, true},
      {"inner wall's edge at the top", {5, 10, 20}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 2, false},
      {"foot's edge into the wall", {5, 10, 5}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.3, true},
      {"foot's edge at the far end", {20, 10, 5}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.3, false},
      {"outer top edge at the front", {0, 0, 20}, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(material_past_end(l, c.end, c.out, c.n1, c.n2, c.size), c.material) << c.name;
  }
}

TEST(Fillet, ConvexityTest) {
  const lib::BodyMesh cube = std::get<lib::BodyMesh>(mesh_cube(20));
  EXPECT_TRUE(convex_edge(cube, {10, 0, 20}, {0, 0, 1}, {0, -1, 0}, 2));
  const lib::BodyMesh l = lib::tessellate_body(kernel_ops_test::exact_l(), 0.05);
  EXPECT_FALSE(convex_edge(l, {5, 5, 5}, {0, 0, 1}, {1, 0, 0}, 2));
  EXPECT_TRUE(convex_edge(l, {5, 5, 20}, {0, 0, 1}, {1, 0, 0}, 2));
}

TEST(Fillet, FacetedResultIsTheSameOnEveryRun) {
  const lib::Body cube = mesh_cube(20);
  const auto a = fillet_edges_with(unreachable, cube, {{10, 0, 20}, {20, 10, 20}}, 2, false, 0.05);
  const auto b = fillet_edges_with(unreachable, cube, {{10, 0, 20}, {20, 10, 20}}, 2, false, 0.05);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::get<lib::BodyMesh>(a->body), std::get<lib::BodyMesh>(b->body));
}

// Through the fillet engine: an exact result must be a valid solid that
// removed the ideal volume; a faceted one removes it within the cutter's
// polygon excess.
TEST(FilletEngine, SingleBoxEdgesEndToEnd) {
  const lib::Body box = kernel_ops_test::exact_box({0, 0, 0}, {20, 10, 8});
  struct Case {
    Vec3 pick;
    double size;
    bool chamfer;
  };
  const Case cases[] = {
      {{10, 0, 8}, 1, false}, {{10, 0, 8}, 1, true}, {{0, 5, 0}, 2, false}, {{20, 0, 4}, 0.5, true}};
  for (const Case& c : cases) {
    const double length = c.pick.z == 4 ? 8 : c.pick.x == 10 ? 20 : 10;
    const double ideal = removal_per_length(c.size, c.chamfer) * length;
    const auto r = fillet_edges(box, {c.pick}, c.size, c.chamfer, 0.05);
    ASSERT_TRUE(r) << r.error();
    if (r->kind == lib::BuildKind::exact) {
      const auto& solid = std::get<brep::Solid>(r->body);
      EXPECT_TRUE(brep::is_valid(solid));
      EXPECT_NEAR(volume_of(box) - brep::exact_volume(solid), ideal, 0.02 * ideal + 0.05);
    } else {
      EXPECT_NEAR(removed(box, *r), ideal, 0.01 * ideal + 1e-6);
    }
    RecordProperty("kind", r->kind == lib::BuildKind::exact ? "exact" : "faceted");
  }
}

// A box's upright edge, after the top edge beside it was rounded by twice
// the radius, runs on without a kink into that round's arc and on along
// the top: the exact way rounds the whole chain (a cylinder, a horn torus
// round the arc, a cylinder) to its closed form; the faceted way, whose one
// cut would stop under the round and leave a shelf, refuses the pick.
TEST(FilletEngine, AnEdgeRunningOnIntoAnEarlierRoundTakesItsChain) {
  const lib::Body box = exact_box({-25, -20, 0}, {50, 40, 30});
  const auto top = fillet_edges(box, {{0, 20, 30}}, 6, false, 0.05);
  ASSERT_TRUE(top) << top.error();
  ASSERT_EQ(top->kind, lib::BuildKind::exact);
  const Vec3 upright{25, 20, 12};
  const EdgeIndex index = index_body_edges(top->body);
  std::size_t picked = 0;
  for (std::size_t i = 0; i < index.size(); ++i)
    if (distance_to_polyline(index[i].points, upright) < distance_to_polyline(index[picked].points, upright))
      picked = i;
  const std::set<std::size_t> chain = tangent_chain(index, {picked});
  double length = 0;
  for (const std::size_t i : chain) length += index[i].length;
  EXPECT_EQ(chain.size(), 3u);
  EXPECT_NEAR(length, 24 + 3 * kPi + 34, 0.01);

  const auto faceted = fillet_edges_with(refusing, top->body, {upright}, 3, false, 0.05);
  ASSERT_FALSE(faceted);
  EXPECT_EQ(faceted.error().text(), kChainNotPicked);

  const auto chained = fillet_edges(top->body, {upright}, 3, false, 0.05);
  ASSERT_TRUE(chained) << chained.error();
  ASSERT_EQ(chained->kind, lib::BuildKind::exact);
  // The spandrel of r 3 along 24 + 34 mm, and turned a quarter round the
  // r 6 round's axis at its centroid's distance (Pappus).
  const double spandrel = (1 - kPi / 4) * 9;
  const double centroid = 6 - 3 * (5.0 / 6 - kPi / 4) / (1 - kPi / 4);
  const double closed =
      60000 - (1 - kPi / 4) * 36 * 50 - spandrel * (24 + 34) - kPi / 2 * centroid * spandrel;
  EXPECT_NEAR(brep::exact_volume(std::get<brep::Solid>(chained->body)), closed, 1e-6 * closed);

  // A ball of 7 can't roll round the r 6 round: neither way rounds the
  // upright edge alone.
  const auto too_big = fillet_edges(top->body, {upright}, 7, false, 0.05);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(), kChainNotPicked);
}

// One pick on a cylinder's rim stores one of its arcs; both ways round the
// whole rim, the exact one to the rolling ball's volume, the faceted one
// within its polygons.
TEST(FilletEngine, OneArcOfARimRoundsTheRimOnBothPaths) {
  const double R = 5, h = 10, r = 1;
  const lib::Body cylinder = exact_cylinder({0, 0, 0}, R, h);
  const Vec3 pick{R * std::sqrt(0.5), R * std::sqrt(0.5), h};
  const double rim = 2 * kPi * ((R - r) * (1 - kPi / 4) * r * r + r * r * r / 6);
  const auto exact = fillet_edges(cylinder, {pick}, r, false, 0.05);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->kind, lib::BuildKind::exact);
  EXPECT_NEAR(volume_of(cylinder) - brep::exact_volume(std::get<brep::Solid>(exact->body)), rim, 1e-6 * rim);
  const auto faceted = fillet_edges_with(refusing, cylinder, {pick}, r, false, 0.05);
  ASSERT_TRUE(faceted) << faceted.error();
  EXPECT_EQ(faceted->kind, lib::BuildKind::faceted);
  EXPECT_NEAR(removed(cylinder, *faceted), rim, 0.03 * rim);
}

// The solid's faces by kind ("plane", "cylinder", "cone", "sphere", "torus",
// "other"), and the largest distance, over every edge and each of its faces,
// between the edge's curve and its curve on the face.
struct Written {
  std::map<std::string, int> kinds;
  double gap = 0.0;
};
Written written(const brep::Solid& solid) {
  Written out;
  for (TopExp_Explorer fx(brep::platform_shape(solid), TopAbs_FACE); fx.More(); fx.Next()) {
    const TopoDS_Face face = TopoDS::Face(fx.Current());
    switch (BRepAdaptor_Surface(face).GetType()) {
      case GeomAbs_Plane:
        ++out.kinds["plane"];
        break;
      case GeomAbs_Cylinder:
        ++out.kinds["cylinder"];
        break;
      case GeomAbs_Cone:
        ++out.kinds["cone"];
        break;
      case GeomAbs_Sphere:
        ++out.kinds["sphere"];
        break;
      case GeomAbs_Torus:
        ++out.kinds["torus"];
        break;
      default:
        ++out.kinds["other"];
        break;
    }
    const Handle(Geom_Surface) s = BRep_Tool::Surface(face);
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
      const TopoDS_Edge edge = TopoDS::Edge(ex.Current());
      if (BRep_Tool::Degenerated(edge)) continue;
      double f = 0, l = 0, pf = 0, pl = 0;
      const Handle(Geom_Curve) c = BRep_Tool::Curve(edge, f, l);
      const Handle(Geom2d_Curve) pc = BRep_Tool::CurveOnSurface(edge, face, pf, pl);
      if (c.IsNull() || pc.IsNull()) {
        out.gap = std::numeric_limits<double>::infinity();
        continue;
      }
      for (int i = 0; i <= 100; ++i) {
        const gp_Pnt2d uv = pc->Value(pf + (pl - pf) * i / 100.0);
        out.gap = std::max(out.gap, c->Value(f + (l - f) * i / 100.0).Distance(s->Value(uv.X(), uv.Y())));
      }
    }
  }
  return out;
}

// A rolling ball along a line sweeps a cylinder, round a circle about the
// axis of the face it rolls on a torus, and where three fillets meet it
// leaves a piece of itself; a chamfer round such a circle is a cone. The
// engine writes those surfaces, not B-splines near them, and every edge's
// curve and its curves on both faces agree to well within the tolerance a
// reader of the written file assumes (1e-7), whatever the tolerance the
// edge carries here.
TEST(FilletEngine, FilletFacesAreTheSurfacesTheBallSweeps) {
  const lib::Body box = exact_box({0, 0, 0}, {20, 10, 8});
  std::vector<Vec3> all_box_edges;
  for (const double a : {0.0, 1.0})
    for (const double b : {0.0, 1.0}) {
      all_box_edges.push_back({10, 10 * a, 8 * b});
      all_box_edges.push_back({20 * a, 5, 8 * b});
      all_box_edges.push_back({20 * a, 10 * b, 4});
    }
  const double c = std::sqrt(0.5);
  struct Case {
    const char* name;
    lib::Body body;
    std::vector<Vec3> picks;
    double r;
    std::map<std::string, int> kinds;
    bool chamfer = false;
    // The volume after, where it has a closed form; else the oracle's.
    std::optional<double> volume = std::nullopt;
  };
  // A chamfer of size d round a circle of radius R between a plane and a
  // cylinder takes the triangle of legs d turned about the axis:
  // pi d^2 (R - d/3).
  const lib::Body cone = kernel_ops_test::exact_turned({{0, 0, 0}, {10, 0, 0}, {0, 0, 20}});
  const double slant = std::atan2(20.0, 10.0);  // between the base and the side
  const Case cases[] = {
      {"one edge of a box", box, {{10, 0, 8}}, 1, {{"plane", 6}, {"cylinder", 1}}},
      {"every edge of a box", box, all_box_edges, 1, {{"plane", 6}, {"cylinder", 12}, {"sphere", 8}}},
      {"a cylinder's top rim",
       exact_cylinder({0, 0, 0}, 5, 10),
       {{5 * c, 5 * c, 10}},
       1,
       {{"plane", 2}, {"cylinder", 4}, {"torus", 4}}},
      {"a cylinder's top rim chamfered",
       exact_cylinder({0, 0, 0}, 5, 10),
       {{5 * c, 5 * c, 10}},
       1,
       {{"plane", 2}, {"cylinder", 4}, {"cone", 4}},
       true,
       kPi * 25 * 10 - kPi * (5 - 1.0 / 3)},
      {"a cylinder's bottom rim chamfered",
       exact_cylinder({0, 0, 0}, 5, 10),
       {{5 * c, -5 * c, 0}},
       2,
       {{"plane", 2}, {"cylinder", 4}, {"cone", 4}},
       true,
       kPi * 25 * 10 - kPi * 4 * (5 - 2.0 / 3)},
      // Edges of the L's end face that run into its inside corner: the fillet
      // ends flush in the plane it runs into, and the end face's edge beyond
      // the corner is stretched to the fillet's end.
      {"the L's end-face edge along the inner wall",
       kernel_ops_test::exact_l(),
       {{5, 10, 12.5}},
       2.008,
       {{"plane", 8}, {"cylinder", 1}}},
      {"the L's end-face edge along the foot's top",
       kernel_ops_test::exact_l(),
       {{12.5, 10, 5}},
       1,
       {{"plane", 8}, {"cylinder", 1}}},
      {"the L's end-face edge along the inner wall chamfered",
       kernel_ops_test::exact_l(),
       {{5, 10, 12.5}},
       1.5,
       {{"plane", 9}},
       true},
      {"the L's end-face edge along the foot's top chamfered",
       kernel_ops_test::exact_l(),
       {{12.5, 10, 5}},
       2,
       {{"plane", 9}},
       true},
      // Turned solids: each rim one closed edge, each face with a seam; the
      // fillet goes a whole turn and meets itself across one section.
      {"a turned boss's top rim",
       kernel_ops_test::exact_boss(),
       {{-5, 0, 15}},
       1,
       {{"plane", 3}, {"cylinder", 2}, {"torus", 1}}},
      {"a cone's base rim", cone, {{-10, 0, 0}}, 1, {{"plane", 1}, {"cone", 1}, {"torus", 1}}},
      {"a frustum's top rim",
       kernel_ops_test::exact_turned({{0, 0, 0}, {10, 0, 0}, {6, 0, 10}, {0, 0, 10}}),
       {{-6, 0, 10}},
       1,
       {{"plane", 2}, {"cone", 1}, {"torus", 1}}},
      {"a countersunk hole's rim",
       kernel_ops_test::exact_turned({{4, 0, 0}, {20, 0, 0}, {20, 0, 10}, {8, 0, 10}, {4, 0, 6}}),
       {{-8, 0, 10}},
       1,
       {{"plane", 2}, {"cylinder", 2}, {"cone", 1}, {"torus", 1}}},
      // The triangle of legs 1 along the base and along the slant, turned
      // about the axis.
      {"a cone's base rim chamfered",
       cone,
       {{-10, 0, 0}},
       1,
       {{"plane", 1}, {"cone", 2}},
       true,
       kPi * 100 * 20 / 3 - kPi * std::sin(slant) * (30 - 1 - std::cos(slant)) / 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = fillet_edges(k.body, k.picks, k.r, k.chamfer, 0.05);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->kind, lib::BuildKind::exact);
    const auto& solid = std::get<brep::Solid>(r->body);
    EXPECT_TRUE(brep::is_valid(solid));
    const Written w = written(solid);
    EXPECT_EQ(w.kinds, k.kinds);
    EXPECT_LT(w.gap, 1e-8);
    double expected = 0.0;
    if (k.volume) {
      expected = *k.volume;
    } else {
      const auto oracle = occt_fillet(std::get<brep::Solid>(k.body), k.picks, k.r, k.chamfer);
      ASSERT_TRUE(oracle) << oracle.error();
      expected = brep::exact_volume(*oracle);
    }
    EXPECT_NEAR(brep::exact_volume(solid), expected, 1e-6 * expected);
  }
}

// The operation refuses concave edges, but the engine rounds them: where a
// boss or a cone stands on a plate, the ball rolling in the corner sweeps a
// torus about the axis, a whole turn that meets itself across one section,
// as OpenCASCADE's fillet does.
TEST(FilletEngine, ConcaveCirclesAreTori) {
  const struct {
    const char* name;
    lib::Body body;
    Vec3 pick;
    std::map<std::string, int> kinds;
  } cases[] = {
      {"a boss's foot",
       kernel_ops_test::exact_boss(),
       {-5, 0, 5},
       {{"plane", 3}, {"cylinder", 2}, {"torus", 1}}},
      {"a cone's foot on a plate",
       kernel_ops_test::exact_turned({{0, 0, 0}, {20, 0, 0}, {20, 0, 5}, {8, 0, 5}, {0, 0, 20}}),
       {-8, 0, 5},
       {{"plane", 2}, {"cylinder", 1}, {"cone", 1}, {"torus", 1}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto& input = std::get<brep::Solid>(k.body);
    const std::vector<Vec3> picks{k.pick};
    const auto made = engine_fillet(input, picks, 1, false);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_TRUE(brep::is_valid(*made));
    const Written w = written(*made);
    EXPECT_EQ(w.kinds, k.kinds);
    EXPECT_LT(w.gap, 1e-8);
    const auto oracle = occt_fillet(input, picks, 1, false);
    ASSERT_TRUE(oracle) << oracle.error();
    const double expected = brep::exact_volume(*oracle);
    EXPECT_GT(expected, volume_of(k.body));
    EXPECT_NEAR(brep::exact_volume(*made), expected, 1e-6 * expected);
  }
}

}  // namespace
}  // namespace corvantile::edit
