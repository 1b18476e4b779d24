#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/region_nesting.h"

// Whether the closed paths of one layer, as nest_profiles groups them, make
// regions a solid can stand on (outlines and holes that nowhere cross,
// overlap or touch), and the outlines of those that don't, combined as their
// nesting and fill rules mean them.
namespace corvantile::geom2d {

// Paths closer than this (mm) meet.
inline constexpr double kRegionMeet = 1e-6;

// The groups of paths that do not stand as the outlines and holes of
// `nesting` (the nesting of `paths` at `tolerance`): indices into `paths`,
// ascending within a group, the groups ordered by their first index. A path
// is at fault when it crosses or touches itself, encloses no area although
// it has extent, or was left unplaced by the nesting; two paths are, and
// share a group, when they meet (within kRegionMeet) unless they lie side by
// side: each outside the other, in two different regions (two solids that
// touch). So paths that cross or run along one another, a hole that touches
// its outline or another hole, and a path the fill rule dropped that meets
// another all make groups. Paths without extent (no two points farther than
// 1e-5 mm apart) are left to the caller. Empty when every region is sound.
std::vector<std::vector<std::uint64_t>> faulty_path_groups(
    std::span<const std::reference_wrapper<const Path2D>> paths, const LoopNesting& nesting,
    double tolerance);

// The outlines of one group of paths as region_outlines combines them (a
// path inside another a hole, overlapping paths united; arcs kept or not),
// then wherever two of the outlines (or two stretches of one) still touch
// at a point reached by lines, that point moved `separation` mm into each.
// Nothing when the combination fails.
std::optional<std::vector<Path2D>> combined_outlines(std::span<const Path2D> paths, const std::string& layer,
                                                     double flatten_tolerance, double tolerance,
                                                     double separation, bool keep_arcs);

}  // namespace corvantile::geom2d
