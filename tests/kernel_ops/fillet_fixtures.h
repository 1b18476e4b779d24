#pragma once

#include <span>
#include <vector>

#include "kernel/brep.h"
#include "kernel/edit/edge_index.h"
#include "kernel/lib/body.h"

// Bodies with convex and concave edges, and OpenCASCADE's own fillets and
// chamfers of picked edges as the oracle.
namespace corvantile::kernel_ops_test {

using lib::Vec3;

// An exact L: the profile (0,0) (20,0) (20,5) (5,5) (5,20) (0,20) in the xz
// plane, swept 10 along y. Its inside corner runs along y at x = 5, z = 5.
lib::Body exact_l();
// An exact plate 40 × 40 × 5 (centred on the z axis, standing on z = 0)
// with a boss of radius 5 and height 10 on top, about the z axis: its foot
// is a concave circle at z = 5, its top rim a convex one at z = 15.
lib::Body exact_boss();
// The closed outline in the xz plane (x ≥ 0, its edges on the z axis
// included) turned a whole turn about the z axis: each circle it sweeps is
// one closed edge, each face meets itself along a seam.
lib::Body exact_turned(const std::vector<Vec3>& outline);

// Whether an edge of the body sticks out, as OpenCASCADE's classifier sees
// it: both points beside the edge, 0.3 mm off one face's plane outwards and
// the other's inwards, are outside exactly at a convex edge. True for a
// mesh (judged on the meshes by the operations themselves).
bool convex_by_oracle(const lib::Body& body, const edit::IndexedEdge& e);

// OpenCASCADE's fillet (or chamfer) of the edges nearest to the picks, as
// the kernel's solid; for the oracle and as a stand-in engine.
brep::Result<brep::Solid> occt_fillet(const brep::Solid& solid, std::span<const Vec3> picks, double size,
                                      bool chamfer);

}  // namespace corvantile::kernel_ops_test
