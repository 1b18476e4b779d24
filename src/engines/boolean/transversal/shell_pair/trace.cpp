/*
 * Switches the debug output by an environment variable and reports failed phases as whole lines,
 * flushed at once so they precede whatever happens next.
 */
#include "engines/boolean/transversal/shell_pair/trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvantile::boolean {

bool debug_enabled() {
  return std::getenv("LW_SOLID_DEBUG") != nullptr;
}

void trace_failed(std::string_view label) {
  if (!debug_enabled()) return;
  const std::string line = "debug solid: " + std::string(label) + " failed\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace corvantile::boolean
