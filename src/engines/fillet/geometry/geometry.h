#pragma once

// Rolling-ball sections between two surfaces and the fillet surfaces built
// from them.

#include <functional>
#include <optional>
#include <vector>

#include "engines/fillet/fillet.h"
#include "engines/fillet/shell.h"

namespace corvantile::fillet {

// One position of the ball: its centre, its contacts with surface 0 and
// surface 1 (points and parameters) and its apex, the point of the ball on
// the ray from the centre towards the rail.
struct FilletSection {
  Vec3 center;
  Vec3 point0;
  UV uv0{0, 0};
  Vec3 point1;
  UV uv1{0, 0};
  Vec3 apex;
};

// The ball of radius r touching both surfaces in the plane through the rail
// point q normal to the meeting line of their tangent planes; the side is
// chosen by the rail direction t (and flipped on request).
std::optional<FilletSection> rolling_ball_section(Vec3 q, Vec3 t, const NurbsSurface& s0,
                                                  const NurbsSurface& s1, double r, bool flip_side);

using RadiusFunction = std::function<double(double)>;

// How far apart two samplings of a fillet surface may lie before it is
// sampled more densely (mm).
inline constexpr double kSectionTolerance = 1e-5;

// n + 1 + 2·extension sections at the normalised rail parameters i / n,
// i = −extension … n + extension; a failing position is retried a quarter
// and a half step to either side.
std::optional<std::vector<FilletSection>> sample_fillet_sections(const FilletCurve& rail,
                                                                 const NurbsSurface& s0,
                                                                 const NurbsSurface& s1, std::uint64_t n,
                                                                 const RadiusFunction& radius, bool flip_side,
                                                                 int extension);

// The circular arc about the centre from p0 to p1 (both as far from it),
// the short way round: the rational quadratic whose middle pole is where the
// arc's end tangents meet, weighted by the cosine of half its angle. None
// for a half circle or more.
std::vector<HPoint> ball_arc_poles(Vec3 center, Vec3 p0, Vec3 p1);

// The fillet surface through the sections: u across (0 on surface 0), v
// along the sections, both over [0, 1], each section at an even step of v;
// one construction per profile. Each cross-section is the profile's own
// shape at that ball (a round one the arc of the ball), and each row of
// poles the cubic through that pole of every cross-section.
std::optional<NurbsSurface> round_fillet_surface(const std::vector<FilletSection>& sections,
                                                 const NurbsSurface& s0, const NurbsSurface& s1);
std::optional<NurbsSurface> chamfer_fillet_surface(const std::vector<FilletSection>& sections,
                                                   const NurbsSurface& s0, const NurbsSurface& s1);
std::optional<NurbsSurface> ridge_fillet_surface(const std::vector<FilletSection>& sections,
                                                 const NurbsSurface& s0, const NurbsSurface& s1);
std::optional<NurbsSurface> custom_fillet_surface(const std::vector<FilletSection>& sections,
                                                  const NurbsSurface& s0, const NurbsSurface& s1,
                                                  const FilletProfile::Custom& profile);
// A fillet surface sampled densely enough: built with n, 2n, 4n … sections
// per edge until two in a row lie within `tolerance` of each other along
// the edge. `build` makes the surface for a division and `range` gives the
// part of the edge's normalised parameter [g0, g1] that surface spans.
using DivisionBuild = std::function<std::optional<NurbsSurface>(std::uint64_t)>;
using DivisionRange = std::function<std::pair<double, double>(std::uint64_t)>;
std::optional<NurbsSurface> dense_fillet_surface(const DivisionBuild& build, const DivisionRange& range,
                                                 std::uint64_t n, double tolerance);

// The construction the profile names.
std::optional<NurbsSurface> profile_fillet_surface(const FilletProfile& profile,
                                                   const std::vector<FilletSection>& sections,
                                                   const NurbsSurface& s0, const NurbsSurface& s1);

}  // namespace corvantile::fillet
