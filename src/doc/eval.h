#pragma once

// Evaluation of project nodes into geometry: a node's solids as export
// bodies (what export writes and measurement measures), and a node's kernel
// body (what a feature consumes). Features are built through the modelling
// kernel and kept in the run's `DocCache` under a key text of everything
// they depend on, so a feature reached several times in one run is built
// once per chordal tolerance. The records, limits and tolerance rule are
// doc/eval_records'; the nodes that are no feature doc/view_eval's.

#include "core/geom/geom3d.h"
#include "core/options/options.h"
#include "doc/cache.h"
#include "doc/command_tree.h"
#include "doc/doc_error.h"
#include "doc/eval_records.h"
#include "doc/project.h"
#include "doc/records.h"
#include "doc/view_eval.h"

namespace corvantile::eval {

// The body of any node. A feature is built (or taken from the cache) at the
// chordal tolerance (mm; not finite: 0.05, else clamped to 0.001 … 5). Any
// other node is evaluated as meshes by its kind and view and merged into
// one faceted mesh body, voids turned to face inward. `next`: what the
// caller does with the feature's body at that tolerance next, which the
// kernel call that makes it starts beside its own checks.
enum class Next {
  nothing,
  // Meshes it: the boolean that makes it tessellates it.
  meshed,
  // Writes it as STEP: the fillet or chamfer that makes it writes its text
  // and takes its tessellation's positions (for the box).
  written,
};
doc::DocResult<EvalPtr> evaluate_feature(cache::DocCache& cache, const doc::Document& project,
                                         const doc::Node& node, double tolerance, Next next = Next::nothing);

// The evaluated body of an input node moved by the node's own transform, as
// the feature whose child it is sees it.
doc::DocResult<lib::BuiltBody> input_body(cache::DocCache& cache, const doc::Document& project,
                                          const doc::Node& input, double tolerance);

// The node's solids in its own frame, by kind and view, with the option set
// the caller chose. Unsupported "{name} isn't a solid" for a group, a plane
// and a node shown flat.
doc::DocResult<NodeSolids> node_solids(cache::DocCache& cache, const doc::Document& project,
                                       const doc::Node& node, const options::OptionsJson& options);

// The node's solids moved by its placement (own transform composed with its
// ancestors'). An identity placement leaves them exactly as built.
doc::DocResult<NodeSolids> placed_node_solids(cache::DocCache& cache, const doc::Document& project,
                                              const doc::Node& node, const options::OptionsJson& options,
                                              const geom3d::Affine3& placement);

// The placed solids of a node for export and measurement: feature nodes
// through their kernel body, import, text and sketch nodes by their view;
// the `extrude` and `mesh_to_solid` formats of the set decide whether the
// bodies are solids (STEP) or meshes.
doc::DocResult<NodeSolids> node_bodies(cache::DocCache& cache, const doc::Document& project,
                                       const doc::Node& node, const options::OptionsJson& options,
                                       const geom3d::Affine3& placement);

// The display text of a document error.
using doc::display_doc_error;

}  // namespace corvantile::eval

namespace corvantile::feature {

// The id first, then every node under it, breadth first, children in node
// order.
using command::subtree_ids;

}  // namespace corvantile::feature
