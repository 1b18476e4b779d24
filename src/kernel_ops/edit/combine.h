#pragma once

#include <array>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "kernel/lib/body.h"

// Several bodies made one: fused by successive unions when any two of them
// touch or overlap, else gathered without a boolean.
namespace corvantile::edit {

// One result of the bodies, in list order. When some pair's bounding boxes
// (of the 0.05 mm tessellation, made only when the solids' boxes of curves
// and surfaces come that close) come within 1e-6 mm of each other on every
// axis, every body is united into the running body in list order
// (((b0 ∪ b1) ∪ b2) …); the result is faceted once any union was, and a
// failing union's message is returned unchanged. When all lie apart, exact
// bodies become one solid of copies of their shells (kind exact) and bodies
// of which one is a mesh become one mesh of their tessellations, indices
// shifted, nothing welded (kind faceted). An empty list is Refused: "nothing
// to combine".
solid_error::Result<lib::BuiltBody> combine_bodies(const std::vector<lib::Body>& bodies);

// --- for tests and benchmarks ----------------------------------------------

// One union step of the running body with the next.
using UnionStep = std::function<solid_error::Result<lib::BuiltBody>(const lib::Body&, const lib::Body&)>;

// `combine_bodies` with its unions made by `unite`.
solid_error::Result<lib::BuiltBody> combine_bodies_with(const UnionStep& unite,
                                                        const std::vector<lib::Body>& bodies);

// Axis-aligned box of a body's tessellation at 0.05 mm: minimum x, y, z,
// maximum x, y, z; NaN coordinates skipped; +∞ minima and −∞ maxima without
// positions.
using Bounds = std::array<double, 6>;
Bounds body_bounds(const lib::Body& body);

// Whether two boxes lie apart: on some axis one's minimum less 1e-6 lies
// above the other's maximum. An empty box lies apart from every box.
bool lie_apart(const Bounds& a, const Bounds& b);

}  // namespace corvantile::edit
