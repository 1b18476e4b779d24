#pragma once

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geom/region_nesting.h"
#include "core/model/sketch.h"
#include "core/report.h"

// The closed profiles of one extrusion layer made into regions a solid can
// stand on, and what analysis says of those that can't be.
namespace corvantile::extrude {

using geom2d::Path2D;

struct LayerRegions {
  // Outlines made here; `paths` refers to them.
  std::deque<Path2D> made;
  // The layer's closed paths, each group that had to be combined replaced by
  // its outlines where its first path stood.
  std::vector<std::reference_wrapper<const Path2D>> paths;
  geom2d::LoopNesting nesting;
  // The labels of the paths that were combined, in path order.
  std::vector<std::string> combined;
};

// The regions of one layer's closed paths (flattened at `tolerance`): as
// nest_profiles makes them, except that every group of paths that does not
// stand that way (geom2d::faulty_path_groups: paths that cross, overlap or
// touch, a hole against its outline, a path of no area) is replaced by its
// combined outlines (geom2d::combined_outlines, on `layer`, touching points
// moved `tolerance` apart). Fails with Unsupported, "{subject}: profile(s)
// … make no valid solid: …; nothing was written", when a group cannot be
// combined or the combination still does not stand.
core::CoreResult<LayerRegions> layer_regions(std::string_view subject, std::string_view layer,
                                             std::span<const std::reference_wrapper<const Path2D>> paths,
                                             double tolerance);

// How a refusal to extrude ends.
inline constexpr std::string_view kNothingWritten = "; nothing was written";

// What `subject` is called in the messages of a layer's extrusion.
std::string layer_subject(std::string_view layer);

// The warning that the extrusion gives when it combined paths.
core::Note combined_note(std::string_view subject, const LayerRegions& regions);

}  // namespace corvantile::extrude
