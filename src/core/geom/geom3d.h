#pragma once

#include <array>
#include <optional>

#include "core/geom/vec3.h"

// 3D placements, the circle through three points, unit vectors and where a
// ray meets a triangle.
namespace corvantile::geom3d {

// A placement: rotation matrix `m` (row by row), uniform scale `s` and
// translation `t`. A point p maps to s·(m·p) + t, a direction d to m·d.
// Every operation here that builds a matrix builds a rotation (orthonormal),
// which `affine_inverse` relies on.
struct Affine3 {
  std::array<std::array<double, 3>, 3> m{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  double s = 1.0;
  Vec3 t;
  friend bool operator==(const Affine3&, const Affine3&) = default;
};

// m = I, s = 1, t = 0.
constexpr Affine3 affine_identity() {
  return {};
}

Vec3 apply_point(const Affine3& a, Vec3 p);
Vec3 apply_direction(const Affine3& a, Vec3 d);

// The placement of a node's transform: translation, rotation angles about x,
// y and z in degrees (x applied first: Rz·Ry·Rx) and scale. Matrix entries
// within 1e-12 of 0, 1 or -1 are snapped to them, so quarter turns are exact.
Affine3 affine_from_euler_degrees(Vec3 translate, Vec3 rotate_degrees, double scale);

// A right-handed rotation by `angle_degrees` about the line through `pivot`
// along `axis` (any length), with s = 1; entries are snapped as above. An
// axis shorter than 1e-15 names no direction: the result is the identity.
Affine3 affine_rotation_about_axis(Vec3 axis, double angle_degrees, Vec3 pivot);

// The placement that applies `b` first, then `a`.
Affine3 affine_compose(const Affine3& a, const Affine3& b);

// The inverse placement (transposed matrix, reciprocal scale). A scale of 0
// gives infinite values.
Affine3 affine_inverse(const Affine3& a);

// All entries equal those of the identity (-0 equals 0, NaN equals nothing).
bool affine_is_identity(const Affine3& a);

// The vector divided by its length; the zero vector when it is shorter than
// 1e-15.
Vec3 normalized(Vec3 v);

// The distance along `dir` (in its lengths) at which the ray from `origin`
// meets the triangle p0 p1 p2; none when it misses it or runs parallel to
// it (the determinant's magnitude below `parallel`).
std::optional<double> ray_hit(Vec3 origin, Vec3 dir, Vec3 p0, Vec3 p1, Vec3 p2, double parallel);

// The centre of the circle through a, b and c, from the Gram matrix of
// b − a and c − a; none when its determinant is zero (the points are
// collinear or two coincide). Callers that want a margin test the points
// themselves first.
std::optional<Vec3> circle_centre(Vec3 a, Vec3 b, Vec3 c);

}  // namespace corvantile::geom3d
