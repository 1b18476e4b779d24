#pragma once

// Node measurement: one node's solid where it stands in the project, as a
// triangle mesh: its bounding box, size, enclosed volume and surface area.

#include <array>

#include "doc/cache.h"
#include "doc/doc_error.h"
#include "doc/project.h"

namespace corvantile::measure {

// Millimetres throughout.
struct Measurement {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
  std::array<double, 3> size{};  // max − min per axis
  double volume_mm3 = 0.0;       // the enclosed volume (absolute)
  double area_mm2 = 0.0;
};

// The node evaluated as meshes (whatever output format its options name) and
// measured where it stands. `Unsupported` "{name} isn't a solid to measure"
// for groups, planes and sketch-like views; "{name} has no solid" when no
// mesh vertex has a number; `NoSuchNode` for a broken parent link; an
// evaluation error unchanged.
doc::DocResult<Measurement> measure_node(cache::DocCache& cache, const doc::ProjectModel& project,
                                         const doc::Node& node);

}  // namespace corvantile::measure
