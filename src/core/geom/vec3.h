#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace corvantile::geom3d {

// A point or vector in space, millimetres.
struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
  friend constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
  friend constexpr Vec3 operator*(double s, Vec3 v) { return {s * v.x, s * v.y, s * v.z}; }
};

constexpr double dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(Vec3 v) {
  return std::sqrt(dot(v, v));
}

// A general affine map of space, row by row: p ↦ (m[0..2]·p + m[3],
// m[4..6]·p + m[7], m[8..10]·p + m[11]). The identity when default-made.
struct Matrix34 {
  std::array<double, 12> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  friend constexpr bool operator==(const Matrix34&, const Matrix34&) = default;

  constexpr Vec3 apply(Vec3 p) const {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
  }
  // All entries equal those of the identity (-0 equals 0).
  constexpr bool is_identity() const { return *this == Matrix34{}; }
};

// The map that applies `first`, then `then`.
constexpr Matrix34 compose(const Matrix34& first, const Matrix34& then) {
  Matrix34 out;
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      out.m[r * 4 + c] = first.m[c] * then.m[r * 4] + first.m[4 + c] * then.m[r * 4 + 1] +
                         first.m[8 + c] * then.m[r * 4 + 2];
    }
  }
  const Vec3 moved = then.apply({first.m[3], first.m[7], first.m[11]});
  out.m[3] = moved.x;
  out.m[7] = moved.y;
  out.m[11] = moved.z;
  return out;
}

// An axis-aligned box.
struct Box3 {
  Vec3 min;
  Vec3 max;
  friend constexpr bool operator==(const Box3&, const Box3&) = default;
};

}  // namespace corvantile::geom3d
