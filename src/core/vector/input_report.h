#pragma once

#include <string_view>

#include "core/formats.h"
#include "core/model/input_analysis.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/svg/svg_tree.h"

namespace corvantile::svg {

// The analysis of a vector-art input from the sketch its import gave: the
// sketch's counts and report, the gaps of at most 1 mm between open path
// ends, and, for SVG, the text elements, font families, images and clipped
// or masked groups of a second reading of the file (left at zero when that
// reading fails). Never fails.
core::InputAnalysis vector_input_report(std::string_view bytes, core::InputFormat kind,
                                        const geom2d::VectorSketch& sketch,
                                        const options::VectorOptions& options);

// Adds the counts of a group of the SVG tree, depth first, to `analysis`.
void count_tree_features(const svg_tree::Group& group, core::VectorAnalysis& analysis);

}  // namespace corvantile::svg
