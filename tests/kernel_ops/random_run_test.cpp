#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "fixtures.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::kernel_ops_test {
namespace {

using lib::BooleanOp;

// Seeded random pairs of boxes and cylinders at random sizes, positions and
// small rotations through the boolean of bodies. Every outcome is an exact
// closed solid of OpenCASCADE's volume, a faceted closed solid of that
// volume, or an error value; never a crash or a wrong result; and four in
// five overlapping pairs at least come out exact. An exact result's edges
// are the surfaces' meeting curves, so its volume is the oracle's to 1e-5; a
// faceted one is held to the kernel's band, |x| · 0.02 + 0.05 mm³, as it
// follows the true surfaces within the 0.05 mm tessellation.
// Blocks of 25 pairs each, so the test shards spread them: four with the
// suite, as many as CORVANTILE_RANDOM_BLOCKS says for a longer run.
class BooleanOfBodiesRandomRun : public testing::TestWithParam<int> {};

int random_blocks() {
  const char* v = std::getenv("CORVANTILE_RANDOM_BLOCKS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 4;
}

TEST_P(BooleanOfBodiesRandomRun, ExactFacetedOrError) {
  std::mt19937 rng(20261214u + static_cast<unsigned>(GetParam()));
  std::uniform_real_distribution<double> size(2.0, 10.0);
  std::uniform_real_distribution<double> pos(-3.0, 3.0);
  std::uniform_real_distribution<double> tilt(-8.0, 8.0);
  auto body = [&](bool round) {
    const double s1 = size(rng);
    const double s2 = size(rng);
    const double s3 = size(rng);
    const lib::Body b = round ? exact_cylinder({0, 0, -s1 / 2}, s2 / 3, s3)
                              : exact_box({-s1 / 2, -s2 / 2, -s3 / 2}, {s1, s2, s3});
    const double degrees = tilt(rng);
    const Vec3 move{pos(rng), pos(rng), pos(rng)};
    return placed(b, {0.3, 0.5, 1.0}, degrees, move);
  };
  int exact = 0;
  int faceted = 0;
  int errors = 0;
  int not_kept = 0;  // exact results refused, the faceted path taken
  int empty = 0;     // pairs whose result is next to nothing
  const int pairs = 25;
  for (int i = 0; i < pairs; ++i) {
    // Every operation meets each of box–box, cylinder–box, box–cylinder and
    // cylinder–cylinder.
    const lib::Body a = body((i / 3) % 2 == 1);
    const lib::Body b = body((i / 6) % 2 == 1);
    const auto op = static_cast<BooleanOp>(i % 3);
    SCOPED_TRACE(testing::Message() << "block " << GetParam() << " pair " << i << " op " << int(op));
    const double oracle = oracle_volume(op, a, b);
    empty += oracle <= 0.5 ? 1 : 0;
    // The engine runs once per pair: the record of why an exact result was
    // not kept reuses its outcome.
    std::optional<brep::Result<brep::Solid>> engine_result;
    const lib::ExactBoolean engine_once = [&](BooleanOp o, const brep::Solid& x, const brep::Solid& y) {
      if (!engine_result) engine_result = lib::engine_boolean(o, x, y);
      return *engine_result;
    };
    auto r = lib::apply_boolean_with(engine_once, a, b, op);
    if (!r || r->kind == lib::BuildKind::faceted) {
      // Why the exact attempt was not kept, for the run's record.
      auto attempt = lib::exact_attempt(engine_once, a, b, op);
      std::printf("random run block %d pair %d op %d: exact attempt: %s\n", GetParam(), i, int(op),
                  attempt ? "kept" : attempt.error().text().c_str());
      not_kept += attempt ? 0 : 1;
    }
    if (!r) {
      ++errors;
      std::printf("random run block %d pair %d op %d: %s (oracle %.3f)\n", GetParam(), i, int(op),
                  r.error().text().c_str(), oracle);
      // An empty result only where there is next to nothing.
      if (!r.error().text().starts_with("the boolean's result isn't a closed solid")) {
        EXPECT_LE(oracle, 0.5) << r.error();
      }
      continue;
    }
    EXPECT_TRUE(lib::is_closed_solid(r->body));
    if (r->kind == lib::BuildKind::exact) {
      ++exact;
      EXPECT_TRUE(brep::shells_valid(solid_of(r->body)));
      EXPECT_NEAR(volume_of(r->body), oracle, 1e-5 * oracle + 1e-6);
    } else {
      ++faceted;
      EXPECT_NEAR(volume_of(r->body), oracle, 0.02 * oracle + 0.05);
    }
  }
  std::printf("random run block %d: %d pairs, %d exact, %d faceted (%d exact attempts refused), %d errors\n",
              GetParam(), pairs, exact, faceted, not_kept, errors);
  // Pairs that overlap come out exact, all but a few: the exact path is the
  // normal one, the faceted path the exception.
  EXPECT_GE(exact, (pairs - empty) * 4 / 5) << "of " << pairs - empty << " overlapping pairs";
}

INSTANTIATE_TEST_SUITE_P(Blocks, BooleanOfBodiesRandomRun, testing::Range(0, random_blocks()));

}  // namespace
}  // namespace corvantile::kernel_ops_test
