#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/geom/path.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/svg/svg_tree.h"

// The SVG element walk: the render tree, depth first in document order,
// becomes planar paths in millimetres with y up. It decides each path's
// layer, applies `select` and `exclude`, treats strokes by the `strokes`
// option, numbers non-zero fills so that their subpaths stay together, and
// counts what it skips or changes for the import notes. Clip paths and masks
// are not applied, only counted.
namespace corvantile::svg {

struct SvgWalkContext {
  explicit SvgWalkContext(const options::VectorOptions& opts) : options(opts) {}

  bool mirror = false;                // mirror x about the document width
  double doc_width = 0.0;             // W: the tree's width × k, mm
  double doc_height = 0.0;            // H: the tree's height × k, mm
  double k = 1.0;                     // millimetres per SVG pixel × scale
  std::vector<std::string> id_stack;  // enclosing groups' ids, innermost last (empty ids too)
  // Group ids and path ids met (non-empty), and layer names used (once
  // each), in order of meeting.
  std::vector<std::string> names;
  std::vector<geom2d::LayerColor> layer_colors;
  std::vector<geom2d::Path2D> paths;
  const options::VectorOptions& options;
  std::uint64_t selected = 0;
  std::uint64_t images = 0;
  std::uint64_t texts = 0;
  // Groups with a clip path or a mask the document names.
  std::uint64_t clipped = 0;
  // Nested <svg> and <symbol> viewports whose content overflows their edge.
  std::uint64_t viewports_clipped = 0;
  // Paths and groups left out as hidden (or painting nothing), and paths
  // left out by `exclude`.
  std::uint64_t hidden = 0;
  std::uint64_t excluded = 0;
  std::uint64_t strokes_converted = 0;
  std::uint64_t stroke_crossings = 0;
  std::uint64_t stroke_only_dropped = 0;
  std::uint64_t fill_groups = 0;
  // The chords of the drawing so far, their bound and the tolerance they
  // are counted at (document pixels): the reader's count of the tree's
  // outlines to begin with, to which each stroke outline the walk makes adds
  // its own. Past the bound the outline is dropped, `over_budget` is set and
  // the walk stops.
  std::uint64_t chords = 0;
  std::uint64_t max_chords = std::numeric_limits<std::uint64_t>::max();
  double chord_tolerance = 0.0;
  bool over_budget = false;

  // Every entry of `names`, for the "not already there" test.
  std::unordered_set<std::string> named;
};

// Walks a group and everything below it, appending to the context, until
// stroke outlines take the chords past their bound.
void walk_group(SvgWalkContext& ctx, const svg_tree::Group& group);

// Whether any name of the list equals the path id, the layer name or an id
// of the id stack (byte for byte); false for an empty list.
bool is_selected_by(std::span<const std::string> list, std::span<const std::string> id_stack,
                    std::string_view path_id, std::string_view layer);

// Appends one path per subpath of transformed path data (document pixels):
// each point (x, y) becomes (x·k, H − y·k), or (W − x·k, H − y·k) when
// mirrored; quadratics become cubics; a close adds the line back to the
// start when the path ends elsewhere. `filled` marks the paths of a filled
// element.
void emit_path(SvgWalkContext& ctx, const svg_tree::PathData& data, std::string_view id,
               std::string_view layer, bool force_close, std::optional<std::uint64_t> group,
               bool filled = false);

// Ends the path under construction (if any): a path without segments is
// dropped; with `force_close`, an open path is closed (with a line back to
// its start when it ends more than 1e-9 mm away from it).
void finish_path(bool force_close, std::optional<geom2d::Path2D>& building, std::vector<geom2d::Path2D>& out);

}  // namespace corvantile::svg
