#pragma once

// Feature bodies as export bodies: the kernel's body placed and converted
// below (kernel/lib/export_body): pre-written STEP entities of the kernel's
// own STEP text (exact faces stay exact), a solid of merged planar faces and
// recognised cylinders when the body is a mesh or the kernel couldn't write
// it, or its tessellation for a mesh format.

#include <string>
#include <string_view>
#include <vector>

#include "core/geom/geom3d.h"
#include "core/options/options.h"
#include "doc/doc_error.h"
#include "doc/eval_records.h"
#include "kernel/lib/body.h"

namespace corvantile::doc {

// A built body and its notes as export bodies, placed and tessellated at
// the set's mesh tolerance (clamped as features are built). The product
// name is the option set's name, else `node_name`; the set's `extrude`
// format chooses STEP or a mesh. A body that cannot be written without
// faults is refused with `Unsupported` "{node} couldn't be written as STEP:
// {why} (stage: {stage})".
// Has the kernel's STEP writer made ready while the bodies are built, for an
// export that will write STEP.
void prepare_writer();

DocResult<eval::NodeSolids> export_built_body(const lib::Body& built, const std::vector<std::string>& notes,
                                              std::string_view node_name, const options::OptionsJson& options,
                                              const geom3d::Affine3& placement);

}  // namespace corvantile::doc
