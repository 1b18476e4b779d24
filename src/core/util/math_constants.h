/*
 * Compile-time double values of pi and two pi for any includer.
 */
#pragma once

#include <numbers>

namespace corvantile {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

}  // namespace corvantile
