#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engines/brep_core/nurbs.h"

namespace corvantile::brep_core {

// The curve (with its curves on faces) an edge came with from OpenCASCADE.
struct ForeignCurve;

// What the way to OpenCASCADE worked out for a curve made here (its curves
// on faces), kept for the next time the curve goes that way.
struct ExportMemo;

// A kernel curve: a NURBS curve used over the range [t0, t1]. Cutting one
// keeps the NURBS and splits the range, so a cut is exact. An imported curve
// keeps what it came with for the way back; a curve made here may carry a
// memo that its copies and pieces share.
struct Curve {
  std::shared_ptr<const NurbsCurve> nurbs;
  double t0 = 0.0;
  double t1 = 1.0;
  std::shared_ptr<const ForeignCurve> origin;
  std::shared_ptr<ExportMemo> memo = {};
  // A pole or an apex: the curve stays at one point while the parameters of
  // its one face run from the first (u, v) to the second (in the curve's
  // own direction; the face's NURBS parameters).
  std::optional<std::array<std::array<double, 2>, 2>> degenerate = {};

  CurvePoint eval(double t) const { return nurbs->eval(t); }
  Vec3 point(double t) const { return nurbs->eval(t).point; }
  // The front part is returned first.
  std::pair<Curve, Curve> cut(double t) const {
    return {Curve{nurbs, t0, t, origin, memo}, Curve{nurbs, t, t1, origin, memo}};
  }
  // Parameters at which the NURBS has a knot inside the range, with both ends.
  std::vector<double> breaks() const;
};

// The surface a face came with from OpenCASCADE, kept for the way back.
struct ForeignSurface;

// A plane, cylinder, cone, sphere or torus, known by how a surface was made
// (read off an imported one, or built so: a ball rolled along a line or a
// circle sweeps a cylinder or a torus).
struct Elementary {
  enum class Kind : std::uint8_t { plane, cylinder, cone, sphere, torus };
  Kind kind = Kind::plane;
  Vec3 centre;          // a point of the axis; the plane's point
  Vec3 axis{0, 0, 1};   // unit; the plane's normal
  Vec3 x{1, 0, 0};      // unit, square to the axis: where angles start
  double radius = 0.0;  // cylinder, sphere, cone at the centre; torus: its centre circle's
  double minor = 0.0;   // torus: the tube's radius; cone: the half-angle
};

// A kernel surface: a NURBS patch, shared and never changed once made, and
// the imported surface it was made from, if any (same points, same sense).
// A surface made here may instead name the elementary surface its NURBS
// follows (within a micrometre), to be written out as that.
struct Surface {
  std::shared_ptr<const NurbsSurface> nurbs;
  std::shared_ptr<const ForeignSurface> origin;
  std::shared_ptr<const Elementary> elementary = {};
};

// A polygon mesh: positions and triangles turning counter-clockwise about
// the surface's own normal.
struct Mesh {
  std::vector<Vec3> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

using Polyline = std::vector<Vec3>;

// Polyline parameter t in [0, n − 1].
Vec3 polyline_point(const Polyline& line, double t);
// The front part keeps points 0..⌊t⌋ and the point at t, the back part starts
// with that point; within 1e-6 of a whole number no point is interpolated.
std::pair<Polyline, Polyline> cut_polyline(const Polyline& line, double t);

// Whether an edge's curve is a pole or an apex: such an edge bounds one face
// and is no part of the shell's closure (a curve of another kind never is).
inline bool is_degenerate(const Curve& c) {
  return c.degenerate.has_value();
}

// Coincidence of two points by a box of 1e-6 per coordinate.
bool same_point(Vec3 a, Vec3 b, double tol = 1e-6);

}  // namespace corvantile::brep_core
