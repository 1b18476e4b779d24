#pragma once

// For the crossing to OpenCASCADE: how far an edge's curve in space may
// stray from its curve on a face, told without sampling where both are lines
// or circles traced alike.
#include <Geom2d_Curve.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Surface.hxx>

#include <optional>

namespace corvantile::brep_core {

// A bound on the largest distance between `curve` at t and `surface` at
// `on`'s point at t, over t in [first, last], found in closed form where both
// trace p(t) = c + cos t u + sin t v + t w: a line or circle in space against
// a line or circle on a plane, or against a line on a cylinder running along
// its axis or round it at unit speed. The bound is at least the largest
// distance, however finely it is sampled, and includes the rounding of those
// evaluations; where both trace the same points it is of that rounding's
// size. Nothing for every other kind of curve or surface.
std::optional<double> gap_bound(const Handle(Geom_Curve) & curve, const Handle(Geom2d_Curve) & on,
                                const Handle(Geom_Surface) & surface, double first, double last);

}  // namespace corvantile::brep_core
