#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engines/boolean/transversal/shell_pair/loops_status.h"
#include "engines/boolean/transversal/shell_pair/working_shell.h"
#include "engines/brep_core/search.h"

namespace corvantile::boolean {

using CurvePair = std::pair<Polyline, PolylineIntersectionCurve>;

// The crossing lines of two faces as intersection curves of their surfaces
// (those `keep` takes, when given); Failed when the crossing segments do not
// chain into polylines or a polyline point cannot be placed on both
// surfaces.
Result<std::vector<CurvePair>> intersection_curves(const Surface& s0, const brep_core::Mesh& mesh0,
                                                   const Surface& s1, const brep_core::Mesh& mesh1,
                                                   const std::function<bool(const Polyline&)>& keep = {});
std::optional<CurvePair> curve_from_polyline(const Polyline& polyline, const Surface& s0, const Surface& s1);
// The middle between p's nearest points on both surfaces.
std::optional<brep_core::MeetingPoint> midpoint_on_surfaces(Vec3 p, const brep_core::NurbsSurface& s0,
                                                            const brep_core::NurbsSurface& s1);
// On which side of the curve face 0 lies inside the other solid, from the
// surfaces' own normals: Or when (n0 × D) · n1 > 0, otherwise And.
std::optional<OpStatus> from_is_curve(const PolylineIntersectionCurve& curve);

}  // namespace corvantile::boolean
