#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/polyline.h"

// Conversion between paths and the bulge polylines that offsets and
// booleans work on. Lines and arcs convert exactly both ways; cubics become
// lines and arcs by biarc fitting.
namespace corvantile::plines {

using geom2d::Path2D;
using polyline::BulgePolyline;

// A polyline and how many other polylines of the same result enclose it.
struct NestedPolyline {
  BulgePolyline polyline;
  std::uint64_t depth = 0;
};

struct NestedPolylines {
  std::vector<NestedPolyline> polylines;
  // Kept polylines whose path had a cubic segment.
  std::uint64_t cubic_paths = 0;
};

struct Polylines {
  std::vector<BulgePolyline> polylines;
  std::uint64_t cubic_paths = 0;
};

// The closed paths as closed polylines: self-crossing paths split into their
// loops, cubics fitted by lines and arcs within `tolerance`, arcs of more
// than a half turn halved, loops without area dropped, the subpaths of each
// fill group united, and every polyline oriented by its nesting depth (even
// depths counter-clockwise, odd ones clockwise). Ungrouped polylines come
// first in path order, then the groups in order of first appearance. Open
// paths take no part.
//
// A polyline lies inside another (and is one deeper) when it meets it
// nowhere and its first vertex is inside; with `touching_nests` also when it
// meets it but lies inside it wherever it is apart from it (see side_of),
// as a hole drawn against its outline does.
NestedPolylines paths_to_nested_polylines(std::span<const Path2D> paths, double tolerance,
                                          bool touching_nests = false);

// The same without the depths.
Polylines paths_to_polylines(std::span<const Path2D> paths, double tolerance);

// One closed path as a closed polyline as paths_to_nested_polylines makes
// each (its crossings left as they are): cubics fitted within `tolerance`,
// arcs of more than a half turn halved, repeated vertices merged, a path
// that stops farther than `tolerance` short of its start closed by a line
// (a nearer end taken as the start); nothing when it encloses no area.
std::optional<BulgePolyline> closed_polyline(const Path2D& path, double tolerance);

// Where closed polyline `a` lies against closed polyline `b`, judged by a's
// vertices and the middles of its segments that lie farther than `eps` from
// b: all inside b, all outside it, some of each (a crosses b), or none
// apart from b (a runs along b all the way).
enum class Side : std::uint8_t { Inside, Outside, Across, Along };
Side side_of(const BulgePolyline& a, const BulgePolyline& b, double eps);

// A closed polyline (at least one vertex) as a closed path of lines and arcs
// on `layer`, with no group and no id; consecutive arcs of one circle are
// merged while they stay under a full turn.
Path2D polyline_to_path(const BulgePolyline& polyline, const std::string& layer);

// A flattened loop and the fill group of its path.
struct FlatLoop {
  std::vector<polyline::Point> points;
  std::optional<std::uint64_t> group;
};

// The next path of `rest` flattened at `tolerance` into a loop of more than
// two points (a last point within 1e-9 of the first removed), or nothing when
// no path is left; paths that give fewer points are passed over. Every path
// is flattened, closed or not. `rest` loses the paths it consumed.
std::optional<FlatLoop> next_flat_loop(std::span<const Path2D>& rest, double tolerance);

}  // namespace corvantile::plines
