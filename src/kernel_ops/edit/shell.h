#pragma once

#include <expected>
#include <string>
#include <vector>

#include "kernel/lib/body.h"
#include "kernel/records.h"

// Hollowing a body into walls of a given thickness, some flat faces left
// open. Works on the body's mesh: the result is always faceted.
namespace corvantile::edit {

// One plane a vertex of the inner wall keeps its distance from: a face's
// unit normal and the signed offset along it (−t behind a closed face,
// +max(t, 1) beyond an open one).
struct WallPlane {
  lib::Vec3 normal;
  double offset = 0.0;
};

// The point displacement that puts a vertex at every plane's offset: the
// least-squares solution of (Σ n nᵀ + 1e-9 I) x = Σ L n, zero when that
// system is singular.
lib::Vec3 wall_displacement(const std::vector<WallPlane>& planes);

// The body hollowed to walls of thickness `thickness` (mm), the flat faces
// under `open_faces` left open. A result from an exact body whose faces are
// all flat says so (its faces keep their shape); else the usual note of
// faceted curved faces stands.
solid_error::Result<lib::BuiltBody> shell_body(const lib::Body& body, double thickness,
                                               const std::vector<kernel::FacePoint>& open_faces);

}  // namespace corvantile::edit
