#pragma once

// Fillets of whole chains of edges: one fillet surface per edge, joined
// end to end, stitched in as an open or a closed run.

#include <optional>
#include <vector>

#include "engines/fillet/edge_select/lookups.h"
#include "engines/fillet/fillet.h"
#include "engines/fillet/geometry/geometry.h"

namespace corvantile::fillet {

// The chain (a wire of oriented edges along one shared face) filleted in
// one piece, in place.
Outcome<void> fillet_chain(FilletShell& shell, const FWire& chain, const FilletOptions& options);

// Each chain edge's share of the chain's parameter: edge i covers
// [starts[i], starts[i] + spans[i]].
struct WireParameters {
  std::vector<double> starts;
  std::vector<double> spans;
};
std::optional<WireParameters> wire_parameters(const FWire& chain);

// The radius of a chain section at the wire parameter s.
struct ChainRadius {
  std::variant<double, RadiusLaw::Variable, std::pair<std::vector<double>, std::vector<double>>> source;
  double at(double s) const;
};

// The identities of an open chain's first and last edge.
struct ChainEnds {
  EdgeId first = 0;
  EdgeId last = 0;
};

// One fillet surface per chain edge between the shared face and the edge's
// adjacent face; an open chain's end edges reach one step past its ends.
std::optional<std::vector<NurbsSurface>> chain_fillet_surfaces(
    const FilletShell& shell, const EdgeSpot& shared, const std::vector<std::pair<FEdge, EdgeSpot>>& edges,
    const WireParameters& params, const ChainRadius& radius, const std::optional<ChainEnds>& ends,
    const FilletOptions& options);

// Surfaces joined along v, piece m over [m, m + 1].
std::optional<NurbsSurface> concat_surfaces(const std::vector<NurbsSurface>& pieces);

Outcome<void> fillet_closed_chain(FilletShell& shell, std::size_t shared_face, std::size_t boundary,
                                  const std::vector<EdgeSpot>& adjacent,
                                  const std::vector<NurbsSurface>& surfaces);
Outcome<void> fillet_open_chain(FilletShell& shell, const FWire& chain, const EdgeSpot& shared,
                                const std::vector<EdgeSpot>& adjacent,
                                const std::vector<NurbsSurface>& surfaces);

// An edge along the whole curve with new vertices at its two ends.
FEdge edge_along(NurbsCurve c);
// The four-edge fillet face over a surface: contact edge (reversed), start
// pcurve edge, side edge (reversed), end pcurve edge (reversed).
FFace chain_fillet_face(const NurbsSurface& surface, const FEdge& contact, const FEdge& start,
                        const FEdge& side, const FEdge& end);
// The new run of the shared face along the fillet faces' contact edges.
FWire rebuild_contact_wire(const std::vector<FFace>& fillet_faces);

// Vertices within 1e-6 of one another become one, then edges between the
// same two vertices along the same curve become one.
void weld_shell(FilletShell& shell);

}  // namespace corvantile::fillet
