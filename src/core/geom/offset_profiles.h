#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/geom/path.h"

// Growing, shrinking and uniting closed profiles layer by layer.
namespace corvantile::plines {

using geom2d::Path2D;

struct OffsetResult {
  // The open input paths first, unchanged, then the results of each layer in
  // order of the layers' first appearance.
  std::vector<Path2D> paths;
  // With union: closed input paths minus result paths, summed over layers
  // (never below 0 for a layer).
  std::uint64_t merged = 0;
  // Curved closed paths (arcs or cubics) of layers that took the flattened
  // route.
  std::uint64_t flattened = 0;
  // Paths with cubics of layers whose arc-keeping route succeeded (fitted
  // with lines and arcs).
  std::uint64_t fitted = 0;
  // Outer boundaries and islands that the offset shrank to nothing.
  std::uint64_t dropped = 0;
};

// Offsets every closed profile by `d` mm (positive grows the material,
// negative shrinks it) and, with `unite`, merges the profiles of each layer;
// curves are fitted within `tolerance`. A layer keeps its arcs when it can;
// otherwise it is flattened at `flatten_tolerance` and combined through the
// polygon clipper. Result paths have no group and no id and lie on their
// layer. Announces "union" once per layer; a stop request returns what is
// done so far (the open paths and the finished layers).
OffsetResult offset_profiles(std::vector<Path2D> paths, bool unite, double d, double flatten_tolerance,
                             double tolerance);

// The filled region of one layer's closed paths as loops that cross nothing:
// a path inside another (also one drawn against it) is a hole of it, a path
// inside a hole an island, paths that overlap are united, and the subpaths
// of a fill group are united by the non-zero rule first. With `keep_arcs`
// arcs stay arcs and cubics are fitted within `tolerance` when the pieces
// join; otherwise (or without it) the loops are flattened at
// `flatten_tolerance` and united as polygons. The result paths lie on
// `layer` without group or id, outer boundaries counter-clockwise and holes
// clockwise; nothing when their coordinates are beyond the polygon clipper.
// Open paths take no part.
std::optional<std::vector<Path2D>> region_outlines(std::span<const Path2D> paths, const std::string& layer,
                                                   double flatten_tolerance, double tolerance,
                                                   bool keep_arcs = true);

// The offset of a sketch's closed paths by `d`, all merged as one layer "0";
// open paths are left out. The paths are read only.
std::vector<Path2D> offset_paths(std::span<const Path2D> paths, double d, double tolerance);

}  // namespace corvantile::plines
