#pragma once

// Exact operations on NURBS curves and surfaces, all on homogeneous poles.
// Unlike OpenCASCADE's B-splines these curves may carry interior knots of
// multiplicity degree + 1 (a break where two pieces meet in one pole).

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "engines/brep_core/nurbs.h"

namespace corvantile::brep_core {

// The curve with t inserted once into its knots; the same curve.
NurbsCurve with_knot(const NurbsCurve& c, double t);
// The pieces of a clamped curve before and after t, first < t < last.
std::pair<NurbsCurve, NurbsCurve> split_curve(const NurbsCurve& c, double t);
// The clamped piece of a curve over [a, b] (a < b, both within its range).
NurbsCurve sub_curve(const NurbsCurve& c, double a, double b);
// The same points run the other way over the same range: knots
// a + b − k in reverse order, poles in reverse order.
NurbsCurve reversed_curve(const NurbsCurve& c);
// Only tests call it: degree elevation, for the tests' fixtures.
// A single-span curve raised by one degree, unchanged in shape.
NurbsCurve elevated_bezier(const NurbsCurve& c);
// The curve made of a and then b (same degree, a's last knot and b's first
// within 1e-6, facing poles within 1e-6 in every homogeneous coordinate);
// the meeting knot keeps multiplicity degree + 1.
std::optional<NurbsCurve> concatenated(const NurbsCurve& a, const NurbsCurve& b);
// Knots mapped onto [0, 1].
void normalize_knots(std::vector<double>& knots);
// A curve's pole as a point.
Vec3 cartesian(const HPoint& h);

// The surface with its parameter directions exchanged.
NurbsSurface transposed(const NurbsSurface& s);
// Row i of the control net (u index i) as a curve along v.
NurbsCurve surface_row(const NurbsSurface& s, std::size_t i);
// The exact curve of the surface along u at a fixed v, and along v at a fixed u.
NurbsCurve surface_curve_at_v(const NurbsSurface& s, double v);
NurbsCurve surface_curve_at_u(const NurbsSurface& s, double u);
// The part of the surface over [a, b] in v, parameters unchanged.
NurbsSurface sub_surface_v(const NurbsSurface& s, double a, double b);

// The curve of degree min(3, n − 1) through n homogeneous points at the
// given increasing parameters: knots by averaging the parameters, so that a
// polynomial curve of that degree sampled at them is reproduced exactly.
// Nothing for fewer than two points or parameters that do not increase.
std::optional<NurbsCurve> interpolated_curve(const std::vector<HPoint>& points,
                                             const std::vector<double>& params);

// Interior knots of multiplicity degree + 1 whose two meeting poles agree
// are lowered by one (one pole dropped), so that the curve or surface is the
// same but holds no break. Nothing when a break is a real gap.
std::optional<NurbsCurve> without_breaks(const NurbsCurve& c, double tol);
std::optional<NurbsSurface> without_breaks(const NurbsSurface& s, double tol);

}  // namespace corvantile::brep_core
