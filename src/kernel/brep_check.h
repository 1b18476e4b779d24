#pragma once

// The kernel's validity check of a shell, for brep.cpp. Include it from the
// kernel's .cpp files only.
#include <TopoDS_Shape.hxx>

namespace corvantile::brep {

// Whether OpenCASCADE's analysis of `shape` (a shell) with its geometric
// controls finds it valid: the answer of BRepCheck_Analyzer(shape, true,
// true).IsValid(). The same checks of each sub-shape are made, each in every
// context the analyzer puts it in, but spread over the worker pool sub-shape
// by sub-shape rather than face by face, so a face of many wires is not
// checked on one thread. A platform exception in a check makes the shape
// invalid, as the analyzer's failure status does.
bool analysed_valid(const TopoDS_Shape& shape);

}  // namespace corvantile::brep
