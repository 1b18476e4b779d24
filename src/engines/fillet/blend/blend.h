#pragma once

// Fillets and chamfers of a whole selection at once, with the places where
// fillets end or meet worked out from the solid's own geometry: a fillet
// runs on smoothly into the next one along a tangent chain, ends on the face
// that closes it off, meets a neighbouring fillet along their meeting curve
// (a mitre), and three fillets at a corner meet a piece of the ball that
// touches all three faces there. Every fillet surface is swept from exact
// rolling-ball sections, as densely as its accuracy needs.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engines/fillet/edge_select/lookups.h"
#include "engines/fillet/fillet.h"

namespace corvantile::fillet {

// How far a fillet surface may stray from the rolling ball (mm).
inline constexpr double kBlendTolerance = 1e-6;

// One position of the ball: its centre and its contacts with both surfaces
// (points, parameters and the surfaces' normals there).
struct BallSection {
  Vec3 center;
  Vec3 p0;
  UV uv0{0, 0};
  Vec3 n0;
  Vec3 p1;
  UV uv1{0, 0};
  Vec3 n1;
};

// The ball of radius r touching both surfaces, its centre in the plane
// through q normal to t, searched from the hints. side +1 puts it behind
// both surfaces' normals (the inside of a convex edge), −1 in front of them
// (the outside of a concave one).
std::optional<BallSection> ball_between(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 q, Vec3 t,
                                        double r, int side, UV hint0, UV hint1);

// The chamfer's section at the rail point q: on each surface the point in
// the plane through q normal to t at the distance d from q, on the far side
// of the edge from the other surface (the rail runs with surface 0 on its
// left, seen from outside); centre q. A chamfer of distance d takes as much
// of each face as a cut at that distance along it.
std::optional<BallSection> chamfer_between(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 q, Vec3 t,
                                           double d, std::optional<UV> hint0, std::optional<UV> hint1);

// The section a stripe asks for at the rail point q (tangent t): the ball's
// (from nearest points when no hints are given) or the chamfer's.
std::optional<BallSection> stripe_section(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 q, Vec3 t,
                                          double r, int side, bool chamfer, std::optional<UV> hint0,
                                          std::optional<UV> hint1);

// The (u, v) of the surface point nearest to p, from a hint, the surface
// carried on past its patch where p lies beyond it.
std::optional<UV> foot_on_surface(const NurbsSurface& s, Vec3 p, UV hint);

// The ball of radius r touching three surfaces, from a start centre.
struct CornerBall {
  Vec3 center;
  std::array<Vec3, 3> contacts;
  std::array<UV, 3> uvs;
};
std::optional<CornerBall> ball_touching(const std::array<const NurbsSurface*, 3>& surfaces, Vec3 start,
                                        const std::array<UV, 3>& hints, double r, int side);

// The swept surface of a fillet between two faces along a rail: u runs
// across it (0 on surface 0, 1 on surface 1), v is the rail's own parameter.
// A round stripe's cross-sections are circular arcs of the ball (rational
// quadratic, in two spans), a chamfer's straight segments between the
// contacts.
struct StripeGeometry {
  NurbsSurface surface;
  // The sections the surface passes through, at their rail parameters.
  std::vector<double> params;
  std::vector<BallSection> sections;
};

struct StripeRequest {
  const NurbsSurface* s0 = nullptr;
  const NurbsSurface* s1 = nullptr;
  const FilletCurve* rail = nullptr;
  double r = 0.0;
  int side = 1;
  bool chamfer = false;
  double t_lo = 0.0;
  double t_hi = 1.0;
  // Sections to use as they are at the two ends (shared with a neighbour).
  std::optional<BallSection> first;
  std::optional<BallSection> last;
  // A closed rail: the last section is the first.
  bool closed = false;
};

// The stripe over [t_lo, t_hi], sections doubled until the surface is
// within kBlendTolerance of the rolling ball between them; nothing when a
// section can't be found or the density runs out.
std::optional<StripeGeometry> sweep_stripe(const StripeRequest& request);

// The cross-section of a stripe at one ball position, as homogeneous control
// points (four for a round section, its arc in two spans; two for a
// chamfer).
std::vector<HPoint> section_poles(const BallSection& s, bool chamfer);

// A patch of the sphere (centre, radius) that holds the given points on it,
// its parameter lines running well clear of its poles; u around, v up, its
// normal (∂u × ∂v) pointing away from the centre.
std::optional<NurbsSurface> sphere_patch(Vec3 center, double r, const std::vector<Vec3>& points);

// The curve through points at their parameters (cubic), refined until it
// stays within kBlendTolerance of the points `at` gives between them.
std::optional<NurbsCurve> fitted_curve(const std::function<std::optional<Vec3>(double)>& at, int start_count);

// The whole selection filleted in one piece. Answers false, with the shell
// unchanged, when the selection holds something this way does not handle
// (a vertex where fillets meet other than on a tangent chain, at a mitre, at
// a three-edge corner or against one closing face; a varying radius or a
// profile other than round and chamfer); the chain fillets take it then.
// `kinds`, when given, names the elementary surfaces of the shell's faces
// (by surface handle) and gets those of the fillet faces made as one. An
// edge of `short_edges` (shorter than twice the radius) is taken only where
// its fillet ends, at both ends, flush in the face there, on a tangent run
// or at a corner's ball: those ends don't reach past the edge's own ends.
// `sources`, when given, gets for an edge cut back the kernel curve of the
// edge it is a piece of.
Outcome<bool> blend_edges(FilletShell& shell, const std::vector<EdgeId>& selected,
                          const FilletOptions& options, SurfaceKinds* kinds = nullptr,
                          const std::set<EdgeId>& short_edges = {}, SourceCurves* sources = nullptr);

// The selection grown to whole tangent chains: an edge that a selected edge
// runs on into without a kink, between faces that run on smoothly too, along
// the same circle (or line) or along a face the two share, is selected as
// well; so one arc of a rim split into arcs rounds the rim, as the faceted
// way does, and an edge running on into the round of an earlier fillet is
// rounded along it. Order kept, additions after.
std::vector<EdgeId> tangent_chains(const FilletShell& shell, const std::vector<EdgeId>& selected);

}  // namespace corvantile::fillet
