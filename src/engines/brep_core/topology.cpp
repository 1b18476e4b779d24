/*
 * Maps each shell defect to a fixed sentence held in a string literal, so the returned view stays
 * valid.
 */
#include "engines/brep_core/topology.h"

namespace corvantile::brep_core {

std::string_view defect_text(ShellDefect d) {
  switch (d) {
    case ShellDefect::Empty:
      return "This shell is empty.";
    case ShellDefect::NotConnected:
      return "This shell is not connected.";
    case ShellDefect::NotClosed:
      return "This shell is not oriented and closed.";
    // Shares the final return, which also answers any value outside the enumerators.
    case ShellDefect::NotManifold:
      break;
  }
  return "This shell is not a manifold.";
}

}  // namespace corvantile::brep_core
