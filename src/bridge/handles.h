#pragma once

// The adjustable parameters offered with a run: the size, origin and mirror
// of a drawing shown as a sketch, and the depth of each extruded layer.

#include <string>
#include <vector>

#include "bridge/shape_document.h"
#include "core/geom/point.h"
#include "core/options/options.h"

namespace corvantile::bridge {

// A dragged handle: min 0, no max, step 0.1, no key, choice or snaps.
ParameterHandle linear_handle(std::string id, std::vector<double> anchor, std::vector<double> axis,
                              std::string option_path, double value, double scale, std::string label);

// Where the canvas corner lies under the origin mode, from the bounds of
// the drawing read with the canvas origin.
geom2d::Point2 canvas_point(options::CanvasOrigin origin, const geom2d::PathBounds& bounds);

// Size (when the drawing has a size), origin and mirror, from the drawing's
// bounds [min x, min y, max x, max y]; none at all for other bounds.
// `canvas` is where the input's canvas corner lies under the current origin.
std::vector<ParameterHandle> sketch_handles(const std::vector<double>& bounds, const options::OptionsJson& o,
                                            geom2d::Point2 canvas);

// One depth handle per extruded layer, in layer order; a layer named in
// `layer_depths` (letter case aside) edits its entry there.
std::vector<ParameterHandle> extrude_handles(const std::vector<ExtrudedLayer>& layers,
                                             const std::vector<options::LayerDepth>& layer_depths);

}  // namespace corvantile::bridge
