#pragma once

#include <optional>
#include <vector>

#include "engines/brep_core/geometry.h"

// Where two planes, cylinders, cones, spheres or tori meet, in closed form,
// for the pairs whose meeting is made of circles about one axis (surfaces of
// revolution about a common axis, a plane square to it among them, a sphere
// with its centre on it) or of lines along one direction (planes and
// cylinders parallel to it).
namespace corvantile::brep_core {

// One part of a meeting: a whole circle, a whole line, or a point (where a
// profile reaches the axis: a sphere's pole on a plane, a cone's apex).
struct MeetingPart {
  enum class Kind : std::uint8_t { circle, line, point };
  Kind kind = Kind::point;
  Vec3 centre;         // the circle's centre, a point of the line, the point
  Vec3 axis{0, 0, 1};  // the circle's unit normal, the line's unit direction
  double radius = 0.0;
  // The two surfaces touch along it (their normals are parallel there)
  // rather than cross.
  bool tangent = false;
};

struct ElementaryMeeting {
  std::vector<MeetingPart> parts;
  // The two surfaces are one (then `parts` is empty).
  bool same_surface = false;
};

// The meeting of the two surfaces, or nothing where it is not of the kinds
// above (two planes that cross, a cylinder and a sphere off its axis …).
// Tangency and coincidence are told to a billionth of the surfaces' size.
std::optional<ElementaryMeeting> elementary_meeting(const Elementary& a, const Elementary& b);

// The points where the two surfaces touch (their normals are parallel
// there) or come within `near` of touching, for a pair whose meeting is not
// of the kinds above: a sphere and a cylinder or cone whose axis misses its
// centre. Near such a point the meeting's loops run into one another (or
// pass within a hair), which a crossing of meshes can't follow. Empty for
// every other pair.
std::vector<Vec3> touching_points(const Elementary& a, const Elementary& b, double near);

// The meeting of a sphere and a cylinder or cone that touch at `touch`, or
// pass within a hair of touching there (a point `touching_points` gives),
// followed along `line`, points near it in order (a crossing line of the
// two surfaces' meshes): each point put on the branch of the meeting it
// lies nearest, the two branches being the meeting's points nearer either
// end of the round's axis at each angle round it. Where the surfaces touch
// and the line passes from one branch to the other, or past the touching
// point's angle, it runs through the touching point, where the branches
// meet, and is cut there. Where they only come near touching, a line that
// passes from one branch to the other is cut at the touching point's
// angle, each piece running to its own branch's point there. The pieces
// come in order. Nothing where the pair is not such a pair, or the
// meeting's loops join into one near the point.
std::optional<std::vector<std::vector<Vec3>>> through_touching_point(const Elementary& a, const Elementary& b,
                                                                     Vec3 touch,
                                                                     const std::vector<Vec3>& line);

// The distance from p to the part.
double distance_to(const MeetingPart& part, Vec3 p);

// A part's own parameter: the angle round a circle from a fixed direction
// square to its axis, the length along a line from its centre; its point
// and its unit tangent at a parameter, and the parameter of a point (of the
// point nearest to it). A circle's parameter repeats every `part_period`,
// a line's never (0).
double part_period(const MeetingPart& part);
double part_parameter(const MeetingPart& part, Vec3 p);
Vec3 part_point(const MeetingPart& part, double t);
Vec3 part_tangent(const MeetingPart& part, double t);

// The distance from p to the surface, positive on the side its axis (a
// plane's normal) or its outside (a cylinder, cone, sphere or torus) lies,
// and its unit gradient there (on the surface, its normal that way).
double signed_distance(const Elementary& e, Vec3 p);
Vec3 distance_gradient(const Elementary& e, Vec3 p);

// The point where the two surfaces meet in the plane through p square to d,
// by Newton's steps from p on their signed distances; nothing where the
// steps don't settle within 1e-12 of both surfaces' size (the surfaces
// touch there, or their meeting misses that plane near p).
std::optional<Vec3> meeting_point(const Elementary& a, const Elementary& b, Vec3 p, Vec3 d);

}  // namespace corvantile::brep_core
