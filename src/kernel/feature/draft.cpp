/*
 * Turns the loops of a profile into a solid between two heights along the plane's normal, straight
 * or tapered. The arguments are checked first, then an exact solid is tried, and when it cannot be
 * built or fails its volume check a triangle mesh is made from the sampled outlines instead. Both
 * attempts are measured against a volume worked out from section areas. A tapered body is
 * described by sections, the loops offset in proportion to their distance from the plane; these
 * feed the volume, the exact builder and the mesh alike, so their loops and points have to
 * correspond from one section to the next.
 */
#include "kernel/feature/draft.h"

#include <cmath>
#include <exception>
#include <utility>
#include <variant>

#include "core/extrude/earcut.h"
#include "core/util/numfmt.h"
#include "engines/mesh_boolean/mesh_boolean.h"
#include "kernel/feature/profile.h"
#include "kernel/feature/result_check.h"
#include "kernel/feature/revolve.h"
#include "kernel/lib/checks.h"

namespace corvantile::draft {

namespace {

constexpr double kDegree = 0.017453292519943295;  // π / 180

using solid_error::SolidError;

// Inputs the extrusion does not take.
std::unexpected<SolidError> refuse(const char* why) {
  return std::unexpected(SolidError::refused("extrusion", why));
}

// The straight prism of every loop: its planar face at lo swept by the depth
// along the normal, each solid turned outward, all shells in one solid. The
// prisms share nothing: they are made side by side on the pool, each into its
// own slot, and gathered in loop order (the first failure too).
brep::Result<brep::Solid> straight_exact(const std::vector<ProfileLoop>& loops, const PlaneFrame& plane,
                                         double lo, double hi) {
  const geom3d::Vec3 sweep = (hi - lo) * plane.normal;
  // Runs on several pool threads at once, so it only reads the captured loops, plane and sweep and
  // keeps its wires local.
  auto prism = [&](const ProfileLoop& loop) -> brep::Result<brep::Solid> {
    std::vector<brep::Shape> wires;
    auto outer = feature::profile_wire(loop.outer, plane, lo);
    if (!outer) return std::unexpected(outer.error());
    wires.push_back(std::move(*outer));
    for (const Profile& hole : loop.holes) {
      auto w = feature::profile_wire(hole, plane, lo);
      if (!w) return std::unexpected(w.error());
      wires.push_back(std::move(*w));
    }
    // The loops may run either way: their sense is classified.
    auto face = brep::planar_face(wires);
    if (!face) return std::unexpected(face.error());
    auto solid = brep::sweep_face(*face, sweep);
    if (!solid) return solid;
    return brep::orient_outward(*solid);
  };
  auto solids = made_side_by_side<brep::Solid>(loops.size(), [&](std::size_t i) { return prism(loops[i]); });
  if (!solids) return std::unexpected(std::move(solids.error()));
  return brep::solid_from_solids(*solids, false);
}

// A mesh whose triangles enclose a negative volume (built on a left-handed
// frame) turned outward.
void turn_outward(lib::BodyMesh& mesh) {
  // The sign is that of the whole mesh, so all shells are turned together or not at all; their
  // triangles must already wind consistently with one another.
  if (lib::signed_volume(mesh) < 0) {
    for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  }
}

// The 3 × 4 placement (columns x, y, normal, origin + lo · normal) of a
// solid built on the xy plane from z = 0.
std::array<double, 12> placement(const PlaneFrame& plane, double lo) {
  const geom3d::Vec3 o = plane.origin + lo * plane.normal;
  return {plane.x.x,      plane.x.y,      plane.x.z,      plane.y.x, plane.y.y, plane.y.z,
          plane.normal.x, plane.normal.y, plane.normal.z, o.x,       o.y,       o.z};
}

// Builds the prism from z = 0 up to the depth and then places it on the plane. A left-handed frame
// mirrors it there, which is why the turn outward comes after the placement and before the check.
solid_error::Result<lib::BuiltBody> straight_faceted(const std::vector<ProfileLoop>& loops,
                                                     const PlaneFrame& plane, double lo, double hi,
                                                     double expected) {
  auto prism = mesh_boolean::extrude(feature::oriented_loop_polygons(loops), hi - lo);
  // A prism that could not be made becomes a default solid, leaving the verdict to the volume
  // check at the end.
  const mesh_boolean::Solid solid = prism ? std::move(*prism) : mesh_boolean::Solid();
  lib::BodyMesh mesh = lib::from_boolean_solid(mesh_boolean::transform(solid, placement(plane, lo)));
  turn_outward(mesh);
  return feature::check_mesh_body(std::move(mesh), expected, "extrusion");
}

// The expected volume is area times depth, so an area of 12 from 2 to 5 gives 36. An error of the
// exact attempt is dropped: the caller sees only the outcome of the faceted one.
solid_error::Result<lib::BuiltBody> extrude_straight(const std::vector<ProfileLoop>& loops,
                                                     const PlaneFrame& plane, double lo, double hi,
                                                     double area) {
  const double expected = area * (hi - lo);
  auto exact = solid_error::guarded("extrusion", [&] { return straight_exact(loops, plane, lo, hi); });
  if (auto body = feature::check_exact_result(std::move(exact), expected)) {
    return lib::BuiltBody{std::move(*body), lib::BuildKind::exact};
  }
  return straight_faceted(loops, plane, lo, hi, expected);
}

// Looks through outer profiles and holes alike; a single cubic segment makes the drafted path swap
// all loops for their arc versions before it builds exactly.
bool has_cubic(const std::vector<ProfileLoop>& loops) {
  auto cubic = [](const Profile& p) {
    for (const kernel::ProfileSeg& s : p.segs)
      if (std::holds_alternative<kernel::CubicSeg>(s)) return true;
    return false;
  };
  for (const ProfileLoop& loop : loops) {
    if (cubic(loop.outer)) return true;
    for (const Profile& h : loop.holes)
      if (cubic(h)) return true;
  }
  return false;
}

std::unexpected<SolidError> collapsed(double angle_deg) {
  return std::unexpected(SolidError::failed(
      "drafted extrusion: sections",
      "a " + numfmt::shortest_plain(angle_deg) +
          "° draft collapses the profile before the top: use a smaller angle or a shorter distance"));
}

std::unexpected<SolidError> sides_apart() {
  return std::unexpected(
      SolidError::failed("drafted extrusion: faceted sides", "the feature didn't make a closed solid"));
}

}  // namespace

// The closing line is written out, so n points give n segments: a triangle starts at p0 and has
// lines to p1, p2 and p0. No points give an empty profile.
Profile polygon_profile(const Profile& profile) {
  const feature::Polygon points = feature::profile_points(profile);
  Profile out;
  if (points.empty()) return out;
  out.start = points[0];
  out.segs.reserve(points.size());
  for (std::size_t i = 1; i < points.size(); ++i) out.segs.emplace_back(kernel::LineSeg{points[i]});
  out.segs.emplace_back(kernel::LineSeg{points[0]});
  return out;
}

std::vector<ProfileLoop> polygon_loops(const std::vector<ProfileLoop>& loops) {
  return map_profiles(loops, [](const Profile& p, bool) { return polygon_profile(p); });
}

solid_error::Result<lib::BuiltBody> extrude_profile(const std::vector<ProfileLoop>& loops,
                                                    const PlaneFrame& plane, double from, double to,
                                                    double angle_deg) {
  // The finite test is needed for NaN, which would pass the comparison with 90.
  if (!std::isfinite(angle_deg) || std::abs(angle_deg) >= 90.0)
    return refuse("a draft is between -90° and 90°");
  if (loops.empty()) return refuse("nothing to extrude: the profile has no closed shapes");
  // An end that is NaN takes the other's value, which makes the depth 0 and is refused below; two
  // NaN ends fail the finite test there.
  if (std::isnan(from)) from = to;
  if (std::isnan(to)) to = from;
  const double lo = std::min(from, to);
  const double hi = std::max(from, to);
  if (!(std::isfinite(lo) && std::isfinite(hi) && hi - lo > 1e-6))
    return refuse("an extrusion needs a distance");
  const bool drafted = std::abs(angle_deg) >= 1e-9;
  // Two-sided drafts must be centred: −3 to 3 passes, while −2 to 3 sums to 1 and is refused.
  // Straight extrusions may span the plane unevenly.
  if (drafted && lo < 0 && hi > 0 && std::abs(lo + hi) > 1e-9)
    return refuse("a drafted extrusion goes one way from its plane or half each way");
  const double area = feature::profile_loops_area(loops);
  // Written as a negated comparison so that a NaN area is refused too.
  if (!(area * (hi - lo) > 0)) return refuse("the profile has no area");
  if (!drafted) return extrude_straight(loops, plane, lo, hi, area);
  return extrude_drafted(loops, plane, lo, hi, angle_deg);
}

// Offsets are measured from the plane, not from lo: with taper 0.1, heights 2 and 12 are offset by
// 0.2 and 1.2.
std::optional<std::vector<DraftSection>> draft_sections(const std::vector<ProfileLoop>& loops, double lo,
                                                        double hi, double taper) {
  std::vector<double> heights{lo};
  // The offset follows |h|, which changes direction at the plane. Without this section, −5 to 5
  // would join two equally offset ends by straight walls and lose the taper between them.
  if (lo < 0 && hi > 0) heights.push_back(0.0);
  heights.push_back(hi);
  std::vector<DraftSection> sections;
  sections.reserve(heights.size());
  for (double h : heights) {
    auto offset = offset_loops(loops, std::abs(h) * taper);
    if (!offset) return std::nullopt;
    sections.push_back(DraftSection{std::move(*offset), h});
  }
  return sections;
}

// Simpson's rule is exact for areas up to cubic in height, which covers straight-sided outlines
// whose corners persist. A 10 × 10 square tapering inward by 0.1 over height 10 has areas 100, 81
// and 64, hence 10/6 · (100 + 324 + 64) ≈ 813.3.
std::optional<double> simpson_volume(const std::vector<ProfileLoop>& loops,
                                     const std::vector<DraftSection>& sections, double taper) {
  double volume = 0.0;
  for (std::size_t i = 0; i + 1 < sections.size(); ++i) {
    const DraftSection& a = sections[i];
    const DraftSection& b = sections[i + 1];
    // The mean height gives the right offset only while both sections lie on one side of the
    // plane, which the section at 0 ensures.
    auto mid = offset_loops(loops, std::abs(a.height + b.height) * 0.5 * taper);
    if (!mid) return std::nullopt;
    volume += (b.height - a.height) / 6.0 *
              (feature::profile_loops_area(a.loops) + 4.0 * feature::profile_loops_area(*mid) +
               feature::profile_loops_area(b.loops));
  }
  return volume;
}

std::optional<MeasuredSections> measure_sections(const std::vector<ProfileLoop>& loops, double taper,
                                                 std::vector<DraftSection> sections) {
  // The volume has to be taken before the sections are moved into the result.
  auto volume = simpson_volume(loops, sections, taper);
  if (!volume) return std::nullopt;
  return MeasuredSections{std::move(sections), *volume};
}

solid_error::Result<lib::BuiltBody> extrude_drafted(const std::vector<ProfileLoop>& loops,
                                                    const PlaneFrame& plane, double lo, double hi,
                                                    double angle_deg) {
  // Sideways movement per unit of height; it keeps the angle's sign, so a negative draft offsets
  // the other way.
  const double taper = std::tan(angle_deg * kDegree);
  const std::vector<ProfileLoop> prepared = orient_loops(loops);
  const std::vector<ProfileLoop> arcs = has_cubic(prepared) ? orient_loops(arc_loops(prepared)) : prepared;

  // Nothing that goes wrong in the exact attempt is reported: a refused offset, a failed build or
  // a failed check all fall through to the facets.
  if (auto sections = draft_sections(arcs, lo, hi, taper)) {
    if (auto measured = measure_sections(arcs, taper, std::move(*sections))) {
      auto solid = solid_error::guarded(
          "drafted extrusion", [&] { return build_drafted_solid(arcs.size(), measured->sections, plane); });
      if (auto body = feature::check_exact_result(std::move(solid), measured->volume)) {
        return lib::BuiltBody{std::move(*body), lib::BuildKind::exact};
      }
    }
  }

  // Sampled from the prepared loops rather than their arc versions, so cubics are not approximated
  // twice. The volume below is that of the polygons, the shape the mesh really has.
  const std::vector<ProfileLoop> polygons = orient_loops(polygon_loops(prepared));
  auto sections = draft_sections(polygons, lo, hi, taper);
  if (!sections) return collapsed(angle_deg);
  auto volume = simpson_volume(polygons, *sections, taper);
  if (!volume) return collapsed(angle_deg);
  return drafted_mesh(*sections, plane, *volume);
}

solid_error::Result<lib::BuiltBody> drafted_mesh(const std::vector<DraftSection>& sections,
                                                 const PlaneFrame& plane, double expected_volume) {
  lib::BodyMesh mesh;
  const std::size_t loop_count = sections.empty() ? 0 : sections.front().loops.size();
  for (std::size_t i = 0; i < loop_count; ++i) {
    // contours[s][c]: vertex numbers of contour c (outer, holes) of section s.
    std::vector<std::vector<std::vector<std::uint32_t>>> contours;
    // The plane coordinates of the same points in the same order as `contours`, kept for
    // triangulating the caps.
    std::vector<std::vector<feature::Polygon>> flat;
    for (const DraftSection& section : sections) {
      if (i >= section.loops.size() ||
          section.loops[i].holes.size() != sections.front().loops[i].holes.size())
        return sides_apart();
      auto& sc = contours.emplace_back();
      auto& sf = flat.emplace_back();
      auto add = [&](const Profile& profile) {
        feature::Polygon points = feature::profile_points(profile);
        auto& c = sc.emplace_back();
        for (const Point2& p : points) {
          // The number is taken before the push, so it is the index the new vertex is about to
          // get.
          c.push_back(static_cast<std::uint32_t>(mesh.positions.size()));
          mesh.positions.push_back(feature::plane_point(plane, p[0], p[1]) + section.height * plane.normal);
        }
        sf.push_back(std::move(points));
      };
      add(section.loops[i].outer);
      for (const Profile& h : section.loops[i].holes) add(h);
    }
    for (std::size_t s = 0; s + 1 < contours.size(); ++s) {
      for (std::size_t r = 0; r < contours[s].size(); ++r) {
        const auto& lower = contours[s][r];
        const auto& upper = contours[s + 1][r];
        // Walls join point j below to point j above, so both contours need equally many points.
        if (lower.size() != upper.size()) return sides_apart();
        const std::size_t n = lower.size();
        for (std::size_t j = 0; j < n; ++j) {
          // The last point wraps to the first: with n = 4, j = 3 pairs with k = 0. Each quad is
          // split along lower[j]–upper[k], and neighbouring quads run along their shared side in
          // opposite directions.
          const std::size_t k = j + 1 == n ? 0 : j + 1;
          mesh.triangles.push_back({lower[j], lower[k], upper[k]});
          mesh.triangles.push_back({lower[j], upper[k], upper[j]});
        }
      }
    }
    // Reuses the wall vertices through `index` instead of adding new ones; otherwise the caps
    // would not be joined to the walls and the shell would stay open.
    auto cap = [&](std::size_t s, bool bottom) {
      std::vector<double> coords;
      std::vector<std::uint32_t> starts;
      std::vector<std::uint32_t> index;
      for (std::size_t c = 0; c < flat[s].size(); ++c) {
        // Records where each hole begins among the flattened points: an outer contour of 4 points
        // and two holes of 4 give 4 and 8.
        if (c > 0) starts.push_back(static_cast<std::uint32_t>(index.size()));
        for (const Point2& p : flat[s][c]) coords.insert(coords.end(), {p[0], p[1]});
        index.insert(index.end(), contours[s][c].begin(), contours[s][c].end());
      }
      const std::vector<std::uint32_t> tri = earcut::triangulate(coords, starts);
      for (std::size_t t = 0; t + 2 < tri.size(); t += 3) {
        const std::uint32_t a = index[tri[t]], b = index[tri[t + 1]], c = index[tri[t + 2]];
        // Swapping two corners makes the bottom cap face away from the top one.
        mesh.triangles.push_back(bottom ? std::array<std::uint32_t, 3>{a, c, b}
                                        : std::array<std::uint32_t, 3>{a, b, c});
      }
    };
    // Only the first and last sections are capped; one in the middle is just a ring shared by the
    // walls below and above it.
    if (!contours.empty()) {
      cap(0, true);
      cap(contours.size() - 1, false);
    }
  }
  turn_outward(mesh);
  return feature::check_mesh_body(std::move(mesh), expected_volume, "drafted extrusion");
}

}  // namespace corvantile::draft
