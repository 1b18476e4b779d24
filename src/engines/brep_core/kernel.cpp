/*
 * Flips each face flag in a copy, so the argument stays unchanged.
 */
#include "engines/brep_core/kernel.h"

namespace corvantile::brep_core {

KSolid inverted(const KSolid& solid) {
  KSolid out = solid;
  for (auto& shell : out.shells)
    for (auto& face : shell) face.flag = !face.flag;
  return out;
}

}  // namespace corvantile::brep_core
