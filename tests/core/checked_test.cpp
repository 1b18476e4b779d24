/*
 * Pins down how a double becomes an integer at the edges, where a plain C++ cast would be
 * undefined: NaN gives 0, and values beyond the target type stop at its nearest limit.
 */
#include "core/util/checked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvantile::checked {
namespace {

TEST(SaturatingCast, ClampsNaNAndOutOfRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(saturating_cast<std::int64_t>(nan), 0);
  EXPECT_EQ(saturating_cast<std::int64_t>(inf), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-inf), std::numeric_limits<std::int64_t>::min());
  // Finite but too large: the signed 64-bit maximum is about 9.22e18.
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_cast<std::uint32_t>(-1.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0), 4294967295u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.9), 4294967295u);
  // In range, the fraction drops toward zero, so -2.9 gives -2, not -3.
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::int32_t>(2.9), 2);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.5), 255);
  // This double is exactly 2^64, one past the maximum, which a double can't hold.
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace corvantile::checked
