#pragma once

#include <optional>
#include <vector>

#include "engines/brep_core/geometry.h"
#include "engines/brep_core/topology.h"

namespace corvantile::brep_core {

// The kernel's own entities as the engines see them.
using KEdge = Edge<Curve>;
using KWire = Wire<Curve>;
using KFace = Face<Curve, Surface>;
using KShell = Shell<Curve, Surface>;

struct KSolid {
  std::vector<KShell> shells;
};

// A shell's tessellation: the same faces, wires and edges in the same order,
// every edge carrying a polyline in its curve's direction, every face an
// optional mesh of its surface.
using OptMesh = std::optional<Mesh>;
using TessEdge = Edge<Polyline>;
using TessFace = Face<Polyline, OptMesh>;
using TessShell = Shell<Polyline, OptMesh>;

// A full copy of a solid's faces, with every face's orientation flag turned
// over; boundaries, edges and surfaces are shared.
KSolid inverted(const KSolid& solid);

}  // namespace corvantile::brep_core
