#pragma once

#include <cstdint>
#include <vector>

#include "core/mesh/trimesh.h"
#include "core/solid/export_records.h"

// Cylinder recognition: bands of planar facets of a shell that form a
// faceted cylinder become cylindrical faces bounded by circular arcs.
namespace corvantile::surfaces {

struct CylinderRecognition {
  // The shell's faces: cylindrical faces and the remaining plane faces.
  std::vector<step::Face> faces;
  std::uint64_t cylinders = 0;
  std::uint64_t facets = 0;
  std::uint64_t cylindrical_faces = 0;
};

// The faces of one shell given by its mesh and planar faces, with the
// faceted cylinders found within `tolerance` (mm) made cylindrical.
CylinderRecognition recognize_cylinders(const mesh::TriMesh& shell, const std::vector<mesh::PlanarFace>& faces,
                                        double tolerance);

}  // namespace corvantile::surfaces
