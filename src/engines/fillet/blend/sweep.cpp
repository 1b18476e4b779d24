/*
 * Builds the surface of a fillet or chamfer by taking cross-sections between two faces along a
 * rail and skinning them. sweep_stripe cuts the rail where its parameter may turn a corner and
 * hands each piece to sweep_piece, which gets its sections through stripe_section, skins them and
 * compares the result with true sections in between, halving the spans until kBlendTolerance
 * holds. Each search starts from the surface parameters of a neighbouring section, so sections are
 * made in order along the rail. Corner balls, sphere patches and fitted curves are made by
 * separate functions. An empty optional reports failure throughout.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/search.h"
#include "engines/fillet/blend/blend.h"
#include "engines/fillet/geometry/geometry.h"

namespace corvantile::fillet {

namespace {

using geom3d::cross;
using geom3d::dot;
using geom3d::length;

// Solves the 3 × 3 system rows · x = rhs; nothing when it is singular.
std::optional<Vec3> solve_planes(const std::array<Vec3, 3>& rows, const std::array<double, 3>& rhs) {
  // The determinant is compared with the product of the row lengths, so the test depends on the
  // angles between the planes and not on how long the rows are. Written as a negated comparison,
  // it also refuses a determinant that is not a number.
  const double det = dot(rows[0], cross(rows[1], rows[2]));
  const double scale = length(rows[0]) * length(rows[1]) * length(rows[2]);
  if (!(std::abs(det) > 1e-12 * scale)) return std::nullopt;
  // Cramer's rule in vector form: each right-hand side weighs the cross product of the other two
  // rows.
  const Vec3 x = (1.0 / det) * (rhs[0] * cross(rows[1], rows[2]) + rhs[1] * cross(rows[2], rows[0]) +
                                rhs[2] * cross(rows[0], rows[1]));
  if (!std::isfinite(x.x) || !std::isfinite(x.y) || !std::isfinite(x.z)) return std::nullopt;
  return x;
}

// A parameter of a closed direction brought back into its period.
double wrapped(double x, double a, double b, bool closed) {
  // Both loops below need a finite x and a positive period to come to an end. With the range 0 to
  // 1, 1.25 comes back as 0.25 and −0.1 as 0.9; an open direction passes through unclamped.
  if (!closed || !(b > a) || !std::isfinite(x)) return x;
  const double period = b - a;
  while (x < a) x += period;
  while (x > b) x -= period;
  return x;
}

}  // namespace

// Gauss-Newton for the point of the surface nearest p: each step solves for the move in the
// tangent plane that best covers the remaining offset d. It settles on a foot near the start uv,
// not necessarily the nearest one overall, so callers pass parameters from a neighbouring
// position.
std::optional<UV> foot_on_surface(const NurbsSurface& s, Vec3 p, UV uv) {
  const double scale = 1.0 + length(p);
  for (int it = 0; it < 200; ++it) {
    const brep_core::SurfacePoint sp = s.eval(uv[0], uv[1]);
    const Vec3 d = p - sp.point;
    const double a11 = dot(sp.du, sp.du);
    const double a12 = dot(sp.du, sp.dv);
    const double a22 = dot(sp.dv, sp.dv);
    // The determinant is the squared area spanned by the two derivatives. It vanishes where they
    // are parallel or one is zero, and no step can be solved there.
    const double det = a11 * a22 - a12 * a12;
    if (!(det > 1e-300) || !std::isfinite(det)) return std::nullopt;
    const double b1 = dot(sp.du, d);
    const double b2 = dot(sp.dv, d);
    const double du = (b1 * a22 - b2 * a12) / det;
    const double dv = (a11 * b2 - a12 * b1) / det;
    uv = {wrapped(uv[0] + du, s.u_first(), s.u_last(), s.u_closed),
          wrapped(uv[1] + dv, s.v_first(), s.v_last(), s.v_closed)};
    if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) return std::nullopt;
    // The step is measured in space rather than in parameters, so the precision reached does not
    // depend on how the surface is parametrised. The scale grows with the distance of p from the
    // origin, as rounding does.
    if (length(du * sp.du + dv * sp.dv) < 1e-13 * scale) return uv;
  }
  return std::nullopt;
}

// Finds the ball by turns: the centre from the two tangent planes moved by r and the plane of the
// section, then new contacts as the feet of that centre, until the centre stands still. For two
// planar faces the first centre is already right and the second round confirms it.
std::optional<BallSection> ball_between(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 q, Vec3 t,
                                        double r, int side, UV hint0, UV hint1) {
  if (!(r > 0.0) || !std::isfinite(r)) return std::nullopt;
  const Vec3 dir = brep_core::normalized(t);
  UV uv0 = hint0;
  UV uv1 = hint1;
  std::optional<Vec3> last;
  for (int it = 0; it < 100; ++it) {
    const Vec3 p0 = s0.point(uv0[0], uv0[1]);
    const Vec3 p1 = s1.point(uv1[0], uv1[1]);
    const Vec3 n0 = s0.unit_normal(uv0[0], uv0[1]);
    const Vec3 n1 = s1.unit_normal(uv1[0], uv1[1]);
    const double off = side * r;
    // The first two rows put the centre at the signed distance −off from each tangent plane, the
    // third in the plane through q square to the rail. With normals +x and +z, both faces through
    // the origin, r = 2 and side +1, the centre is (−2, q.y, −2); side −1 gives (2, q.y, 2).
    const auto c = solve_planes({n0, n1, dir}, {dot(n0, p0) - off, dot(n1, p1) - off, dot(dir, q)});
    if (!c) return std::nullopt;
    const auto f0 = foot_on_surface(s0, *c, uv0);
    const auto f1 = foot_on_surface(s1, *c, uv1);
    if (!f0 || !f1) return std::nullopt;
    uv0 = *f0;
    uv1 = *f1;
    // A centre is accepted only when it repeats the one before it, so at least two rounds are
    // made.
    if (last && length(*c - *last) < 1e-12 * (1.0 + length(*c))) {
      const Vec3 a = s0.point(uv0[0], uv0[1]);
      const Vec3 b = s1.point(uv1[0], uv1[1]);
      const Vec3 na = s0.unit_normal(uv0[0], uv0[1]);
      const Vec3 nb = s1.unit_normal(uv1[0], uv1[1]);
      // The ball touches both surfaces from the asked side.
      if (!(std::abs(dot(*c - a, na) + off) < 1e-7 * (1.0 + r)) ||
          !(std::abs(dot(*c - b, nb) + off) < 1e-7 * (1.0 + r)))
        return std::nullopt;
      // The offset along the normal would still pass a contact shifted sideways in the tangent
      // plane. Asking for the full distance r as well forces the contact to be the foot of the
      // centre.
      if (!(std::abs(length(*c - a) - r) < 1e-7 * (1.0 + r)) ||
          !(std::abs(length(*c - b) - r) < 1e-7 * (1.0 + r)))
        return std::nullopt;
      return BallSection{*c, a, uv0, na, b, uv1, nb};
    }
    last = c;
  }
  return std::nullopt;
}

namespace {

// The point of the surface in the plane through q normal to t at the
// distance d from q, from the start uv: Newton on the plane and the sphere.
std::optional<UV> at_distance(const NurbsSurface& s, Vec3 q, Vec3 t, double d, UV uv) {
  // t has to be a unit vector, so that f1 is the distance from the plane. Plane and sphere meet
  // the surface on both sides of q, and the start uv decides which of the two points is found.
  for (int it = 0; it < 100; ++it) {
    const brep_core::SurfacePoint sp = s.eval(uv[0], uv[1]);
    const Vec3 r = sp.point - q;
    const double f1 = dot(r, t);
    // Half the difference of the squares has the plain derivative dot(r, du), which is what the
    // second row of the matrix uses.
    const double f2 = 0.5 * (dot(r, r) - d * d);
    if (std::abs(f1) < 1e-13 * (1.0 + d) && std::abs(f2) < 1e-13 * (1.0 + d * d)) return uv;
    const double a11 = dot(sp.du, t), a12 = dot(sp.dv, t);
    const double a21 = dot(sp.du, r), a22 = dot(sp.dv, r);
    const double det = a11 * a22 - a12 * a21;
    // A start at q itself would make r zero, and with it the second row and the determinant. This
    // is why chamfer_start steps away from q first.
    if (!(std::abs(det) > 1e-300) || !std::isfinite(det)) return std::nullopt;
    const double du = (-f1 * a22 + f2 * a12) / det;
    const double dv = (-f2 * a11 + f1 * a21) / det;
    // Across the seam of a surface that closes on itself, as the foot does.
    uv = {wrapped(uv[0] + du, s.u_first(), s.u_last(), s.u_closed),
          wrapped(uv[1] + dv, s.v_first(), s.v_last(), s.v_closed)};
    if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) return std::nullopt;
  }
  return std::nullopt;
}

// A start on the surface a distance d from q into the face: along the
// surface's tangent plane at q, square to t, turned by `turn` (+1 for the
// face the rail runs with on its left).
std::optional<UV> chamfer_start(const NurbsSurface& s, Vec3 q, Vec3 t, double d, double turn) {
  const auto at_q = brep_core::surface_nearest_parameter(s, q, std::nullopt, 50);
  if (!at_q) return std::nullopt;
  // With the normal +z and the rail along +x the cross product is +y, the left of the rail; turn
  // −1 gives −y for the other face.
  const Vec3 into = turn * brep_core::normalized(cross(s.unit_normal((*at_q)[0], (*at_q)[1]), t));
  // On a curved face the foot lies only roughly at the distance d from q, which is enough for a
  // start: at_distance makes it exact.
  return foot_on_surface(s, q + d * into, *at_q);
}

}  // namespace

std::optional<BallSection> chamfer_between(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 q, Vec3 t,
                                           double d, std::optional<UV> hint0, std::optional<UV> hint1) {
  if (!(d > 0.0) || !std::isfinite(d)) return std::nullopt;
  const Vec3 dir = brep_core::normalized(t);
  // A hint from a neighbouring section already lies on the right side of the rail and replaces the
  // search from q.
  if (!hint0) hint0 = chamfer_start(s0, q, dir, d, 1.0);
  if (!hint1) hint1 = chamfer_start(s1, q, dir, d, -1.0);
  if (!hint0 || !hint1) return std::nullopt;
  const auto a = at_distance(s0, q, dir, d, *hint0);
  const auto b = at_distance(s1, q, dir, d, *hint1);
  if (!a || !b) return std::nullopt;
  // A chamfer has no ball, so its section carries the rail point q as its centre.
  return BallSection{
      q,  s0.point((*a)[0], (*a)[1]),      *a, s0.unit_normal((*a)[0], (*a)[1]), s1.point((*b)[0], (*b)[1]),
      *b, s1.unit_normal((*b)[0], (*b)[1])};
}

// For a chamfer r is the distance from the rail to each contact and side is not used; for a fillet
// r is the radius of the ball. A ball without hints starts at the surface points nearest the rail,
// while a chamfer must start away from them.
std::optional<BallSection> stripe_section(const NurbsSurface& s0, const NurbsSurface& s1, Vec3 q, Vec3 t,
                                          double r, int side, bool chamfer, std::optional<UV> hint0,
                                          std::optional<UV> hint1) {
  if (chamfer) return chamfer_between(s0, s1, q, t, r, hint0, hint1);
  if (!hint0) hint0 = brep_core::surface_nearest_parameter(s0, q, std::nullopt, 50);
  if (!hint1) hint1 = brep_core::surface_nearest_parameter(s1, q, std::nullopt, 50);
  if (!hint0 || !hint1) return std::nullopt;
  return ball_between(s0, s1, q, t, r, side, *hint0, *hint1);
}

// The same alternation as ball_between, with a third tangent plane in place of the section plane,
// so no rail is needed. The three normals must be independent: two parallel faces leave
// solve_planes without an answer.
std::optional<CornerBall> ball_touching(const std::array<const NurbsSurface*, 3>& surfaces, Vec3 start,
                                        const std::array<UV, 3>& hints, double r, int side) {
  std::array<UV, 3> uvs = hints;
  // The hints are first moved to the feet of the start, so that the first tangent planes belong to
  // the place where the ball is expected.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto f = foot_on_surface(*surfaces[i], start, uvs[i]);
    if (!f) return std::nullopt;
    uvs[i] = *f;
  }
  std::optional<Vec3> last;
  const double off = side * r;
  for (int it = 0; it < 100; ++it) {
    std::array<Vec3, 3> n;
    std::array<double, 3> rhs;
    for (std::size_t i = 0; i < 3; ++i) {
      const Vec3 p = surfaces[i]->point(uvs[i][0], uvs[i][1]);
      n[i] = surfaces[i]->unit_normal(uvs[i][0], uvs[i][1]);
      rhs[i] = dot(n[i], p) - off;
    }
    const auto c = solve_planes(n, rhs);
    if (!c) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto f = foot_on_surface(*surfaces[i], *c, uvs[i]);
      if (!f) return std::nullopt;
      uvs[i] = *f;
    }
    if (last && length(*c - *last) < 1e-12 * (1.0 + length(*c))) {
      CornerBall out{*c, {}, uvs};
      for (std::size_t i = 0; i < 3; ++i) {
        out.contacts[i] = surfaces[i]->point(uvs[i][0], uvs[i][1]);
        const Vec3 ni = surfaces[i]->unit_normal(uvs[i][0], uvs[i][1]);
        if (!(std::abs(dot(*c - out.contacts[i], ni) + off) < 1e-7 * (1.0 + r))) return std::nullopt;
      }
      return out;
    }
    last = c;
  }
  return std::nullopt;
}

// A chamfer gives two poles and a ball's arc four, which has to agree with the degree and the
// knots that skinned sets across the stripe.
std::vector<HPoint> section_poles(const BallSection& s, bool chamfer) {
  if (chamfer) return {{s.p0.x, s.p0.y, s.p0.z, 1.0}, {s.p1.x, s.p1.y, s.p1.z, 1.0}};
  auto arc = ball_arc_poles(s.center, s.p0, s.p1);
  if (arc.empty()) return arc;
  // Split in two at its middle: no span of the surface turns more than a
  // right angle, which readers that integrate over spans rely on.
  NurbsCurve c;
  c.degree = 2;
  c.knots = {0, 0, 0, 1, 1, 1};
  c.poles = std::move(arc);
  // Inserting one knot adds one pole without changing the arc: three poles become four, over the
  // knots 0, 0, 0, 0.5, 1, 1, 1.
  return brep_core::with_knot(c, 0.5).poles;
}

namespace {

// Every section of the stripe at its parameters, each searched from the one
// before it.
std::optional<std::vector<BallSection>> stripe_sections(const StripeRequest& rq,
                                                        const std::vector<double>& params) {
  std::vector<BallSection> out;
  out.reserve(params.size());
  std::optional<BallSection> prev = rq.first;
  for (std::size_t k = 0; k < params.size(); ++k) {
    // A section given by the caller is taken unchanged, so that the stripe ends exactly on it.
    if (k == 0 && rq.first) {
      out.push_back(*rq.first);
      continue;
    }
    // A closed stripe ends on a copy of its first section rather than on a fresh search, so each
    // row comes back to the very pole it began with. This goes before rq.last.
    if (k + 1 == params.size() && rq.closed && !out.empty()) {
      out.push_back(out.front());
      continue;
    }
    if (k + 1 == params.size() && rq.last) {
      out.push_back(*rq.last);
      continue;
    }
    const CurvePoint cp = rq.rail->eval(params[k]);
    const auto s = stripe_section(*rq.s0, *rq.s1, cp.point, cp.d1, rq.r, rq.side, rq.chamfer,
                                  prev ? std::optional<UV>(prev->uv0) : std::nullopt,
                                  prev ? std::optional<UV>(prev->uv1) : std::nullopt);
    if (!s) return std::nullopt;
    out.push_back(*s);
    prev = s;
  }
  return out;
}

// The surface through the sections' cross-sections at their parameters.
std::optional<NurbsSurface> skinned(const std::vector<BallSection>& sections,
                                    const std::vector<double>& params, bool chamfer) {
  // The sections are transposed: row j collects the j-th pole of every section and becomes one
  // curve along the rail.
  std::vector<std::vector<HPoint>> rows;
  for (const BallSection& s : sections) {
    const auto poles = section_poles(s, chamfer);
    if (poles.empty()) return std::nullopt;
    if (rows.empty()) rows.resize(poles.size());
    for (std::size_t j = 0; j < poles.size(); ++j) rows[j].push_back(poles[j]);
  }
  NurbsSurface out;
  out.u_degree = chamfer ? 1 : 2;
  out.u_knots = chamfer ? std::vector<double>{0, 0, 1, 1} : std::vector<double>{0, 0, 0, 0.5, 1, 1, 1};
  out.u_count = rows.size();
  for (const auto& row : rows) {
    const auto c = brep_core::interpolated_curve(row, params);
    if (!c) return std::nullopt;
    // All rows are interpolated at the same parameters, so the surface needs one knot vector along
    // v, and the last row's is kept. The poles go in row after row, v running fastest.
    out.v_degree = c->degree;
    out.v_knots = c->knots;
    out.v_count = c->poles.size();
    out.poles.insert(out.poles.end(), c->poles.begin(), c->poles.end());
  }
  return out;
}

// How far the surface strays from the true section at v.
double section_error(const NurbsSurface& s, double v, const BallSection& b, double r, bool chamfer) {
  // The two borders are compared point for point with the contacts, because neighbouring faces
  // meet the stripe there.
  double worst = std::max(length(s.point(0.0, v) - b.p0), length(s.point(1.0, v) - b.p1));
  for (const double u : {0.125, 0.25, 0.5, 0.75, 0.875}) {
    const Vec3 p = s.point(u, v);
    if (chamfer) {
      const Vec3 ab = b.p1 - b.p0;
      const double t = dot(p - b.p0, ab) / std::max(dot(ab, ab), 1e-300);
      worst = std::max(worst, length(p - (b.p0 + t * ab)));
    } else {
      // Inside, only the distance from the ball counts: a point that has slid along the rail but
      // still lies on the ball adds no error.
      worst = std::max(worst, std::abs(length(p - b.center) - r));
    }
  }
  return worst;
}

// How far the rail turns over its range (radians), from 33 tangents.
double rail_turning(const FilletCurve& rail, double a, double b) {
  // The angles between successive tangents are added up, so an S-shaped rail counts both its bends
  // although it ends in its first direction.
  double total = 0.0;
  Vec3 prev = brep_core::normalized(rail.eval(a).d1);
  for (int k = 1; k <= 32; ++k) {
    const Vec3 t = brep_core::normalized(rail.eval(a + (b - a) * k / 32.0).d1);
    // Rounding can carry the product of two unit vectors just past 1, where acos gives no number;
    // the clamp prevents that.
    total += std::acos(std::clamp(dot(prev, t), -1.0, 1.0));
    prev = t;
  }
  return total;
}

}  // namespace

namespace {

// One piece of a stripe over a rail that is smooth in its parameter.
std::optional<StripeGeometry> sweep_piece(const StripeRequest& rq) {
  const double turning = rail_turning(*rq.rail, rq.t_lo, rq.t_hi);
  // Along a straight rail between faces that keep their shape, the sections
  // are one section moved along: the surface from the first to the last is
  // linear along the rail (a chamfer between planes is a plane).
  if (turning < 1e-9) {
    // Two sections are enough only if the faces keep their shape too. The surface is therefore
    // checked at the seven inner eighths, and a straight rail that fails goes on to the general
    // way below.
    const std::vector<double> params{rq.t_lo, rq.t_hi};
    const auto sections = stripe_sections(rq, params);
    if (!sections) return std::nullopt;
    auto surface = skinned(*sections, params, rq.chamfer);
    if (!surface) return std::nullopt;
    double worst = 0.0;
    std::optional<BallSection> prev = sections->front();
    for (int k = 1; k < 8 && worst <= kBlendTolerance; ++k) {
      const double t = rq.t_lo + (rq.t_hi - rq.t_lo) * k / 8.0;
      const CurvePoint cp = rq.rail->eval(t);
      const auto b =
          stripe_section(*rq.s0, *rq.s1, cp.point, cp.d1, rq.r, rq.side, rq.chamfer, prev->uv0, prev->uv1);
      if (!b) return std::nullopt;
      worst = std::max(worst, section_error(*surface, t, *b, rq.r, rq.chamfer));
      prev = b;
    }
    if (worst <= kBlendTolerance) return StripeGeometry{std::move(*surface), params, std::move(*sections)};
  }
  // One span for each π/16 of turning and at least four: a half turn starts with about 16. Too few
  // cost further rounds, not accuracy, since the test below decides.
  std::size_t spans =
      std::max<std::size_t>(4, static_cast<std::size_t>(std::ceil(turning / (std::numbers::pi / 16))));
  std::vector<double> params;
  // The last parameter is t_hi itself, not a computed value that rounding could leave beside it.
  for (std::size_t k = 0; k <= spans; ++k)
    params.push_back(k == spans ? rq.t_hi
                                : rq.t_lo + (rq.t_hi - rq.t_lo) * static_cast<double>(k) /
                                                static_cast<double>(spans));
  auto sections = stripe_sections(rq, params);
  if (!sections) return std::nullopt;
  for (;;) {
    auto surface = skinned(*sections, params, rq.chamfer);
    if (!surface) return std::nullopt;
    // The true sections halfway between: the test, and the next round's
    // sections when it fails.
    std::vector<BallSection> mids;
    double worst = 0.0;
    for (std::size_t k = 0; k + 1 < params.size(); ++k) {
      const double t = 0.5 * (params[k] + params[k + 1]);
      const CurvePoint cp = rq.rail->eval(t);
      const auto b = stripe_section(*rq.s0, *rq.s1, cp.point, cp.d1, rq.r, rq.side, rq.chamfer,
                                    (*sections)[k].uv0, (*sections)[k].uv1);
      if (!b) return std::nullopt;
      worst = std::max(worst, section_error(*surface, t, *b, rq.r, rq.chamfer));
      mids.push_back(*b);
    }
    if (worst <= kBlendTolerance)
      return StripeGeometry{std::move(*surface), std::move(params), std::move(*sections)};
    // Every round doubles the spans. From 4 they go 8, 16 and so on up to 1024, and a surface
    // still too far off then is given up.
    if (2 * (params.size() - 1) > 1024) return std::nullopt;
    std::vector<double> finer_params;
    std::vector<BallSection> finer;
    // Old and new sections are interleaved: parameters 0, 1, 2 with middles 0.5 and 1.5 become 0,
    // 0.5, 1, 1.5, 2. Since no old section is computed again, those fixed at the ends stay as they
    // were.
    for (std::size_t k = 0; k < params.size(); ++k) {
      finer_params.push_back(params[k]);
      finer.push_back((*sections)[k]);
      if (k < mids.size()) {
        finer_params.push_back(0.5 * (params[k] + params[k + 1]));
        finer.push_back(mids[k]);
      }
    }
    params = std::move(finer_params);
    *sections = std::move(finer);
  }
}

// Rail parameters inside (a, b) where the rail's parameter, not only its
// shape, may turn a corner: its interior knots of full multiplicity less
// one (its end knots are none: past them the rail carries on as it ends).
std::vector<double> rail_breaks(const FilletCurve& rail, double a, double b) {
  std::vector<double> out;
  const auto* n = std::get_if<NurbsCurve>(&rail.kind);
  // A rail of another kind has no knots and is swept in one piece.
  if (n == nullptr) return out;
  for (std::size_t i = 0; i < n->knots.size();) {
    std::size_t j = i;
    while (j < n->knots.size() && n->knots[j] == n->knots[i]) ++j;
    const double k = n->knots[i];
    // A break within the margin of either end would cut off a piece of almost no length, so it is
    // left out.
    const double margin = 1e-9 * (1.0 + std::abs(b - a));
    const bool interior = k > n->knots.front() && k < n->knots.back();
    // The run of equal knots from i to j is the multiplicity. For degree 2 and knots 0, 0, 0, 1,
    // 1, 2, 2, 2 the knot 1 occurs twice and is a break; occurring once it would not be.
    if (interior && static_cast<int>(j - i) >= n->degree && k > a + margin && k < b - margin)
      out.push_back(k);
    i = j;
  }
  return out;
}

}  // namespace

std::optional<StripeGeometry> sweep_stripe(const StripeRequest& rq) {
  if (!(rq.t_hi > rq.t_lo) || rq.s0 == nullptr || rq.s1 == nullptr || rq.rail == nullptr) return std::nullopt;
  std::vector<double> ends{rq.t_lo};
  for (double k : rail_breaks(*rq.rail, rq.t_lo, rq.t_hi)) ends.push_back(k);
  ends.push_back(rq.t_hi);
  std::optional<StripeGeometry> out;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    StripeRequest piece = rq;
    piece.t_lo = ends[i];
    piece.t_hi = ends[i + 1];
    // A piece begins with the very section the one before ended with, which lets their rows be
    // joined pole to pole.
    piece.first = out ? std::optional<BallSection>(out->sections.back()) : rq.first;
    piece.last = i + 2 == ends.size() ? rq.last : std::nullopt;
    piece.closed = false;
    // Only a stripe in a single piece can close on itself within sweep_piece. With several, such
    // as 0 to 1 and 1 to 2, the last piece is told to end on the first section of the whole.
    if (rq.closed && i + 2 == ends.size()) {
      piece.last = out ? std::optional<BallSection>(out->sections.front()) : std::nullopt;
      piece.closed = !out;
    }
    auto g = sweep_piece(piece);
    if (!g) return std::nullopt;
    if (!out) {
      out = std::move(g);
      continue;
    }
    // Joined row by row; the rows meet in one pole, kept once.
    NurbsSurface joined = out->surface;
    joined.poles.clear();
    for (std::size_t j = 0; j < out->surface.u_count; ++j) {
      auto row = brep_core::concatenated(brep_core::surface_row(out->surface, j),
                                         brep_core::surface_row(g->surface, j));
      if (!row) return std::nullopt;
      row = brep_core::without_breaks(*row, 1e-9);
      if (!row) return std::nullopt;
      joined.v_knots = row->knots;
      joined.v_count = row->poles.size();
      joined.poles.insert(joined.poles.end(), row->poles.begin(), row->poles.end());
    }
    out->surface = std::move(joined);
    // The section at the joint is in both pieces and is taken once: 0, 0.5, 1 and 1, 1.5, 2 give
    // 0, 0.5, 1, 1.5, 2. Parameters and sections keep matching index by index.
    out->params.insert(out->params.end(), g->params.begin() + 1, g->params.end());
    out->sections.insert(out->sections.end(), g->sections.begin() + 1, g->sections.end());
  }
  return out;
}

// Makes a piece of the sphere as a patch in longitude and latitude that covers all the points with
// a margin. The frame is chosen from the points, so that they stay away from the poles, where such
// a patch shrinks to a point.
std::optional<NurbsSurface> sphere_patch(Vec3 center, double r, const std::vector<Vec3>& points) {
  if (points.empty() || !(r > 0.0)) return std::nullopt;
  std::vector<Vec3> dirs;
  Vec3 sum{};
  for (const Vec3& p : points) {
    dirs.push_back(brep_core::normalized(p - center));
    sum = sum + dirs.back();
  }
  const Vec3 x = brep_core::normalized(sum);
  // Points spread evenly round the sphere have no mean direction to build the frame on.
  if (!(length(x) > 0.5)) return std::nullopt;
  // The pole axis square to the points' mean direction, turned so that the
  // points stay as near its equator as they can.
  const Vec3 e = std::abs(x.x) <= std::abs(x.y) && std::abs(x.x) <= std::abs(x.z) ? Vec3{1, 0, 0}
                 : std::abs(x.y) <= std::abs(x.z)                                 ? Vec3{0, 1, 0}
                                                                                  : Vec3{0, 0, 1};
  // e is the coordinate axis least aligned with x, so this cross product can't vanish.
  const Vec3 e1 = brep_core::normalized(cross(x, e));
  const Vec3 e2 = cross(x, e1);
  Vec3 z = e1;
  double best = std::numeric_limits<double>::infinity();
  // Axes are tried every 2.5 degrees over a half turn. The other half would repeat them, since c
  // and −c give the same widest latitude.
  for (int k = 0; k < 72; ++k) {
    const double phi = std::numbers::pi * k / 72.0;
    const Vec3 c = std::cos(phi) * e1 + std::sin(phi) * e2;
    double widest = 0.0;
    for (const Vec3& d : dirs) widest = std::max(widest, std::abs(dot(d, c)));
    if (widest < best) {
      best = widest;
      z = c;
    }
  }
  const Vec3 y = cross(z, x);
  // The ranges start at zero, so the patch also contains the mean direction x. The jump of atan2
  // at ±π lies opposite x.
  double lon0 = 0.0, lon1 = 0.0, lat0 = 0.0, lat1 = 0.0;
  for (const Vec3& d : dirs) {
    const double lon = std::atan2(dot(d, y), dot(d, x));
    const double lat = std::asin(std::clamp(dot(d, z), -1.0, 1.0));
    lon0 = std::min(lon0, lon);
    lon1 = std::max(lon1, lon);
    lat0 = std::min(lat0, lat);
    lat1 = std::max(lat1, lat);
  }
  const double margin = 0.1;
  lon0 -= margin;
  lon1 += margin;
  lat0 -= margin;
  lat1 += margin;
  // Margins included, the patch may span less than 324 degrees of longitude and must stay within
  // 81 degrees of latitude, so a point more than about 75 degrees from the equator is refused.
  if (!(lon1 - lon0 < 1.8 * std::numbers::pi) || !(lat0 > -0.45 * std::numbers::pi) ||
      !(lat1 < 0.45 * std::numbers::pi))
    return std::nullopt;
  // A circular arc in two spans (each under a right angle for the spans
  // allowed here): (cos, sin, weight) of its five poles.
  auto arc = [](double a0, double a1) {
    const double quarter = 0.25 * (a1 - a0);
    const double w = std::cos(quarter);
    std::vector<std::array<double, 3>> out;
    for (int k = 0; k <= 4; ++k) {
      // Even poles lie on the circle, odd ones where the tangents of their neighbours cross,
      // farther out by 1/w. For an arc from 0 to π/2 a quarter is π/8 and the odd poles lie at
      // about 1.082 times the radius.
      const double a = a0 + k * quarter;
      if (k % 2 == 0)
        out.push_back({std::cos(a), std::sin(a), 1.0});
      else
        out.push_back({std::cos(a) / w, std::sin(a) / w, w});
    }
    return out;
  };
  const auto around = arc(lon0, lon1);
  const auto up = arc(lat0, lat1);
  NurbsSurface out;
  out.u_degree = 2;
  out.v_degree = 2;
  out.u_knots = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
  out.v_knots = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
  out.u_count = around.size();
  out.v_count = up.size();
  for (const auto& a : around)
    for (const auto& b : up) {
      // Meridian point (ρ, h) = (b[0], b[1]) turned to the direction a.
      const Vec3 p = center + r * (b[0] * (a[0] * x + a[1] * y) + b[1] * z);
      // The weights of the two arcs multiply, and the pole is stored already multiplied by its
      // weight.
      const double w = a[2] * b[2];
      out.poles.push_back({p.x * w, p.y * w, p.z * w, w});
    }
  return out;
}

// Samples at(s) evenly over 0 to 1, interpolates, and doubles the count until the curve holds
// halfway between the samples too. The function is called afresh in each round, so it must give
// the same point for the same s; one point it can't give ends the fit.
std::optional<NurbsCurve> fitted_curve(const std::function<std::optional<Vec3>(double)>& at,
                                       int start_count) {
  // A start below 2 is raised to 2, and one above 512 yields nothing. Starting from 6, the counts
  // are 6, 12, 24 and so on up to 384.
  for (int count = std::max(start_count, 2); count <= 512; count *= 2) {
    std::vector<HPoint> points;
    std::vector<double> params;
    for (int k = 0; k <= count; ++k) {
      const double s = static_cast<double>(k) / count;
      const auto p = at(s);
      if (!p) return std::nullopt;
      points.push_back({p->x, p->y, p->z, 1.0});
      params.push_back(s);
    }
    auto c = brep_core::interpolated_curve(points, params);
    if (!c) return std::nullopt;
    double worst = 0.0;
    for (int k = 0; k < count && worst <= kBlendTolerance; ++k) {
      const double s = (k + 0.5) / count;
      const auto p = at(s);
      if (!p) return std::nullopt;
      // Compared at the same parameter, not at the nearest point, so the curve must also run at
      // the pace of the function.
      worst = std::max(worst, length(c->eval(s).point - *p));
    }
    if (worst <= kBlendTolerance) return c;
  }
  return std::nullopt;
}

}  // namespace corvantile::fillet
