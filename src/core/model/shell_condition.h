#pragma once

#include <cstdint>
#include <string_view>

// How the faces of a shell meet at their edges, for both shell forms of the
// solid stack (the B-rep kernel's and the exact engines'): irregular, an edge
// used more than twice; regular, none, but two faces use an edge in the same
// direction; oriented, consistent, but an edge is used once; closed, every
// edge used twice, once in each direction.
namespace corvantile {

enum class ShellCondition : std::uint8_t { Irregular, Regular, Oriented, Closed };

// "Irregular", "Regular", "Oriented" or "Closed".
constexpr std::string_view condition_name(ShellCondition c) {
  switch (c) {
    case ShellCondition::Irregular:
      return "Irregular";
    case ShellCondition::Regular:
      return "Regular";
    case ShellCondition::Oriented:
      return "Oriented";
    case ShellCondition::Closed:
      break;
  }
  return "Closed";
}

}  // namespace corvantile
