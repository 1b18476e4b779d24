#pragma once

#include <optional>
#include <vector>

#include "core/formats.h"
#include "core/mesh/mesh.h"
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

// The hint at the units of a mesh whose largest extent is `largest_mm`
// (warnings: "largest dimension is {} mm; if this was modelled in inches,
// pass --units in" below 3 mm, "… in metres or microns, pass --units" above
// 3000 mm); none in between, for an empty mesh, or when the file states its
// unit. The analysis and the conversions of a mesh give the same.
std::optional<core::Note> unit_hint(double largest_mm, bool unit_stated);
// The same of a loaded mesh (its largest extent, its file's unit).
std::optional<core::Note> unit_hint(const LoadedMesh& loaded);

}  // namespace corvantile::mesh
