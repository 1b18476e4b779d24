#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/geom/path.h"
#include "core/model/colour.h"
#include "core/report.h"

// The 2D result of the vector side and the import result it is made from.
namespace corvantile::geom2d {

using model::LayerColor;

// What a reader hands to the profile clean-up: the raw paths (mm, y up), the
// report as far as the reader filled it (its notes; bounds empty, counters
// zero) and the colour layers.
struct RawSketch {
  std::vector<Path2D> paths;
  core::VectorReport report;
  std::vector<LayerColor> layers;
  // When there is no path: what the input holds instead, in the reader's
  // words, for the message that says so (empty when it has nothing to add).
  std::string holds{};
};

// A finished sketch: cleaned profiles in output order, the conversion
// report, the colour layers (names unique, in order of first appearance) and
// the bounds of the paths (the same four values as the report's bounds_mm).
struct VectorSketch {
  std::vector<Path2D> paths;
  core::VectorReport report;
  std::vector<LayerColor> layers;
  PathBounds bounds;
};

}  // namespace corvantile::geom2d
