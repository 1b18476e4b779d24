// A seeded random run of fillets and chamfers over boxes, cylinders, boxes
// with a hole, Ls and bosses on a plate, on random edges with random sizes: every outcome is an
// exact valid solid, a closed faceted one, or an error value, and a success
// always removed material at a convex edge (OpenCASCADE's classifier tells
// which edges are convex). Exact results are the rule at convex edges, and
// take off what OpenCASCADE's own fillet of the edge takes off. Blocks of 15
// runs: one with the suite, as many as CORVANTILE_RANDOM_BLOCKS says for a
// longer run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "fillet_fixtures.h"
#include "fixtures.h"
#include "kernel/brep_occt.h"
#include "kernel/edit/edge_index.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/edit/fillet.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::edit {
namespace {

using kernel_ops_test::exact_box;
using kernel_ops_test::exact_cylinder;

using kernel_ops_test::convex_by_oracle;

class FilletRandom : public ::testing::TestWithParam<int> {};

int random_blocks() {
  const char* v = std::getenv("CORVANTILE_RANDOM_BLOCKS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 1;
}

TEST_P(FilletRandom, EveryOutcomeIsASolidOrAnError) {
  std::mt19937 rng(20261214u + static_cast<unsigned>(GetParam()));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
  int exact = 0, faceted = 0, errors = 0, concave_refused = 0, with_oracle = 0, oracle_agrees = 0;
  std::map<std::string, int> messages;
  for (int run = 0; run < 15; ++run) {
    lib::Body body;
    std::optional<Vec3> inside_corner;
    switch (run % 5) {
      case 0:
        body = exact_box({0, 0, 0}, {between(5, 30), between(5, 30), between(5, 20)});
        break;
      case 1:
        body = exact_cylinder({0, 0, 0}, between(3, 10), between(5, 20));
        break;
      case 3:
        body = kernel_ops_test::exact_l();
        inside_corner = Vec3{5, 5, 5};
        break;
      case 4:
        body = kernel_ops_test::exact_boss();
        inside_corner = Vec3{3, 4, 5};
        break;
      default: {
        auto holed =
            lib::apply_boolean(exact_box({-15, -15, 0}, {30, 30, 10}),
                               exact_cylinder({0, 0, -1}, between(3, 8), 12), lib::BooleanOp::Subtract);
        ASSERT_TRUE(holed) << holed.error();
        body = std::move(holed->body);
      }
    }
    const EdgeIndex index = index_body_edges(body);
    ASSERT_FALSE(index.empty()) << run;
    auto pick = std::min(index.size() - 1, static_cast<std::size_t>(unit(rng) * index.size()));
    // Every other L and boss is picked at its concave edge.
    if (inside_corner && (run / 5) % 2 == 0) {
      for (std::size_t i = 0; i < index.size(); ++i) {
        if (distance_to_polyline(index[i].points, *inside_corner) < 1e-3) pick = i;
      }
    }
    const double size = between(0.3, 2.5);
    const bool chamfer = unit(rng) < 0.5;
    SCOPED_TRACE(::testing::Message() << "block " << GetParam() << " run " << run << " size " << size
                                      << (chamfer ? " chamfer" : ""));
    const auto r = fillet_edges(body, {index[pick].mid}, size, chamfer, 0.05);
    if (!r) {
      ++errors;
      ++messages[r.error().text()];
      if (r.error().text() == kConcave && !convex_by_oracle(body, index[pick])) ++concave_refused;
      continue;
    }
    EXPECT_TRUE(convex_by_oracle(body, index[pick])) << "a notch in run " << run;
    EXPECT_TRUE(lib::is_closed_solid(r->body)) << run;
    EXPECT_LT(lib::body_volume(r->body), lib::body_volume(body)) << run;
    if (r->kind == lib::BuildKind::exact) {
      ++exact;
      EXPECT_TRUE(brep::is_valid(std::get<brep::Solid>(r->body))) << run;
      // OpenCASCADE's fillet of the same edge takes off the same material.
      const std::array<Vec3, 1> picks{index[pick].mid};
      const auto oracle = kernel_ops_test::occt_fillet(kernel_ops_test::solid_of(body), picks, size, chamfer);
      const double before = kernel_ops_test::volume_of(body);
      const double ours = before - kernel_ops_test::volume_of(r->body);
      if (oracle) {
        const double taken = before - kernel_ops_test::volume_of(lib::Body{*oracle});
        ++with_oracle;
        const bool agrees = std::abs(ours - taken) <= 0.02 * std::abs(taken);
        oracle_agrees += agrees ? 1 : 0;
        if (!agrees)
          std::cout << "block " << GetParam() << " run " << run << ": takes off " << ours << ", the oracle "
                    << taken << " (size " << size << (chamfer ? ", chamfer" : "") << ", edge at "
                    << index[pick].mid.x << " " << index[pick].mid.y << " " << index[pick].mid.z << ")\n";
      }
    } else {
      ++faceted;
      std::cout << "block " << GetParam() << " run " << run << ": faceted\n";
    }
  }
  std::cout << "random fillets: " << exact << " exact, " << faceted << " faceted, " << errors << " errors ("
            << concave_refused << " concave refused)\n";
  for (const auto& [text, count] : messages) std::cout << "  " << count << " × " << text << "\n";
  std::cout << "  " << oracle_agrees << " of " << with_oracle
            << " exact within 2 % of the oracle's material\n";
  // At convex edges the exact fillet is the rule, and it takes off what
  // OpenCASCADE's does.
  const int convex = exact + faceted + errors - concave_refused;
  EXPECT_GE(exact, convex * 2 / 3) << "of " << convex << " convex picks";
  EXPECT_GE(oracle_agrees, with_oracle * 9 / 10) << "of " << with_oracle;
}

INSTANTIATE_TEST_SUITE_P(Blocks, FilletRandom, ::testing::Range(0, random_blocks()));

}  // namespace
}  // namespace corvantile::edit
