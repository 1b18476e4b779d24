#pragma once

// Edge selection, chaining and the fillet of single edges on the working
// shell.

#include <map>
#include <optional>
#include <vector>

#include "engines/fillet/edge_select/lookups.h"
#include "engines/fillet/fillet.h"

namespace corvantile::edge_select {

using fillet::FilletError;
using fillet::FilletOptions;
using fillet::Outcome;

// The driver: checks the selection, groups the selected edges into chains
// along face boundaries and fillets chain after chain, in place. `kinds` and
// `sources`, when given, are kept up to date for the blend's faces and edges
// (blend_edges).
Outcome<void> fillet_shell_edges(FilletShell& shell, const std::vector<EdgeId>& selected,
                                 const FilletOptions& options, fillet::SurfaceKinds* kinds = nullptr,
                                 fillet::SourceCurves* sources = nullptr);

// A chain: its edges in walking order and the face it was walked on.
struct EdgeChain {
  std::vector<EdgeId> edges;
  std::size_t face = 0;
};

// What the driver records for the dispatch: the last position of every
// selected edge in the list, and each one's oriented curve before anything
// changed.
struct ChainContext {
  std::map<EdgeId, std::size_t> positions;
  std::map<EdgeId, FilletCurve> curves;
};

// One chain filleted as one wire, or edge by edge, or put back as it was.
Outcome<void> dispatch_chain(FilletShell& shell, const EdgeChain& chain, const FilletOptions& options,
                             const ChainContext& context);

// The longest edge (in the shell's walking order) whose two ends lie within
// 1e-6 of one of 25 points along the curve, passing over the excluded ones.
std::optional<FEdge> find_edge_on_curve(const FilletShell& shell, const FilletCurve& curve,
                                        const std::map<EdgeId, bool>& excluded);
// The per-edge radii of a wire in wire order.
Outcome<std::vector<double>> wire_radii(const FWire& wire, const std::map<EdgeId, EdgeId>& chain_of,
                                        const std::map<EdgeId, std::size_t>& positions,
                                        const std::vector<double>& radii);

// The fillet of one edge between its two faces (the preferred one as face0
// when it is one of them); shell unchanged on failure.
Outcome<void> fillet_single_edge(FilletShell& shell, EdgeId id, std::size_t preferred_face,
                                 const FilletOptions& options);
// The first face other than face0 and face1 at an edge of theirs that
// touches the vertex.
std::optional<std::size_t> neighbour_face_at_vertex(const FilletShell& shell, std::size_t face0,
                                                    std::size_t face1, const brep_core::Vertex& v,
                                                    const EdgeFaceMap& map);
// The largest distance from 17 points of the curve to the surface.
double max_surface_drift(const FilletCurve& c, const NurbsSurface& s);

// 17-point polyline length of a curve over its range.
double polyline_length(const FilletCurve& c, int segments);

}  // namespace corvantile::edge_select
