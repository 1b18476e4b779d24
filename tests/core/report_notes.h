#pragma once

// A report's notes as the tests compare them.

#include <string>
#include <vector>

#include "core/report.h"

namespace corvantile::testing {

// The message of every note in order, a warning's marked "WARN ".
inline std::vector<std::string> messages(const core::VectorReport& r) {
  std::vector<std::string> out;
  for (const core::Note& n : r.notes) out.push_back((n.warning ? "WARN " : "") + n.message);
  return out;
}

}  // namespace corvantile::testing
