#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace corvantile::checked {

// Converts a double to an integer type without undefined behaviour: values
// beyond the type's range give its smallest or largest value, NaN gives 0,
// and the fraction is dropped (rounded toward zero).
template <std::integral T>
constexpr T saturating_cast(double v) noexcept {
  if (std::isnan(v)) return T{0};
  // Both bounds are exact powers of two (or zero) and thus exact doubles.
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi_excl = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi_excl) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace corvantile::checked
