/*
 * Sorts closed profiles into groups by layer and turns each group into result loops by one of
 * three routes, two that keep arcs and one that works on flattened polygons. The arc routes write
 * to the shared `OffsetResult` only after their boolean has succeeded, so a false return leaves it
 * untouched and the polygon route can take the same group without double entries.
 * `region_outlines` has a similar fallback of its own, while `offset_paths` only prepares copies
 * for `offset_profiles`.
 */
#include "core/geom/offset_profiles.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/geom/clip.h"
#include "core/geom/flatten.h"
#include "core/geom/pline_clean.h"
#include "core/geom/pline_offset.h"
#include "core/geom/plines.h"
#include "core/geom/polyclip.h"
#include "core/geom/region_boolean.h"
#include "core/progress.h"

namespace corvantile::plines {

namespace {

using geom2d::PathSeg;

bool has_kind(const Path2D& p, bool arcs_too) {
  return std::ranges::any_of(p.segs, [arcs_too](const PathSeg& s) {
    return std::holds_alternative<geom2d::CubicSeg>(s) ||
           (arcs_too && std::holds_alternative<geom2d::ArcSeg>(s));
  });
}

std::uint64_t count_if_kind(std::span<const Path2D> group, bool arcs_too) {
  return static_cast<std::uint64_t>(
      std::ranges::count_if(group, [arcs_too](const Path2D& p) { return has_kind(p, arcs_too); }));
}

// The counts are unsigned, so the difference is taken only when there are fewer loops than paths:
// 3 in and 5 out adds nothing instead of wrapping round.
void add_merged(OffsetResult& r, bool unite, std::size_t n_in, std::size_t n_out) {
  if (unite && n_in > n_out) r.merged += n_in - n_out;
}

void append_loops(OffsetResult& r, const std::vector<BulgePolyline>& loops, const std::string& layer) {
  for (const BulgePolyline& l : loops) r.paths.push_back(polyline_to_path(l, layer));
}

// Route A: the layer's profiles united, arcs kept.
bool union_with_arcs(OffsetResult& r, std::span<const Path2D> group, const std::string& layer,
                     double tolerance) {
  Polylines conv = paths_to_polylines(group, tolerance);
  const std::vector<BulgePolyline> sets[] = {std::move(conv.polylines)};
  const auto loops = region_boolean(sets, keep_first_set);
  if (!loops) return false;
  append_loops(r, *loops, layer);
  add_merged(r, true, group.size(), loops->size());
  r.fitted += conv.cubic_paths;
  return true;
}

// Route B: every loop offset by its depth's parity, the offsets combined
// depth by depth, arcs kept.
bool offset_with_arcs(OffsetResult& r, std::span<const Path2D> group, const std::string& layer, bool unite,
                      double d, double tolerance) {
  NestedPolylines nested = paths_to_nested_polylines(group, tolerance);
  if (nested.polylines.empty()) return false;
  std::uint64_t deepest = 0;
  for (const NestedPolyline& n : nested.polylines) deepest = std::max(deepest, n.depth);
  // One set for each depth from 0 to the deepest, so a loop's depth is its index. A depth whose
  // loops all vanish leaves an empty set, and the sets after it keep their parity.
  std::vector<std::vector<BulgePolyline>> sets(deepest + 1);
  std::uint64_t dropped = 0;
  for (NestedPolyline& n : nested.polylines) {
    BulgePolyline& pl = n.polyline;
    if (!(polyline::signed_area(pl) > 0.0)) polyline::reverse(pl);
    bool any = false;
    if (pl.vertices.size() >= 2) {
      pline_clean::remove_repeated(pl, 1e-5);
      if (pl.vertices.size() >= 2) {
        // Every loop runs counter-clockwise now: moving outer boundaries
        // (even depths) to the right and holes to the left grows the
        // material for a positive d.
        const double s = n.depth % 2 == 1 ? d : -d;
        // With d = 2 a loop at depth 0 is offset by -2, a hole at depth 1 by 2 and an island at
        // depth 2 by -2. One loop may give several results or none.
        for (BulgePolyline& res : pline_offset::parallel_offset(pl, s)) {
          if (res.vertices.size() < 2) continue;
          // A closed result keeps its direction: a gap that the offset
          // closed off runs clockwise and stays out of the material.
          if (!res.closed) polyline::reverse(res);
          sets[n.depth].push_back(std::move(res));
          any = true;
        }
      }
    }
    // A hole that closes up is not counted. The local count reaches `r` only once the boolean has
    // succeeded, as the polygon route may still take this group.
    if (!any && n.depth % 2 == 0) ++dropped;
  }
  const auto loops = region_boolean(sets, keep_nested_alternation);
  if (!loops) return false;
  append_loops(r, *loops, layer);
  add_merged(r, unite, group.size(), loops->size());
  r.fitted += count_if_kind(group, false);
  r.dropped += dropped;
  return true;
}

// Route C: flattened loops through the polygon clipper.
void flattened(OffsetResult& r, std::span<const Path2D> group, const std::string& layer, bool unite, double d,
               double flatten_tolerance) {
  std::vector<clip::GroupLoop> loops;
  std::span<const Path2D> rest = group;
  while (auto l = next_flat_loop(rest, flatten_tolerance)) loops.push_back({std::move(l->points), l->group});
  // Direction matters to the non-zero rule used next: a hole stays empty only if its loop runs
  // against the one around it, for a winding of 1 - 1 = 0.
  const std::vector<clip::PointLoop> oriented =
      clip::orient_loops_by_depth(clip::merge_group_loops(std::move(loops)));
  auto shapes = polyclip::overlay(oriented, {}, polyclip::ClipOp::Union, polyclip::FillRule::NonZero);
  // The union comes first even when `unite` is false, so the offset works on the combined region
  // and not on each profile by itself.
  if (shapes && d != 0.0) shapes = polyclip::offset_shapes(*shapes, d, 0.1);
  if (!shapes) {
    // Coordinates the clipper cannot take: the profiles stay as they were.
    r.paths.insert(r.paths.end(), group.begin(), group.end());
    return;
  }
  std::size_t appended = 0;
  for (const clip::PointLoop& l : polyclip::shape_loops(*shapes)) {
    if (l.size() < 3) continue;
    r.paths.push_back(clip::polygon_path(l, layer));
    ++appended;
  }
  add_merged(r, unite, group.size(), appended);
  r.flattened += count_if_kind(group, true);
}

}  // namespace

OffsetResult offset_profiles(std::vector<Path2D> paths, bool unite, double d, double flatten_tolerance,
                             double tolerance) {
  OffsetResult r;
  std::vector<std::vector<Path2D>> groups;
  std::vector<std::string> layers;
  std::unordered_map<std::string, std::size_t> group_of;
  for (Path2D& p : paths) {
    if (!p.closed) {
      r.paths.push_back(std::move(p));
      continue;
    }
    // The index is the group count before the insertion, so a new layer points at the slot
    // appended just below: layers A, B, A give 0, 1, 0. The path is moved only after its layer
    // name has been read.
    const auto [it, fresh] = group_of.try_emplace(p.layer, groups.size());
    if (fresh) {
      groups.emplace_back();
      layers.push_back(p.layer);
    }
    groups[it->second].push_back(std::move(p));
  }
  const std::size_t n = groups.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (progress::progress_stage("union", static_cast<double>(k) / static_cast<double>(n))) break;
    const std::vector<Path2D>& group = groups[k];
    const std::string& layer = layers[k];
    bool done = false;
    // With `d` at 0 and `unite` off neither arc route runs, and the group goes straight to the
    // polygon route.
    if (d == 0.0 && unite) {
      done = union_with_arcs(r, group, layer, tolerance);
    } else if (d != 0.0) {
      done = offset_with_arcs(r, group, layer, unite, d, tolerance);
    }
    if (!done) flattened(r, group, layer, unite, d, flatten_tolerance);
  }
  return r;
}

std::optional<std::vector<Path2D>> region_outlines(std::span<const Path2D> paths, const std::string& layer,
                                                   double flatten_tolerance, double tolerance,
                                                   bool keep_arcs) {
  const NestedPolylines nested = paths_to_nested_polylines(paths, tolerance, /*touching_nests=*/true);
  std::vector<BulgePolyline> oriented;
  oriented.reserve(nested.polylines.size());
  for (const NestedPolyline& n : nested.polylines) oriented.push_back(n.polyline);
  std::vector<Path2D> out;
  const std::vector<BulgePolyline> sets[] = {oriented};
  if (const auto loops = keep_arcs ? region_boolean(sets, keep_first_set) : std::nullopt) {
    for (const BulgePolyline& l : *loops) out.push_back(polyline_to_path(l, layer));
    return out;
  }
  std::vector<clip::PointLoop> flat;
  flat.reserve(oriented.size());
  for (const BulgePolyline& l : oriented) {
    // The points come from the converted polylines, not from the input paths, so a curve fitted
    // within `tolerance` is then flattened on top of that.
    std::vector<Point> pts = geom2d::flatten_path(polyline_to_path(l, layer), flatten_tolerance).points;
    // The loops handed to the clipper close by themselves, so an end that repeats the start is
    // dropped: a square of 5 points becomes 4, and a loop of 3 that ends where it began falls to 2
    // and is skipped.
    if (pts.size() >= 2 && geom2d::distance(pts.back(), pts.front()) <= 1e-9) pts.pop_back();
    if (pts.size() >= 3) flat.push_back(std::move(pts));
  }
  auto shapes = polyclip::overlay(flat, {}, polyclip::ClipOp::Union, polyclip::FillRule::NonZero);
  if (!shapes) return std::nullopt;
  for (const clip::PointLoop& l : polyclip::shape_loops(*shapes)) {
    if (l.size() >= 3) out.push_back(clip::polygon_path(l, layer));
  }
  return out;
}

// Giving every copy the same layer makes one group, so nesting is worked out across the layers of
// the input. `unite` is off, so a `d` of 0 takes the polygon route and does not keep arcs.
std::vector<Path2D> offset_paths(std::span<const Path2D> paths, double d, double tolerance) {
  std::vector<Path2D> copies;
  for (const Path2D& p : paths) {
    if (!p.closed) continue;
    Path2D c = p;
    c.layer = "0";
    copies.push_back(std::move(c));
  }
  return offset_profiles(std::move(copies), false, d, tolerance, tolerance).paths;
}

}  // namespace corvantile::plines
