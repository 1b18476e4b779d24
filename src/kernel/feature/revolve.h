#pragma once

#include <vector>

#include "kernel/brep.h"
#include "kernel/feature/profile.h"
#include "kernel/lib/body.h"
#include "kernel/records.h"

// Revolution of closed profile regions about an axis in their sketch plane:
// exact by the B-rep kernel's rotational sweep when the result passes its
// check, else faceted by the mesh-boolean library's revolution.
namespace corvantile::feature {

using geom3d::Vec3;

// origin + u·x + v·y, and u·x + v·y.
Vec3 plane_point(const kernel::PlaneFrame& plane, double u, double v);
Vec3 plane_vector(const kernel::PlaneFrame& plane, double u, double v);
// m·(g.y·x − g.x·y): the direction in space from the axis toward the side m
// (+1 or −1) of a profile, for the in-plane axis direction g.
Vec3 radial_direction(const kernel::PlaneFrame& plane, Point2 g, int m);

// The largest first coordinate of all points, at least 0; NaN passed over.
double max_radius(const std::vector<Polygon>& loops);

// Segments of a faceted full turn of the radius at the chordal tolerance
// (clamped to 0.001..5 mm, 0.05 when not finite): ceil(π / acos(1 − t /
// max(r, 2t))), at least 16, at most round(256·√(0.05/t)) clamped to
// 64..2048.
int revolve_segments(double radius, double tolerance);

// Volume of the faceted solid the mesh-boolean library makes from (r, h)
// loops (outer counter-clockwise, holes clockwise) turned by `angle_deg` in
// n steps: every step is a prism-like wedge of volume sin(step angle) times
// the loops' first moment about the axis.
double revolved_polygon_volume(const std::vector<Polygon>& rh_loops, double angle_deg, int n);

// The closed wire of the profile on the plane, moved by `offset` along its
// normal: one vertex per kept segment end (ends within 1e-6 mm of the last
// kept point skipped, a last end within 1e-6 mm of the start closing there),
// line, cubic and arc edges by segment kind, a closing line when the
// outline's end stays apart from its start.
brep::Result<brep::Shape> profile_wire(const kernel::Profile& profile, const kernel::PlaneFrame& plane,
                                       double offset);

// The exact solid: each loop's planar face swept about the line through
// `origin` along `axis` (a full turn when |angle| ≥ 360, else by |angle|
// degrees about axis · sign(angle)), oriented outward, all shells in one
// solid. A refusal of the kernel comes back as "revolve: {text}".
brep::Result<brep::Solid> revolve_exact(const std::vector<kernel::ProfileLoop>& loops,
                                        const kernel::PlaneFrame& plane, Vec3 origin, Vec3 axis,
                                        double angle_deg);

// The revolve feature: the loops about the axis through a and b (sketch
// coordinates) by `angle_deg` (signed), exact when that passes its check,
// else faceted with segments from the chordal tolerance. Inputs it does not
// take (no loops, a point for an axis, a turn outside (0, 360°], a profile
// on both sides of the axis or without area) are refused at "revolve"; a
// faceted result that fails its check is rejected at "revolve: faceted
// result".
solid_error::Result<lib::BuiltBody> revolve_profile(const std::vector<kernel::ProfileLoop>& loops,
                                                    const kernel::PlaneFrame& plane, Point2 a, Point2 b,
                                                    double angle_deg, double tolerance);

// Only tests call it: the faceted path forced, to test it alone.
// The same checks, then the faceted path alone (the exact attempt skipped).
solid_error::Result<lib::BuiltBody> revolve_profile_faceted(const std::vector<kernel::ProfileLoop>& loops,
                                                            const kernel::PlaneFrame& plane, Point2 a,
                                                            Point2 b, double angle_deg, double tolerance);

}  // namespace corvantile::feature
