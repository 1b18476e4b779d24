/*
 * Puts lib::exact_else_faceted through a table of cases with two prepared ways of building that do
 * no geometry of their own. Each way notes in a shared Outcome that it was called, then hands back
 * what it was given. The test compares those notes and the returned body with the case's row.
 */
#include "kernel_ops/lib/fallback.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures.h"

namespace corvantile::kernel_ops_test {
namespace {

using solid_error::SolidError;

// What the rule did: whether it tried each way, what the faceted way was told
// and what came back.
struct Outcome {
  bool exact_tried = false;
  bool faceted_tried = false;
  std::optional<SolidError> told;
  solid_error::Result<lib::BuiltBody> answer;
};

Outcome run(bool open, const solid_error::Result<lib::Body>& exact, const lib::Body& faceted_body) {
  Outcome o;
  o.answer = lib::exact_else_faceted(
      open,
      [&] {
        o.exact_tried = true;
        return exact;
      },
      [&](const SolidError* why) -> solid_error::Result<lib::BuiltBody> {
        o.faceted_tried = true;
        // A null reason leaves told empty, which the case with the exact way closed expects; a
        // given one is copied so that it can be compared after the call.
        if (why != nullptr) o.told = *why;
        return lib::BuiltBody{faceted_body, lib::BuildKind::faceted};
      });
  return o;
}

TEST(ExactElseFaceted, TakesTheExactBodyOnlyWhenTriedAndAccepted) {
  const lib::Body solid = exact_box({0, 0, 0}, {1, 1, 1});
  // The mesh is the other alternative of lib::Body, so the last check can tell which way's body
  // came back, apart from the kind it is labelled with.
  const lib::Body mesh = lib::tessellate_body(solid, 0.05);
  const SolidError rejected = SolidError::rejected("boolean", "not a valid solid");
  struct Case {
    const char* name;
    bool open;
    solid_error::Result<lib::Body> exact;
    bool exact_tried, faceted_tried;
    std::optional<SolidError> told;
    lib::BuildKind kind;
  };
  const Case cases[] = {
      {"exact way closed", false, solid, false, true, std::nullopt, lib::BuildKind::faceted},
      {"exact body accepted", true, solid, true, false, std::nullopt, lib::BuildKind::exact},
      {"exact body passed over", true, std::unexpected(rejected), true, true, rejected,
       lib::BuildKind::faceted},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.open, c.exact, mesh);
    EXPECT_EQ(o.exact_tried, c.exact_tried) << c.name;
    EXPECT_EQ(o.faceted_tried, c.faceted_tried) << c.name;
    EXPECT_EQ(o.told, c.told) << c.name;
    ASSERT_TRUE(o.answer) << c.name;
    EXPECT_EQ(o.answer->kind, c.kind) << c.name;
    EXPECT_EQ(std::holds_alternative<brep::Solid>(o.answer->body), c.kind == lib::BuildKind::exact) << c.name;
  }
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
