#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/util/pool.h"
#include "kernel/brep.h"
#include "kernel/feature/draft_offset.h"
#include "kernel/lib/body.h"
#include "kernel/records.h"

// Extrusion of a profile region between two offsets along its plane's
// normal, straight or with a draft angle that tapers the side walls: an
// exact solid when it passes its check, else a faceted body, else the
// error that stopped both.
namespace corvantile::draft {

using kernel::PlaneFrame;

// The extrude feature: the region's loops (any orientation) from `from` to
// `to` along the normal (either order), tapered by `angle_deg` (outer
// profiles move inward away from the plane for a positive angle). Inputs
// it does not take (no loops, no distance, a draft outside (−90°, 90°), a
// draft both ways that is not half each way, no area) are refused at
// "extrusion"; a faceted result that fails its check is rejected at
// "extrusion: faceted result" (straight) or as `extrude_drafted` says.
solid_error::Result<lib::BuiltBody> extrude_profile(const std::vector<ProfileLoop>& loops,
                                                    const PlaneFrame& plane, double from, double to,
                                                    double angle_deg);

// A drafted extrusion of checked arguments: lo < hi on one side of the
// plane or centred on it, 1e-9 ≤ |angle| < 90. A profile that the draft
// offsets to nothing before the top fails at "drafted extrusion: sections".
solid_error::Result<lib::BuiltBody> extrude_drafted(const std::vector<ProfileLoop>& loops,
                                                    const PlaneFrame& plane, double lo, double hi,
                                                    double angle_deg);

// The profile as its sampled outline (`feature::profile_points`): lines
// through the points and back to the first; the loops' profiles likewise.
Profile polygon_profile(const Profile& profile);
std::vector<ProfileLoop> polygon_loops(const std::vector<ProfileLoop>& loops);

// The region's profiles offset for one height (signed, along the normal).
struct DraftSection {
  std::vector<ProfileLoop> loops;
  double height = 0.0;
};

// Sections at lo, 0 (when lo < 0 < hi) and hi, each the prepared loops
// offset by |h| · taper; none when an offset is refused.
std::optional<std::vector<DraftSection>> draft_sections(const std::vector<ProfileLoop>& loops, double lo,
                                                        double hi, double taper);

// Simpson's rule over each pair of consecutive sections with the loops
// offset for the mid-height; none when that offset is refused.
std::optional<double> simpson_volume(const std::vector<ProfileLoop>& loops,
                                     const std::vector<DraftSection>& sections, double taper);

struct MeasuredSections {
  std::vector<DraftSection> sections;
  double volume = 0.0;
};
std::optional<MeasuredSections> measure_sections(const std::vector<ProfileLoop>& loops, double taper,
                                                 std::vector<DraftSection> sections);

// `make(i)` for i = 0 … count − 1 side by side on the worker pool, each into
// its own slot, gathered in index order: the results, or the first failure
// met in that order (an exception thrown by an item comes back where running
// the items one after the other would have met it).
template <typename T, typename F>
brep::Result<std::vector<T>> made_side_by_side(std::size_t count, F&& make) {
  struct Made {
    std::optional<brep::Result<T>> result;
    std::exception_ptr fault;
  };
  std::vector<Made> made(count);
  pool::run_chunks(count, [&](std::size_t i) {
    try {
      made[i].result = make(i);
    } catch (...) {
      made[i].fault = std::current_exception();
    }
  });
  std::vector<T> out;
  out.reserve(count);
  for (Made& m : made) {
    if (m.fault) std::rethrow_exception(m.fault);
    if (!*m.result) return std::unexpected(std::move(m.result->error()));
    out.push_back(std::move(**m.result));
  }
  return out;
}

// The faceted drafted body of sections of line profiles: side walls between
// consecutive sections, the bottom and top caps triangulated, every loop its
// own closed shell, turned outward; checked against the expected volume.
// Sections whose loops or points do not correspond fail at "drafted
// extrusion: faceted sides"; a failed check is rejected at "drafted
// extrusion: faceted result".
solid_error::Result<lib::BuiltBody> drafted_mesh(const std::vector<DraftSection>& sections,
                                                 const PlaneFrame& plane, double expected_volume);

// The exact drafted solid: per region loop one shell of side faces between
// consecutive sections (outer boundary, then each hole), the top cap and the
// bottom cap inverted. An error when sections do not correspond or a face or
// shell cannot be made.
brep::Result<brep::Solid> build_drafted_solid(std::size_t loop_count,
                                              const std::vector<DraftSection>& sections,
                                              const PlaneFrame& plane);

// Connector edges between a lower and an upper wire's vertices, keyed by the
// two vertices' entities (looked up, never iterated).
using ConnectorMap = std::map<std::pair<std::uintptr_t, std::uintptr_t>, brep::Shape>;

// One face per pair of corresponding edges of the two wires (equal edge
// counts), on the ruled surface between them, in the order of the lower
// wire's edges; connectors made once and shared by neighbouring faces.
brep::Result<std::vector<brep::Shape>> side_faces_between(const brep::Shape& lower, const brep::Shape& upper,
                                                          ConnectorMap& connectors);

// Every face of four edges whose first and third edges are straight and
// whose surface is a B-spline gets the plane through its corners instead,
// its normal on the side of the ruled surface's.
void planarize_side_faces(const std::vector<brep::Shape>& faces);

}  // namespace corvantile::draft
