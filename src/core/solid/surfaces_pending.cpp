// Cylinder recognition is not built yet: until its own module replaces this
// one, every face stays planar and nothing is counted.
#include "core/solid/surfaces.h"

namespace corvantile::surfaces {

CylinderRecognition recognize_cylinders(const mesh::TriMesh& shell, const std::vector<mesh::PlanarFace>& faces,
                                        double) {
  CylinderRecognition out;
  out.faces = step::faces_from_planar(shell.vertices, faces);
  return out;
}

}  // namespace corvantile::surfaces
