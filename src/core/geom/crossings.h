#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/point.h"

// Crossing resolution: a closed path that crosses itself becomes the simple
// loops that bound the region it fills; with the point-in-loop test and the
// oriented pieces the loops are traced from.
namespace corvantile::crossings {

using geom2d::Path2D;
using geom2d::PathSeg;
using geom2d::Point2;

// The signed winding number of `p` against the closed polygon `loop` (the
// edge from the last point back to the first included): counter-clockwise
// loops count +1 around an inside point, clockwise ones -1. An empty loop
// gives 0.
std::int32_t winding_number(std::span<const Point2> loop, Point2 p);

// A segment with its start point and the unit directions in which it leaves
// its start and reaches its end.
struct BoundaryPiece {
  PathSeg seg;
  Point2 start;
  Point2 start_dir;
  Point2 end_dir;
};

// The piece of `seg` starting at `start`; both directions come from the
// segment flattened alone at `tolerance` (first and last chords, each divided
// by its length, a length below 1e-300 counting as 1e-300).
BoundaryPiece boundary_piece(const PathSeg& seg, Point2 start, double tolerance);

// How many chord pairs the crossing searches of one batch of paths may
// still look at. Chords that lie over one another make every pair a
// candidate, and a file of a few kilobytes can stack thousands of them in
// each of hundreds of paths; the budget keeps such a batch to seconds.
struct PairBudget {
  std::uint64_t left = 100'000'000;
  // Set once a search ran out; every later search gives up at once.
  bool exhausted = false;
};

// Splits a closed path that crosses itself into the simple closed loops that
// bound the region it fills: the non-zero rule when the path has a fill
// group, the even-odd rule otherwise. Curves are flattened at
// `chord_tolerance` to find the crossings; segments that nothing crosses keep
// their form, crossed ones become lines along their flattening. Every loop
// has the filled region on its left (outer boundaries counter-clockwise,
// holes clockwise) and carries the path's group, id and layer. With a
// positive `separation`, vertices where loops touch move that far into
// their own loop so that touching loops come apart.
//
// Nothing (the path stays as it is) when the path is open, cannot cross
// itself (fewer than three segments, none of them a cubic, once the closing
// line is added), does not cross itself, or when no loop of any area is left;
// also when the search would take more chord pairs than `budget` has left,
// which then says so, and when a stop is asked for through the thread's
// progress reporter (looked at as the search goes; the caller ends its run
// as cancelled).
std::optional<std::vector<Path2D>> resolve_crossings(const Path2D& path, double chord_tolerance,
                                                     double separation, PairBudget& budget);

// A closed path split into simple pieces, none of its stretches lost.
struct PathSplit {
  // The simple closed loops that bound the region the path fills, as
  // resolve_crossings traces them (separation applied).
  std::vector<Path2D> loops;
  // The stretches of the path that bound none of that region, each once:
  // joined where they continue one another, closed where such a chain comes
  // back to a point it passed (a simple loop), open otherwise. For a path
  // without a fill group: lines drawn over one another (an even number of
  // times), spurs and retraced stretches; for one with a group only what the
  // tracing could not close. They carry the path's group, id and layer.
  std::vector<Path2D> rest;
};

// Pulls apart the outlines and holes of regions (outlines counter-clockwise,
// holes clockwise) where they touch at a point: a hole's vertex that another
// loop or the hole itself also passes moves `separation` mm into the hole,
// and an outline's vertex that the outline passes twice, with no hole
// there, moves that far into the outline, each along the bisector of its
// corner. Outlines that touch one another stay (their solids may touch);
// only vertices reached by a line move.
void separate_touching(std::vector<Path2D>& loops, double separation);

// Points closer than this (mm) to a segment of the same path touch it.
inline constexpr double kTouchDistance = 1e-6;

// Like resolve_crossings, but a path is split whenever it is not simple:
// when it crosses itself, passes a point twice (crossing or only touching
// there), has a vertex on another of its own segments (within
// kTouchDistance), or runs along itself (a stretch drawn twice, a spur, a
// closed path of no area). Such touching points become vertices of both
// stretches, and stretches drawn more than once are classified and kept
// once. Lines make a path of any length count; paths of fewer than three
// segments with an arc and no cubic are taken as simple.
//
// Nothing when the path is open or simple, or when the search would take
// more chord pairs than `budget` has left (which then says so).
std::optional<PathSplit> split_path(const Path2D& path, double chord_tolerance, double separation,
                                    PairBudget& budget);

}  // namespace corvantile::crossings
