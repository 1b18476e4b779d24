#pragma once

#include <array>
#include <vector>

#include "core/report.h"

// The analysis of a mesh input by `analyze` and `validate`: the notes its
// per-object statistics call for and its overall size.
namespace corvantile::mesh {

struct MeshAnalysis {
  // The largest x, y and z extent over the objects (NaN ignored).
  std::array<double, 3> size_mm{};
  // No note is a warning.
  bool clean = true;
  // No bounds; the notes; `input_elements` the triangles of all objects.
  core::VectorReport report;
};

// Per object, in order (prefixed "object {id}: " when there are several):
// the not-watertight warning, the repair's before-and-after counts, the
// pinched-vertex warning, the separate-shells note; then the units hint
// when the largest extent is under 3 mm or over 3000 mm.
MeshAnalysis mesh_report_notes(const std::vector<core::MeshObjectReport>& rows);

}  // namespace corvantile::mesh
