/*
 * Dispatches on the body's form: a mesh is mapped here point by point, a solid by the B-rep
 * kernel.
 */
#include "kernel/lib/transform.h"

namespace corvantile::lib {

Body transform_body(const Body& body, const Affine& m) {
  if (const auto* mesh = std::get_if<BodyMesh>(&body)) {
    BodyMesh out;
    out.positions.reserve(mesh->positions.size());
    for (const Vec3& p : mesh->positions) {
      out.positions.push_back({m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
                               m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                               m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]});
    }
    // The indices stay valid as they are because the loop above keeps the positions' order and
    // count.
    out.triangles = mesh->triangles;
    return out;
  }
  return brep::transform(std::get<brep::Solid>(body), m);
}

}  // namespace corvantile::lib
