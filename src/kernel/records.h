#pragma once

#include <array>
#include <variant>
#include <vector>

#include "core/geom/vec3.h"

// The project document's records as the kernel's operations receive them.
// All coordinates are millimetres; 2D points lie in a sketch plane.
namespace corvantile::kernel {

using Point2 = std::array<double, 2>;

struct LineSeg {
  Point2 to{};
};
// A cubic Bézier segment from the current point.
struct CubicSeg {
  Point2 c1{}, c2{}, to{};
};
// A circular arc from the current point through `via` to `to`.
struct ArcSeg {
  Point2 via{}, to{};
};
using ProfileSeg = std::variant<LineSeg, CubicSeg, ArcSeg>;

// One closed outline: each segment starts where the previous one ends, the
// first at `start`.
struct Profile {
  Point2 start{};
  std::vector<ProfileSeg> segs;
};

// One region: an outer outline and its holes.
struct ProfileLoop {
  Profile outer;
  std::vector<Profile> holes;
};

// A sketch plane: a 2D point (u, v) lies at origin + u·x + v·y.
struct PlaneFrame {
  geom3d::Vec3 origin;
  geom3d::Vec3 x{1, 0, 0};
  geom3d::Vec3 y{0, 1, 0};
  geom3d::Vec3 normal{0, 0, 1};
};

// A picked face or plane: a point on it and its normal (any length).
struct FacePoint {
  geom3d::Vec3 point;
  geom3d::Vec3 normal;
};

// The shape of a primitive feature with its sizes.
struct BoxShape {
  std::array<double, 3> size{};
};
struct CylinderShape {
  double radius = 0, height = 0;
};
struct SphereShape {
  double radius = 0;
};
struct ConeShape {
  double radius = 0, top_radius = 0, height = 0;
};
struct TorusShape {
  double radius = 0, tube = 0;
};
using PrimitiveShape = std::variant<BoxShape, CylinderShape, SphereShape, ConeShape, TorusShape>;

}  // namespace corvantile::kernel
