#include "fixtures.h"

#include <gtest/gtest.h>

#include <numbers>

#include "kernel/lib/checks.h"

namespace corvantile::kernel_ops_test {
namespace {

// The operands of the other tests: placed primitives keep their volume and
// stay valid solids, and OpenCASCADE sees them overlap where they do.
TEST(KernelOpsFixtures, PlacedPrimitives) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    lib::Body body;
    double volume;
  };
  const Case cases[] = {
      {"box", placed(exact_box({-1, -2, -3}, {2, 4, 6}), {0.3, 0.5, 1}, 7, {1, 2, 3}), 48},
      {"cylinder", placed(exact_cylinder({0, 0, -2}, 1.5, 4), {0.3, 0.5, 1}, 7, {1, 2, 3}),
       pi * 1.5 * 1.5 * 4},
      {"cylinder unturned", exact_cylinder({0, 0, -2}, 1.5, 4), pi * 1.5 * 1.5 * 4},
      {"sphere", exact_sphere({1, 1, 1}, 2), 4.0 / 3.0 * pi * 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(brep::is_valid(solid_of(c.body)));
    EXPECT_TRUE(lib::is_closed_solid(c.body));
    EXPECT_NEAR(volume_of(c.body), c.volume, 1e-6 * c.volume);
    EXPECT_NEAR(oracle_volume(lib::BooleanOp::Intersect, c.body, c.body), c.volume, 1e-3 * c.volume);
  }
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
