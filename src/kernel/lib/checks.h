#pragma once

#include <optional>

#include "kernel/lib/body.h"

// Measurements of bodies: enclosed volume and the closed-solid test. Solids
// are measured on their tessellation at 0.05 mm, meshes on their own
// triangles; `measure_exactly` reads the solids it can from their exact
// geometry instead.
namespace corvantile::lib {

// Chordal tolerance of every measurement, mm.
inline constexpr double kMeasureTolerance = 0.05;

// Sum over the triangles of p0 · (p1 × p2) / 6: positive for a closed mesh
// whose triangles run counter-clockwise seen from outside.
double signed_volume(const BodyMesh& mesh);

// |signed volume| of the body's measuring tessellation; 0 without triangles.
double body_volume(const Body& body);

// A mesh is closed when it has triangles, every edge is used as often in one
// direction as in the other, and its signed volume is positive. A solid is
// closed when it has shells, every shell's condition is closed, and its
// measuring tessellation has triangles and a positive signed volume.
bool is_closed_solid(const Body& body);
// The mesh case of is_closed_solid(), for a mesh not held in a body.
bool is_closed_mesh(const BodyMesh& mesh);

// The generalised winding number of the mesh about `p`: the sum of the
// solid angles its triangles span seen from `p`, over 4π. About 1 inside a
// closed outward mesh, about 0 outside, between the two near the surface.
double winding_number(const BodyMesh& mesh, Vec3 p);

// Both measurements from one tessellation: what `is_closed_solid` and
// `body_volume` give, for callers that need the two.
struct Measure {
  bool closed = false;
  double volume = 0.0;
};
Measure measure_body(const Body& body);

// The measurements of a body that take no tessellation, where its exact
// geometry gives them: a mesh's are `measure_body`'s; a solid whose faces
// all lie on planes, cylinders, cones, spheres and tori is closed when
// every shell is closed and the volume integral of its faces
// (brep::elementary_volume) is positive, and its volume is that integral's
// size. None for any other solid (a face on a spline). They differ from the
// measuring tessellation's by that tessellation's own error; a solid is
// neither tessellated nor marked as measured by them.
std::optional<Measure> measure_exactly(const Body& body);
// The same for a body made from `source` (a boolean's result from its first
// body): the faces a solid shares with a solid source are not integrated
// again (brep::elementary_volume).
std::optional<Measure> measure_exactly(const Body& body, const Body& source);
// The volume part of `measure_exactly`.
std::optional<double> volume_exactly(const Body& body);

// The solid turned outward when its measuring tessellation encloses a
// negative volume, and its measurements: one tessellation for the three.
Measure orient_and_measure(brep::Solid& solid);

}  // namespace corvantile::lib
