#pragma once

#include <compare>
#include <cstdint>

namespace corvantile::geom2d {

// A point or vector of the plane, millimetres.
struct Point2 {
  double x = 0.0;
  double y = 0.0;

  friend constexpr bool operator==(const Point2&, const Point2&) = default;
  friend constexpr Point2 operator+(Point2 a, Point2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Point2 operator-(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Point2 operator*(double s, Point2 p) { return {s * p.x, s * p.y}; }
};

constexpr double dot(Point2 a, Point2 b) {
  return a.x * b.x + a.y * b.y;
}
constexpr double cross(Point2 a, Point2 b) {
  return a.x * b.y - a.y * b.x;
}

// A point on an integer grid (quantised coordinates); ordered by x, then y.
struct IPoint2 {
  std::int64_t x = 0;
  std::int64_t y = 0;

  friend constexpr auto operator<=>(const IPoint2&, const IPoint2&) = default;
};

}  // namespace corvantile::geom2d
