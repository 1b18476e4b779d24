#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/geom/boolean_op.h"
#include "core/geom/path.h"
#include "core/geom/polyclip.h"

// Booleans of path lists, and the point-loop steps shared with the flattened
// route of the profile offset.
namespace corvantile::clip {

using geom2d::Path2D;
using polyclip::PointLoop;

using ::corvantile::BooleanOp;

// The outline of a ∪ b, a − b or a ∩ b of the closed paths of both lists
// (open paths take no part), as closed paths on layer "0" without group or
// id. Arcs are kept where the arc-preserving route succeeds; otherwise the
// lists are flattened at `tolerance` and combined as polygons. An empty
// result is a valid answer.
std::vector<Path2D> boolean_paths(std::span<const Path2D> a, std::span<const Path2D> b, BooleanOp op,
                                  double tolerance);

// A point loop and the fill group of the path it came from.
struct GroupLoop {
  PointLoop points;
  std::optional<std::uint64_t> group;
};

// The loops of each fill group united (non-zero rule), standing where the
// group's first loop stood; loops without a group pass unchanged.
std::vector<PointLoop> merge_group_loops(std::vector<GroupLoop> loops);

// Loops of even containment depth counter-clockwise, of odd depth clockwise
// (the depth counts the other loops that contain a loop's first point).
// Every loop must hold at least one point.
std::vector<PointLoop> orient_loops_by_depth(std::vector<PointLoop> loops);

// The closed paths flattened at `tolerance` (a last point repeating the
// first dropped; loops of fewer than three points passed over), fill groups
// merged, loops oriented by depth.
std::vector<PointLoop> closed_oriented_loops(std::span<const Path2D> paths, double tolerance);

// A polygon path through the loop's points, closed by a line to the first.
Path2D polygon_path(const PointLoop& loop, const std::string& layer);

}  // namespace corvantile::clip
