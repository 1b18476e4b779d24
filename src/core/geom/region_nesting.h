#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/point.h"

// Which closed paths bound an area, and how they group into regions: an
// outer loop with the holes directly inside it.
namespace corvantile::geom2d {

// One region: the index of its outer loop and the indices of its holes
// (ascending), both into the input list.
struct LoopRegion {
  std::uint64_t outer = 0;
  std::vector<std::uint64_t> holes;
  friend bool operator==(const LoopRegion&, const LoopRegion&) = default;
};

struct LoopNesting {
  // One flattened loop per input path, in input order, its closing point not
  // repeated.
  std::vector<std::vector<Point2>> loops;
  // Ordered by the index of the outer loop.
  std::vector<LoopRegion> regions;
  // Paths whose loop bounds nothing under the non-zero rule of its fill
  // group (both sides filled, or neither), ascending.
  std::vector<std::uint64_t> dropped;
  // Boundary loops of odd depth that no region took as a hole because none
  // of their containers lies just one level up (overlapping outlines),
  // ascending. Writers draw them on their own so that nothing is lost.
  std::vector<std::uint64_t> unplaced;
};

// Nests closed paths flattened at `tolerance` mm:
// - a path of a fill group keeps its loop only when, under the non-zero rule
//   among the loops of the same group, one side of the loop is filled and the
//   other is not; paths without a group, and loops of fewer than three
//   points, are always kept;
// - a kept loop's depth is the number of other kept loops that contain its
//   first point (even-odd crossing test);
// - every kept loop of even depth opens a region; a loop of odd depth d is a
//   hole of its first container (in input order) of depth d - 1.
// The paths are not changed.
LoopNesting nest_profiles(std::span<const std::reference_wrapper<const Path2D>> paths, double tolerance);

}  // namespace corvantile::geom2d
