#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/geom/polyline.h"

// The region boolean of polyline sets: any number of sets of closed bulge
// polylines combine into the boundary loops of one region, arcs kept as arcs.
namespace corvantile::plines {

using polyline::BulgePolyline;
using polyline::Point;

// Maps the inside flags of all sets at a point (one per set, in set order,
// never empty) to whether the region is kept there.
using KeepRule = std::function<bool(std::span<const bool> inside)>;

// Keeps what lies inside the first set.
bool keep_first_set(std::span<const bool> inside);
// Keeps set 0 minus (set 1 minus (set 2 minus …)): with sets ordered by
// nesting depth, outer boundaries minus holes plus islands and so on.
bool keep_nested_alternation(std::span<const bool> inside);
// The sketch boolean of two sets: 0 union, 1 the first minus the second,
// anything else their intersection.
bool keep_boolean_op(int op, std::span<const bool> inside);

// Combines the sets: a point lies inside a set when the winding numbers of
// the set's polylines add up to something other than zero there, and the rule
// decides from the sets' flags whether it is kept. Every input polyline
// counts as closed; its arcs should sweep at most a half turn. The result is
// the boundary of the kept region as closed polylines with the region on
// their left (outer boundaries counter-clockwise, holes clockwise): first the
// input polylines that crossed nothing and were kept whole, then the loops
// joined from the cut pieces. Nothing when the kept pieces do not join into
// closed loops. No sets, or only empty ones, give an empty result.
std::optional<std::vector<BulgePolyline>> region_boolean(std::span<const std::vector<BulgePolyline>> sets,
                                                         const KeepRule& rule);

// Where a piece is probed: the midpoint of its longest segment (on the arc
// for an arc) and the unit normal to the left of the direction of travel
// there; nothing when the piece has no usable segment.
struct PieceProbe {
  Point point;
  Point normal;
};
std::optional<PieceProbe> piece_probe(const BulgePolyline& piece);

}  // namespace corvantile::plines
