#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/geom/path.h"

// Fitting a drawing to a requested size, and the length text of messages.
namespace corvantile::geom2d {

// The factor that brings the paths (flattened at `chord_tolerance`) to the
// requested width and/or height: the smaller of the two when both are given
// and measurable. An extent not above 1e-9 cannot be fitted; no factor when
// nothing can (or there are no paths).
std::optional<double> fit_scale(std::span<const Path2D> paths, std::optional<double> width,
                                std::optional<double> height, double chord_tolerance);

// Maps every point p of the path to s·p + (tx, ty) in place: start, line
// and cubic points, arc centres; arc radii are multiplied by |s|. A negative
// factor turns arcs half a turn (angles + π) so that they still run between
// their moved end points.
void scale_translate_path(Path2D& path, double s, double tx, double ty);

// A length for messages: four decimals, then trailing zeros and a trailing
// point removed (2.5, 10, 0.125, 1.2346, "-0" for −0.00001); NaN, inf and
// -inf as words.
std::string format_mm(double value);

}  // namespace corvantile::geom2d
