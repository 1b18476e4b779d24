/*
 * Reflects a body in a plane by mapping it with one affine matrix, then reverses its orientation,
 * because a reflection turns a solid inside out.
 */
#include "kernel/edit/mirror.h"

#include <cmath>
#include <utility>

#include "kernel/lib/transform.h"

namespace corvantile::edit {

solid_error::Result<lib::Body> mirror_body(const lib::Body& body, lib::Vec3 point, lib::Vec3 normal) {
  lib::Vec3 n = normal;
  double s = geom3d::dot(n, n);
  if (s > 0.0) {
    const double r = std::sqrt(s);
    n = {n.x / r, n.y / r, n.z / r};
    s = geom3d::dot(n, n);
  }
  if (s < 0.5)
    return std::unexpected(solid_error::SolidError::refused("mirror", "a mirror plane needs a direction"));
  const double a = n.x, b = n.y, c = n.z;
  const double k = 2.0 * geom3d::dot(point, n);
  // Sends x to x − 2(x·n)n + 2(point·n)n, with k the factor of the last term. For the plane z = 5,
  // k is 10 and z = 3 lands on 7.
  const lib::Affine m{1 - 2 * a * a, -2 * a * b,    -2 * a * c,    k * a,  //
                      -2 * a * b,    1 - 2 * b * b, -2 * b * c,    k * b,  //
                      -2 * a * c,    -2 * b * c,    1 - 2 * c * c, k * c};
  lib::Body mapped = lib::transform_body(body, m);
  if (auto* mesh = std::get_if<lib::BodyMesh>(&mapped)) {
    for (auto& t : mesh->triangles) std::swap(t[1], t[2]);
    return mapped;
  }
  return brep::flip_faces(std::get<brep::Solid>(mapped));
}

}  // namespace corvantile::edit
