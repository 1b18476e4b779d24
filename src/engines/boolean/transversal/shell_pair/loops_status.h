#pragma once

#include <cstdint>

namespace corvantile::boolean {

// On which side of the other solid a loop's left-hand part or a face lies.
// A face can also lie on a face of the other solid, facing the same way or
// the other way (never a loop).
enum class OpStatus : std::uint8_t { Unknown = 0, And = 1, Or = 2, OnSame = 3, OnOpposite = 4 };

constexpr OpStatus opposite(OpStatus s) {
  return s == OpStatus::And ? OpStatus::Or : (s == OpStatus::Or ? OpStatus::And : OpStatus::Unknown);
}

}  // namespace corvantile::boolean
