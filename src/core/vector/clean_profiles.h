#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/geom/path.h"
#include "core/geom/point.h"
#include "core/model/sketch.h"
#include "core/options/options.h"

// The profile clean-up pipeline: raw paths from any source become profiles
// fit for a CAD sketch or an extrusion.
namespace corvantile::geom2d {

// Turns raw paths into clean profiles, steered by the `sketch` options:
// size fitting, then the stages "clean" (micro-segments and simplification),
// "snap" (closing and joining open paths), gap closing, "dedupe" (duplicate
// outlines), "crossings" (outlines that cross, touch or run along
// themselves split into simple loops, what bounds no area kept as paths of
// its own), "arcs" (cubics to arcs), closed-only filtering and "union"
// (union and offset), then the final fit and the origin. Each stage is
// announced on the calling thread's progress reporter and is a point where
// the work can be cancelled. Notes and counters go into the sketch's report.
//
// Fails with InvalidOption when `width` or `height` is set but not a finite
// number above zero or when an offset is not a number, with SvgEmpty when
// there are no paths, with SvgNoClosedProfiles when closed-only filtering or
// the union leaves nothing, and with Cancelled. On failure the sketch is
// discarded.
core::CoreResult<VectorSketch> clean_profiles(RawSketch sketch, const options::VectorOptions& options);

// What identifies a path for duplicate removal: its layer and its points
// flattened at 4 quanta and quantised; a closed outline from its smallest
// point in the smaller of its two directions, so that the same outline from
// another start or in the other direction gives the same key.
struct DuplicateKey {
  std::string layer;
  std::vector<IPoint2> points;
  // False when a coordinate could not be quantised faithfully (not a number,
  // or beyond the integer range): such a key matches nothing.
  bool exact = true;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};

// Paths are compared within this quantum (mm) when the tolerance is finer or
// not a number.
inline constexpr double kMinDuplicateQuantum = 1e-4;

// Only tests call it: the key duplicate paths are found by, tested alone.
// The duplicate key of a path, quantised to `quantum` mm (a quantum that is
// not a number above kMinDuplicateQuantum uses that floor).
DuplicateKey duplicate_key(const Path2D& path, double quantum);

// Drops the open paths, keeping the order of the rest; returns how many
// went.
std::uint64_t retain_closed(std::vector<Path2D>& paths);

}  // namespace corvantile::geom2d
