#pragma once

// Rounds (fillets) and bevels (chamfers) chosen edges of exact
// boundary-representation solids. The kernel's fillet and chamfer operation
// calls `edge_select::fillet_edges_generic`; everything else here is the
// option and error vocabulary the engine's phases share. The phases, in
// order:
//   1. the entry matches each pick to an edge and converts the first shell
//      into the working shell (edge_select/entry, convert);
//   2. the driver checks the selection; a selection of one constant radius,
//      round or chamfered, is blended whole where it allows: every fillet
//      swept from exact rolling-ball sections, meeting its neighbours on
//      tangent runs, in mitres and at ball corners (blend/);
//   3. otherwise the driver groups the edges into chains along face
//      boundaries (edge_select/driver, lookups), and each chain is filleted
//      as one wire, else edge by edge (edge_select/dispatch, single_edge);
//   4. a chain's fillet surfaces are swept from rolling-ball sections
//      (ops/chain, geometry/) and stitched in: the faces beside it cut, the
//      new faces inserted, the ends replaced (ops/open, ops/closed, ops/weld,
//      topology/);
//   5. the entry converts the working shell back and checks that every
//      filleted edge added a face and every shell bounds a solid.
// An error of a phase is one FilletError; the entry reports it as the solid
// stack's error record. LW_FILLET_DEBUG switches the traces on,
// LW_FILLET_STRICT_CLOSED makes the entry drop a result that is not closed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/geom/vec3.h"
#include "core/model/solid_error.h"
#include "engines/brep_core/kernel.h"
#include "engines/brep_core/occt_bridge.h"

namespace corvantile::fillet {

// The shape of every cross-section of a fillet surface.
struct FilletProfile {
  struct Round {};    // circular arc between the two contact points
  struct Chamfer {};  // straight segment between the two contact points
  struct Ridge {};    // two straight pieces meeting at the section's apex
  // A plane B-spline curve (clamped knots, degree = knots − points − 1)
  // mapped into each section: x runs from the first contact point to the
  // second, y towards the apex.
  struct Custom {
    std::vector<double> knots;
    std::vector<std::array<double, 2>> points;
  };
  using Shape = std::variant<Round, Chamfer, Ridge, Custom>;
  Shape shape = Round{};

  bool is_round() const { return std::holds_alternative<Round>(shape); }
  bool is_chamfer() const { return std::holds_alternative<Chamfer>(shape); }
};

// The radius (or chamfer distance) of the cross-sections.
struct RadiusLaw {
  struct Constant {
    double r = 0.1;
  };
  // The radius at the normalised parameter t: of the edge for a single edge,
  // of the whole chain for a chain. Shared, never copied, called only on the
  // calling thread.
  struct Variable {
    std::shared_ptr<const std::function<double(double)>> f;
  };
  // One radius per selected edge, in the order of the selected edges.
  struct PerEdge {
    std::vector<double> radii;
  };
  using Law = std::variant<Constant, Variable, PerEdge>;
  Law law = Constant{};

  static RadiusLaw constant(double r) { return RadiusLaw{Constant{r}}; }
  static RadiusLaw variable(std::function<double(double)> f) {
    return RadiusLaw{Variable{std::make_shared<const std::function<double(double)>>(std::move(f))}};
  }
  static RadiusLaw per_edge(std::vector<double> radii) { return RadiusLaw{PerEdge{std::move(radii)}}; }
};

struct FilletOptions {
  FilletProfile profile;
  RadiusLaw radius;
  // Equal steps of the normalised edge parameter at which rolling-ball
  // sections are sampled along each filleted edge.
  std::uint64_t division = 5;
};

// The engine's one error type; every phase answers success or one of these.
struct FilletError {
  enum class Kind : std::uint8_t {
    VariableRadiusOnClosedWire = 0,
    WireNotContinuous = 1,
    SharedFaceNotFound = 2,
    AdjacentFacesNotFound = 3,
    FilletSurfaceFailed = 4,
    GeometryFailed = 5,   // step: the failed step
    NonManifoldEdge = 6,  // count: faces sharing the edge
    EdgeNotFound = 7,
    UnsupportedGeometry = 8,  // step: the conversion's text
    EdgeTooShort = 9,
    PerEdgeRadiusCount = 10,  // count: radii, count2: edges
  };
  Kind kind = Kind::EdgeNotFound;
  std::string_view step;
  std::uint64_t count = 0;
  std::uint64_t count2 = 0;

  static FilletError of(Kind k) { return FilletError{k, {}, 0, 0}; }
  static FilletError geometry(std::string_view step) { return FilletError{Kind::GeometryFailed, step, 0, 0}; }
  static FilletError unsupported(std::string_view text) {
    return FilletError{Kind::UnsupportedGeometry, text, 0, 0};
  }
  static FilletError non_manifold(std::uint64_t faces) {
    return FilletError{Kind::NonManifoldEdge, {}, faces, 0};
  }
  static FilletError radius_count(std::uint64_t radii, std::uint64_t edges) {
    return FilletError{Kind::PerEdgeRadiusCount, {}, radii, edges};
  }

  // The display text, payload filled in; no kind number, no prefix.
  std::string text() const;
  friend bool operator==(const FilletError&, const FilletError&) = default;
};

template <class T>
using Outcome = std::expected<T, FilletError>;

}  // namespace corvantile::fillet

namespace corvantile::edge_select {

using solid_error::Result;
using solid_error::SolidError;

// Rounds (chamfer false) or bevels (chamfer true) the edges of the solid's
// first shell picked by the points: each point picks the edge whose
// parameter midpoint is nearest. `size` is the radius or chamfer distance,
// already checked finite and above zero. Answers the new solid or the error
// record; the solid is consumed. An error of the engine's phases is the
// FilletError's text at stage "fillet" (Refused for what the input cannot
// have filleted, Failed for geometry that did not work out); the entry's own
// checks are "no shell", "no edge" (Refused), "fillet silently skipped: …"
// and the boundary check "solid: …" (Rejected).
Result<brep_core::KSolid> fillet_edges_generic(brep_core::KSolid solid, const geom3d::Vec3* picks,
                                               std::size_t pick_count, double size, bool chamfer);

// The same with options of the caller's own (a variable radius, another
// profile, a finer sampling).
Result<brep_core::KSolid> fillet_edges_with(brep_core::KSolid solid, std::span<const geom3d::Vec3> picks,
                                            const fillet::FilletOptions& options);

// The same for solids of OpenCASCADE: in through the kernel conversion, out
// as a solid of OpenCASCADE.
Result<brep_core::OcctShape> fillet_edges_generic(const brep_core::OcctShape& solid,
                                                  std::span<const geom3d::Vec3> picks, double size,
                                                  bool chamfer);

}  // namespace corvantile::edge_select
