#pragma once

// A body as the export bodies of one product: for a mesh format its
// tessellation (triangles that have no area as written taken out, with any
// flat piece of no thickness); for STEP the kernel's own STEP text taken
// apart into pre-written entities (exact faces stay exact) where every shell
// of the solid is closed, else, for a mesh body, an open solid or a solid
// the kernel couldn't write, solids of merged planar faces and recognised
// cylinders built from its tessellation: one per closed shell, flat pieces
// left out, faces that would not close up redone without the merge or fit
// that broke them.

#include <expected>
#include <string>
#include <vector>

#include "core/model/export_records.h"
#include "core/report.h"
#include "kernel/lib/body.h"

namespace corvantile::lib {

// The export bodies of `body` (already placed), tessellated at `tolerance`
// mm and named `product`; `step` chooses STEP over a mesh format. A mesh
// that does not close up adds the warning "{product} doesn't close up as a
// mesh at {tolerance} mm: it has holes" to the report; building faces adds
// the face-count notes, and leaving out flat pieces a note. When the body
// cannot be written as STEP without faults, the error says why and at which
// stage, "{why} (stage: {stage})": entities that do not hold together
// (entities), a faceted mesh that does not close up (mesh), or not once its
// triangles without area are taken out (weld), a shell that does not close
// up on its own or none but flat pieces (shells), faces that do not close
// up even one per triangle (faces).
std::expected<std::vector<model::ExportBody>, std::string> export_bodies(const Body& body, double tolerance,
                                                                         const std::string& product,
                                                                         bool step,
                                                                         core::VectorReport& report);

}  // namespace corvantile::lib
