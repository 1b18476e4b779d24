/*
 * Carries shells between the kernel's faces, wires and edges and the fillet engine's own, and
 * evaluates, reverses and cuts the engine's curves. On the way in, a kernel curve becomes one
 * trimmed fillet curve however many wires use it, and the caller can collect which kernel curve
 * each came from. On the way out, curves and surfaces that still match their source are taken from
 * it, and the rest are rebuilt as NURBS. The collected record is keyed by the ids of the fillet
 * curve handles, so it only helps a shell that still carries those handles.
 */
#include <cmath>
#include <map>

#include "core/util/overloaded.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/search.h"
#include "engines/fillet/shell.h"

namespace corvantile::fillet {

namespace {

// The parameter point moves in a straight line from a to b while t goes from 0 to 1, so the chain
// rule gives the tangent as the fixed step b - a applied to the surface's two partial derivatives.
// For a = (0, 0) and b = (2, 0) it is 2 * du.
CurvePoint pcurve_eval(const PCurve& c, double t) {
  const UV uv = c.uv(t);
  const brep_core::SurfacePoint sp = c.surface->eval(uv[0], uv[1]);
  return {sp.point, (c.b[0] - c.a[0]) * sp.du + (c.b[1] - c.a[1]) * sp.dv};
}

}  // namespace

// A NURBS curve keeps its own knot range, while the other two kinds run from 0 to 1. Code that
// samples a FilletCurve has to map through this range first.
std::pair<double, double> FilletCurve::range() const {
  if (const auto* n = std::get_if<NurbsCurve>(&kind)) return {n->knots.front(), n->knots.back()};
  return {0.0, 1.0};
}

CurvePoint FilletCurve::eval(double t) const {
  return std::visit(
      Overloaded{[&](const NurbsCurve& n) { return n.eval(t); },
                 [&](const PCurve& p) { return pcurve_eval(p, t); },
                 [&](const IntersectionCurve& ic) {
                   // The leader's point moved onto the meeting of
                   // both surfaces, within its normal plane.
                   CurvePoint lp = pcurve_eval(ic.leader, t);
                   // The leader's unit tangent is the normal of the plane the search stays in, so
                   // the point moves sideways and not along the curve.
                   const auto m = brep_core::project_on_meeting(*ic.surface0, *ic.surface1, lp.point,
                                                                brep_core::normalized(lp.d1));
                   // A moved point is accepted only when it is close to the leader, with a limit
                   // that grows with the curve's speed: at a tangent length of 9 it is 0.01.
                   // Otherwise the leader's own point stands.
                   if (m && geom3d::length(m->point - lp.point) < 1e-3 * (1.0 + geom3d::length(lp.d1)))
                     lp.point = m->point;
                   // Only the point is corrected; d1 is still the leader's tangent.
                   return lp;
                 }},
      kind);
}

// Each kind is turned round in its own terms. The line kinds just swap their end parameters, which
// is enough because t runs from a to b; an intersection keeps its two surfaces in the same order.
FilletCurve FilletCurve::inverted() const {
  return std::visit(Overloaded{[](const NurbsCurve& n) { return FilletCurve{brep_core::reversed_curve(n)}; },
                               [](const PCurve& p) {
                                 return FilletCurve{PCurve{p.surface, p.b, p.a}};
                               },
                               [](const IntersectionCurve& ic) {
                                 IntersectionCurve out = ic;
                                 std::swap(out.leader.a, out.leader.b);
                                 return FilletCurve{out};
                               }},
                    kind);
}

// s is a parameter in the curve's own range. Halves of the line kinds each run from 0 to 1 again,
// so old parameters do not carry over: after a cut at 0.25, the old 0.5 is 1/3 on the second half.
std::pair<FilletCurve, FilletCurve> FilletCurve::cut(double s) const {
  return std::visit(
      Overloaded{
          [&](const NurbsCurve& n) {
            auto [a, b] = brep_core::split_curve(n, s);
            return std::pair{FilletCurve{std::move(a)}, FilletCurve{std::move(b)}};
          },
          [&](const PCurve& p) {
            const UV m = p.uv(s);
            return std::pair{FilletCurve{PCurve{p.surface, p.a, m}}, FilletCurve{PCurve{p.surface, m, p.b}}};
          },
          [&](const IntersectionCurve& ic) {
            const UV m = ic.leader.uv(s);
            IntersectionCurve a = ic;
            IntersectionCurve b = ic;
            a.leader.b = m;
            b.leader.a = m;
            return std::pair{FilletCurve{a}, FilletCurve{b}};
          }},
      kind);
}

// Gives nullopt as soon as a curve has no NURBS form, no poles or equal end parameters, or a
// surface has no NURBS form. Entries already put in sources stay there in that case.
std::optional<FilletShell> to_fillet_shell(const brep_core::KShell& shell, SourceCurves* sources) {
  brep_core::VertexCopies vertices;
  std::map<std::uint64_t, FEdge> edges;  // by source curve identity, as stored
  FilletShell out;
  out.reserve(shell.size());
  for (const brep_core::KFace& face : shell) {
    FFace f;
    f.flag = face.flag;
    for (const brep_core::KWire& wire : face.wires) {
      FWire w;
      for (const brep_core::KEdge& e : wire) {
        // Two faces that meet at an edge reach it through the same curve id, so both uses get the
        // same fillet curve handle and stay joined.
        auto it = edges.find(e.curve.id());
        if (it == edges.end()) {
          const brep_core::Curve c = e.curve.read();
          if (!c.nurbs || c.nurbs->poles.empty() || !(c.t0 != c.t1)) return std::nullopt;
          const double lo = std::min(c.t0, c.t1);
          const double hi = std::max(c.t0, c.t1);
          NurbsCurve piece = brep_core::sub_curve(*c.nurbs, lo, hi);
          // The piece is cut in rising order, so an edge that runs backward has to be turned
          // round. With t0 = 5 and t1 = 2, the range 2 to 5 is cut and reversed, and the result
          // starts at the point of 5.
          if (c.t1 < c.t0) piece = brep_core::reversed_curve(piece);
          FEdge made{vertices(e.front), vertices(e.back), CurveHandle::make(FilletCurve{std::move(piece)}),
                     true};
          // Keyed by the new handle's id, which is what kept_curve looks up on the way back.
          if (sources != nullptr) sources->emplace(made.curve.id(), e.curve);
          it = edges.emplace(e.curve.id(), made).first;
        }
        // A copy, so the direction flag of this use does not leak into the stored edge that other
        // wires share.
        FEdge use = it->second;
        use.flag = e.flag;
        w.push_back(use);
      }
      f.wires.push_back(std::move(w));
    }
    const brep_core::Surface s = face.surface.read();
    if (!s.nurbs) return std::nullopt;
    f.surface = SurfaceHandle::make(*s.nurbs);
    out.push_back(std::move(f));
  }
  return out;
}

namespace {

// The exact curve of a parameter-line segment (ends within 1e-9 of one
// parameter line count as on it), or the polyline through 33 of its points.
NurbsCurve pcurve_nurbs(const PCurve& p) {
  const NurbsSurface& s = *p.surface;
  // Takes the part of c from a to b, reversed when b is below a: 0.8 to 0.2 is cut as 0.2 to 0.8
  // and then turned round. The limits are clamped to the curve's range, and a request for the full
  // range skips the cut.
  auto piece = [](const NurbsCurve& c, double a, double b) {
    const double lo = std::max(std::min(a, b), c.first());
    const double hi = std::min(std::max(a, b), c.last());
    NurbsCurve out = lo > c.first() || hi < c.last() ? brep_core::sub_curve(c, lo, hi) : c;
    return b < a ? brep_core::reversed_curve(out) : out;
  };
  // The shared parameter has to lie within the surface's range for an exact line to be extracted;
  // outside it the segment is sampled instead.
  auto inside = [](double x, double lo, double hi) { return x >= lo && x <= hi; };
  if (std::abs(p.a[0] - p.b[0]) <= 1e-9 && inside(p.a[0], s.u_first(), s.u_last()))
    return piece(brep_core::surface_curve_at_u(s, 0.5 * (p.a[0] + p.b[0])), p.a[1], p.b[1]);
  if (std::abs(p.a[1] - p.b[1]) <= 1e-9 && inside(p.a[1], s.v_first(), s.v_last()))
    return piece(brep_core::surface_curve_at_v(s, 0.5 * (p.a[1] + p.b[1])), p.a[0], p.b[0]);
  std::vector<Vec3> pts;
  for (int k = 0; k <= 32; ++k) {
    const UV uv = p.uv(k / 32.0);
    pts.push_back(s.point(uv[0], uv[1]));
  }
  return brep_core::polyline_bspline(pts);
}

// Whether 17 points of the curve lie within 1e-7 of the surface.
bool on_surface(const NurbsCurve& c, const NurbsSurface& s) {
  // Each point's search starts from where the one before ended.
  std::optional<UV> hint;
  for (int k = 0; k <= 16; ++k) {
    const Vec3 p = c.eval(c.first() + k * (c.last() - c.first()) / 16.0).point;
    auto uv = brep_core::surface_nearest_parameter(s, p, hint, 50);
    // A hinted search that misses is repeated without the hint before the point is judged, so a
    // poor starting place alone does not reject the curve. The comparison is written so that a NaN
    // distance counts as a miss.
    if (hint && !(uv && geom3d::length(s.point((*uv)[0], (*uv)[1]) - p) <= 1e-7))
      uv = brep_core::surface_nearest_parameter(s, p, std::nullopt, 50);
    if (!uv || !(geom3d::length(s.point((*uv)[0], (*uv)[1]) - p) <= 1e-7)) return false;
    hint = uv;
  }
  return true;
}

NurbsCurve kernel_nurbs(const FilletCurve& c) {
  return std::visit(
      Overloaded{[](const NurbsCurve& n) { return n; }, [](const PCurve& p) { return pcurve_nurbs(p); },
                 [&](const IntersectionCurve& ic) {
                   // The leader's exact curve when it lies on the
                   // other surface as well (a section of a fillet
                   // in the plane of an end face).
                   NurbsCurve exact = pcurve_nurbs(ic.leader);
                   // A leader of degree one goes on to the sampling below even if it lies on both
                   // surfaces.
                   if (exact.degree > 1 && on_surface(exact, *ic.surface0) && on_surface(exact, *ic.surface1))
                     return exact;
                   std::vector<Vec3> pts;
                   // Sampled from c, the whole intersection curve, and not from its leader alone.
                   for (int k = 0; k <= 16; ++k) pts.push_back(c.point(k / 16.0));
                   return brep_core::polyline_bspline(pts);
                 }},
      c.kind);
}

}  // namespace

namespace {

// Compares exactly, without a tolerance, so the smallest change to a knot or pole makes the
// surface count as new.
bool same_nurbs(const NurbsSurface& a, const NurbsSurface& b) {
  return a.u_degree == b.u_degree && a.v_degree == b.v_degree && a.u_count == b.u_count &&
         a.v_count == b.v_count && a.u_closed == b.u_closed && a.v_closed == b.v_closed &&
         a.u_knots == b.u_knots && a.v_knots == b.v_knots && a.poles == b.poles;
}

// The kernel surface of the source face whose NURBS this one still is: the
// face at the same place first (the working shell keeps the order), then
// any.
std::optional<brep_core::Surface> kept_surface(const NurbsSurface& n, std::size_t place,
                                               const brep_core::KShell* source) {
  if (source == nullptr) return std::nullopt;
  auto same = [&](const brep_core::KFace& f) {
    const brep_core::Surface s = f.surface.read();
    return s.nurbs && same_nurbs(*s.nurbs, n) ? std::optional{s} : std::nullopt;
  };
  // The working shell can have more faces than the source, so the place is checked before it is
  // used.
  if (place < source->size())
    if (auto s = same((*source)[place])) return s;
  for (const brep_core::KFace& f : *source)
    if (auto s = same(f)) return s;
  return std::nullopt;
}

// The kernel curve an edge's curve was made from, when the edge still runs
// between its end points; the piece of it between the edge's end points
// when the edge was cut back along it (a fillet's contact meets it there),
// which keeps what the curve came with (a circle stays a circle).
std::optional<brep_core::Shared<brep_core::Curve>> kept_curve(const FEdge& e, const SourceCurves* sources) {
  if (sources == nullptr) return std::nullopt;
  auto it = sources->find(e.curve.id());
  if (it == sources->end()) return std::nullopt;
  const brep_core::Curve c = it->second.read();
  const Vec3 front = e.front.read();
  const Vec3 back = e.back.read();
  const bool at_t0 = brep_core::same_point(c.point(c.t0), front, 1e-9);
  const bool at_t1 = brep_core::same_point(c.point(c.t1), back, 1e-9);
  // Hands back the source's own handle, so the curve keeps its identity in the kernel.
  if (at_t0 && at_t1) return it->second;
  // When both ends are the same vertex, a nearest point search cannot tell the start from the end.
  if (c.degenerate || e.front == e.back) return std::nullopt;
  // Each new end on the curve, within the range the edge used, in the
  // curve's direction; the edge's middle between them.
  const double lo = std::min(c.t0, c.t1);
  const double hi = std::max(c.t0, c.t1);
  const double ta = at_t0 ? c.t0 : brep_core::curve_nearest_parameter(c, front);
  const double tb = at_t1 ? c.t1 : brep_core::curve_nearest_parameter(c, back);
  // The middle comes from the edge's present curve, which tells which stretch of the source curve
  // the edge really follows.
  const FilletCurve own = e.curve.read();
  const auto [a, b] = own.range();
  const Vec3 mid = own.point(0.5 * (a + b));
  const double tm = brep_core::curve_nearest_parameter(c, mid);
  const double sense = c.t1 > c.t0 ? 1.0 : -1.0;
  if (!brep_core::same_point(c.point(ta), front, 1e-7) || !brep_core::same_point(c.point(tb), back, 1e-7) ||
      !brep_core::same_point(c.point(tm), mid, 1e-9))
    return std::nullopt;
  // Both ends must lie in the old range, and the middle strictly between them in the direction of
  // travel. For a source running from 10 to 0 with ta = 7, tm = 3.5 and tb = 0, sense is -1 and
  // both differences come out as 3.5, so the piece passes.
  if (!(ta >= lo && tb <= hi && tb >= lo && ta <= hi) || !(sense * (tm - ta) > 0.0) ||
      !(sense * (tb - tm) > 0.0))
    return std::nullopt;
  // The same NURBS with narrower limits; ta stays above tb when the source ran backward.
  return brep_core::Shared<brep_core::Curve>::make(brep_core::Curve{c.nurbs, ta, tb, c.origin, c.memo});
}

}  // namespace

// source, sources and kinds may each be null, which only switches off the reuse they serve.
std::optional<brep_core::KShell> from_fillet_shell(const FilletShell& shell, const brep_core::KShell* source,
                                                   const SourceCurves* sources, const SurfaceKinds* kinds) {
  brep_core::VertexCopies vertices;
  std::map<std::uint64_t, brep_core::KEdge> edges;
  brep_core::KShell out;
  out.reserve(shell.size());
  for (const FFace& face : shell) {
    brep_core::KFace f;
    f.flag = face.flag;
    for (const FWire& wire : face.wires) {
      brep_core::KWire w;
      for (const FEdge& e : wire) {
        auto it = edges.find(e.curve.id());
        if (it == edges.end()) {
          brep_core::Shared<brep_core::Curve> curve;
          if (auto kept = kept_curve(e, sources)) {
            curve = *kept;
          } else {
            // The curve already runs in the edge's direction, so its full range serves as the
            // edge's limits in rising order.
            auto n = std::make_shared<const NurbsCurve>(kernel_nurbs(e.curve.read()));
            const double t0 = n->first();
            const double t1 = n->last();
            curve = brep_core::Shared<brep_core::Curve>::make(brep_core::Curve{n, t0, t1, nullptr});
          }
          brep_core::KEdge made{vertices(e.front), vertices(e.back), curve, true};
          it = edges.emplace(e.curve.id(), made).first;
        }
        brep_core::KEdge use = it->second;
        use.flag = e.flag;
        w.push_back(use);
      }
      f.wires.push_back(std::move(w));
    }
    const NurbsSurface n = face.surface.read();
    // The face is appended only at the end of the loop, so out.size() is still its own index here.
    auto kept = kept_surface(n, out.size(), source);
    if (!kept) {
      kept = brep_core::Surface{std::make_shared<const NurbsSurface>(n), nullptr};
      // A rebuilt surface is known only by its NURBS unless the caller recorded an elementary form
      // under this surface handle's id.
      if (kinds != nullptr)
        if (auto k = kinds->find(face.surface.id()); k != kinds->end())
          kept->elementary = std::make_shared<const brep_core::Elementary>(k->second);
    }
    f.surface = brep_core::Shared<brep_core::Surface>::make(*kept);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace corvantile::fillet
