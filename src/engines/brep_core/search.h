#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engines/brep_core/geometry.h"

namespace corvantile::brep_core {

using UV = std::array<double, 2>;

// A point of the meeting curve of two surfaces with its parameters on both.
struct MeetingPoint {
  Vec3 point;
  UV uv0;
  UV uv1;
};

// The (u, v) whose surface point is p (within 1e-6), or nothing.
std::optional<UV> surface_exact_parameter(const NurbsSurface& s, Vec3 p, std::optional<UV> hint, int trials);
// The (u, v) of the surface point nearest to p, or nothing when the search
// does not settle.
std::optional<UV> surface_nearest_parameter(const NurbsSurface& s, Vec3 p, std::optional<UV> hint,
                                            int trials);

// Projection of p onto the meeting curve of two surfaces, within the plane
// through p normal to d.
std::optional<MeetingPoint> project_on_meeting(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 p,
                                               Vec3 d);
// The point of the meeting curve nearest to p.
std::optional<MeetingPoint> nearest_on_meeting(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 p,
                                               int trials);
// The meeting curve's point for p: the projection within the plane through
// p normal to d, else the nearest point (100 trials); nothing when neither
// search settles.
std::optional<MeetingPoint> onto_meeting(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 p, Vec3 d);

// A curve along which two surfaces meet, known by a leader that runs close
// to it (a polyline through points of the meeting, or a segment in one
// surface's parameter plane); its points are the leader's moved onto the
// meeting of both surfaces. The surfaces are unchanging copies; where they
// came in from OpenCASCADE, their origins let the way out give the meeting
// its exact form.
template <class Leader>
struct IntersectionCurve {
  Leader leader;
  std::shared_ptr<const NurbsSurface> surface0;
  std::shared_ptr<const NurbsSurface> surface1;
  std::shared_ptr<const ForeignSurface> origin0 = {};
  std::shared_ptr<const ForeignSurface> origin1 = {};
};

// The curve parameter nearest to p over the curve's whole NURBS domain.
double curve_nearest_parameter(const Curve& c, Vec3 p);

struct CurveSurfaceMeeting {
  double t;
  Vec3 point;
};
// Where the curve meets the surface, starting from near p; the point agrees
// with the curve at t and with the surface within 1e-6.
std::optional<CurveSurfaceMeeting> curve_surface_meeting(const Curve& c, const NurbsSurface& s, Vec3 p,
                                                         int trials);

// The parameters (t, s) at which two curves, given by their evaluations,
// come closest, by Gauss-Newton from (t, s); done when a step moves both by
// at most 1e-6, nothing after `steps` steps without that.
std::optional<std::array<double, 2>> closest_parameters(const std::function<CurvePoint(double)>& a,
                                                        const std::function<CurvePoint(double)>& b, double t,
                                                        double s, int steps);

// Adaptive division of a curve given by its evaluation between consecutive
// break parameters, to a chordal tolerance; the points at the parameters, the
// first at breaks.front() and the last at breaks.back().
std::vector<Vec3> divide_adaptive(const std::function<Vec3(double)>& at, const std::vector<double>& breaks,
                                  double tolerance, int depth_limit);

}  // namespace corvantile::brep_core
