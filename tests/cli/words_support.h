#pragma once

#include <string>
#include <vector>

namespace corvantile::testing {

// The words of a command line, one space between each two.
inline std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace corvantile::testing
