#pragma once

// The nodes that are no feature, evaluated by their kind and view: an
// import as its extruded art or its solids, a text or sketch as its
// extrusion, and the body a feature sees of such a node (its meshes merged).

#include <vector>

#include "core/mesh/prepare.h"
#include "core/options/options.h"
#include "doc/cache.h"
#include "doc/doc_error.h"
#include "doc/eval_records.h"
#include "doc/project.h"

namespace corvantile::eval {

// The solids of a node that is no feature, in its own frame, by kind and
// view, with the option set the caller chose. Unsupported "{name} isn't a
// solid" for a group, a plane, a feature and a node shown flat.
doc::DocResult<NodeSolids> view_solids(cache::DocCache& cache, const doc::Document& project,
                                       const doc::Node& node, const options::OptionsJson& options);

// The body of a node that is no feature: its solids as meshes merged into
// one faceted mesh body, voids turned to face inward (a solidified import
// straight from its prepared bodies). Unsupported "{name} has no solid"
// when nothing is left.
doc::DocResult<EvalPtr> view_body(cache::DocCache& cache, const doc::Document& project,
                                  const doc::Node& node);

// Prepared bodies as one mesh: each outer shell as it is, each void after
// it turned to face inward (reversed when its signed volume is positive).
lib::BodyMesh merge_prepared(const std::vector<mesh::PreparedMesh>& bodies);

// The extrude group of a text node's option set, its object name the set's
// name or else the text's default name.
options::ExtrudeOptions text_options(const options::OptionsJson& options);

}  // namespace corvantile::eval
