#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/geom/vec3.h"

namespace corvantile::brep_core {

using geom3d::Vec3;

// A homogeneous control point (x·w, y·w, z·w, w).
using HPoint = std::array<double, 4>;

struct CurvePoint {
  Vec3 point;
  Vec3 d1;
};

struct SurfacePoint {
  Vec3 point;
  Vec3 du;
  Vec3 dv;
};

// A NURBS curve with a flat knot vector (clamped or not).
struct NurbsCurve {
  int degree = 1;
  std::vector<double> knots;
  std::vector<HPoint> poles;

  double first() const { return knots[static_cast<std::size_t>(degree)]; }
  double last() const { return knots[knots.size() - 1 - static_cast<std::size_t>(degree)]; }
  CurvePoint eval(double t) const;
};

// Points of a surface on a fixed grid of parameters, the start of every
// search for a surface point that is given no start.
struct SurfaceGrid {
  std::vector<double> u;
  std::vector<double> v;
  std::vector<Vec3> points;    // points[i * v.size() + j] at (u[i], v[j])
  std::vector<bool> singular;  // beside points: a pole or an apex
};

// The grid of a surface, made by the first search that needs it and kept
// with the surface, whose searches then read it from any thread. A copy of
// the surface starts without one (the copy may be changed).
class SurfaceGridSlot {
 public:
  SurfaceGridSlot() = default;
  SurfaceGridSlot(const SurfaceGridSlot&) {}
  SurfaceGridSlot& operator=(const SurfaceGridSlot&) { return *this; }
  template <class Make>
  const SurfaceGrid& get(Make&& make) const {
    std::call_once(once_, [&] { grid_ = std::forward<Make>(make)(); });
    return grid_;
  }

 private:
  mutable std::once_flag once_;
  mutable SurfaceGrid grid_;
};

// A NURBS surface; poles[i * v_count + j] for u index i and v index j.
struct NurbsSurface {
  int u_degree = 1;
  int v_degree = 1;
  std::vector<double> u_knots;
  std::vector<double> v_knots;
  std::size_t u_count = 0;
  std::size_t v_count = 0;
  std::vector<HPoint> poles;
  // True in u (or v) when the patch closes on itself in that direction.
  bool u_closed = false;
  bool v_closed = false;
  SurfaceGridSlot grid;

  double u_first() const { return u_knots[static_cast<std::size_t>(u_degree)]; }
  double u_last() const { return u_knots[u_knots.size() - 1 - static_cast<std::size_t>(u_degree)]; }
  double v_first() const { return v_knots[static_cast<std::size_t>(v_degree)]; }
  double v_last() const { return v_knots[v_knots.size() - 1 - static_cast<std::size_t>(v_degree)]; }
  SurfacePoint eval(double u, double v) const;
  Vec3 point(double u, double v) const { return eval(u, v).point; }
  // The homogeneous point: the basis-weighted sum of the poles.
  HPoint hpoint(double u, double v) const;
  Vec3 unit_normal(double u, double v) const;
};

// The span of t in a flat knot vector (clamped to the valid spans) and the
// degree + 1 basis functions that are not zero there.
std::size_t knot_span(const std::vector<double>& knots, int degree, double t);
std::vector<double> basis_values(const std::vector<double>& knots, int degree, std::size_t span, double t);

// Degree-1 B-spline through points, point i at parameter i / (n − 1).
NurbsCurve polyline_bspline(const std::vector<Vec3>& points);
// Only tests call it: a plane as a patch, for the searches' fixtures.
// A degree-1 patch o + u·x + v·y over [u0, u1] × [v0, v1].
NurbsSurface plane_patch(Vec3 origin, Vec3 x_axis, Vec3 y_axis, double u0, double u1, double v0, double v1);

inline Vec3 normalized(Vec3 v) {
  const double l = geom3d::length(v);
  return l > 0 ? (1.0 / l) * v : v;
}

}  // namespace corvantile::brep_core
