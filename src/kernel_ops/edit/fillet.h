#pragma once

#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/brep.h"
#include "kernel/edit/edge_index.h"
#include "kernel/lib/body.h"
#include "kernel/lib/edge_cutter.h"

// Fillets and chamfers of picked edges: exact through the fillet engine when
// the body is exact and the engine's solid removes a plausible volume, else
// cut edge by edge from a faceted copy with cutter meshes, each cut checked
// by the volume it removed. The operation succeeds or fails as a whole.
//
// Only convex edges are rounded: at a concave edge (an inside corner, the
// foot of a boss) a fillet would add material, which this operation does not
// do, and cutting there would leave a notch; such an edge gives `kConcave`.
//
// A picked edge that runs on without a kink into others (the next edge along
// a face, the round of an earlier fillet) is rounded with its whole tangent
// chain on the exact path; the faceted path, cutting edge by edge, refuses
// it unless the whole chain is picked.
namespace corvantile::edit {

inline constexpr std::string_view kConcave =
    "a picked edge is concave: only edges that stick out can be rounded or chamfered";
inline constexpr std::string_view kChainNotPicked =
    "a picked edge runs on without a kink into an edge that isn't picked: pick every edge of that chain";
using lib::Vec3;
using solid_error::SolidError;

// Rounds (`chamfer` false: fillet of radius `size`) or bevels (`chamfer`
// true: chamfer of distance `size`) the edge nearest to each pick. The
// tolerance (mm, already clamped by the caller) sets the cutters' segment
// counts. Errors, without a stage: Refused "a fillet or chamfer needs a
// positive size", "no sharp edge there", `kConcave`, `kChainNotPicked`;
// Failed "can't round that edge" (its faces meet back to back); Rejected
// "the edge couldn't be rounded: the cut removed almost nothing", "the edge
// couldn't be rounded: the cut took away far too much"; or the boolean's own
// error.
solid_error::Result<lib::BuiltBody> fillet_edges(const lib::Body& body, const std::vector<Vec3>& picks,
                                                 double size, bool chamfer, double tolerance);

// --- the parts of `fillet_edges`, for its tests and benchmarks --------------

// An exact fillet: the engine's solid or its error.
using ExactFillet = std::function<brep::Result<brep::Solid>(const brep::Solid&, std::span<const Vec3>,
                                                            double size, bool chamfer)>;

// The fillet engine on the kernel's solids.
brep::Result<brep::Solid> engine_fillet(const brep::Solid& solid, std::span<const Vec3> picks, double size,
                                        bool chamfer);

// `fillet_edges` with the exact attempt made by `exact`.
solid_error::Result<lib::BuiltBody> fillet_edges_with(const ExactFillet& exact, const lib::Body& body,
                                                      const std::vector<Vec3>& picks, double size,
                                                      bool chamfer, double tolerance);

// The cross-section a fillet (or chamfer) of `size` removes per mm of a
// right-angled edge: (1 − π/4)·size² (size²/2).
double removal_per_length(double size, bool chamfer);

// The exact attempt alone: the engine's solid when it is closed and valid,
// keeps more than half the volume and removes more than nothing and less
// than 3·e·L + 0.5 (L the picked edges' length), and every picked edge is
// convex; else why not: a Fault at "fillet" for an exception raised inside
// the engine, the engine's own error, or the check that failed at stage
// "fillet" (`kConcave` Refused; "not a closed solid", "not a valid solid",
// "the removed volume is not plausible" Rejected). L takes in the tangent
// chains of the picked edges, which the engine rounds with them.
std::expected<lib::Body, SolidError> exact_fillet_attempt(const ExactFillet& exact, const brep::Solid& solid,
                                                          const std::vector<Vec3>& picks, double size,
                                                          bool chamfer);

// The faceted path alone, from a copy of `body`.
solid_error::Result<lib::BuiltBody> faceted_fillet(const lib::Body& body, const std::vector<Vec3>& picks,
                                                   double size, bool chamfer, double tolerance);

// Whether the material of the closed mesh goes on past the end `end` of a
// straight edge (`out` the unit direction leading away from the edge, n1 and
// n2 its faces' outward normals), next to the edge inside the corner: the
// edge runs into a wall there, and its cut must stop at the end rather than
// notch the wall.
bool material_past_end(const lib::BodyMesh& mesh, Vec3 end, Vec3 out, Vec3 n1, Vec3 n2, double size);

// The edge of `body` that a pick means: from the edge index when a record
// lies within 0.01 mm (a line, or a circle closed by its arcs), else from
// the creases of a tessellation at 0.01 mm within 2 mm; kind none when there
// is no such edge.
lib::EdgeCut resolve_pick(const lib::Body& body, Vec3 pick);

// The records `chosen` with every record they run on into without a kink
// (sharing an end within 1e-6 mm, leaving it in opposite directions within
// 2°), repeatedly.
std::set<std::size_t> tangent_chain(const EdgeIndex& index, std::set<std::size_t> chosen);
std::set<std::size_t> tangent_chain(const EdgeGrid& grid, std::set<std::size_t> chosen);

// Whether the material at the edge point `p`, between faces with the
// outward normals n1 and n2, lies only behind both faces (a convex edge), as
// seen on the closed mesh.
bool convex_edge(const lib::BodyMesh& mesh, Vec3 p, Vec3 n1, Vec3 n2, double size);

}  // namespace corvantile::edit
