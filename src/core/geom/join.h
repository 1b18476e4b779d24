#pragma once

#include <cstdint>
#include <vector>

#include "core/geom/path.h"

// Closing open paths whose ends meet and joining open pieces that continue
// one another: the "snap" stage of the profile clean-up.
namespace corvantile::geom2d {

struct JoinResult {
  // Closed paths first (those closed here included), then the open ones.
  std::vector<Path2D> paths;
  // Paths this call closed.
  std::uint64_t snapped = 0;
};

// Closes every open path of two or more segments whose end lies within
// `tolerance` of its start (a last line or cubic is moved onto the start
// exactly). Then joins open paths on the same layer end to start, a piece
// reversed when its end is the one that meets, trying candidates in index
// order; a joined chain keeps the id, layer, group and start of its first
// piece. Chains whose ends then meet are closed too. Ticks the stage "snap"
// while joining; a stop request ends the joining early, the rest still runs.
JoinResult close_and_join_paths(std::vector<Path2D> paths, double tolerance);

}  // namespace corvantile::geom2d
