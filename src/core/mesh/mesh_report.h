#pragma once

#include <vector>

#include "core/formats.h"
#include "core/model/input_analysis.h"
#include "core/report.h"

namespace corvantile::mesh {

// The analysis of a mesh input from its statistics rows (one per object):
// warnings for objects that are not watertight, for vertices that join
// separate fans and for cavities that cross the shells around them, information on repairs and on several
// shells, and a hint at the units when the largest extent is below 3 mm or above 3000 mm, unless the mesh is
// in the length unit its file states (`unit_stated`). Notes of several objects start with "object {id}: ".
// Never fails.
core::InputAnalysis mesh_report_notes(std::vector<core::MeshObjectReport> rows, core::InputFormat kind,
                                      bool unit_stated = false);

}  // namespace corvantile::mesh
