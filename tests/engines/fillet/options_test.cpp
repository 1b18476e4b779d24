/*
 * Checks the wording of fillet errors and the defaults and copying of the options, on plain values
 * without any solid or fillet run. The two tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "engines/fillet/fillet.h"

namespace corvantile::fillet {
namespace {

using Kind = FilletError::Kind;

// The texts are compared whole, so a change of wording or punctuation in text() has to be made
// here too. Payloads such as the counts 2 and 3 differ, which exposes a swapped order.
TEST(FilletErrorText, EveryKindWithItsPayload) {
  const struct {
    FilletError error;
    std::string text;
  } cases[] = {
      {FilletError::of(Kind::VariableRadiusOnClosedWire),
       "Variable radius on closed wire requires f(0.0) ~= f(1.0)."},
      {FilletError::of(Kind::WireNotContinuous), "Wire must be continuous."},
      {FilletError::of(Kind::SharedFaceNotFound), "Shared face not found."},
      {FilletError::of(Kind::AdjacentFacesNotFound), "Adjacent faces not found."},
      {FilletError::of(Kind::FilletSurfaceFailed), "Fillet surface computation failed."},
      {FilletError::geometry("cut face0 by bezier"), "Geometry failed: cut face0 by bezier."},
      // One face (an open border): no singular form.
      {FilletError::non_manifold(1), "Non-manifold edge: shared by 1 faces."},
      {FilletError::of(Kind::EdgeNotFound), "Edge not found in shell."},
      {FilletError::unsupported("failed to convert shell curves or surfaces to NURBS"),
       "Unsupported geometry: failed to convert shell curves or surfaces to NURBS."},
      {FilletError::of(Kind::EdgeTooShort), "Edge too short for fillet radius."},
      // The radii count comes first.
      {FilletError::radius_count(2, 3), "Per-edge radius count (2) does not match edge count (3)."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(FilletOptions, DefaultsAndSharedVariableLaw) {
  const FilletOptions o;
  EXPECT_TRUE(o.profile.is_round());
  // This stops the test when another law is held, as std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<RadiusLaw::Constant>(o.radius.law));
  EXPECT_EQ(std::get<RadiusLaw::Constant>(o.radius.law).r, 0.1);
  EXPECT_EQ(o.division, 5u);
  // A copy of options with a variable law calls the same function.
  FilletOptions v;
  v.radius = RadiusLaw::variable([](double t) { return 1.0 + t; });
  const FilletOptions copy = v;
  // Comparing f itself shows that both copies refer to one function object; the call after it, 1.0
  // + 0.5 = 1.5, shows that the function still works through the copy.
  EXPECT_EQ(std::get<RadiusLaw::Variable>(copy.radius.law).f, std::get<RadiusLaw::Variable>(v.radius.law).f);
  EXPECT_EQ((*std::get<RadiusLaw::Variable>(copy.radius.law).f)(0.5), 1.5);
}

}  // namespace
}  // namespace corvantile::fillet
