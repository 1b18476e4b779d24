#pragma once

// Edge references found again in a rebuilt body: every sharp edge gets a
// signature (curve kind, direction, place in the body's box, length, the
// normals of its two faces), a stored signature is matched against them,
// and a straight edge that an edit cut into pieces resolves to its pieces.

#include <cstddef>
#include <optional>
#include <vector>

#include "doc/records.h"
#include "kernel/edit/edge_index.h"

namespace corvantile::refs {

// One signature per edge, in edge order.
std::vector<doc::EdgeSignature> edge_signatures(const edit::EdgeIndex& edges);

// How well a current signature fits a stored one (smaller is better); none
// for another curve kind, face normals 0.1 or more apart in total, or
// directions more than 0.05 apart.
std::optional<double> match_signature(const doc::EdgeSignature& stored, const doc::EdgeSignature& current);

// The indices, ascending, of the current edges that are pieces of the
// stored straight edge: collinear with it, on the same faces, within its
// extent and shorter than it.
std::vector<std::size_t> split_pieces(const doc::EdgeSignature& stored,
                                      const std::vector<doc::EdgeSignature>& current);

struct Resolution {
  // One edge, the pieces of a split edge, or none.
  std::vector<std::size_t> edges;
  // The edges are the pieces of a split edge.
  bool split = false;
};

// The current edges a reference names: its best match (score below 0.35,
// the lower index on a tie), else its stored index when that edge matches
// at all; the pieces instead when its straight edge was split.
Resolution resolve_edge(const doc::EdgeRef& ref, const std::vector<doc::EdgeSignature>& current);
// Only tests call it: the edges a reference names, as a list.
std::vector<std::size_t> resolve_edge_ref(const doc::EdgeRef& ref,
                                          const std::vector<doc::EdgeSignature>& current);

// Whether a stored signature carries no box extents (an older reference
// without them): its split pieces are then told apart by direction and
// faces only.
bool lacks_span(const doc::EdgeSignature& s);

}  // namespace corvantile::refs
