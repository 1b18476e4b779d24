#pragma once

#include <bit>
#include <cstdint>

namespace corvantile::total_order {

// A signed integer that orders doubles by the IEEE 754 totalOrder predicate:
// -NaN < -inf < negative numbers < -0 < +0 < positive numbers < +inf < +NaN.
constexpr std::int64_t key(double v) noexcept {
  auto k = std::bit_cast<std::int64_t>(v);
  // Negative values order backwards in their bit patterns: flip all but the
  // sign bit.
  if (k < 0) k ^= INT64_MAX;
  return k;
}

constexpr bool less(double a, double b) noexcept {
  return key(a) < key(b);
}

}  // namespace corvantile::total_order
