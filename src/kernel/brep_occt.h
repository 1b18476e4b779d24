#pragma once

// The B-rep kernel's solids as OpenCASCADE shapes, for the adapters above the
// kernel that hand solids to engines working on such shapes. Include it from
// adapter .cpp files only.
#include <TopoDS_Shape.hxx>

#include "kernel/brep.h"

namespace corvantile::brep {

// The solid's shape: a TopoDS_Solid, or a null shape for a solid without
// shells.
const TopoDS_Shape& platform_shape(const Solid& solid);

// One solid of every shell of `shape` (a solid, a compound of solids, a shell
// or a null shape), in the order the shape holds them, each face keeping its
// orientation as the shape sees it. A shape without shells gives a solid
// without shells.
Result<Solid> solid_of_platform(const TopoDS_Shape& shape);

// Takes the platform's message printers away from standard output (once per
// process) and keeps heap slack for the mesher; every adapter calls it
// before its first platform call.
void silence_platform();

}  // namespace corvantile::brep
