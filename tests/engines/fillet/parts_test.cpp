#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "engines/brep_core/nurbs_ops.h"
#include "engines/fillet/edge_select/edge_select.h"
#include "engines/fillet/geometry/geometry.h"
#include "engines/fillet/topology/topology.h"
#include "fixtures.h"

namespace corvantile::fillet_test {
namespace {

using brep_core::NurbsCurve;
using brep_core::NurbsSurface;
using fillet::FilletShell;

fillet::FilletOptions round_options(double r) {
  return {{}, fillet::RadiusLaw::constant(r), 5};
}

FilletShell box_shell() {
  return fillet::to_fillet_shell(kernel_solid(box(0, 0, 0, 10, 10, 10)).shells.front()).value();
}

// The edge of the working shell whose parameter midpoint is at p.
fillet::EdgeId edge_at(const FilletShell& shell, Vec3 p) {
  for (const auto& f : shell)
    for (const auto& w : f.wires)
      for (const auto& e : w) {
        const auto c = e.curve.read();
        const auto [a, b] = c.range();
        if (brep_core::same_point(c.point(0.5 * (a + b)), p)) return e.curve.id();
      }
  return 0;
}

TEST(FilletLookups, EdgeTextsAndCurveInversion) {
  EXPECT_EQ(fillet::edge_id_text(255), "0xff");
  EXPECT_EQ(fillet::edge_id_text(0), "0x0");
  EXPECT_EQ(fillet::edge_ids_text({1, 16}), "[0x1, 0x10]");
  EXPECT_EQ(fillet::edge_ids_text({}), "[]");
  NurbsCurve c;
  c.degree = 2;
  c.knots = {0, 0, 0, 1, 3, 3, 3};
  c.poles = {{0, 0, 0, 1}, {1, 2, 0, 1}, {3, 2, 0, 2}, {4, 0, 0, 1}};
  const auto inv = fillet::FilletCurve{c}.inverted();
  const auto& n = std::get<NurbsCurve>(inv.kind);
  EXPECT_EQ(n.knots, (std::vector<double>{0, 0, 0, 2, 3, 3, 3}));
  EXPECT_EQ(n.poles.front(), c.poles.back());
  for (double t : {0.0, 0.4, 1.0, 2.5, 3.0})
    EXPECT_TRUE(brep_core::same_point(n.eval(3.0 - t).point, c.eval(t).point, 1e-12)) << t;
  EXPECT_EQ(std::get<NurbsCurve>(inv.inverted().kind).knots, c.knots);
}

// Splitting, joining and raising a curve leave it the same curve.
TEST(FilletNurbs, ExactOperationsKeepTheCurve) {
  NurbsCurve c;
  c.degree = 2;
  c.knots = {0, 0, 0, 1, 2, 2, 2};
  c.poles = {{0, 0, 0, 1}, {0.7, 1.4, 0, 0.7}, {3, 2, 1, 1}, {4, 0, 0, 1}};
  const auto [front, back] = brep_core::split_curve(c, 0.6);
  const auto joined = brep_core::concatenated(front, back);
  ASSERT_TRUE(joined.has_value());
  const auto piece = brep_core::sub_curve(c, 0.25, 1.5);
  for (double t : {0.0, 0.3, 0.6, 1.0, 1.7, 2.0}) {
    const Vec3 p = c.eval(t).point;
    EXPECT_TRUE(brep_core::same_point(joined->eval(t).point, p, 1e-12)) << t;
    EXPECT_TRUE(brep_core::same_point((t <= 0.6 ? front : back).eval(t).point, p, 1e-12)) << t;
    if (t >= 0.25 && t <= 1.5) {
      EXPECT_TRUE(brep_core::same_point(piece.eval(t).point, p, 1e-12)) << t;
    }
  }
  // The join keeps its break; without it the curve is the same too.
  const auto smooth = brep_core::without_breaks(*joined, 1e-9);
  ASSERT_TRUE(smooth.has_value());
  EXPECT_EQ(smooth->poles.size() + 1, joined->poles.size());
  EXPECT_TRUE(brep_core::same_point(smooth->eval(1.3).point, c.eval(1.3).point, 1e-12));
  NurbsCurve bezier;
  bezier.degree = 2;
  bezier.knots = {0, 0, 0, 1, 1, 1};
  bezier.poles = {{0, 0, 0, 1}, {0.7, 0.7, 0, 0.7}, {0, 1, 0, 1}};
  const auto raised = brep_core::elevated_bezier(bezier);
  EXPECT_EQ(raised.degree, 3);
  for (double t : {0.1, 0.5, 0.9})
    EXPECT_TRUE(brep_core::same_point(raised.eval(t).point, bezier.eval(t).point, 1e-12));
}

// Two perpendicular planes, a straight edge along x where they meet: the
// ball sits in the quadrant inside both, r from each.
TEST(FilletGeometry, RollingBallBetweenPerpendicularPlanes) {
  // Top (z = 0, normal +z) and front (y = 0, normal −y), both over x.
  const NurbsSurface top = brep_core::plane_patch({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, -10, 10, 0, 10);
  const NurbsSurface front = brep_core::plane_patch({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, -10, 10, -10, 0);
  for (const bool flip : {false, true}) {
    const auto s = fillet::rolling_ball_section({2, 0, 0}, {1, 0, 0}, top, front, 1.5, flip);
    ASSERT_TRUE(s.has_value());
    const double side = flip ? -1 : 1;
    EXPECT_NEAR(s->center.x, 2, 1e-9);
    EXPECT_NEAR(s->center.y, 1.5 * side, 1e-9);
    EXPECT_NEAR(s->center.z, -1.5 * side, 1e-9);
    EXPECT_NEAR(geom3d::length(s->apex - s->center), 1.5, 1e-9);
    EXPECT_NEAR(s->point0.z, 0, 1e-9);
    EXPECT_NEAR(s->point1.y, 0, 1e-9);
  }
  // Parallel normals have no ball between them.
  EXPECT_FALSE(fillet::rolling_ball_section({2, 0, 0}, {1, 0, 0}, top, top, 1.0, false).has_value());
  // Sections along the edge: eight with the extension, at s = −0.2 … 1.2.
  NurbsCurve rail;
  rail.degree = 1;
  rail.knots = {0, 0, 5, 5};
  rail.poles = {{0, 0, 0, 1}, {5, 0, 0, 1}};
  const auto sections = fillet::sample_fillet_sections(
      fillet::FilletCurve{rail}, top, front, 5, [](double) { return 1.0; }, false, 1);
  ASSERT_TRUE(sections.has_value());
  ASSERT_EQ(sections->size(), 8u);
  EXPECT_NEAR(sections->front().center.x, -1.0, 1e-9);
  EXPECT_NEAR(sections->back().center.x, 6.0, 1e-9);
  // Round sections are exact quarter circles (three poles, the middle one
  // weighted cos 45°); a custom straight profile is the chamfer.
  const auto round = fillet::round_fillet_surface(*sections, top, front);
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(round->u_count, 3u);
  EXPECT_NEAR(round->poles[round->v_count][3], std::sqrt(0.5), 1e-12);
  for (double u : {0.1, 0.3, 0.5, 0.8})
    for (double v : {0.2, 0.5})
      EXPECT_NEAR(geom3d::length(round->point(u, v) - Vec3{round->point(u, v).x, 1, -1}), 1.0, 1e-9);
  const auto chamfer = fillet::chamfer_fillet_surface(*sections, top, front);
  const auto custom = fillet::custom_fillet_surface(*sections, top, front, {{0, 0, 1, 1}, {{0, 0}, {1, 0}}});
  ASSERT_TRUE(chamfer && custom);
  for (double u : {0.0, 0.4, 1.0})
    for (double v : {0.1, 0.7})
      EXPECT_TRUE(brep_core::same_point(chamfer->point(u, v), custom->point(u, v), 1e-12));
}

TEST(FilletTopology, AdjacentEdgesAndBoundaryChecks) {
  const FilletShell shell = box_shell();
  const fillet::FFace& face = shell.front();
  const auto wire = edge_select::oriented_boundary(face).front();
  const auto around = fillet::find_adjacent_edges(face, fillet::edge_id(wire[0]));
  ASSERT_TRUE(around.has_value());
  EXPECT_EQ(fillet::edge_id(around->first), fillet::edge_id(wire[3]));
  EXPECT_EQ(fillet::edge_id(around->second), fillet::edge_id(wire[1]));
  EXPECT_FALSE(fillet::find_adjacent_edges(face, 0).has_value());
  EXPECT_EQ(fillet::boundary_defect({wire}), std::nullopt);
  fillet::FWire open = wire;
  open.pop_back();
  EXPECT_EQ(fillet::boundary_defect({open}), "This wire is not closed.");
  EXPECT_EQ(fillet::boundary_defect({fillet::FWire{}}), "This wire is empty.");
  // Two wires through the same vertices.
  EXPECT_EQ(fillet::boundary_defect({wire, wire}), "This wire is not simple.");
}

TEST(FilletDriver, SelectionChecksComeFirst) {
  using Kind = fillet::FilletError::Kind;
  FilletShell shell = box_shell();
  const fillet::EdgeId top = edge_at(shell, {5, 0, 10});
  const fillet::EdgeId side = edge_at(shell, {10, 5, 10});
  const fillet::EdgeId up = edge_at(shell, {0, 0, 5});
  ASSERT_TRUE(top && side && up);
  const struct {
    const char* name;
    std::vector<fillet::EdgeId> edges;
    fillet::FilletOptions options;
    std::optional<fillet::FilletError> error;
  } cases[] = {
      {"unknown edge", {top, 12345678}, round_options(1), fillet::FilletError::of(Kind::EdgeNotFound)},
      {"radius count",
       {top, side, up},
       {{}, fillet::RadiusLaw::per_edge({1, 2}), 5},
       fillet::FilletError::radius_count(2, 3)},
      {"radius count, nothing picked",
       {},
       {{}, fillet::RadiusLaw::per_edge({1}), 5},
       fillet::FilletError::radius_count(1, 0)},
      // 2·5 is not longer than the 10 mm edge; 2·5.01 is, which matters only
      // where the fillet's ends would reach past the edge's (a mitre), not
      // where they lie flush in the faces at its ends.
      {"radius half the length", {top}, round_options(5.0), std::nullopt},
      {"radius over half the length, ends flush", {top}, round_options(5.01), std::nullopt},
      {"radius over half the length, at a mitre",
       {top, side},
       round_options(5.01),
       fillet::FilletError::of(Kind::EdgeTooShort)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilletShell copy = shell;
    const std::size_t faces = copy.size();
    const auto done = edge_select::fillet_shell_edges(copy, c.edges, c.options);
    if (c.error) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), *c.error);
      EXPECT_EQ(copy.size(), faces);
    } else {
      EXPECT_TRUE(done.has_value());
    }
  }
  // An empty selection with a variable law: 33 calls, nothing changed.
  int calls = 0;
  fillet::FilletOptions counting{{},
                                 fillet::RadiusLaw::variable([&](double) {
                                   ++calls;
                                   return 1.0;
                                 }),
                                 5};
  FilletShell copy = shell;
  EXPECT_TRUE(edge_select::fillet_shell_edges(copy, {}, counting).has_value());
  EXPECT_EQ(calls, 33);
  EXPECT_EQ(copy.size(), shell.size());
}

// A single edge: the shell grows by one face, earlier faces keep their
// places, and the two faces at the edge's ends are rebuilt around it.
TEST(FilletSingleEdge, OneFaceMoreEndFacesRebuilt) {
  FilletShell shell = box_shell();
  const fillet::EdgeId top = edge_at(shell, {5, 0, 10});
  const auto map = edge_select::build_edge_face_map(shell);
  const std::vector<std::size_t> pair = *map.find(top);
  ASSERT_EQ(pair.size(), 2u);
  const FilletShell before = shell;
  ASSERT_TRUE(edge_select::fillet_single_edge(shell, top, 99, round_options(1)).has_value());
  ASSERT_EQ(shell.size(), before.size() + 1);
  std::size_t changed = 0;
  for (std::size_t f = 0; f < before.size(); ++f) changed += shell[f].surface == before[f].surface ? 0 : 1;
  EXPECT_EQ(changed, 4u);  // the edge's two faces and its two end faces
  EXPECT_EQ(brep_core::shell_condition(shell), brep_core::ShellCondition::Closed);
  // The filleted edge is gone.
  EXPECT_EQ(edge_select::build_edge_face_map(shell).find(top), nullptr);
  // An edge no face uses.
  EXPECT_EQ(edge_select::fillet_single_edge(shell, top, 0, round_options(1)).error(),
            fillet::FilletError::of(fillet::FilletError::Kind::EdgeNotFound));
}

TEST(FilletEntry, PicksAndShells) {
  const TopoDS_Shape cube = box(0, 0, 0, 10, 10, 10);
  // No picks: the shell goes through both conversions and comes back.
  const Result none = run(cube, {}, 1.0, false);
  EXPECT_EQ(none.error, "");
  EXPECT_TRUE(none.valid);
  EXPECT_NEAR(none.volume, 1000.0, 1e-6);
  // No shell at all.
  EXPECT_EQ(edge_select::fillet_edges_generic(brep_core::KSolid{}, nullptr, 0, 1.0, false).error(),
            solid_error::SolidError::refused("", "no shell"));
  // Two picks nearest one edge fillet it once.
  const Result twice = run(cube, {{5, 0, 10}, {4, 0.1, 10}}, 1.0, false);
  EXPECT_EQ(twice.error, "");
  EXPECT_EQ(twice.faces, 7);
  // A pick near the end of a long edge takes the edge with the nearer
  // midpoint.
  const Result near_end = run(box(0, 0, 0, 20, 2, 2), {{19, 0, 1.2}}, 0.5, false);
  EXPECT_EQ(near_end.error, "");
  EXPECT_NEAR(near_end.volume, 80 - (1 - std::numbers::pi / 4) * 0.25 * 2, 1e-6);
  // A radius above half the edge's length: exact where the fillet ends
  // flush in the faces at the edge's ends; too short where two such fillets
  // meet in a mitre.
  const Result flush = run(cube, {{5, 0, 10}}, 6.0, false);
  EXPECT_EQ(flush.error, "");
  EXPECT_TRUE(flush.valid);
  EXPECT_NEAR(flush.volume, 1000 - (1 - std::numbers::pi / 4) * 36 * 10, 1e-6);
  EXPECT_EQ(run(cube, {{5, 0, 10}, {10, 5, 10}}, 6.0, false).error,
            "fillet: Edge too short for fillet radius.");
}

// A D: a half circle and its diameter between the same two vertices. The
// picked edge is found again in the working shell at the place it held,
// not by its end points alone, which the arc shares (and the arc comes
// first in the shell).
TEST(FilletEntry, EdgesBetweenTheSameVerticesStayApart) {
  const TopoDS_Shape d = d_prism(10, 8);
  const std::vector<Vec3> pick{{0, 0, 8}};
  const Result got = run(d, pick, 1.0, false);
  ASSERT_EQ(got.error, "");
  EXPECT_TRUE(got.valid);
  const auto oracle = oracle_volume(d, pick, 1.0, false);
  ASSERT_TRUE(oracle.has_value()) << oracle.error();
  const double before = volume_of(d);
  EXPECT_NEAR(got.volume - before, *oracle - before, 1e-5 * std::abs(*oracle - before));
}

}  // namespace
}  // namespace corvantile::fillet_test

namespace corvantile::fillet_test {
namespace {

// Traces only with LW_FILLET_DEBUG present (empty counts), and they change
// no result. Half a rim with a radius that varies goes the way of chains,
// whose face cut fails where the rim carries on tangentially.
TEST(FilletTraces, OnlyWhenSwitchedOn) {
  const TopoDS_Shape half_rim = cylinder(0, 0, 0, 5, 10, 2);
  const std::vector<Vec3> pick{{0, 5, 10}};
  fillet::FilletOptions varying;
  varying.radius = fillet::RadiusLaw::variable([](double) { return 1.0; });
  ::unsetenv("LW_FILLET_DEBUG");
  testing::internal::CaptureStderr();
  const std::string quiet_error = run(half_rim, pick, varying).error;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::setenv("LW_FILLET_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  const std::string error = run(half_rim, pick, varying).error;
  const std::string traces = testing::internal::GetCapturedStderr();
  ::unsetenv("LW_FILLET_DEBUG");
  EXPECT_EQ(error, quiet_error);
  EXPECT_NE(traces.find("debug cut_face_by_bezier: "), std::string::npos) << traces;
  EXPECT_NE(traces.find(", error=Geometry failed: cut face0 by bezier.\n"), std::string::npos) << traces;
  EXPECT_NE(traces.find(": drift_a=0.000, drift_b=0.000, "), std::string::npos) << traces;
}

// With LW_FILLET_STRICT_CLOSED present (the empty value counts) a fillet
// that leaves the shell open is undone: the entry goes on with the shell as
// it was before the fillet. A box without its bottom face rounds at a top
// edge, but its shell stays open.
TEST(FilletEntry, StrictClosedGivesBackTheUnfilletedShell) {
  brep_core::KSolid open_box = kernel_solid(box(0, 0, 0, 10, 10, 10));
  brep_core::KShell& faces = open_box.shells.front();
  const auto on_floor = [](const brep_core::KFace& f) {
    for (const auto& w : f.wires)
      for (const auto& e : w)
        if (e.front.read().z != 0 || e.back.read().z != 0) return false;
    return true;
  };
  faces.erase(std::find_if(faces.begin(), faces.end(), on_floor));
  const std::vector<Vec3> pick{{5, 0, 10}};
  const auto fillet = [&] {
    return edge_select::fillet_edges_generic(open_box, pick.data(), pick.size(), 1.0, false);
  };
  ::unsetenv("LW_FILLET_STRICT_CLOSED");
  ::unsetenv("LW_FILLET_DEBUG");
  // Without the switch the rounded open shell reaches the boundary check.
  const auto lax = fillet();
  ASSERT_FALSE(lax.has_value());
  EXPECT_EQ(lax.error(),
            solid_error::SolidError::rejected("solid", "This shell is not oriented and closed."));
  ::setenv("LW_FILLET_STRICT_CLOSED", "", 1);
  const auto strict = fillet();
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().text(), "fillet silently skipped: 0 of 1 edge(s) applied (Ok returned)");
  // The rollback is traced with LW_FILLET_DEBUG present too.
  ::setenv("LW_FILLET_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fillet().error(), strict.error());
  const std::string traces = testing::internal::GetCapturedStderr();
  ::unsetenv("LW_FILLET_DEBUG");
  EXPECT_NE(
      traces.find("debug fillet generic: rollback to original shell (non-closed result, strict mode).\n"),
      std::string::npos)
      << traces;
  // A closed result is kept.
  const Result closed = run(box(0, 0, 0, 10, 10, 10), pick, 1.0, false);
  ::unsetenv("LW_FILLET_STRICT_CLOSED");
  EXPECT_EQ(closed.error, "");
  EXPECT_EQ(closed.faces, 7);
}

}  // namespace
}  // namespace corvantile::fillet_test
