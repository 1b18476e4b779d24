#pragma once

#include <cstdint>
#include <vector>

#include "core/model/trimesh.h"

// Shell nesting: the edge-connected shells of one mesh object become bodies
// (outer shells) with the internal cavities (shells inside them) as voids,
// oriented by one rule.
namespace corvantile::mesh {

struct NestedBody {
  TriMesh outer;
  std::vector<TriMesh> voids;  // in shell order
};

struct NestedShells {
  std::vector<NestedBody> bodies;  // in shell order
  std::uint64_t shells = 0;
  // Inside-out shells turned (only with `fix_normals`).
  std::uint64_t flipped = 0;
};

// Shell j contains shell i when it encloses a larger volume, its box holds
// i's box and i's first vertex lies inside it. Shells inside an odd number
// of others are cavities of the innermost of them; the rest are bodies.
// With `fix_normals` every shell leaves with a signed volume that is not
// negative (a void is stored like a solid of the cavity's shape) and an
// inside-out body counts as flipped; without it bodies keep their winding
// and voids are reversed. A single shell keeps its mesh as it is (unused
// vertices included). Reports the stage "prepare"; a cancel stops the
// containment tests early (the caller reports it).
NestedShells nest_shells(TriMesh mesh, bool fix_normals);

}  // namespace corvantile::mesh
