#pragma once

#include <span>
#include <vector>

#include "core/geom/path.h"
#include "core/geom/polyline.h"
#include "core/report.h"

// What cleaned paths need to become CAD entities: cubics recognised as
// circular arcs, and paths as bulge polyline vertices.
namespace corvantile::geom2d {

// The path's segments with every cubic that one circular arc matches within
// `tolerance` replaced by that arc (the circle through the cubic's ends and
// its midpoint, checked at t = 1/8 … 7/8 and at both end tangents; radii
// below 2 × tolerance or above 10^6 mm are not taken). Other segments are
// copied. Each replacement adds one to the report's `arcs_recognized`.
std::vector<PathSeg> cubics_to_arcs(const Path2D& path, double tolerance, core::VectorReport& report);

// Polyline vertices of a start point and its segments: one vertex per segment
// at the point where it starts, carrying the segment's bulge (tan(sweep / 4)
// of an arc, counter-clockwise positive; 0 for a line, and for a cubic, which
// thus becomes its chord), then the end point with bulge 0.
std::vector<polyline::BulgeVertex> path_to_bulges(Point2 start, std::span<const PathSeg> segs);

}  // namespace corvantile::geom2d
