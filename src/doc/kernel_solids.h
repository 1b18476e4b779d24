#pragma once

// Feature nodes as export bodies: the kernel's body, placed, as pre-written
// STEP entities of the kernel's own STEP text (exact faces stay exact), as a
// solid of merged planar faces and recognised cylinders when the body is a
// mesh or the kernel couldn't write it, or as its tessellation for a mesh
// format.

#include <string>
#include <string_view>
#include <vector>

#include "core/geom/geom3d.h"
#include "core/model/export_records.h"
#include "core/options/options.h"
#include "core/report.h"
#include "doc/cache.h"
#include "doc/doc_error.h"
#include "doc/eval.h"
#include "doc/project.h"
#include "kernel/lib/body.h"

namespace corvantile::step {

// The feature node evaluated through the kernel at the export tolerance and
// turned into export bodies (see the file comment). The product name is the
// option set's name, else the node's. An evaluation error comes back
// unchanged; a body that cannot be written without faults is refused with
// `Unsupported` "{node} couldn't be written as STEP".
doc::DocResult<eval::NodeSolids> export_kernel_solids(const doc::Document& project, cache::DocCache& cache,
                                                  const doc::Node& node, const options::OptionsJson& options,
                                                  const geom3d::Affine3& placement);

// The same from a built body and its notes (what `export_kernel_solids`
// does after the evaluation); `node_name` names the node in the error.
doc::DocResult<eval::NodeSolids> export_built_body(const lib::Body& built, const std::vector<std::string>& notes,
                                               std::string_view node_name, const options::OptionsJson& options,
                                               const geom3d::Affine3& placement);

}  // namespace corvantile::step
