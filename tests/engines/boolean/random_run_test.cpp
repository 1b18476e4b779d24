#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "fixtures.h"

namespace corvantile::boolean_test {
namespace {

using boolean::BooleanOp;

// Seeded random pairs of boxes and cylinders at random sizes, positions and
// small rotations: every outcome is an exact solid with the oracle's volume
// or an error value, never a wrong exact solid, and errors are rare.
// Intersection edges are the surfaces' meeting curves, so the volume is the
// oracle's to 1e-5.
TEST(BooleanRandomRun, ExactOrErrorNeverWrong) {
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<double> size(2.0, 10.0);
  std::uniform_real_distribution<double> pos(-4.0, 4.0);
  std::uniform_real_distribution<double> tilt(-8.0, 8.0);
  auto body = [&](bool round) {
    const TopoDS_Shape s =
        round ? cylinder(0, 0, -size(rng) / 2, size(rng) / 3, size(rng))
              : box(-size(rng) / 2, -size(rng) / 2, -size(rng) / 2, size(rng), size(rng), size(rng));
    return placed(s, 0.3, 0.5, 1.0, tilt(rng), pos(rng), pos(rng), pos(rng));
  };
  int exact = 0;
  int errors = 0;
  const int pairs = 120;
  for (int i = 0; i < pairs; ++i) {
    const TopoDS_Shape a = body(i % 3 == 2);
    const TopoDS_Shape b = body(i % 2 == 1);
    const BooleanOp op = static_cast<BooleanOp>(i % 3);
    SCOPED_TRACE(i);
    const Outcome o = run(op, a, b);
    if (!o.exact) {
      ++errors;
      continue;
    }
    ++exact;
    EXPECT_NEAR(o.volume, o.oracle, 1e-5 * o.oracle + 1e-6);
  }
  std::printf("random run: %d pairs, %d exact, %d errors\n", pairs, exact, errors);
  // The exact result is the rule: nineteen pairs in twenty at least.
  EXPECT_GE(exact, pairs * 19 / 20);
}

}  // namespace
}  // namespace corvantile::boolean_test
