#pragma once

#include <vector>

#include "core/geom/path.h"
#include "core/report.h"

// What cleaned paths need to become CAD entities: cubics recognised as
// circular arcs.
namespace corvantile::geom2d {

// The path's segments with every cubic that one circular arc matches within
// `tolerance` replaced by that arc (the circle through the cubic's ends and
// its midpoint, checked at t = 1/8 … 7/8 and at both end tangents; radii
// below 2 × tolerance or above 10^6 mm are not taken). Other segments are
// copied. Each replacement adds one to the report's `arcs_recognized`.
std::vector<PathSeg> cubics_to_arcs(const Path2D& path, double tolerance, core::VectorReport& report);

}  // namespace corvantile::geom2d
