#pragma once

// Flat drawings of a project as sketches, memoised in the run's caches, and
// sketches as closed profile regions for extrusions and revolutions.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/model/sketch.h"
#include "core/options/options.h"
#include "doc/cache.h"
#include "doc/doc_error.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::sketch {

using SketchPtr = std::shared_ptr<const geom2d::VectorSketch>;

// Whether a view shows its node as a flat drawing: sketch, section, project
// or textSketch.
bool is_sketch_view(doc::NodeView v);

// The text group with its font resolved: its own, else the sketch group's.
options::TextOptions text_options(const options::OptionsJson& o);

// The outlines of a text node set in the project's fonts, memoised per node.
doc::DocResult<SketchPtr> text_outlines(cache::DocCache& cache, const doc::Document& project,
                                        std::uint64_t node_id, const options::OptionsJson& o);

// The cleaned profiles of a sketch node's entities, memoised per node.
// Unsupported "the sketch is empty: draw something in it" without entities.
doc::DocResult<SketchPtr> sketch_profiles(cache::DocCache& cache, std::uint64_t node_id,
                                          const doc::EntityList& entities, const options::OptionsJson& o);

// The sketch of an import: vector art read through the input's outline
// memo; a mesh cut across the section positions ("section") or seen along
// the section axis ("project"), memoised in the input's section memo.
doc::DocResult<SketchPtr> import_sketch(cache::SharedInput& input, doc::NodeView view,
                                        const options::OptionsJson& o);

// The sketch a node shows: an import in a sketch view, a text shown as
// textSketch, a sketch shown as sketch. Unsupported "{name} isn't a sketch"
// otherwise.
doc::DocResult<SketchPtr> node_sketch(cache::DocCache& cache, const doc::Document& project,
                                      const doc::Node& node, const options::OptionsJson& o);

// The closed regions of a node shown as a sketch, scaled by `scale`;
// with a pick, only the region around the point.
doc::DocResult<std::vector<doc::ProfileRegion>> node_profiles(cache::DocCache& cache,
                                                              const doc::Document& project,
                                                              const doc::Node& node,
                                                              std::optional<doc::Point2> pick, double scale);

// A sketch-view path as a profile loop, every point scaled by `scale`; an
// arc becomes one piece, or two when it sweeps more than just under π.
doc::ProfileLoop path_to_loop(const geom2d::Path2D& path, double scale);

// The regions of closed profile paths, nested at `flatten_tolerance`; with a
// pick, only the first region holding the point outside its holes
// (Unsupported "{name} has no closed shape at the picked point" when none).
doc::DocResult<std::vector<doc::ProfileRegion>> regions_of(const geom2d::VectorSketch& sketch,
                                                           const std::string& name, double flatten_tolerance,
                                                           std::optional<doc::Point2> pick, double scale);

// Even-odd containment of a point in a polygon.
bool polygon_contains(const std::vector<geom2d::Point2>& poly, geom2d::Point2 p);

}  // namespace corvantile::sketch
