/*
 * Checks that looking up an adapter twice gives the same entry, and that a missing one gives an
 * error naming the library and where it was sought.
 */
#include "core/util/plugin.h"

#include <gtest/gtest.h>

namespace corvantile::plugin {
namespace {

TEST(Plugin, OpensOnceAndNamesWhereItLookedWhenMissing) {
  const auto step = entry("occt_step");
  ASSERT_TRUE(step) << step.error();
  EXPECT_EQ(entry("occt_step"), step);

  const auto missing = entry("no_such_adapter");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("libcorvantile_no_such_adapter.so not found (")) << missing.error();
  EXPECT_NE(missing.error().find("libcorvantile_no_such_adapter.so: not there"), std::string::npos);
}

}  // namespace
}  // namespace corvantile::plugin
