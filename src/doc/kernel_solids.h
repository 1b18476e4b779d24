#pragma once

// A feature node's kernel body as export bodies: a mesh for the mesh
// formats; for STEP a solid with merged planar faces built from the body's
// tessellation.

#include "core/geom/geom3d.h"
#include "core/options/options.h"
#include "doc/cache.h"
#include "doc/doc_error.h"
#include "doc/eval.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::step {

// Evaluates the feature at the set's print mesh tolerance (clamped), moves
// a copy of its body by the placement, names it after the set's name or
// else the node's, carries the feature's notes into the report as
// information and gives one export body in the set's extrude format.
doc::DocResult<eval::NodeSolids> export_kernel_solids(const doc::Document& project, cache::DocCache& cache,
                                                      const doc::Node& node,
                                                      const options::OptionsJson& options,
                                                      const geom3d::Affine3& placement);

}  // namespace corvantile::step
