#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fixtures.h"

namespace corvantile::fillet_test {
namespace {

const double kArc = std::sqrt(0.5);

// Fillets along chains and across inside corners, against OpenCASCADE's
// own fillet of the same edges: the change of volume agrees to a few parts
// in a million.
TEST(ChainFillet, ClosedOpenAndConcaveAgainstTheOracle) {
  const struct {
    const char* name;
    TopoDS_Shape solid;
    std::vector<Vec3> picks;
    double size;
    bool chamfer;
    int faces;
  } cases[] = {
      // A cylinder's rim as four quarter arcs: one closed chain.
      {"rim of four arcs",
       cylinder(0, 0, 0, 5, 10, 4),
       {{5 * kArc, 5 * kArc, 10},
        {-5 * kArc, 5 * kArc, 10},
        {-5 * kArc, -5 * kArc, 10},
        {5 * kArc, -5 * kArc, 10}},
       1.0,
       false,
       10},
      // Two half arcs between the same two vertices: both picks are kept
      // apart and the rim is one closed chain of two.
      {"rim of two half arcs", cylinder(0, 0, 0, 5, 10, 2), {{0, 5, 10}, {0, -5, 10}}, 1.0, false, 6},
      // All four edges around a box's top face: the fillets meet in mitres.
      {"box top loop",
       box(0, 0, 0, 10, 10, 10),
       {{5, 0, 10}, {10, 5, 10}, {5, 10, 10}, {0, 5, 10}},
       1.0,
       false,
       10},
      // Two of them: a mitre where they meet, end faces at their far ends.
      {"box top, two edges", box(0, 0, 0, 10, 10, 10), {{5, 0, 10}, {10, 5, 10}}, 1.0, false, 8},
      // Inside corners get material added, exactly.
      {"inside corner of an L", ell(), {{5, 5, 5}}, 1.0, false, 9},
      {"inside corner of an L, chamfer", ell(), {{5, 5, 5}}, 1.0, true, 9},
      // The top rims of a plate's holes: one tangent run round each hole.
      {"rims of four holes", holed_plate(2), top_rim_picks(2), 0.5, false, 38},
      {"rims of four holes, chamfer", holed_plate(2), top_rim_picks(2), 0.5, true, 38},
      {"foot of a boss",
       boss(),
       {{10 + 3 * kArc, 10 + 3 * kArc, 5},
        {10 - 3 * kArc, 10 + 3 * kArc, 5},
        {10 - 3 * kArc, 10 - 3 * kArc, 5},
        {10 + 3 * kArc, 10 - 3 * kArc, 5}},
       1.0,
       false,
       15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double before = volume_of(c.solid);
    const Result r = run(c.solid, c.picks, c.size, c.chamfer);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.faces, c.faces);
    const auto oracle = oracle_volume(c.solid, c.picks, c.size, c.chamfer);
    ASSERT_TRUE(oracle.has_value()) << oracle.error();
    const double change = *oracle - before;
    // Same direction as the oracle: never a notch where material belongs.
    EXPECT_GT((r.volume - before) * change, 0.0);
    EXPECT_NEAR(r.volume - before, change, 1e-5 * std::abs(change));
  }
}

// A radius that varies goes the way of chains, which can't end a fillet
// where the rim it follows carries on tangentially: the half rim is
// reported, not returned.
TEST(ChainFillet, UnfinishedChainsAreReportedNotReturned) {
  fillet::FilletOptions o;
  o.radius = fillet::RadiusLaw::variable([](double) { return 1.0; });
  EXPECT_EQ(run(cylinder(0, 0, 0, 5, 10, 2), {{0, 5, 10}}, o).error,
            "fillet silently skipped: 0 of 1 edge(s) applied (Ok returned)");
}

// A radius given as a law goes the way of chains: a tangent run is one
// chain, its fillet surfaces joined end to end and stitched in with the
// shared face's new run of edges (which the chain builds anew and which
// are joined to the fillet faces' own: without that the shell falls
// apart). Where a chain's edges meet at an angle, joining their surfaces
// end to end would not make the curve along which such fillets meet: the
// chain goes edge by edge, and as single edges can't end there either, it
// is reported, not returned.
TEST(ChainFillet, ChainsOfARadiusLaw) {
  const struct {
    const char* name;
    TopoDS_Shape solid;
    std::vector<Vec3> picks;
    std::string error;
  } cases[] = {
      {"rim of four arcs",
       cylinder(0, 0, 0, 5, 10, 4),
       {{5 * kArc, 5 * kArc, 10},
        {-5 * kArc, 5 * kArc, 10},
        {-5 * kArc, -5 * kArc, 10},
        {5 * kArc, -5 * kArc, 10}},
       ""},
      {"rims of four holes", holed_plate(2), top_rim_picks(2), ""},
      {"box top loop",
       box(0, 0, 0, 10, 10, 10),
       {{5, 0, 10}, {10, 5, 10}, {5, 10, 10}, {0, 5, 10}},
       "fillet silently skipped: 0 of 4 edge(s) applied (Ok returned)"},
      {"box top, two edges",
       box(0, 0, 0, 10, 10, 10),
       {{5, 0, 10}, {10, 5, 10}},
       "fillet silently skipped: 0 of 2 edge(s) applied (Ok returned)"},
  };
  fillet::FilletOptions o;
  o.radius = fillet::RadiusLaw::variable([](double) { return 0.8; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.solid, c.picks, o);
    EXPECT_EQ(r.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_TRUE(r.valid);
    const double before = volume_of(c.solid);
    const auto oracle = oracle_volume(c.solid, c.picks, 0.8, false);
    ASSERT_TRUE(oracle.has_value()) << oracle.error();
    EXPECT_NEAR(r.volume - before, *oracle - before, 1e-5 * std::abs(*oracle - before));
  }
}

// A radius growing from 1 to 2 along a box edge, against OpenCASCADE's
// linear radius on the same edge.
TEST(ChainFillet, VariableRadiusAlongOneEdge) {
  const TopoDS_Shape cube = box(0, 0, 0, 10, 10, 10);
  const std::vector<Vec3> pick{{5, 0, 10}};
  fillet::FilletOptions o;
  o.radius = fillet::RadiusLaw::variable([](double t) { return 1.0 + t; });
  const Result r = run(cube, pick, o);
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.valid);
  const auto oracle = oracle_volume(cube, pick, 1.0, false, 2.0);
  ASSERT_TRUE(oracle.has_value()) << oracle.error();
  // Our sections are circles across the edge; the oracle's, on the envelope
  // of the growing balls, lean a little along it.
  const double removed = 1000.0 - *oracle;
  EXPECT_NEAR(1000.0 - r.volume, removed, 0.03 * removed);
  // (1 − π/4) ∫ (1 + t)² dt · 10 for round sections across the edge.
  EXPECT_NEAR(1000.0 - r.volume, (1 - std::numbers::pi / 4) * 10 * 7 / 3, 1e-6 * removed);
}

}  // namespace
}  // namespace corvantile::fillet_test
