#pragma once

#include <algorithm>
#include <cmath>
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
  friend constexpr Point2 operator*(Point2 p, double s) { return {p.x * s, p.y * s}; }
};

constexpr double dot(Point2 a, Point2 b) {
  return a.x * b.x + a.y * b.y;
}
constexpr double cross(Point2 a, Point2 b) {
  return a.x * b.y - a.y * b.x;
}
// The length of a vector, by the plain square root (no guard against
// overflow of the squares).
inline double norm(Point2 v) {
  return std::sqrt(dot(v, v));
}
inline double distance(Point2 a, Point2 b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// An axis-aligned box: the bounding rectangle of a path list, of a polyline
// or of one of its segments.
struct PathBounds {
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
  friend bool operator==(const PathBounds&, const PathBounds&) = default;

  PathBounds grown(double d) const { return {min_x - d, min_y - d, max_x + d, max_y + d}; }
  bool overlaps(const PathBounds& o) const {
    return min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y && o.min_y <= max_y;
  }
  bool contains(Point2 p) const { return min_x <= p.x && p.x <= max_x && min_y <= p.y && p.y <= max_y; }
  void expand(Point2 p) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  void expand(const PathBounds& o) {
    min_x = std::min(min_x, o.min_x);
    min_y = std::min(min_y, o.min_y);
    max_x = std::max(max_x, o.max_x);
    max_y = std::max(max_y, o.max_y);
  }
  static PathBounds of_point(Point2 p) { return {p.x, p.y, p.x, p.y}; }
};

// A point on an integer grid (quantised coordinates); ordered by x, then y.
struct IPoint2 {
  std::int64_t x = 0;
  std::int64_t y = 0;

  friend constexpr auto operator<=>(const IPoint2&, const IPoint2&) = default;
};

}  // namespace corvantile::geom2d
