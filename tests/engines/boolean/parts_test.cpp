#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/boolean/boolean.h"
#include "engines/boolean/transversal/polyline_construction.h"
#include "engines/boolean/transversal/shell_pair/divide_face.h"
#include "engines/boolean/transversal/shell_pair/face_side.h"
#include "engines/boolean/transversal/shell_pair/hashing.h"
#include "engines/boolean/transversal/shell_pair/loops_store.h"
#include "engines/boolean/transversal/shell_pair/trace.h"
#include "fixtures.h"

namespace corvantile::boolean_test {
namespace {

using boolean::AltEdge;
using boolean::AltFace;
using boolean::OpStatus;
using brep_core::Mesh;
using brep_core::Polyline;
using brep_core::Vec3;
using brep_core::Vertex;
using solid_error::SolidError;
using PEdge = brep_core::Edge<Polyline>;

TEST(PolylineConstruction, GridCells) {
  struct Row {
    double x;
    std::optional<std::int64_t> key;
  };
  const Row rows[] = {
      {0.5e-6, 0},
      {-2.5e-6, 0},
      {1e-6, 1},
      {0.999e-6, 0},
      {-3.1e-6, -1},
      {1e20, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    const auto k = polyline_construction::point_key({r.x, 0, 0});
    ASSERT_EQ(k.has_value(), r.key.has_value());
    if (k) {
      EXPECT_EQ((*k)[0], *r.key);
    }
  }
}

TEST(PolylineConstruction, SelfLoopAndDoubledSegment) {
  polyline_construction::SegmentGraph g;
  // Two ends in one cell although more than 1e-6 apart: a self-loop.
  ASSERT_TRUE(g.insert_segment({0.2e-6, 0, 0}, {-2.5e-6, 0, 0}));
  ASSERT_TRUE(g.insert_segment({-2.5e-6, 0, 0}, {0.2e-6, 0, 0}));
  const auto [key, point] = g.first_node();
  const auto step = g.take_step(key);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->second, point);
  EXPECT_TRUE(g.empty());
  // The same segment twice is walked twice.
  polyline_construction::SegmentGraph h;
  for (int i = 0; i < 2; ++i) {
    h.insert_segment({0, 0, 0}, {1, 0, 0});
    h.insert_segment({1, 0, 0}, {0, 0, 0});
  }
  int steps = 0;
  auto k = h.first_node().first;
  while (auto s = h.take_step(k)) {
    k = s->first;
    ++steps;
  }
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(h.empty());
}

Mesh square_plate(double half) {
  return Mesh{{{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}},
              {{0, 1, 2}, {0, 2, 3}}};
}

// A triangular tube standing through the plate: three side quads.
Mesh tube() {
  Mesh m;
  for (int i = 0; i < 3; ++i) {
    const double a = 2.0 * M_PI * i / 3.0 + 0.1;
    m.positions.push_back({std::cos(a), std::sin(a), -1});
    m.positions.push_back({std::cos(a), std::sin(a), 1});
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t j = (i + 1) % 3;
    m.triangles.push_back({2 * i, 2 * j, 2 * j + 1});
    m.triangles.push_back({2 * i, 2 * j + 1, 2 * i + 1});
  }
  return m;
}

TEST(PolylineConstruction, CrossingLines) {
  // Apart: nothing.
  Mesh far = tube();
  for (auto& p : far.positions) p.z += 10;
  auto none = polyline_construction::polylines_from_segments(square_plate(5), far);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // A tube through a plate: one closed line whose ends are equal bit for bit.
  auto ring = polyline_construction::polylines_from_segments(square_plate(5), tube());
  ASSERT_TRUE(ring.has_value());
  ASSERT_EQ(ring->size(), 1u);
  EXPECT_GE(ring->front().size(), 4u);
  EXPECT_EQ(ring->front().front(), ring->front().back());
  // The same run twice gives the same lines.
  EXPECT_EQ(*polyline_construction::polylines_from_segments(square_plate(5), tube()), *ring);
}

struct Square {
  Vertex a = Vertex::make({0, 0, 0});
  Vertex b = Vertex::make({1, 0, 0});
  Vertex c = Vertex::make({1, 1, 0});
  Vertex d = Vertex::make({0, 1, 0});
  static PEdge edge(const Vertex& from, const Vertex& to) {
    return PEdge{from, to, brep_core::Shared<Polyline>::make(Polyline{from.read(), to.read()}), true};
  }
  PEdge ab = edge(a, b);
  PEdge bc = edge(b, c);
  PEdge cd = edge(c, d);
  PEdge da = edge(d, a);
  boolean::FaceLoops<Polyline> loops() const { return {{{ab, bc, cd, da}, OpStatus::Unknown}}; }
};

std::vector<std::uint64_t> ids(const brep_core::Wire<Polyline>& w) {
  std::vector<std::uint64_t> out;
  for (const auto& e : w) out.push_back(e.start().id());
  return out;
}

TEST(LoopsStoreInsertion, Cases) {
  Square s;
  {
    SCOPED_TRACE("b to d splits the square");
    auto loops = s.loops();
    const PEdge e = Square::edge(s.b, s.d);
    boolean::insert_intersection_edge(loops, e, OpStatus::And);
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(ids(loops[0].wire), (std::vector{s.b.id(), s.d.id(), s.a.id()}));
    EXPECT_EQ(loops[0].status, OpStatus::And);
    EXPECT_EQ(ids(loops[1].wire), (std::vector{s.b.id(), s.c.id(), s.d.id()}));
    EXPECT_EQ(loops[1].status, OpStatus::Or);
  }
  {
    SCOPED_TRACE("d to b with Or");
    auto loops = s.loops();
    boolean::insert_intersection_edge(loops, Square::edge(s.d, s.b), OpStatus::Or);
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(ids(loops[0].wire), (std::vector{s.d.id(), s.b.id(), s.c.id()}));
    EXPECT_EQ(loops[0].status, OpStatus::Or);
    EXPECT_EQ(ids(loops[1].wire), (std::vector{s.d.id(), s.a.id(), s.b.id()}));
    EXPECT_EQ(loops[1].status, OpStatus::And);
  }
  {
    SCOPED_TRACE("both ends free");
    auto loops = s.loops();
    const Vertex p = Vertex::make({0.3, 0.3, 0});
    const Vertex q = Vertex::make({0.6, 0.6, 0});
    boolean::insert_intersection_edge(loops, Square::edge(p, q), OpStatus::And);
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(ids(loops[1].wire), (std::vector{q.id(), p.id()}));
    EXPECT_EQ(loops[1].status, OpStatus::Unknown);
  }
  {
    SCOPED_TRACE("start free, end on the loop: a slit");
    auto loops = s.loops();
    const Vertex p = Vertex::make({0.5, 0.5, 0});
    boolean::insert_intersection_edge(loops, Square::edge(p, s.c), OpStatus::And);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(ids(loops[0].wire), (std::vector{p.id(), s.c.id(), s.d.id(), s.a.id(), s.b.id(), s.c.id()}));
    EXPECT_EQ(loops[0].status, OpStatus::Unknown);
  }
  {
    SCOPED_TRACE("hole joined to the outer loop");
    auto loops = s.loops();
    const Vertex h0 = Vertex::make({0.4, 0.4, 0});
    const Vertex h1 = Vertex::make({0.6, 0.5, 0});
    loops.push_back({{Square::edge(h0, h1), Square::edge(h1, h0)}, OpStatus::And});
    boolean::insert_intersection_edge(loops, Square::edge(h0, s.a), OpStatus::Or);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].wire.size(), 8u);
    EXPECT_EQ(loops[0].status, OpStatus::And);
  }
}

// The plane z = 0 over [-1, 2]², its parameters turning about +z.
boolean::Surface flat_plane() {
  brep_core::NurbsSurface s;
  s.u_knots = {0, 0, 1, 1};
  s.v_knots = {0, 0, 1, 1};
  s.u_count = 2;
  s.v_count = 2;
  for (double x : {-1.0, 2.0})
    for (double y : {-1.0, 2.0}) s.poles.push_back({x, y, 0, 1});
  boolean::Surface out;
  out.nurbs = std::make_shared<const brep_core::NurbsSurface>(std::move(s));
  return out;
}

// The unit square with a slit from the middle m of its bottom edge up to
// (0.5, 0.5): the loop passes through m twice, at the corner between the
// bottom edge's right half and the slit (going out to b) and at the one
// between the slit and the bottom edge's left half (going out up the slit).
// A new edge from m joins the corner its direction lies in, looked at
// towards its next point: edges leaving almost along the bottom edge, as a
// curve touching it there does, go to the side they bend to.
TEST(LoopsStoreInsertion, JoinAtARepeatedVertexByDirection) {
  Square s;
  const Vertex m = Vertex::make({0.5, 0, 0});
  const Vertex x = Vertex::make({0.5, 0.5, 0});
  const boolean::Surface plane = flat_plane();
  auto slit = [&] {
    boolean::FaceLoops<Polyline> loops{
        {{Square::edge(s.a, m), Square::edge(m, s.b), s.bc, s.cd, s.da}, OpStatus::Unknown}};
    boolean::insert_intersection_edge(loops, Square::edge(x, m), OpStatus::And);
    return loops;
  };
  {
    const auto loops = slit();
    ASSERT_EQ(loops.size(), 1u);
    ASSERT_EQ(ids(loops[0].wire),
              (std::vector{x.id(), m.id(), s.b.id(), s.c.id(), s.d.id(), s.a.id(), m.id()}));
  }
  struct Row {
    const char* name;
    Polyline leaving;  // from m on
    const Vertex* to;  // the edge's far end, on the loop
    std::size_t corner;
    std::vector<std::uint64_t> first;  // the loop that starts with the new edge
  };
  const Row rows[] = {
      {"to c, right of the slit",
       {{0.5, 0, 0}, {1, 1, 0}},
       &s.c,
       1,
       {m.id(), s.c.id(), s.d.id(), s.a.id(), m.id(), x.id()}},
      {"to d, left of the slit", {{0.5, 0, 0}, {0, 1, 0}}, &s.d, 6, {m.id(), s.d.id(), s.a.id()}},
      {"to c, leaving along the bottom edge to the right",
       {{0.5, 0, 0}, {0.9, 1e-4, 0}, {1, 1, 0}},
       &s.c,
       1,
       {m.id(), s.c.id(), s.d.id(), s.a.id(), m.id(), x.id()}},
      {"to d, leaving along the bottom edge to the left",
       {{0.5, 0, 0}, {0.1, 1e-4, 0}, {0, 1, 0}},
       &s.d,
       6,
       {m.id(), s.d.id(), s.a.id()}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto loops = slit();
    const auto corner = boolean::corner_holding(loops, m, r.leaving, plane);
    ASSERT_TRUE(corner.has_value());
    EXPECT_EQ(corner->loop, 0u);
    EXPECT_EQ(corner->edge, r.corner);
    const PEdge e{m, *r.to, brep_core::Shared<Polyline>::make(r.leaving), true};
    boolean::insert_intersection_edge(loops, e, OpStatus::And, std::nullopt, std::nullopt, corner);
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(ids(loops[0].wire), r.first);
    EXPECT_EQ(loops[0].wire.size() + loops[1].wire.size(), 9u);
  }
  {
    SCOPED_TRACE("a vertex the loops pass through once is left to them");
    const auto loops = slit();
    EXPECT_FALSE(boolean::corner_holding(loops, s.c, Polyline{{1, 1, 0}, {0, 0.5, 0}}, plane).has_value());
  }
}

TEST(LoopsStoreSplitting, LocateByBoxAndParameter) {
  Square s;
  const auto loops = s.loops();
  struct Row {
    const char* name;
    Vec3 p;
    bool hit;
    boolean::HitKind kind;
  };
  const Row rows[] = {
      {"box test, not distance", {0.5, 9e-7, 9e-7}, true, boolean::HitKind::Interior},
      {"5e-7 off matches", {0.5, 5e-7, 0}, true, boolean::HitKind::Interior},
      {"2e-6 off misses", {0.5, 2e-6, 0}, false, boolean::HitKind::Interior},
      {"first point", {0, 0, 0}, true, boolean::HitKind::CurveStart},
      {"last point of the first edge", {1, 0, 0}, true, boolean::HitKind::CurveEnd},
      {"near the start by parameter only", {1e-7 * 0.5, 0, 0}, true, boolean::HitKind::CurveStart},
      {"beside the corner, outside the square", {-9e-7, -9e-7, 0}, true, boolean::HitKind::CurveStart},
      {"beside the far corner, outside the square",
       {1 + 9e-7, 1 + 9e-7, 9e-7},
       true,
       boolean::HitKind::CurveEnd},
  };
  // With the store's index, edges are passed over by their boxes: the same
  // place is found.
  boolean::FaceIndex index;
  for (const Row& r : rows)
    for (boolean::FaceIndex* with : {static_cast<boolean::FaceIndex*>(nullptr), &index}) {
      SCOPED_TRACE(std::string(r.name) + (with != nullptr ? ", indexed" : ""));
      const auto h = boolean::locate_on_loops(loops, r.p, with);
      ASSERT_EQ(h.has_value(), r.hit);
      if (h) {
        EXPECT_EQ(h->kind, r.kind);
        const auto plain = boolean::locate_on_loops(loops, r.p);
        EXPECT_EQ(h->edge, plain->edge);
      }
    }
  // A point 1e-7 from the start of a 1e-3 segment is inside it.
  const Vertex p = Vertex::make({0, 0, 0});
  const Vertex q = Vertex::make({1e-3, 0, 0});
  const boolean::FaceLoops<Polyline> tiny{{{Square::edge(p, q), Square::edge(q, p)}, OpStatus::Unknown}};
  const auto h = boolean::locate_on_loops(tiny, {1e-7, 0, 0});
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->kind, boolean::HitKind::Interior);
}

// Two triangles sharing the edge a→b, a polyline with an inner point at
// (1, 0, 0): `above` runs it a→b, `below` b→a.
struct SharedEdgeTriangles {
  Vertex a = Vertex::make({0, 0, 0});
  Vertex b = Vertex::make({2, 0, 0});
  PEdge shared{a, b, brep_core::Shared<Polyline>::make(Polyline{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), true};
  Vertex c = Vertex::make({1, 1, 0});
  Vertex d = Vertex::make({1, -1, 0});
  boolean::FaceLoops<Polyline> above() const {
    return {{{shared, Square::edge(b, c), Square::edge(c, a)}, OpStatus::Unknown}};
  }
  boolean::FaceLoops<Polyline> below() const {
    return {{{shared.inverse(), Square::edge(a, d), Square::edge(d, b)}, OpStatus::Unknown}};
  }
};

TEST(LoopsStoreSplitting, SplitKeepsSharingAndInnerPoints) {
  // Two faces sharing the edge b→a / a→b; a point on an inner polyline point.
  const SharedEdgeTriangles two;
  boolean::PolyStore store{two.above(), two.below()};
  const Vertex m = Vertex::make({1, 0, 0});
  boolean::EdgeReplacementMap<Polyline> map;
  const auto hit = boolean::attach_vertex_polygonal(store, 0, m, map);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, boolean::HitKind::Interior);
  ASSERT_EQ(store[0][0].wire.size(), 4u);
  ASSERT_EQ(store[1][0].wire.size(), 4u);
  // Face 0 travels a→m→b, face 1 b→m→a on the same two new edges.
  EXPECT_EQ(store[0][0].wire[0].curve.id(), store[1][0].wire[1].curve.id());
  EXPECT_EQ(store[0][0].wire[1].curve.id(), store[1][0].wire[0].curve.id());
  EXPECT_EQ(store[0][0].wire[0].end(), m);
  EXPECT_EQ(store[1][0].wire[0].end(), m);
  // Split on an inner point: two points each, none interpolated.
  EXPECT_EQ(store[0][0].wire[0].curve.read(), (Polyline{{0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(store[0][0].wire[1].curve.read(), (Polyline{{1, 0, 0}, {2, 0, 0}}));
}

TEST(WorkingShell, LeaderReduction) {
  struct Row {
    const char* name;
    Polyline leader;
    std::optional<std::vector<double>> knots;
  };
  const Row rows[] = {
      {"near point dropped", {{0, 0, 0}, {0.5e-6, 0, 0}, {1, 0, 0}}, std::vector<double>{0, 0, 1, 1}},
      {"measured from the last kept",
       {{0, 0, 0}, {0.6e-6, 0, 0}, {1.2e-6, 0, 0}},
       std::vector<double>{0, 0, 1, 1}},
      {"all within 1e-6", {{0, 0, 0}, {1e-6, 0, 0}, {0, 1e-6, 0}}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"five points",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
       std::vector<double>{0, 0, 0.25, 0.5, 0.75, 1, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto c = boolean::reduced_leader(r.leader);
    ASSERT_EQ(c.has_value(), r.knots.has_value());
    if (c) {
      EXPECT_EQ(c->knots, *r.knots);
    }
  }
}

// Shells converted with one set of made curves take an intersection edge's
// curve from one making, each edge with its own memo and serial; a leader
// that collapses fails every shell that meets it.
TEST(WorkingShell, ShellsShareTheCurvesMadeForThem) {
  const brep_core::KFace plane = kernel_solid(box(0, 0, 0, 1, 1, 1)).shells[0][0];
  const auto surface = plane.surface.read().nurbs;
  auto face_of = [&](AltEdge e) {
    AltFace f;
    f.surface = brep_core::Shared<boolean::Surface>::make(plane.surface.read());
    f.flag = true;
    f.wires.push_back({std::move(e)});
    return f;
  };
  auto edge_of = [&](Polyline leader) {
    const Vertex a = Vertex::make(leader.front());
    const Vertex b = Vertex::make(leader.back());
    const boolean::PolylineIntersectionCurve c{std::move(leader), surface, surface};
    return AltEdge{a, b, brep_core::Shared<boolean::AltCurve>::make(boolean::AltCurve{c}), true};
  };
  const AltEdge line = edge_of({{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}});
  const AltEdge point = edge_of({{1, 2, 3}, {1, 2, 3}});

  boolean::MadeCurves made;
  auto first = boolean::altshell_to_shell({face_of(line)}, made);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_EQ(made.size(), 1u);
  auto second = boolean::altshell_to_shell({face_of(line.inverse())}, made);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(made.size(), 1u);
  const brep_core::KEdge& e0 = (*first)[0].wires[0][0];
  const brep_core::KEdge& e1 = (*second)[0].wires[0][0];
  const brep_core::Curve c0 = e0.curve.read();
  const brep_core::Curve c1 = e1.curve.read();
  EXPECT_EQ(c0.nurbs, c1.nurbs);
  EXPECT_NE(e0.curve.id(), e1.curve.id());
  ASSERT_TRUE(c0.memo && c1.memo);
  EXPECT_NE(c0.memo, c1.memo);
  EXPECT_FALSE(e1.flag);

  // The same curve as a conversion on its own makes.
  auto alone = boolean::altshell_to_shell({face_of(line)});
  ASSERT_TRUE(alone.has_value());
  const brep_core::Curve c2 = (*alone)[0].wires[0][0].curve.read();
  for (const double s : {0.0, 0.3, 1.0}) {
    const double t0 = c0.t0 + s * (c0.t1 - c0.t0);
    const double t2 = c2.t0 + s * (c2.t1 - c2.t0);
    EXPECT_EQ(c0.point(t0), c2.point(t2));
  }

  const SolidError collapsed = SolidError::failed(
      "", "the leader of an intersection edge from (1.0, 2.0, 3.0) has fewer than two distinct points");
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    auto r = boolean::altshell_to_shell({face_of(line), face_of(point)}, made);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), collapsed);
    EXPECT_EQ(made.size(), 2u);
  }

  // The curves made for a shell that isn't built: the shell built after
  // takes them, and a collapsing leader fails the making as it fails a
  // conversion.
  boolean::MadeCurves only;
  ASSERT_TRUE(boolean::make_shell_curves({face_of(line)}, only).has_value());
  ASSERT_EQ(only.size(), 1u);
  ASSERT_TRUE(only.begin()->second.has_value());
  auto after = boolean::altshell_to_shell({face_of(line.inverse())}, only);
  ASSERT_TRUE(after.has_value()) << after.error().text();
  EXPECT_EQ(only.size(), 1u);
  EXPECT_EQ((*after)[0].wires[0][0].curve.read().nurbs, only.begin()->second->nurbs);
  auto failed = boolean::make_shell_curves({face_of(line), face_of(point)}, only);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), collapsed);
  EXPECT_EQ(only.size(), 2u);
}

TEST(FaceDivision, PolygonAreaAndInclusion) {
  const boolean::ParamPolygon square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_DOUBLE_EQ(boolean::polygon_area(square), 1.0);
  const boolean::ParamPolygon cw(square.rbegin(), square.rend());
  EXPECT_DOUBLE_EQ(boolean::polygon_area(cw), -1.0);
  struct Row {
    brep_core::UV p;
    bool in;
  };
  const Row rows[] = {{{0.5, 0.5}, true},
                      {{1 + 5e-7, 1 - 5e-7}, true},
                      {{1.5, 0.5}, false},
                      {{0.5, 1.01}, false},
                      {{0.5, 0.0}, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.p[0]);
    EXPECT_EQ(boolean::polygon_includes(square, r.p), r.in);
  }
}

TEST(ShellPair, RayDirectionIsUnitAndRepeatable) {
  for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{1.5, -2, 3}, Vec3{1e6, 1e-6, -7}}) {
    const Vec3 d = boolean::ray_direction_of_point(p);
    EXPECT_NEAR(geom3d::length(d), 1.0, 1e-12);
    EXPECT_EQ(d, boolean::ray_direction_of_point(p));
  }
  EXPECT_EQ(boolean::opposite(OpStatus::Unknown), OpStatus::Unknown);
  EXPECT_EQ(boolean::opposite(OpStatus::And), OpStatus::Or);
}

TEST(BooleanEntry, ErrorTexts) {
  using K = boolean::BooleanError::Kind;
  EXPECT_EQ((boolean::BooleanError{K::NoBoundaryShells, "and"}.text()),
            "invalid output shell for `and`: no boundary shells.");
  EXPECT_EQ((boolean::BooleanError{K::OutputShellRejected, "or", brep_core::ShellDefect::NotClosed}.text()),
            "invalid output shell for `or`: This shell is not oriented and closed..");
}

// What the entry returns names the operation, the failing phase and why.
TEST(BooleanEntry, ErrorsAsTheStackRecord) {
  using K = boolean::BooleanError::Kind;
  const SolidError cause = SolidError::failed("divide_faces 1: face 2: parameter along the wire", "no point");
  EXPECT_EQ(boolean::to_solid_error(boolean::BooleanError{K::NoBoundaryShells, "and", {}, cause}),
            SolidError::failed("and: divide_faces 1: face 2: parameter along the wire", "no point"));
  EXPECT_EQ(boolean::to_solid_error(
                boolean::BooleanError{K::OutputShellRejected, "or", brep_core::ShellDefect::NotClosed, {}}),
            SolidError::rejected("or: output shell", "This shell is not oriented and closed."));
  // A solid without shells is refused by the driver, before any pair.
  const brep_core::KSolid cube = kernel_solid(box(0, 0, 0, 1, 1, 1));
  for (const auto op : {boolean::BooleanOp::Union, boolean::BooleanOp::Subtract}) {
    auto r = boolean::apply_solid_boolean(op, cube, brep_core::KSolid{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SolidError::refused(op == boolean::BooleanOp::Union ? "or" : "and",
                                             "a solid without boundary shells"));
  }
}

// Wires' parameter polygons are kept across booleans by the NURBS they
// read, and a second import of a solid comes in on the first's NURBS: each
// wire of each face, as it is, reversed or started at another vertex, met
// in both imports, gets a polygon whose every point lies on its surface at the wire's point it stands for;
// so does an edge between two faces, alone, on each face's surface.
TEST(DivideFaces, KeptWirePolygonsFollowTheirWireAndSurface) {
  const auto reversed = [](const boolean::AltWire& w) {
    boolean::AltWire out;
    for (const AltEdge& e : w) out.push_front(e.inverse());
    return out;
  };
  const auto rotated = [](boolean::AltWire w) {
    w.push_back(w.front());
    w.pop_front();
    return w;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const boolean::AltShell shell =
        boolean::shell_to_altshell(kernel_solid(cylinder(1, 2, 0, 4, 5)).shells.at(0));
    std::vector<std::pair<const boolean::AltFace*, boolean::AltWire>> cases;
    std::map<std::uint64_t, std::vector<std::pair<const boolean::AltFace*, AltEdge>>> faces_of_curve;
    for (const boolean::AltFace& f : shell)
      for (const boolean::AltWire& w : f.wires) {
        cases.emplace_back(&f, w);
        cases.emplace_back(&f, reversed(w));
        if (w.size() > 1) cases.emplace_back(&f, rotated(w));
        for (const AltEdge& e : w) faces_of_curve[e.curve.id()].emplace_back(&f, e);
      }
    // An edge between two faces, alone, on each face's surface.
    int shared = 0;
    for (const auto& [id, uses] : faces_of_curve)
      if (uses.size() == 2 && uses[0].first != uses[1].first) {
        for (const auto& [f, e] : uses) cases.emplace_back(f, boolean::AltWire{e});
        ++shared;
      }
    ASSERT_GT(shared, 0);
    boolean::CurvePointCache cache;
    for (const auto& [face, wire] : cases) {
      const boolean::Surface surface = face->surface.read();
      const auto poly = boolean::wire_parameter_polygon(surface, wire, cache);
      ASSERT_TRUE(poly.has_value());
      std::vector<Vec3> walked{wire.front().start().read()};
      for (const AltEdge& e : wire) {
        const std::vector<Vec3>& pts = cache.at(e.curve.id());
        for (std::size_t k = 1; k < pts.size(); ++k)
          walked.push_back(e.flag ? pts[k] : pts[pts.size() - 1 - k]);
      }
      ASSERT_EQ(poly->size(), walked.size());
      for (std::size_t k = 0; k < walked.size(); ++k)
        EXPECT_LT(geom3d::length(surface.nurbs->point((*poly)[k][0], (*poly)[k][1]) - walked[k]), 1e-6);
    }
  }
}

// Phases that fail say why instead of answering nothing.
TEST(ShellPair, FailingPhasesKeepTheirReason) {
  AltFace face;
  face.surface = brep_core::Shared<boolean::Surface>::make(
      kernel_solid(box(0, 0, 0, 1, 1, 1)).shells[0][0].surface.read());
  const Vertex v = Vertex::make({1, 2, 3});
  // A leader that collapses to one point has no curve to convert into.
  const auto surface = face.surface.read().nurbs;
  const boolean::PolylineIntersectionCurve point_curve{{{1, 2, 3}, {1, 2, 3}}, surface, surface};
  face.wires.push_back(
      {AltEdge{v, v, brep_core::Shared<boolean::AltCurve>::make(boolean::AltCurve{point_curve}), true}});
  auto back = boolean::altshell_to_shell({face});
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(
      back.error(),
      SolidError::failed(
          "", "the leader of an intersection edge from (1.0, 2.0, 3.0) has fewer than two distinct points"));
  boolean::CurvePointCache cache;
  auto empty = boolean::wire_parameter_polygon(face.surface.read(), {}, cache);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), SolidError::failed("", "a loop without edges"));
}

TEST(BooleanEntry, SubtractionLeavesTheSecondSolidAlone) {
  const brep_core::KSolid a = kernel_solid(box(0, 0, 0, 10, 10, 10));
  const brep_core::KSolid b = kernel_solid(box(5, 5, 5, 10, 10, 10));
  std::vector<bool> before;
  for (const auto& f : b.shells[0]) before.push_back(f.flag);
  ASSERT_TRUE(boolean::apply_solid_boolean(boolean::BooleanOp::Subtract, a, b).has_value());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(b.shells[0][i].flag, before[i]);
}

// What a boolean leaves of its first solid as it was keeps that solid's
// handles: a box less a pin through its top and bottom keeps the four side
// faces (surfaces, edges, vertices) of the box it was given; the top and
// bottom, which the pin goes through, and the hole's faces are new. A
// second boolean on that result keeps what the first made and it left
// alone: the hole's faces.
TEST(BooleanEntry, FacesLeftAsTheyWereKeepTheirHandles) {
  const brep_core::KSolid block = kernel_solid(box(0, 0, 0, 30, 20, 10));
  const auto minus = [](const brep_core::KSolid& a, const TopoDS_Shape& b) {
    auto r = boolean::apply_solid_boolean(boolean::BooleanOp::Subtract, a, kernel_solid(b));
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r->shells.size(), 1u);
    return *r;
  };
  // Whether the face is one of `of`'s, by surface and every edge and vertex.
  const auto kept_from = [](const brep_core::KFace& f, const brep_core::KShell& of) {
    for (const brep_core::KFace& g : of) {
      if (!(g.surface == f.surface) || g.flag != f.flag || g.wires.size() != f.wires.size()) continue;
      bool same = true;
      for (std::size_t w = 0; w < f.wires.size() && same; ++w) {
        same = f.wires[w].size() == g.wires[w].size();
        for (std::size_t e = 0; e < f.wires[w].size() && same; ++e) {
          const auto& x = f.wires[w][e];
          const auto& y = g.wires[w][e];
          same = x.curve == y.curve && x.flag == y.flag && x.front == y.front && x.back == y.back;
        }
      }
      if (same) return true;
    }
    return false;
  };
  const brep_core::KSolid holed = minus(block, cylinder(10, 10, -5, 3, 20));
  std::size_t kept = 0;
  for (const brep_core::KFace& f : holed.shells[0]) kept += kept_from(f, block.shells[0]) ? 1 : 0;
  EXPECT_EQ(kept, 4u);
  // The box's six faces and the hole's, in as many pieces as the engine
  // cuts a whole turn into.
  const std::size_t hole_faces = holed.shells[0].size() - 6;
  EXPECT_GE(hole_faces, 2u);
  const brep_core::KSolid twice = minus(holed, cylinder(22, 10, -5, 3, 20));
  std::size_t from_first = 0;
  std::size_t from_block = 0;
  for (const brep_core::KFace& f : twice.shells[0]) {
    from_first += kept_from(f, holed.shells[0]) ? 1 : 0;
    from_block += kept_from(f, block.shells[0]) ? 1 : 0;
  }
  EXPECT_EQ(from_first, 4 + hole_faces);  // the sides and the first hole's faces
  EXPECT_EQ(from_block, 4u);
}

// The unknown-face decision counts every face with its orientation: a small
// body apart from a big one is kept by a union, whichever flags the faces of
// the big one carry, and disappears from neither operand.
TEST(ShellPair, UnionKeepsASmallDisjointBody) {
  const Outcome o = run(boolean::BooleanOp::Union, box(0, 0, 0, 30, 30, 30), box(40, 0, 0, 0.5, 0.5, 0.5));
  ASSERT_TRUE(o.exact) << o.error;
  EXPECT_EQ(o.shells, 2);
  EXPECT_NEAR(o.volume, 27000.125, 1e-6);
}

TEST(OutputStep, Validation) {
  brep_core::KShell shell = kernel_solid(box(0, 0, 0, 1, 1, 1)).shells[0];
  {
    SCOPED_TRACE("missing face");
    brep_core::KShell open = shell;
    open.pop_back();
    auto r = boolean::output_solid("or", open);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "invalid output shell for `or`: This shell is not oriented and closed..");
  }
  {
    SCOPED_TRACE("no faces");
    auto r = boolean::output_solid("and", {});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->shells.empty());
  }
  {
    SCOPED_TRACE("dump of a box");
    setenv("LW_SOLID_DEBUG", "", 1);
    testing::internal::CaptureStderr();
    auto r = boolean::output_solid("or", shell);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("LW_SOLID_DEBUG");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(err.substr(0, err.find('\n')), "debug solid: or: 6 face(s), condition Closed");
    EXPECT_EQ(err.find("open loop"), std::string::npos);
    EXPECT_NE(err.find("  face 5: loops [4], at Some(Point3 ["), std::string::npos);
  }
}

TEST(Traces, OnlyWhileTheVariableIsPresent) {
  unsetenv("LW_SOLID_DEBUG");
  testing::internal::CaptureStderr();
  boolean::trace_failed("divide_faces 1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("LW_SOLID_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  boolean::trace_failed("divide_faces 1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug solid: divide_faces 1 failed\n");
  unsetenv("LW_SOLID_DEBUG");
}

}  // namespace
}  // namespace corvantile::boolean_test

namespace corvantile::boolean_test {
namespace {

// Slits (an edge run along and straight back, which an intersection edge
// with a free end leaves) go; a seam that a wire runs twice, apart, stays.
TEST(FaceDivision, SlitsAreDropped) {
  Square s;
  const PEdge spur = Square::edge(s.c, Vertex::make({2, 2, 0}));
  using W = brep_core::Wire<Polyline>;
  struct Row {
    const char* name;
    W wire;
    std::size_t edges;  // left in the wire; 0: the wire is gone
  };
  const Row rows[] = {
      {"a spur off a corner", W{s.ab, s.bc, spur, spur.inverse(), s.cd, s.da}, 4},
      {"a spur across the wire's start and end", W{spur.inverse(), s.cd, s.da, s.ab, s.bc, spur}, 4},
      {"only a slit", W{spur, spur.inverse()}, 0},
      {"a seam run twice, apart", W{s.ab, s.bc, s.ab.inverse(), s.da}, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The same on working wires: the edges' curves do not matter.
    boolean::AltWire w;
    std::map<std::uint64_t, brep_core::Shared<boolean::AltCurve>> curves;
    for (const PEdge& e : r.wire) {
      auto it = curves.find(e.curve.id());
      if (it == curves.end())
        it = curves.emplace(e.curve.id(), brep_core::Shared<boolean::AltCurve>::make(boolean::AltCurve{}))
                 .first;
      w.push_back(boolean::AltEdge{e.front, e.back, it->second, e.flag});
    }
    const auto out = boolean::without_slits({w});
    ASSERT_EQ(out.size(), r.edges == 0 ? 0u : 1u);
    if (r.edges != 0) {
      EXPECT_EQ(out.front().size(), r.edges);
    }
  }
}

// A point well inside a region of the parameter plane, holes and all.
TEST(FaceDivision, InteriorParameter) {
  auto ring = [](double r, int n, bool ccw) {
    boolean::ParamPolygon q;
    for (int k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n * (ccw ? 1 : -1);
      q.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return q;
  };
  struct Row {
    const char* name;
    std::vector<boolean::ParamPolygon> loops;
    std::function<bool(brep_core::UV)> well_inside;
  };
  const Row rows[] = {
      {"an annulus: in the ring, not the hole",
       {ring(13, 64, true), ring(7, 48, false)},
       [](brep_core::UV p) { return std::hypot(p[0], p[1]) > 8 && std::hypot(p[0], p[1]) < 12; }},
      {"an L: in one of its arms",
       {{{0, 0}, {10, 0}, {10, 1}, {1, 1}, {1, 10}, {0, 10}}},
       [](brep_core::UV p) { return (p[0] > 0.2 && p[0] < 0.8) || (p[1] > 0.2 && p[1] < 0.8); }},
      {"a square with a square hole off its centre",
       {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{1, 1}, {1, 6}, {6, 6}, {6, 1}}},
       [](brep_core::UV p) { return p[0] > 6.5 || p[1] > 6.5; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto p = boolean::interior_parameter(r.loops, 1, 1);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(boolean::loops_include(r.loops, *p));
    EXPECT_TRUE(r.well_inside(*p)) << (*p)[0] << " " << (*p)[1];
  }
  EXPECT_FALSE(boolean::interior_parameter({{{0, 0}, {1, 1}, {2, 2}}}, 1, 1).has_value());
}

// A point's distance to the loops, its parameters scaled by su and sv, each
// segment measured in full.
double loops_distance(const std::vector<boolean::ParamPolygon>& loops, brep_core::UV p, double su,
                      double sv) {
  double best = std::numeric_limits<double>::infinity();
  for (const auto& q : loops)
    for (std::size_t i = 0; i < q.size(); ++i) {
      const brep_core::UV a = q[i];
      const brep_core::UV b = q[(i + 1) % q.size()];
      const double ax = (a[0] - p[0]) * su, ay = (a[1] - p[1]) * sv;
      const double gx = (b[0] - a[0]) * su, gy = (b[1] - a[1]) * sv;
      const double t = std::clamp(-(ax * gx + ay * gy) / (gx * gx + gy * gy), 0.0, 1.0);
      best = std::min(best, std::hypot(ax + t * gx, ay + t * gy));
    }
  return best;
}

// The farthest from the loops of all the midpoints between crossings of the
// scan lines over the loops' box (9 each way, as the search lays them).
double farthest_scan_midpoint(const std::vector<boolean::ParamPolygon>& loops, double su, double sv) {
  brep_core::UV lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  brep_core::UV hi{-lo[0], -lo[1]};
  for (const auto& q : loops)
    for (const brep_core::UV& p : q)
      for (std::size_t k = 0; k < 2; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
  double farthest = 0.0;
  for (int axis = 0; axis < 2; ++axis)
    for (int k = 0; k < 9; ++k) {
      const std::size_t across = axis == 0 ? 1 : 0;
      const double at = lo[across] + (k + 0.5 + 0.0137) / 9 * (hi[across] - lo[across]);
      std::vector<double> xs;
      for (const auto& q : loops)
        for (std::size_t i = 0; i < q.size(); ++i) {
          brep_core::UV a = q[i], b = q[(i + 1) % q.size()];
          if (axis == 1) {
            std::swap(a[0], a[1]);
            std::swap(b[0], b[1]);
          }
          if ((a[1] <= at) != (b[1] <= at)) xs.push_back(a[0] + (at - a[1]) * (b[0] - a[0]) / (b[1] - a[1]));
        }
      std::sort(xs.begin(), xs.end());
      for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
        const double mid = 0.5 * (xs[i] + xs[i + 1]);
        const brep_core::UV p = axis == 0 ? brep_core::UV{mid, at} : brep_core::UV{at, mid};
        if (boolean::loops_include(loops, p)) farthest = std::max(farthest, loops_distance(loops, p, su, sv));
      }
    }
  return farthest;
}

// A plate's face with a grid of holes of unequal sizes, off their grid
// places and missing in one corner, its parameters scaled unevenly: the
// point chosen is as far from the loops as the farthest of all the
// midpoints between crossings of the scan lines, each measured in full.
TEST(FaceDivision, InteriorParameterAmongManyHoles) {
  std::vector<boolean::ParamPolygon> loops{{{-100, -100}, {100, -100}, {100, 100}, {-100, 100}}};
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      if (i >= 7 && j >= 6) continue;
      boolean::ParamPolygon hole;
      const double r = 1.5 + ((i * 7 + j * 3) % 5) * 1.5;
      const double x = -90 + 20 * i + ((i * j) % 3 - 1) * 1.5;
      const double y = -90 + 20 * j + ((i + 2 * j) % 3 - 1) * 1.5;
      for (int k = 0; k < 40; ++k) {
        const double a = -2 * M_PI * k / 40;
        hole.push_back({x + r * std::cos(a), y + r * std::sin(a)});
      }
      loops.push_back(std::move(hole));
    }
  for (const auto& [su, sv] : {std::pair{1.0, 1.0}, std::pair{1.0, 3.0}, std::pair{0.2, 1.0}}) {
    SCOPED_TRACE(su / sv);
    const double farthest = farthest_scan_midpoint(loops, su, sv);
    const auto p = boolean::interior_parameter(loops, su, sv);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(boolean::loops_include(loops, *p));
    EXPECT_NEAR(loops_distance(loops, *p, su, sv), farthest, 1e-9 * farthest);
    EXPECT_GT(farthest, 0.0);
  }
}

// The chosen point's distance is the farthest midpoint's to the bit, where
// many segments lie at all but the same distance from a midpoint (a ring of
// a thousand sides about its centre, a ring with its hole's segments a
// rounding apart) and where the squares of distances would leave the range
// of doubles (loops a hundred orders of magnitude down or up).
TEST(FaceDivision, InteriorParameterScoresToTheBit) {
  auto ring = [](double cx, double cy, double r, int n, bool ccw) {
    boolean::ParamPolygon q;
    for (int k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n * (ccw ? 1 : -1);
      q.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return q;
  };
  auto scaled = [](std::vector<boolean::ParamPolygon> loops, double f) {
    for (auto& q : loops)
      for (auto& p : q) p = {p[0] * f, p[1] * f};
    return loops;
  };
  const std::vector<boolean::ParamPolygon> holed{{{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                                                 ring(5, 5, 2, 97, false)};
  struct Row {
    const char* name;
    std::vector<boolean::ParamPolygon> loops;
    double su;
    double sv;
  };
  const Row rows[] = {
      {"a ring of a thousand sides", {ring(0.3, -0.2, 4, 1000, true)}, 1, 1},
      {"a ring of a thousand sides, scaled unevenly", {ring(0.3, -0.2, 4, 1000, true)}, 0.7, 1.3},
      {"a square with a round hole", holed, 1, 1},
      {"the same a hundred and ten orders down", scaled(holed, 1e-110), 1, 1},
      {"the same a hundred and fifty orders up", scaled(holed, 1e150), 1, 1},
      {"the same with tiny scales", holed, 1e-170, 1e-170},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const double farthest = farthest_scan_midpoint(r.loops, r.su, r.sv);
    const auto p = boolean::interior_parameter(r.loops, r.su, r.sv);
    ASSERT_TRUE(p.has_value());
    EXPECT_GT(farthest, 0.0);
    EXPECT_EQ(loops_distance(r.loops, *p, r.su, r.sv), farthest);
  }
}

// The store's index follows the edges a split and a replacement make: the
// vertex the split put in both faces sharing the edge is then replaced in
// both, and a face holding neither is not looked in.
TEST(LoopsStoreSplitting, IndexFollowsSplitThenReplacement) {
  const SharedEdgeTriangles two;
  Square far;
  boolean::PolyStore store{two.above(), far.loops(), two.below()};
  boolean::FaceIndex index = boolean::FaceIndex::of(store);
  const Vertex m = Vertex::make({1, 0, 0});
  boolean::EdgeReplacementMap<Polyline> map;
  const auto hit = boolean::attach_vertex_polygonal(store, 0, m, map, &index);
  ASSERT_TRUE(hit.has_value());
  ASSERT_EQ(store[2][0].wire.size(), 4u);
  EXPECT_EQ(index.faces_of_vertex(m.id()), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(index.faces_of_curve(store[2][0].wire[0].curve.id()), (std::vector<std::size_t>{0, 2}));
  const Vertex u = Vertex::make({1, 0, 0});
  boolean::EdgeReplacementMap<Polyline> replaced;
  boolean::replace_vertex(store, m, u, replaced, &index);
  for (const std::size_t f : {0u, 2u}) {
    const auto& w = store[f][0].wire;
    EXPECT_EQ(w[0].end(), u) << "face " << f;
    EXPECT_EQ(w[1].start(), u) << "face " << f;
  }
  // Both faces hold the same two replacement edges, each made once.
  EXPECT_EQ(store[0][0].wire[0].curve.id(), store[2][0].wire[1].curve.id());
  EXPECT_EQ(store[0][0].wire[1].curve.id(), store[2][0].wire[0].curve.id());
  EXPECT_EQ(replaced.size(), 2u);
  EXPECT_EQ(index.faces_of_vertex(u.id()), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(index.faces_of_vertex(far.a.id()), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(index.same_loops_as(boolean::FaceIndex::of(store)));
  EXPECT_EQ(index.loops_of_vertex(0, m.id()), std::vector<std::size_t>{});
  EXPECT_EQ(index.loops_of_vertex(2, u.id()), std::vector<std::size_t>{0});
}

// An edge filed under faces in any order, again or not, is found under
// each of them once and in store order, by its curve and by its vertices.
TEST(LoopsStoreSplitting, IndexFilesFacesInStoreOrderWhateverTheFilingOrder) {
  const std::vector<std::vector<std::size_t>> orders{{1}, {1, 1}, {2, 0}, {2, 0, 1, 0, 2}, {3, 1, 2, 0, 4}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    const Vertex a = Vertex::make({0, 0, 0});
    const Vertex b = Vertex::make({1, 0, 0});
    const PEdge e{a, b, brep_core::Shared<Polyline>::make(Polyline{a.read(), b.read()}), true};
    boolean::FaceIndex index;
    for (const std::size_t f : order) index.file(f, e);
    std::vector<std::size_t> want = order;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(index.faces_of_curve(e.curve.id()), want);
    EXPECT_EQ(index.faces_of_vertex(a.id()), want);
    EXPECT_EQ(index.faces_of_vertex(b.id()), want);
    for (std::size_t f = 0; f < 6; ++f)
      EXPECT_EQ(index.files_vertex(f, b.id()), std::binary_search(want.begin(), want.end(), f))
          << "face " << f;
  }
}

// A plate's face with many small holes, each a loop of four polyline
// edges (one with an inner point), as the loops' stores hold it; a second
// face beside it shares one edge.
struct HoledFace {
  static PEdge through(const Vertex& from, const Vertex& to, Vec3 mid) {
    return PEdge{from, to, brep_core::Shared<Polyline>::make(Polyline{from.read(), mid, to.read()}), true};
  }
  static boolean::FaceLoops<Polyline>::value_type square(double x, double y, double side, bool hole) {
    const Vertex a = Vertex::make({x, y, 0});
    const Vertex b = Vertex::make({x + side, y, 0});
    const Vertex c = Vertex::make({x + side, y + side, 0});
    const Vertex d = Vertex::make({x, y + side, 0});
    brep_core::Wire<Polyline> w{through(a, b, {x + 0.5 * side, y, 0}), Square::edge(b, c), Square::edge(c, d),
                                Square::edge(d, a)};
    return {hole ? brep_core::reversed(w) : w, OpStatus::Unknown};
  }
  boolean::PolyStore store() const {
    boolean::FaceLoops<Polyline> plate{square(0, 0, 10, false)};
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) plate.push_back(square(1 + 1.8 * i, 1 + 1.8 * j, 1, true));
    boolean::FaceLoops<Polyline> side{square(10, 0, 10, false)};
    side[0].wire[3] = plate[0].wire[1].inverse();
    return {plate, side};
  }
};

// The index passes over a face with no edge near the point, and finds the
// same place as the plain scan of every edge wherever there is one: on the
// outer loop and on holes, at corners, inner points and edge middles, just
// within and just beyond the tolerance, in a hole's middle and off the
// face; and again after an edge is split by an attached vertex and a
// crossing edge is put in, which the index takes up.
TEST(LoopsStoreSplitting, IndexedLocateAgreesWithTheScan) {
  const HoledFace holed;
  boolean::PolyStore store = holed.store();
  boolean::FaceIndex index = boolean::FaceIndex::of(store);
  struct Row {
    const char* name;
    Vec3 p;
    bool hit;
  };
  const Row rows[] = {
      {"outer corner", {0, 0, 0}, true},
      {"outer edge's inner point", {5, 0, 0}, true},
      {"outer edge, 9e-7 off", {3, -9e-7, 9e-7}, true},
      {"outer edge, 2e-6 off", {3, -2e-6, 0}, false},
      {"edge shared with the next face", {10, 4, 0}, true},
      {"first hole's corner", {1, 1, 0}, true},
      {"a middle hole's inner point", {5.1, 4.6, 0}, true},
      {"a middle hole's side", {5.6, 5.5, 0}, true},
      {"the last hole's far corner, just outside", {9.2 + 9e-7, 9.2 + 9e-7, 0}, true},
      {"in a hole's middle", {5.1, 5.1, 0}, false},
      {"between holes", {2.4, 2.4, 0}, false},
      {"above the face", {5, 0, 1}, false},
      {"far away", {-50, 70, 3}, false},
  };
  auto agree = [&](const Row& r) {
    for (std::size_t f = 0; f < store.size(); ++f) {
      SCOPED_TRACE(std::string(r.name) + ", face " + std::to_string(f));
      const auto plain = boolean::locate_on_loops(store[f], r.p);
      const auto indexed = boolean::locate_on_loops(store[f], r.p, &index, f);
      ASSERT_EQ(indexed.has_value(), plain.has_value());
      if (f == 0) {
        EXPECT_EQ(plain.has_value(), r.hit);
      }
      if (!plain) continue;
      EXPECT_EQ(indexed->loop, plain->loop);
      EXPECT_EQ(indexed->edge, plain->edge);
      EXPECT_EQ(indexed->kind, plain->kind);
      EXPECT_EQ(indexed->parameter, plain->parameter);
    }
  };
  for (const Row& r : rows) agree(r);
  // A vertex put inside the middle hole's first edge: its pieces are new
  // edges, found again through the index.
  const Vertex m = Vertex::make({4.9, 4.6, 0});
  boolean::EdgeReplacementMap<Polyline> map;
  const auto hit = boolean::attach_vertex_polygonal(store, 0, m, map, &index);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, boolean::HitKind::Interior);
  for (const Row& r : {Row{"the split point", {4.9, 4.6, 0}, true}, Row{"on one piece", {4.7, 4.6, 0}, true},
                       Row{"on the other piece", {5.3, 4.6, 0}, true}})
    agree(r);
  // A crossing edge put in between the holes, as a slit of its own, and
  // filed: it is found where no edge of the face was before.
  const PEdge slit = Square::edge(Vertex::make({2.4, 2.0, 0}), Vertex::make({2.4, 4.0, 0}));
  boolean::insert_intersection_edge(store[0], slit, OpStatus::And, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, &index, 0);
  index.file(0, slit);
  agree(Row{"on the slit", {2.4, 3.0, 0}, true});
  EXPECT_TRUE(index.same_loops_as(boolean::FaceIndex::of(store)));
}

// Once a face is filed under many edges, the curves near a point are looked
// up in a grid over their boxes: they must be exactly those whose boxes a
// test of every filed edge finds, in filing order. The fixture has small
// edges in rows (most of them in one cell or two), a long edge across the
// grid, a curve with a point that isn't finite, edges filed after the grid
// was made, and points on cell sides, at the pad's reach and off the grid.
TEST(LoopsStoreSplitting, NearCurvesFromTheGridAgreeWithEveryBox) {
  boolean::FaceIndex index;
  std::vector<PEdge> filed;
  auto file = [&](Vec3 a, Vec3 b) {
    const PEdge e = Square::edge(Vertex::make(a), Vertex::make(b));
    index.file(0, e);
    filed.push_back(e);
  };
  // Rows of short steps: their median width sets the grid's cells.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 8; ++j) file({1.0 * i, 1.0 * j, 0}, {1.0 * i + 1.0, 1.0 * j, 0});
  file({-100, 3.5, 0}, {100, 3.5, 0});
  const double inf = std::numeric_limits<double>::infinity();
  const PEdge odd{Vertex::make({2, 2, 0}), Vertex::make({3, 2, 0}),
                  brep_core::Shared<Polyline>::make(Polyline{{2, 2, 0}, {inf, 2, 0}, {3, 2, 0}}), true};
  index.file(0, odd);
  filed.push_back(odd);
  const Vec3 points[] = {{0.5, 0, 0},          {3, 2, 0},         {4, 5 + 9e-6, 0},  {4, 5 + 2e-5, 0},
                         {-1e-5, 0, 0},        {12 + 1e-5, 7, 0}, {12 + 2e-5, 7, 0}, {6, 3.5, 0},
                         {50, 3.5, 1e-6},      {5.5, 4.2, 0},     {2.5, 2.5, 0},     {1e12, 0, 0},
                         {std::nan(""), 0, 0}, {-30, -30, -30}};
  auto agree = [&](const char* stage) {
    for (const Vec3& p : points) {
      SCOPED_TRACE(std::string(stage) + " at " + std::to_string(p.x) + ", " + std::to_string(p.y));
      std::vector<brep_core::Shared<Polyline>> expected;
      for (const PEdge& e : filed)
        if (index.may_touch(e, p)) expected.push_back(e.curve);
      std::vector<brep_core::Shared<Polyline>> near;
      index.curves_near(0, p, near);
      ASSERT_EQ(near.size(), expected.size());
      for (std::size_t k = 0; k < near.size(); ++k) EXPECT_EQ(near[k].id(), expected[k].id()) << k;
    }
  };
  agree("grid of the first edges");
  // Edges filed after the grid was made are found too, in their order,
  // until the grid is made again over all of them.
  for (int i = 0; i < 6; ++i) file({2.0 + i, 4.0, 0}, {2.5 + i, 4.5, 0});
  agree("with edges filed since");
  for (int i = 0; i < 120; ++i) file({0.1 * i, 7.0, 0}, {0.1 * i + 0.1, 7.0, 0});
  agree("grid made again");
}

// Putting a crossing edge in with the index, the search for an end the
// face isn't filed under is passed over, and the loops come out as the
// plain search of every edge makes them: a new loop, a slit to a hole, a
// hole cut along its diagonal, two holes joined, a hole joined to the outer
// loop, and a slit on the second face from a corner only that face holds.
TEST(LoopsStoreInsertion, IndexedInsertAgreesWithTheScan) {
  const HoledFace holed;
  const boolean::PolyStore store = holed.store();
  const boolean::FaceIndex made = boolean::FaceIndex::of(store);
  auto corner = [&](std::size_t face, std::size_t loop, std::size_t edge) {
    return store[face][loop].wire[edge].start();
  };
  const Vertex free0 = Vertex::make({2.4, 2.0, 0});
  const Vertex free1 = Vertex::make({2.4, 4.0, 0});
  struct Row {
    const char* name;
    std::size_t face;
    PEdge edge;
  };
  const Row rows[] = {
      {"both ends free", 0, Square::edge(free0, free1)},
      {"a slit to a hole's corner", 0, Square::edge(free0, corner(0, 7, 2))},
      {"a hole's diagonal", 0, Square::edge(corner(0, 7, 0), corner(0, 7, 2))},
      {"two holes joined", 0, Square::edge(corner(0, 3, 1), corner(0, 4, 3))},
      {"a hole joined to the outer loop", 0, Square::edge(corner(0, 0, 0), corner(0, 25, 1))},
      {"a slit on the second face", 1, Square::edge(corner(1, 0, 1), Vertex::make({15, 5, 0}))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    boolean::PolyStore plain = store;
    boolean::PolyStore indexed = store;
    boolean::FaceIndex index = made;
    boolean::insert_intersection_edge(plain[r.face], r.edge, OpStatus::And);
    boolean::insert_intersection_edge(indexed[r.face], r.edge, OpStatus::And, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, &index, r.face);
    ASSERT_EQ(indexed[r.face].size(), plain[r.face].size());
    for (std::size_t l = 0; l < plain[r.face].size(); ++l) {
      EXPECT_EQ(ids(indexed[r.face][l].wire), ids(plain[r.face][l].wire)) << "loop " << l;
      EXPECT_EQ(indexed[r.face][l].status, plain[r.face][l].status) << "loop " << l;
    }
    EXPECT_TRUE(index.same_loops_as(boolean::FaceIndex::of(indexed)));
  }
}

// The loops a face's index finds holding a vertex or a curve are those a
// walk of every loop finds, through a long seeded run of changes on the
// holed face and its neighbour, each made alike on a store with the index
// and one without: edges between two of the face's vertices (a loop cut in
// two, larger part either way; two loops joined, either the larger, the
// last loop moving into the gap), slits out to a new vertex, new loops, a
// vertex put inside an edge (in both faces where they share it) and a
// vertex replaced. After each change the loops agree, and the index is the
// one made afresh of the store.
TEST(LoopsStoreInsertion, IndexFollowsEveryChangeOfTheLoops) {
  const HoledFace holed;
  boolean::PolyStore plain = holed.store();
  boolean::PolyStore indexed = plain;
  boolean::FaceIndex index = boolean::FaceIndex::of(indexed);
  std::uint64_t state = 12345;
  auto next = [&](std::uint64_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % n);
  };
  auto fresh = [&] {
    return Vertex::make({0.01 * static_cast<double>(next(1000)), 0.01 * static_cast<double>(next(1000)), 0});
  };
  boolean::EdgeReplacementMap<Polyline> plain_map;
  boolean::EdgeReplacementMap<Polyline> indexed_map;
  for (int step = 0; step < 400; ++step) {
    const std::size_t f = next(4) == 0 ? 1 : 0;
    std::vector<Vertex> corners;
    for (const auto& loop : plain[f])
      for (const PEdge& e : loop.wire) corners.push_back(e.start());
    auto corner = [&] { return corners[next(corners.size())]; };
    const std::size_t kind = next(6);
    SCOPED_TRACE("step " + std::to_string(step) + ", change " + std::to_string(kind) + ", face " +
                 std::to_string(f));
    if (kind <= 1) {
      const Vertex a = corner();
      const Vertex b = corner();
      if (a == b) continue;
      const PEdge e = Square::edge(a, b);
      boolean::insert_intersection_edge(plain[f], e, OpStatus::And);
      boolean::insert_intersection_edge(indexed[f], e, OpStatus::And, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, &index, f);
      index.file(f, e);
    } else if (kind <= 3) {
      const PEdge e = kind == 2 ? Square::edge(corner(), fresh()) : Square::edge(fresh(), fresh());
      boolean::insert_intersection_edge(plain[f], e, OpStatus::Or);
      boolean::insert_intersection_edge(indexed[f], e, OpStatus::Or, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, &index, f);
      index.file(f, e);
    } else if (kind == 4) {
      const std::size_t l = next(plain[f].size());
      const std::size_t k = next(plain[f][l].wire.size());
      const Vertex m = fresh();
      for (boolean::PolyStore* store : {&plain, &indexed}) {
        const PEdge old = (*store)[f][l].wire[k];
        boolean::split_edge_everywhere(*store, old.curve.id(), Square::edge(old.front, m),
                                       Square::edge(m, old.back), store == &indexed ? &index : nullptr);
      }
    } else {
      const Vertex old = corner();
      const Vertex by = fresh();
      boolean::replace_vertex(plain, old, by, plain_map);
      boolean::replace_vertex(indexed, old, by, indexed_map, &index);
    }
    for (std::size_t g = 0; g < plain.size(); ++g) {
      ASSERT_EQ(indexed[g].size(), plain[g].size()) << "face " << g;
      for (std::size_t l = 0; l < plain[g].size(); ++l) {
        ASSERT_EQ(ids(indexed[g][l].wire), ids(plain[g][l].wire)) << "face " << g << ", loop " << l;
        ASSERT_EQ(indexed[g][l].status, plain[g][l].status) << "face " << g << ", loop " << l;
      }
    }
    // A count gone wrong stays wrong: the index is held against a fresh one
    // every few changes.
    if (step % 8 == 7) {
      ASSERT_TRUE(index.same_loops_as(boolean::FaceIndex::of(indexed)));
    }
  }
  EXPECT_TRUE(index.same_loops_as(boolean::FaceIndex::of(indexed)));
}

// The stores' indexes the loops' builder keeps follow the loops exactly, for
// pairs of shells that cross in the ways the builder handles apart: a hole
// through a plate, a hole cutting the plate's side, a box over a corner, a
// sphere through the top face, a sphere with poles (the top face through
// them, and not) and a cone's apex.
TEST(LoopsStoreIndex, KeptByTheBuilderAsMadeAfresh) {
  struct Row {
    const char* name;
    TopoDS_Shape a;
    TopoDS_Shape b;
  };
  const TopoDS_Shape plate = box(0, 0, 0, 10, 10, 2);
  const Row rows[] = {
      {"a hole through", plate, cylinder(5, 5, -1, 1, 4)},
      {"a hole cutting the side", plate, cylinder(10, 5, -1, 1.5, 4)},
      {"a box over a corner", plate, box(7, 7, 1, 5, 5, 5)},
      {"a sphere through the top", plate, sphere(4, 5, 2, 1.5)},
      {"a sphere with poles", plate, placed(revolved_sphere(1.5), 1, 0, 0, 30, 5, 5, 2)},
      {"a sphere's poles on the top face", plate, placed(revolved_sphere(1.5), 0, 0, 1, 0, 5, 5, 2)},
      {"a cone's apex", plate, placed(revolved_cone(1, 3), 1, 0, 0, 180, 5, 5, 4)},
  };
  const brep_core::MeshSettings settings{0.05, 0.7853981633974483};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const brep_core::KShell s0 = kernel_solid(r.a).shells.at(0);
    const brep_core::KShell s1 = kernel_solid(r.b).shells.at(0);
    const auto stores =
        boolean::create_loops_stores(boolean::shell_to_altshell(s0), brep_core::tessellate(s0, settings),
                                     boolean::shell_to_altshell(s1), brep_core::tessellate(s1, settings));
    ASSERT_TRUE(stores.has_value()) << stores.error().text();
    EXPECT_TRUE(stores->geo0_index.same_loops_as(boolean::FaceIndex::of(stores->geo0)));
    EXPECT_TRUE(stores->poly0_index.same_loops_as(boolean::FaceIndex::of(stores->poly0)));
    EXPECT_TRUE(stores->geo1_index.same_loops_as(boolean::FaceIndex::of(stores->geo1)));
    EXPECT_TRUE(stores->poly1_index.same_loops_as(boolean::FaceIndex::of(stores->poly1)));
    std::size_t loops = 0;
    for (const auto& face : stores->geo0) loops += face.size();
    EXPECT_GT(loops, s0.size()) << "the curves made loops of their own";
  }
}

// The curves of a pair's crossing edges made beforehand, side by side on
// the pool, are the curves the shells would make one by one: circles where
// a hole meets the plate and the meeting of a sphere with it, lines where a
// box crosses it, a sphere's meridian halves through its poles; an edge
// already made is left as it is.
TEST(WorkingShell, CurvesMadeBeforehandAreThoseMadeOneByOne) {
  struct Row {
    const char* name;
    TopoDS_Shape b;
  };
  const Row rows[] = {
      {"a hole through", cylinder(5, 5, -1, 1, 4)},
      {"a box over a corner", box(7, 7, 1, 5, 5, 5)},
      {"a sphere through the top", sphere(4, 5, 2, 1.5)},
      {"a sphere's poles on the top face", placed(revolved_sphere(1.5), 0, 0, 1, 0, 5, 5, 2)},
  };
  const brep_core::MeshSettings settings{0.05, 0.7853981633974483};
  const brep_core::KShell s0 = kernel_solid(box(0, 0, 0, 10, 10, 2)).shells.at(0);
  const boolean::AltShell work0 = boolean::shell_to_altshell(s0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const brep_core::KShell s1 = kernel_solid(r.b).shells.at(0);
    const boolean::AltShell work1 = boolean::shell_to_altshell(s1);
    const auto stores = boolean::create_loops_stores(work0, brep_core::tessellate(s0, settings), work1,
                                                     brep_core::tessellate(s1, settings));
    ASSERT_TRUE(stores.has_value()) << stores.error().text();
    // Each shell's faces with the loops the stores hold as their wires.
    auto faces_of = [](const boolean::AltShell& shell, const boolean::GeoStore& store) {
      std::vector<AltFace> out;
      for (std::size_t f = 0; f < shell.size(); ++f) {
        AltFace face{{}, shell[f].surface, shell[f].flag};
        for (const auto& loop : store[f]) face.wires.push_back(loop.wire);
        out.push_back(std::move(face));
      }
      return out;
    };
    const std::vector<AltFace> faces0 = faces_of(work0, stores->geo0);
    const std::vector<AltFace> faces1 = faces_of(work1, stores->geo1);
    boolean::MadeCurves one_by_one;
    ASSERT_TRUE(boolean::make_shell_curves(faces0, one_by_one).has_value());
    ASSERT_TRUE(boolean::make_shell_curves(faces1, one_by_one).has_value());
    ASSERT_FALSE(one_by_one.empty());
    // One curve made already stays the very one.
    boolean::MadeCurves beforehand;
    const auto first = *one_by_one.begin();
    ASSERT_TRUE(first.second.has_value());
    beforehand.insert(first);
    boolean::make_curves_beforehand({&faces0, &faces1}, beforehand);
    ASSERT_EQ(beforehand.size(), one_by_one.size());
    EXPECT_EQ(beforehand.at(first.first)->nurbs, first.second->nurbs);
    for (const auto& [id, made] : one_by_one) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(beforehand.contains(id));
      const auto& other = beforehand.at(id);
      ASSERT_EQ(other.has_value(), made.has_value());
      if (!made) continue;
      EXPECT_EQ(other->t0, made->t0);
      EXPECT_EQ(other->t1, made->t1);
      EXPECT_EQ(other->nurbs->degree, made->nurbs->degree);
      EXPECT_EQ(other->nurbs->knots, made->nurbs->knots);
      EXPECT_EQ(other->nurbs->poles, made->nurbs->poles);
      EXPECT_EQ(other->degenerate, made->degenerate);
    }
  }
}

// A pole's edge starts and ends at one vertex: a new vertex takes its place
// at both ends.
TEST(LoopsStoreSplitting, VertexOfAPoleReplacedAtBothEnds) {
  Square s;
  const PEdge pole{s.a, s.a, brep_core::Shared<Polyline>::make(Polyline{{0, 0, 0}, {0, 0, 0}}), true};
  boolean::PolyStore store{{{{pole, s.ab, s.bc, s.cd, s.da}, OpStatus::Unknown}}};
  const Vertex u = Vertex::make({0, 0, 0});
  boolean::EdgeReplacementMap<Polyline> map;
  boolean::replace_vertex(store, s.a, u, map);
  const auto& w = store[0][0].wire;
  EXPECT_EQ(w[0].front, u);
  EXPECT_EQ(w[0].back, u);
  EXPECT_EQ(w[1].start(), u);
  EXPECT_EQ(w[4].end(), u);
}

// A crossing line along a mesh edge: both triangles beside the edge report
// it, and it is walked once, as one open line.
TEST(PolylineConstruction, LineAlongAMeshEdge) {
  // A roof of two triangles whose ridge lies in the plate's plane.
  const Mesh roof{{{-1, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, -1, 1}}, {{0, 1, 2}, {1, 0, 3}}};
  const auto lines = polyline_construction::polylines_from_segments(square_plate(5), roof);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 1u);
  const Polyline& line = lines->front();
  EXPECT_NEAR(std::abs(line.front().x - line.back().x), 2.0, 1e-12);
  for (std::size_t k = 0; k < line.size(); ++k) {
    EXPECT_EQ(line[k].y, 0.0);
    EXPECT_EQ(line[k].z, 0.0);
    if (k > 0) {
      EXPECT_NE(line[k], line[k - 1]);
    }
  }
}

// Where a face lies against the other shell: on one of its faces facing the
// same way or the other way, or inside or outside by rays cast again when
// they graze (a point in the plane of a face of the other shell).
TEST(ShellPair, SidesOfTheOtherShell) {
  const brep_core::KShell cube = kernel_solid(box(0, 0, 0, 10, 10, 10)).shells.at(0);
  const boolean::AltShell work = boolean::shell_to_altshell(cube);
  const auto sides = boolean::ShellSides::make(work, brep_core::tessellate(cube, brep_core::MeshSettings{}));
  ASSERT_TRUE(sides.has_value());
  using boolean::Side;
  struct OnRow {
    Vec3 point;
    Vec3 normal;
    std::optional<Side> side;
  };
  const OnRow on[] = {
      {{3, 4, 10}, {0, 0, 1}, Side::OnSame},
      {{3, 4, 10}, {0, 0, -1}, Side::OnOpposite},
      {{0, 4, 7}, {-1, 0, 0}, Side::OnSame},
      {{15, 4, 10}, {0, 0, 1}, std::nullopt},  // in the top's plane, off the face
      {{3, 4, 10.1}, {0, 0, 1}, std::nullopt},
      {{3, 4, 10}, {0, 1, 0}, std::nullopt},  // not facing along the face's normal
  };
  for (const OnRow& r : on) {
    SCOPED_TRACE(testing::Message() << r.point.x << " " << r.point.y << " " << r.point.z);
    EXPECT_EQ(sides->on_face(boolean::FaceSample{r.point, r.normal}), r.side);
  }
  struct SideRow {
    Vec3 point;
    Side side;
  };
  const SideRow rows[] = {
      {{5, 5, 5}, Side::Inside},    {{5, 5, 15}, Side::Outside},     {{15, 5, 10}, Side::Outside},
      {{-3, 10, 0}, Side::Outside}, {{9.9, 0.1, 9.9}, Side::Inside},
  };
  for (const SideRow& r : rows) {
    SCOPED_TRACE(testing::Message() << r.point.x << " " << r.point.y << " " << r.point.z);
    EXPECT_EQ(sides->side_of_point(r.point), r.side);
  }
  // The cube turned inside out, as a subtraction's second solid is: its
  // faces keep their surfaces and meshes and only their flags turn, so a
  // count that left the flags out (or started at zero) would class a point
  // far outside the cube as outside the inverted shell too, and a face of
  // the first solid clear of the cube would be dropped from the difference.
  const brep_core::KShell turned = brep_core::inverted(kernel_solid(box(0, 0, 0, 10, 10, 10))).shells.at(0);
  const auto inverted = boolean::ShellSides::make(boolean::shell_to_altshell(turned),
                                                  brep_core::tessellate(turned, brep_core::MeshSettings{}));
  ASSERT_TRUE(inverted.has_value());
  for (const SideRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "inverted " << r.point.x << " " << r.point.y << " " << r.point.z);
    EXPECT_EQ(inverted->side_of_point(r.point), r.side == Side::Inside ? Side::Outside : Side::Inside);
  }
}

}  // namespace
}  // namespace corvantile::boolean_test
