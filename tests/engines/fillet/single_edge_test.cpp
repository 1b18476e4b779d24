/*
 * Rounds and bevels one cube edge and checks the volume taken off against both a closed formula
 * and the OpenCASCADE oracle.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/util/math_constants.h"
#include "fixtures.h"

namespace corvantile::fillet_test {
namespace {

// A 10 mm cube; the top front edge runs along x at y = 0, z = 10.
TEST(SingleEdge, BoxEdgeFilletAndChamferAreExact) {
  const TopoDS_Shape cube = box(0, 0, 0, 10, 10, 10);
  const std::vector<Vec3> pick{{5, 0, 10}};
  const struct {
    bool chamfer;
    double size;
    // Cross-section lost times the edge length 10: r² − πr²/4 for a fillet (about 2.146 at r = 1),
    // half the square for a chamfer (5).
    double removed;
  } cases[] = {
      {false, 1.0, (1 - kPi / 4) * 1 * 10},
      {true, 1.0, 0.5 * 1 * 10},
      {false, 2.5, (1 - kPi / 4) * 2.5 * 2.5 * 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.chamfer ? "chamfer " : "fillet ") << c.size);
    const Result r = run(cube, pick, c.size, c.chamfer);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.valid);
    // The cube's six faces plus the new one.
    EXPECT_EQ(r.faces, 7);
    // Tolerance scales with the removed volume, so an untouched cube fails.
    EXPECT_NEAR(1000.0 - r.volume, c.removed, 1e-3 * c.removed);
    const auto oracle = oracle_volume(cube, pick, c.size, c.chamfer);
    ASSERT_TRUE(oracle.has_value()) << oracle.error();
    EXPECT_NEAR(r.volume, *oracle, 1e-3 * c.removed);
  }
}

}  // namespace
}  // namespace corvantile::fillet_test
