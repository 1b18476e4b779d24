#include "core/util/spelling.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace corvantile::spelling {
namespace {

TEST(Spelling, CountsInsertionsRemovalsReplacementsAndSwaps) {
  struct Case {
    std::string_view a, b;
    std::size_t edits;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"depth", "dept", 1},
      {"Depth", "depth", 0},  // letter case is no slip
      {"solidify", "solidfy", 1},
      {"measure", "meassure", 1},
      {"new", "nwe", 1},  // a swap is one edit
      {"translate", "translation", 3},
      {"abc", "ca", 3},  // no edit is made twice
      {"transform", "translate", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(distance(c.a, c.b), c.edits) << c.a << " / " << c.b;
    EXPECT_EQ(distance(c.b, c.a), c.edits) << c.b << " / " << c.a;
  }
}

TEST(Spelling, NearestNameWithinTheAllowanceFirstOfEquals) {
  constexpr std::array<std::string_view, 4> names{"depth", "layer_depths", "dent", "draft"};
  EXPECT_EQ(nearest("dept", names, slip_allowance(4)), 0u);  // "dent" is as near: the first wins
  EXPECT_EQ(nearest("layer_depth", names, slip_allowance(11)), 1u);
  EXPECT_EQ(nearest("thickness", names, slip_allowance(9)), std::nullopt);
  // Another ending of the same stem is near however many edits it takes.
  constexpr std::array<std::string_view, 3> transform{"translate", "rotate", "scale"};
  EXPECT_EQ(nearest("rotation", transform, slip_allowance(8)), 1u);
  EXPECT_EQ(nearest("scaling", transform, slip_allowance(7)), 2u);
  EXPECT_EQ(nearest("rotor", transform, slip_allowance(5)), std::nullopt);  // "roto" is no stem of rotate
  // Short words get no allowance: "ab" meant nothing in particular.
  EXPECT_EQ(slip_allowance(2), 0u);
  EXPECT_EQ(nearest("ab", std::array<std::string_view, 1>{"a"}, slip_allowance(2)), std::nullopt);
}

}  // namespace
}  // namespace corvantile::spelling
