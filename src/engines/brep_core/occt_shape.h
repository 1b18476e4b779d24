#pragma once

// For adapters and test code that hold OpenCASCADE shapes themselves.
#include <Geom2d_Curve.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Surface.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engines/brep_core/occt_bridge.h"

namespace corvantile::brep_core {

struct OcctShape::Impl {
  TopoDS_Shape shape;
};

inline OcctShape wrap_shape(const TopoDS_Shape& s) {
  return OcctShape(std::make_shared<const OcctShape::Impl>(OcctShape::Impl{s}));
}
inline const TopoDS_Shape& occt_shape(const OcctShape& s) {
  return s.impl().shape;
}

// A plane, cylinder, cone, sphere or torus (of the platform's own kinds, not
// one derived from them) as words of what defines it: its kind, its axes,
// and its radii or angle, appended to `words`. False, with nothing appended,
// for any other surface.
bool put_elementary_definition(std::vector<std::uint64_t>& words, const Handle(Geom_Surface) & s);

// A bound, in closed form, on the distance between a curve over [first,
// last] and its curve on a surface at the same parameter, where the two are
// alike: both straight (a line, and a line in a plane or along a cylinder's
// or cone's side), or both run round at one radian per unit of parameter (a
// circle, and a circle in a plane or a parameter line of a cylinder, cone,
// sphere or torus across its turning parameter). Their difference is then
// a + b t, largest at an end, or a + b cos t + c sin t, no larger than
// |a| + sqrt(|b|² + |c|²) anywhere; either is read off evaluations at two or
// three parameters, with a margin for their rounding. None for any other
// pair.
std::optional<double> alike_curves_gap_bound(const Handle(Geom_Curve) & curve, double first, double last,
                                             const Handle(Geom2d_Curve) & on_face,
                                             const Handle(Geom_Surface) & s);
// The same for an edge and its curve on a face, neither placed.
std::optional<double> alike_curves_gap_bound(const TopoDS_Edge& edge, const TopoDS_Face& face);

// ShapeFix_Edge::FixSameParameter on the edge, to the same tolerances of the
// edge and its vertices. For an edge that runs on the same parameter and
// range, the deviation it measures between the curve in space and the
// curves on surfaces is kept by those curves and ranges (the very objects),
// and an edge made of them again takes it without measuring.
void fix_same_parameter(const TopoDS_Edge& edge);
// The same fix of each edge, one after another in the order given, with
// the deviations measured side by side on the worker pool first: the same
// tolerances as fixing the edges one by one.
void fix_same_parameter(std::span<const TopoDS_Edge> edges);

}  // namespace corvantile::brep_core
