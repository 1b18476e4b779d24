#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/solid_error.h"
#include "engines/brep_core/kernel.h"
#include "engines/brep_core/search.h"

namespace corvantile::boolean {

using brep_core::Polyline;
using brep_core::Surface;
using brep_core::Vec3;
using brep_core::Vertex;
using solid_error::Result;
using solid_error::SolidError;

// An intersection curve whose leader is a polyline through points of both
// surfaces, parameterised by the leader's point indices.
using PolylineIntersectionCurve = brep_core::IntersectionCurve<Polyline>;

// A working curve: the input edge's curve, or an intersection curve.
using AltCurve = std::variant<brep_core::Curve, PolylineIntersectionCurve>;

// A pole or an apex among the input curves.
inline bool is_degenerate(const AltCurve& c) {
  const auto* input = std::get_if<brep_core::Curve>(&c);
  return input != nullptr && input->degenerate.has_value();
}

using AltEdge = brep_core::Edge<AltCurve>;
using AltWire = brep_core::Wire<AltCurve>;
using AltFace = brep_core::Face<AltCurve, Surface>;
using AltShell = std::vector<AltFace>;

// The point of an intersection curve at leader parameter t, moved onto both
// surfaces where the projection succeeds (and the leader point otherwise).
Vec3 intersection_point(const PolylineIntersectionCurve& c, double t);
// The direction of the leader's segment at parameter t (the last segment's
// at the end); zero outside the leader or for fewer than two points.
Vec3 leader_direction(const Polyline& leader, double t);
// The point of a working curve at t.
Vec3 alt_point(const AltCurve& c, double t);
// The parameter range of a working curve.
std::pair<double, double> alt_range(const AltCurve& c);

// Where the working shells' vertices, edges and surfaces came from in the
// kernel shells, by their working handles' serials: a boolean's result
// takes back the kernel's own where they come out as they went in, so that
// what it leaves as it was keeps its identity from one boolean to the next.
struct Origins {
  std::map<std::uint64_t, Vertex> vertices;
  std::map<std::uint64_t, brep_core::KEdge> edges;
  std::map<std::uint64_t, brep_core::Shared<Surface>> surfaces;
};

AltShell shell_to_altshell(const brep_core::KShell& shell);
// The same, with the kernel shell's entities filed in `origins`.
AltShell shell_to_altshell(const brep_core::KShell& shell, Origins& origins);
// The kernel curves made for intersection edges, by the edge's curve id;
// nothing where the leader collapses to a point.
using MadeCurves = std::map<std::uint64_t, std::optional<brep_core::Curve>>;
// Failed when the leader of an intersection edge collapses to a point.
Result<brep_core::KShell> altshell_to_shell(const std::vector<AltFace>& faces);
// The same, taking the curves of intersection edges from `made` and adding
// those it lacks, so that shells sharing intersection edges make each curve
// once. Each shell's edges get a memo of their own. With `origins`, a
// vertex still at its kernel vertex's point is that vertex, an edge of an
// input curve between such vertices is its kernel edge, and a face's
// surface that came from the kernel is the kernel's handle.
Result<brep_core::KShell> altshell_to_shell(const std::vector<AltFace>& faces, MadeCurves& made,
                                            const Origins* origins = nullptr);
// The curves altshell_to_shell(faces, made) makes, made into `made` in the
// same order, without the shell; failed where it would fail.
Result<void> make_shell_curves(const std::vector<AltFace>& faces, MadeCurves& made);
// Makes the curves of the intersection edges of the shells' faces that
// `made` lacks, each once, side by side on the pool, and adds them to it:
// each curve depends on its own edge alone, so the shells then find in
// `made` what they would have made one by one.
void make_curves_beforehand(const std::vector<const std::vector<AltFace>*>& shells, MadeCurves& made);
// A point as "(x, y, z)", for the engine's error details.
std::string point_text(Vec3 p);
// The leader reduced as the conversion does: points within 1e-6 of the last
// kept one are dropped; nothing when fewer than two remain.
std::optional<brep_core::NurbsCurve> reduced_leader(const Polyline& leader);

}  // namespace corvantile::boolean
