#pragma once

#include <optional>
#include <vector>

#include "kernel/records.h"

// The 2D side of a drafted extrusion: profile loops closed, oriented (outers
// counter-clockwise, holes clockwise), their cubics replaced by lines and
// arcs, and every profile of a region offset to the left of its direction of
// travel by one signed distance. An offset that vanishes, turns over or
// crosses itself or another profile of the region is refused (no message:
// the caller decides what a refusal means).
namespace corvantile::draft {

using kernel::Point2;
using kernel::Profile;
using kernel::ProfileLoop;

// Every outer and hole of the loops through `f(profile, is_outer)`, loops
// and holes in their order.
template <typename F>
std::vector<ProfileLoop> map_profiles(const std::vector<ProfileLoop>& loops, F&& f) {
  std::vector<ProfileLoop> out;
  out.reserve(loops.size());
  for (const ProfileLoop& loop : loops) {
    ProfileLoop o{f(loop.outer, true), {}};
    o.holes.reserve(loop.holes.size());
    for (const Profile& hole : loop.holes) o.holes.push_back(f(hole, false));
    out.push_back(std::move(o));
  }
  return out;
}

// Zero-length lines (ends within 1e-6 mm of the current point) dropped; a
// gap above 1e-6 mm back to the start closed by a line, a smaller one by
// moving the last segment's end onto the start.
Profile close_profile(const Profile& profile);
// Closed and running counter-clockwise (`outer`) or clockwise (a hole); a
// reversed profile keeps its start, arcs their via points, cubics swap their
// control points.
Profile orient_profile(const Profile& profile, bool outer);
std::vector<ProfileLoop> orient_loops(const std::vector<ProfileLoop>& loops);

// Every cubic replaced by a chain of lines and arcs within 0.002 mm of it,
// no arc sweeping more than 162°; the chain ends exactly at the cubic's end.
Profile cubics_to_arcs(const Profile& profile);
std::vector<ProfileLoop> arc_loops(const std::vector<ProfileLoop>& loops);

// The closed profile of lines and arcs offset by d to the left of its
// travel: as many segments as the closed input, segment k the offset of
// segment k, starting at the corner between the last and the first. None
// when a segment vanishes, turns back or sweeps past a half turn, when
// neighbours do not meet, or when the profile holds a cubic.
std::optional<Profile> offset_profile(const Profile& profile, double d);

// Every outer and hole offset by d (a plain copy for d == 0), refused when a
// profile fails, flips or shrinks below 1e-9 mm², or when two chords of the
// offset profiles (arcs in steps of at most 5°) cross away from their ends.
std::optional<std::vector<ProfileLoop>> offset_loops(const std::vector<ProfileLoop>& loops, double d);

}  // namespace corvantile::draft
