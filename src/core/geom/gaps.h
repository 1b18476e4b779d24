#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/geom/path.h"

// Gap closing: open paths whose free ends lie close together are joined into
// longer paths, and a chain whose two free ends meet is closed.
namespace corvantile::gaps {

using geom2d::Path2D;
using geom2d::Point2;

// One join that was made.
struct GapRecord {
  // The id of the path that holds the pair's first end, or that end's
  // position as "(x,y)" with one decimal when the id is empty.
  std::string label;
  // Straight distance between the joined ends, mm.
  double gap = 0.0;
  // Where the pair's first end lies.
  Point2 position;
  // The join closed a loop (both ends already belonged to one chain).
  bool closes = false;
  friend bool operator==(const GapRecord&, const GapRecord&) = default;
};

// An end of an open path: the path's index in the input and which end.
struct PathEndRef {
  std::uint64_t path = 0;
  bool end = false;  // false: the start, true: the end
  friend bool operator==(const PathEndRef&, const PathEndRef&) = default;
};

// Two ends within the gap distance; `first` is the smaller end by (path,
// start before end).
struct JoinCandidate {
  PathEndRef first;
  double distance = 0.0;
  PathEndRef second;
};

// Puts candidates in the order joins are tried: those joining a path's own
// two ends first, then by distance (IEEE total order), then by the first
// end, then by the second.
void sort_join_candidates(std::vector<JoinCandidate>& candidates);

struct GapResult {
  std::vector<Path2D> paths;
  // In the order the joins were accepted.
  std::vector<GapRecord> records;
};

// Joins open paths on the same layer whose ends lie at most `max_gap` apart,
// a path's own ends first, then the closest pairs; every end is joined at
// most once and a single line is never closed on itself. A joined chain
// stands where its lowest-indexed path stood, keeps the id, layer and group
// of the path at its head, reverses pieces entered at their end and bridges
// each gap with a line (none for a gap of exactly 0). A `max_gap` that is not
// a finite number above 0 changes nothing.
GapResult close_gaps(std::vector<Path2D> paths, double max_gap);

// The `max_gap` to suggest for joining ends `gap` apart: the gap rounded up
// to the next thousandth of a millimetre, and never 0 (which turns gap
// closing off).
double joining_distance(double gap);

}  // namespace corvantile::gaps
