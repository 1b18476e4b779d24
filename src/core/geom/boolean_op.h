#pragma once

#include <cstdint>

// The operation code of every boolean in the system: of sketch outlines, of
// closed meshes, of exact solids and of bodies. One byte: 0 union, 1 subtract
// (the first operand minus the second), 2 intersect. The libraries that take
// it name it in their own namespace (`clip::BooleanOp`, `lib::BooleanOp` …);
// it is the one type everywhere.
namespace corvantile {

enum class BooleanOp : std::uint8_t { Union = 0, Subtract = 1, Intersect = 2 };

}  // namespace corvantile
