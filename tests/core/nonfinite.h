#pragma once

// The non-finite doubles the tests feed to readers, writers and geometry.

#include <limits>

namespace corvantile::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace corvantile::testing
