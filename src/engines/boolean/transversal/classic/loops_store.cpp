#include "engines/boolean/transversal/classic/loops_store.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/geom/geom3d.h"
#include "core/geom/polyline.h"
#include "engines/boolean/transversal/classic/face_side.h"
#include "engines/boolean/transversal/classic/intersection_curve.h"
#include "engines/boolean/transversal/classic/trace.h"
#include "engines/boolean/transversal/polyline_construction.h"
#include "engines/brep_core/elementary_meeting.h"
#include "engines/brep_core/mesh_collision.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/parallel.h"

namespace corvantile::classic {

namespace {

struct PairContext {
  LoopsStores& stores;
  std::size_t i;
  std::size_t j;
  bool o0;
  bool o1;
  Surface s0;
  Surface s1;
};

// A place in a face's loops: the loop and the edge's position in its wire.
struct LoopPlace {
  std::size_t loop = 0;
  std::size_t edge = 0;
};

double polyline_distance(const Polyline& line, Vec3 p) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k + 1 < line.size(); ++k) {
    const Vec3 g = line[k + 1] - line[k];
    const double gg = geom3d::dot(g, g);
    double s = gg > 0.0 ? geom3d::dot(p - line[k], g) / gg : 0.0;
    s = std::clamp(s, 0.0, 1.0);
    best = std::min(best, geom3d::length(p - (line[k] + s * g)));
  }
  return best;
}

template <class A, class B>
bool joins_vertices(const brep_core::Edge<A>& e, const B& v0, const B& v1) {
  return (e.front == v0 && e.back == v1) || (e.front == v1 && e.back == v0);
}

// Where an edge of a face's loops runs between the two vertices (either
// way) along the same stretch of the pair's intersection as the polyline:
// its middle lies on both surfaces and near the polyline. Only the loops
// the geometric store's index finds holding g0 are looked in.
std::optional<LoopPlace> coincident_edge(const FaceLoops<AltCurve>& geo, const FaceLoops<Polyline>& poly,
                                         const Vertex& g0, const Vertex& g1, const Vertex& p0,
                                         const Vertex& p1, const PairContext& cx, const Polyline& P,
                                         const FaceIndex& geo_index, std::size_t face) {
  if (g0 == g1) return std::nullopt;
  for (const std::size_t l : loops_to_search(geo, &geo_index, face, true, g0.id())) {
    if (l >= poly.size()) break;
    auto g = geo[l].wire.begin();
    auto p = poly[l].wire.begin();
    for (std::size_t k = 0; g != geo[l].wire.end() && p != poly[l].wire.end(); ++k, ++g, ++p) {
      const AltEdge& x = *g;
      if (!joins_vertices(x, g0, g1) || !joins_vertices(*p, p0, p1)) continue;
      const AltCurve c = x.curve.read();
      const auto [t0, t1] = alt_range(c);
      const Vec3 m = alt_point(c, 0.5 * (t0 + t1));
      if (polyline_distance(P, m) > 0.1) continue;
      if (!brep_core::surface_exact_parameter(*cx.s0.nurbs, m, std::nullopt, 100)) continue;
      if (!brep_core::surface_exact_parameter(*cx.s1.nurbs, m, std::nullopt, 100)) continue;
      return LoopPlace{l, k};
    }
  }
  return std::nullopt;
}

// Puts `by` (flag true) in the place of every use of the edge `old` in the
// store, travelled the same way.
template <class C>
void replace_edge_everywhere(LoopsStore<C>& store, FaceIndex& index, std::uint64_t old,
                             const brep_core::Edge<C>& by) {
  for (const std::size_t f : index.faces_of_curve(old))
    for (const std::size_t l : loops_to_search(store[f], &index, f, false, old))
      for (auto& e : store[f][l].wire) {
        if (e.curve.id() != old) continue;
        const brep_core::Edge<C> r = by.front == e.start() ? by : by.inverse();
        if (r.start() == e.start() && r.end() == e.end()) {
          index.edge_out(f, l, e);
          e = r;
          index.edge_in(f, l, e);
          index.file(f, r);
        }
      }
}

template <class C>
brep_core::Edge<C> forward_edge(const brep_core::Edge<C>& e) {
  return brep_core::Edge<C>{e.front, e.back, e.curve, true};
}

// The edges (in the geometric and the polygonal store) that start where a
// curve's end cut a face's pole in two: the edge it joins there.
struct PoleJoin {
  std::uint64_t geo = 0;
  std::uint64_t poly = 0;
};

// The points of a polyline edge as it is travelled from its start.
Polyline travelled(const brep_core::Edge<Polyline>& e) {
  Polyline line = e.curve.read();
  if (!e.flag) std::reverse(line.begin(), line.end());
  return line;
}

}  // namespace

std::optional<JoinPlace> corner_holding(const FaceLoops<Polyline>& loops, const Vertex& v,
                                        const Polyline& leaving, const Surface& surface,
                                        const FaceIndex* index, std::size_t face) {
  std::vector<JoinPlace> corners;
  for (const std::size_t i : loops_to_search(loops, index, face, true, v.id())) {
    std::size_t j = 0;
    for (const auto& e : loops[i].wire) {
      if (e.start() == v) corners.push_back(JoinPlace{i, j});
      ++j;
    }
  }
  if (corners.size() < 2 || !surface.nurbs) return std::nullopt;
  const Vec3 at = v.read();
  const auto uv = brep_core::surface_nearest_parameter(*surface.nurbs, at, std::nullopt, 100);
  if (!uv) return std::nullopt;
  const brep_core::SurfacePoint sp = surface.nurbs->eval((*uv)[0], (*uv)[1]);
  const Vec3 n = geom3d::cross(sp.du, sp.dv);
  const double du = geom3d::length(sp.du);
  if (!(du > 0.0) || !(geom3d::length(n) > 1e-9 * du * geom3d::length(sp.dv))) return std::nullopt;
  const Vec3 x = (1.0 / du) * sp.du;
  const Vec3 y = (1.0 / geom3d::length(n)) * geom3d::cross(n, x);
  // The angle about n of the direction towards the first point of `line`
  // (running from the vertex) that is off it.
  auto angle = [&](const Polyline& line) -> std::optional<double> {
    for (const Vec3& q : line) {
      const Vec3 d = q - at;
      if (!(geom3d::length(d) > 1e-9)) continue;
      const double a = geom3d::dot(d, x);
      const double b = geom3d::dot(d, y);
      if (!(std::hypot(a, b) > 1e-9)) return std::nullopt;
      return std::atan2(b, a);
    }
    return std::nullopt;
  };
  // The turn from direction a to direction b, in [0, 2π).
  auto from = [](double a, double b) { return polyline::wrap_angle(b - a); };
  const auto e = angle(leaving);
  if (!e) return std::nullopt;
  std::optional<JoinPlace> found;
  for (const JoinPlace& c : corners) {
    const auto& w = loops[c.loop].wire;
    Polyline in = travelled(w[(c.edge + w.size() - 1) % w.size()]);
    std::reverse(in.begin(), in.end());
    const auto a_out = angle(travelled(w[c.edge]));
    const auto a_in = angle(in);
    if (!a_out || !a_in) return std::nullopt;
    double gap = from(*a_out, *a_in);
    if (gap <= 1e-12) gap = 2.0 * std::numbers::pi;
    const double d = from(*a_out, *e);
    if (!(d > 1e-12 && d < gap - 1e-12)) continue;
    if (found) return std::nullopt;
    found = c;
  }
  return found;
}

namespace {

// Adds an open intersection curve between its two (attached) end vertices
// to the loops of both faces. Where a face's loops already hold an edge
// along the same stretch (a boundary edge the curve runs along, or the
// same seam made by another face pair), the stores keep one edge there, in
// every loop that uses any of them: an intersection edge already made, else
// the boundary edge, else the new one; the face's loop that holds it takes
// the status of the side it bounds.
// With `keep` set for a face, a loop of it that already holds an edge along
// the curve keeps its status (the curve runs along both faces' boundaries,
// where the other surface tells nothing of either side).
void place_intersection_edge(PairContext& cx, const brep_core::Edge<Polyline>& E, const AltEdge& F,
                             OpStatus status0, OpStatus status1, const Polyline& P,
                             const std::optional<PoleJoin> (&joins)[2][2],
                             const std::array<bool, 2>& keep = {false, false}) {
  LoopsStores& st = cx.stores;
  const std::size_t faces[2] = {cx.i, cx.j};
  const OpStatus status[2] = {status0, status1};
  std::optional<LoopPlace> at[2];
  // A face not filed under the curve's start holds no edge that joins it.
  for (int k = 0; k < 2; ++k)
    if (st.geo_index(k).files_vertex(faces[k], F.front.id()))
      at[k] = coincident_edge(st.geo(k)[faces[k]], st.poly(k)[faces[k]], F.front, F.back, E.front, E.back, cx,
                              P, st.geo_index(k), faces[k]);
  // An edge made by an earlier face pair is in both stores already; a
  // boundary edge keeps the exact curve it came with.
  AltEdge canon_g = F;
  brep_core::Edge<Polyline> canon_p = E;
  int rank = 0;
  for (int k = 0; k < 2; ++k) {
    if (!at[k]) continue;
    const AltEdge& x = st.geo(k)[faces[k]][at[k]->loop].wire[at[k]->edge];
    const int r = std::holds_alternative<PolylineIntersectionCurve>(x.curve.read()) ? 2 : 1;
    if (r <= rank) continue;
    rank = r;
    canon_g = forward_edge(x);
    canon_p = forward_edge(st.poly(k)[faces[k]][at[k]->loop].wire[at[k]->edge]);
  }
  for (int k = 0; k < 2; ++k) {
    const std::size_t f = faces[k];
    if (!at[k]) {
      const auto& [front, back] = joins[k];
      auto id = [](const std::optional<PoleJoin>& j, bool geo_store) -> std::optional<std::uint64_t> {
        if (!j) return std::nullopt;
        return geo_store ? j->geo : j->poly;
      };
      const brep_core::Edge<Polyline> ep = canon_p.front == E.front ? canon_p : canon_p.inverse();
      // The geometric loops run edge for edge with the polygonal ones, so a
      // place chosen in these is the same place in those.
      const Surface& surface = k == 0 ? cx.s0 : cx.s1;
      std::optional<JoinPlace> place_start;
      std::optional<JoinPlace> place_end;
      // Corners are looked for only at a vertex the face's loops may pass through.
      const FaceIndex& index = st.poly_index(k);
      if (!front && index.files_vertex(f, ep.start().id()))
        place_start = corner_holding(st.poly(k)[f], ep.start(), travelled(ep), surface, &index, f);
      if (!back && index.files_vertex(f, ep.end().id()))
        place_end = corner_holding(st.poly(k)[f], ep.end(), travelled(ep.inverse()), surface, &index, f);
      insert_intersection_edge(st.poly(k)[f], ep, status[k], id(front, false), id(back, false), place_start,
                               place_end, &st.poly_index(k), f);
      insert_intersection_edge(st.geo(k)[f], canon_g.front == F.front ? canon_g : canon_g.inverse(),
                               status[k], id(front, true), id(back, true), place_start, place_end,
                               &st.geo_index(k), f);
      st.poly_index(k).file(f, canon_p);
      st.geo_index(k).file(f, canon_g);
      continue;
    }
    const AltEdge x = st.geo(k)[f][at[k]->loop].wire[at[k]->edge];
    const brep_core::Edge<Polyline> px = st.poly(k)[f][at[k]->loop].wire[at[k]->edge];
    if (x.curve.id() != canon_g.curve.id()) {
      for (int m = 0; m < 2; ++m) {
        replace_edge_everywhere(st.geo(m), st.geo_index(m), x.curve.id(), canon_g);
        replace_edge_everywhere(st.poly(m), st.poly_index(m), px.curve.id(), canon_p);
      }
    }
    if (keep[k]) continue;
    // The loop's left side is the curve's left side where it runs the
    // curve's way.
    const bool along = st.geo(k)[f][at[k]->loop].wire[at[k]->edge].start() == F.front;
    const OpStatus s = along ? status[k] : opposite(status[k]);
    st.geo(k)[f][at[k]->loop].status = s;
    st.poly(k)[f][at[k]->loop].status = s;
  }
}

// A point beside a pole on the line along which a curve leaves it, as far
// from the pole as `near` (a point of the curve beside it): where the curve
// curves as it leaves (a circle through the pole, not a meridian), a point
// on it comes off the meridian the curve leaves along, while that line stays
// in the meridian's plane. The line is where the plane tangent at the pole
// (spanned by iso-lines leaving it, the pole's edge running along `run`)
// meets the other surface's tangent plane. Nothing where `near` already
// leaves along that line or it can't be told (the other surface has no
// normal there, or is tangent).
std::optional<Vec3> pole_leaving_point(const brep_core::NurbsSurface& s, const brep_core::NurbsSurface& other,
                                       std::size_t run, double fixed, Vec3 pole, Vec3 near) {
  auto leaving = [&](double r) {
    const brep_core::SurfacePoint sp = run == 0 ? s.eval(r, fixed) : s.eval(fixed, r);
    return run == 0 ? sp.dv : sp.du;
  };
  const double r0 = run == 0 ? s.u_first() : s.v_first();
  const double r1 = run == 0 ? s.u_last() : s.v_last();
  const Vec3 a = leaving(r0);
  Vec3 n = geom3d::cross(a, leaving(r0 + 0.25 * (r1 - r0)));
  if (!(geom3d::length(n) > 1e-6 * geom3d::dot(a, a))) n = geom3d::cross(a, leaving(r0 + (r1 - r0) / 3.0));
  if (!(geom3d::length(n) > 1e-6 * geom3d::dot(a, a))) return std::nullopt;
  n = (1.0 / geom3d::length(n)) * n;
  const auto uv = brep_core::surface_nearest_parameter(other, pole, std::nullopt, 100);
  if (!uv || !brep_core::same_point(other.point((*uv)[0], (*uv)[1]), pole)) return std::nullopt;
  Vec3 line = geom3d::cross(n, other.unit_normal((*uv)[0], (*uv)[1]));
  const double h = geom3d::length(near - pole);
  if (!(geom3d::length(line) > 1e-6) || !(h > 0.0)) return std::nullopt;
  line = (1.0 / geom3d::length(line)) * line;
  Vec3 off = near - pole;
  off = off - geom3d::dot(off, n) * n;
  if (geom3d::dot(off, line) < 0.0) line = -1.0 * line;
  if (!(geom3d::length(off) > 0.0) || geom3d::length(geom3d::cross(line, off)) <= 1e-9 * geom3d::length(off))
    return std::nullopt;
  return pole + h * line;
}

// Where a curve ends at a pole of a face inside the stretch of parameters
// the pole spans (a great circle across a sphere's half), the pole's edge is
// cut in two there in both stores, so that each side of the curve keeps its
// part of the stretch. `near_point` gives a point of the curve beside the
// pole, worked out only when the end meets a pole. The piece that starts at
// the cut, as the face's loop runs, is returned.
template <class NearPoint>
std::optional<PoleJoin> cut_pole(GeoStore& geo, FaceIndex& geo_index, PolyStore& poly, FaceIndex& poly_index,
                                 std::size_t f, const Surface& surface, const Surface& other,
                                 const Vertex& end, NearPoint&& near_point) {
  // Only a face filed under the end, and under a pole's edge, can hold a
  // pole's edge from it.
  if (!geo_index.files_vertex(f, end.id()) || !geo_index.may_hold_pole(f)) return std::nullopt;
  std::optional<brep_core::UV> uv;
  Vec3 near;
  bool leaving_line = false;
  for (std::size_t l = 0; l < geo[f].size() && l < poly[f].size(); ++l)
    for (std::size_t k = 0; k < geo[f][l].wire.size() && k < poly[f][l].wire.size(); ++k) {
      const AltEdge& at_k = geo[f][l].wire[k];
      if (!(at_k.front == end) || !at_k.curve.inspect([](const AltCurve& c) { return is_degenerate(c); }))
        continue;
      // A copy: the stores change below, while the edge is still needed.
      const AltEdge d = at_k;
      const brep_core::Curve c = std::get<brep_core::Curve>(d.curve.read());
      const auto span = *c.degenerate;
      const bool along_u = std::abs(span[1][0] - span[0][0]) >= std::abs(span[1][1] - span[0][1]);
      const std::size_t run = along_u ? 0 : 1;
      if (!uv) {
        near = near_point();
        if (auto p =
                pole_leaving_point(*surface.nurbs, *other.nurbs, run, span[0][1 - run], end.read(), near)) {
          near = *p;
          leaving_line = true;
        }
        uv = brep_core::surface_nearest_parameter(*surface.nurbs, near, std::nullopt, 100);
      }
      if (!uv) return std::nullopt;
      // A pole already cut by another curve has several pieces: the one
      // whose stretch holds the curve's is cut again.
      const double lo = std::min(span[0][run], span[1][run]);
      const double hi = std::max(span[0][run], span[1][run]);
      const double margin = 1e-6 * (hi - lo);
      // A curve that curves away from a pole along the meridian at an end of
      // the stretch (a circle leaving the pole along the face's side) joins
      // the loop at that corner: before the pole's edge where the loop runs
      // it from there, else before the edge the loop goes on with.
      const double x = (*uv)[run];
      if (leaving_line &&
          ((x >= lo - margin && x <= lo + margin) || (x >= hi - margin && x <= hi + margin))) {
        const double from = d.flag ? span[0][run] : span[1][run];
        const double corner = std::abs(x - lo) <= margin ? lo : hi;
        const std::size_t at = std::abs(from - corner) <= margin ? k : (k + 1) % geo[f][l].wire.size();
        return PoleJoin{geo[f][l].wire[at].curve.id(), poly[f][l].wire[at].curve.id()};
      }
      if (!(x > lo + margin && x < hi - margin)) continue;
      const auto t = brep_core::degenerate_parameter(c, surface, near);
      if (!t) return std::nullopt;
      std::array<double, 2> mid = span[0];
      mid[run] = (*uv)[run];
      auto [c0, c1] = c.cut(*t);
      c0.degenerate = std::array<std::array<double, 2>, 2>{span[0], mid};
      c1.degenerate = std::array<std::array<double, 2>, 2>{mid, span[1]};
      const AltEdge g0{d.front, d.back, brep_core::Shared<AltCurve>::make(AltCurve{std::move(c0)}), true};
      const AltEdge g1{d.front, d.back, brep_core::Shared<AltCurve>::make(AltCurve{std::move(c1)}), true};
      const brep_core::Edge<Polyline> pd = poly[f][l].wire[k];
      const Polyline line = pd.curve.read();
      const brep_core::Edge<Polyline> p0{pd.front, pd.back, brep_core::Shared<Polyline>::make(line), true};
      const brep_core::Edge<Polyline> p1{pd.front, pd.back, brep_core::Shared<Polyline>::make(line), true};
      split_edge_everywhere(geo, d.curve.id(), g0, g1, &geo_index);
      split_edge_everywhere(poly, pd.curve.id(), p0, p1, &poly_index);
      return d.flag ? PoleJoin{g1.curve.id(), p1.curve.id()} : PoleJoin{g0.curve.id(), p0.curve.id()};
    }
  return std::nullopt;
}

Result<void> add_open_curve(PairContext& cx, const Polyline& P, PolylineIntersectionCurve C, OpStatus status0,
                            OpStatus status1, const std::array<bool, 2>& keep = {false, false}) {
  const Vertex p0 = Vertex::make(P.front());
  const Vertex p1 = Vertex::make(P.back());
  const Vertex g0 = Vertex::make(P.front());
  const Vertex g1 = Vertex::make(P.back());
  EdgeReplacementMap<Polyline> A;
  EdgeReplacementMap<Polyline> B;
  EdgeReplacementMap<AltCurve> Cg;
  EdgeReplacementMap<AltCurve> D;
  // Ends put in place on a face's boundary, and the attachments left for
  // after the other face's.
  bool placed[2] = {false, false};
  bool met[2] = {false, false};
  std::vector<std::pair<int, BoundaryHit>> later;
  // Whether a waiting attachment is in the given loop of the same shell's
  // face.
  auto waits_in = [](const std::pair<int, BoundaryHit>& w, bool shell1, std::size_t loop) {
    return (w.first >= 2) == shell1 && w.second.loop == loop;
  };
  // A cut inside an edge moves the waiting places after it in its loop one
  // edge on (those from `first` on in the list).
  auto move_on = [&](std::size_t first, bool shell1, const BoundaryHit& cut) {
    for (std::size_t m = first; m < later.size(); ++m)
      if (waits_in(later[m], shell1, cut.loop) && later[m].second.edge > cut.edge) ++later[m].second.edge;
  };
  for (int step = 0; step < 4; ++step) {
    const bool end1 = step % 2 == 1;
    const bool shell1 = step >= 2;
    PolyStore& poly = cx.stores.poly(shell1);
    GeoStore& geo = cx.stores.geo(shell1);
    const std::size_t f = shell1 ? cx.j : cx.i;
    const Surface& other = shell1 ? cx.s0 : cx.s1;
    FaceIndex& poly_index = cx.stores.poly_index(shell1);
    FaceIndex& geo_index = cx.stores.geo_index(shell1);
    // An end the meshes put inside an edge, where the edge's exact curve
    // meets the other surface at its vertex, goes onto that vertex in both
    // stores: the exact edge can't be cut at its own end.
    std::optional<BoundaryHit> hit = locate_on_loops(poly[f], (end1 ? p1 : p0).read(), &poly_index, f);
    // The meeting searched for here is the one the geometric cut below
    // needs where the end goes inside the same edge.
    EdgeMeeting searched;
    if (hit && hit->kind == HitKind::Interior) {
      if (auto end =
              meeting_at_edge_end(geo, f, hit->loop, hit->edge, (end1 ? g1 : g0).read(), other, &searched))
        hit->kind = *end;
    }
    if (hit) hit = attach_vertex_polygonal_at(poly, f, *hit, end1 ? p1 : p0, end1 ? B : A, &poly_index);
    if (!hit) continue;
    met[end1 ? 1 : 0] = true;
    // Where the face's other end waits for its geometric cut (below), its
    // polygonal edge is in two pieces already: the places after it in that
    // loop are one edge further on than in the geometric loop.
    BoundaryHit at = *hit;
    for (const auto& w : later)
      if (waits_in(w, shell1, at.loop) && at.edge > w.second.edge) --at.edge;
    if (!attach_vertex_geometric(geo, f, at.loop, at.edge, at.kind, end1 ? g1 : g0, shell1 ? cx.s1 : cx.s0,
                                 other, end1 ? D : Cg, &geo_index, &searched)) {
      // Tried again once the other face has put the end in place.
      later.push_back({step, at});
      continue;
    }
    // A cut before the waiting end's edge moves that edge one on.
    if (at.kind == HitKind::Interior) move_on(0, shell1, at);
    placed[end1 ? 1 : 0] = true;
    const Vec3 moved = (end1 ? g1 : g0).read();
    if (end1)
      C.leader.back() = moved;
    else
      C.leader.front() = moved;
  }
  for (std::size_t k = 0; k < later.size(); ++k) {
    const auto [step, hit] = later[k];
    const bool end1 = step % 2 == 1;
    const bool shell1 = step >= 2;
    const std::size_t f = shell1 ? cx.j : cx.i;
    if (!placed[end1 ? 1 : 0] || hit.kind != HitKind::Interior ||
        !attach_vertex_geometric_at(cx.stores.geo(shell1), f, hit.loop, hit.edge, end1 ? g1 : g0,
                                    &cx.stores.geo_index(shell1))) {
      return std::unexpected(
          SolidError::failed("attach", "the curve's end at " + point_text((end1 ? p1 : p0).read()) +
                                           " found no place on the boundary of face " + std::to_string(f) +
                                           " of shell " + (shell1 ? "1" : "0")));
    }
    move_on(k + 1, shell1, hit);
  }
  // An end on neither face's boundary (where a closed curve through one
  // vertex is cut in two) lies where the leader's end was put on the
  // meeting, not at the meshes' crossing point, which is off both surfaces
  // by as much as the meshes are.
  if (!met[0]) g0.write(C.leader.front());
  if (!met[1]) g1.write(C.leader.back());
  std::optional<PoleJoin> joins[2][2];
  const double last = static_cast<double>(C.leader.size() - 1);
  for (int k = 0; k < 2; ++k)
    for (int end = 0; end < 2; ++end) {
      const double t = end == 0 ? std::min(0.05, last) : std::max(last - 0.05, 0.0);
      joins[k][end] =
          cut_pole(cx.stores.geo(k), cx.stores.geo_index(k), cx.stores.poly(k), cx.stores.poly_index(k),
                   k == 0 ? cx.i : cx.j, k == 0 ? cx.s0 : cx.s1, k == 0 ? cx.s1 : cx.s0, end == 0 ? g0 : g1,
                   [&] { return intersection_point(C, t); });
    }
  const brep_core::Edge<Polyline> E{p0, p1, brep_core::Shared<Polyline>::make(P), true};
  const AltEdge F{g0, g1, brep_core::Shared<AltCurve>::make(AltCurve{std::move(C)}), true};
  place_intersection_edge(cx, E, F, status0, status1, P, joins, keep);
  return {};
}

// The part of a closed polyline (last point on the first) from parameter a
// to parameter b, running on over its start when b < a.
Polyline closed_piece(const Polyline& q, double a, double b) {
  const double last = static_cast<double>(q.size() - 1);
  Polyline out{brep_core::polyline_point(q, a)};
  auto take = [&](double from, double to) {
    for (std::size_t k = 0; k < q.size(); ++k) {
      const double t = static_cast<double>(k);
      if (t > from + 1e-6 && t < to - 1e-6) out.push_back(q[k]);
    }
  };
  if (a < b) {
    take(a, b);
  } else {
    take(a, last);
    if (b > 1e-6) {
      out.push_back(q.back());
      take(0.0, b);
    }
  }
  out.push_back(brep_core::polyline_point(q, b));
  return out;
}

// The parameter on the polyline of a point that lies on it, by the box test.
std::optional<double> parameter_on(const Polyline& q, Vec3 p) {
  for (std::size_t k = 0; k + 1 < q.size(); ++k) {
    const Vec3 g = q[k + 1] - q[k];
    const double gg = geom3d::dot(g, g);
    if (!(gg > 0.0)) continue;
    const double s = std::clamp(geom3d::dot(p - q[k], g) / gg, 0.0, 1.0);
    if (brep_core::same_point(p, q[k] + s * g)) return static_cast<double>(k) + s;
  }
  return std::nullopt;
}

// Whether the cuts hold a curve parameter within 1e-6 of t.
bool has_cut(const std::vector<double>& cuts, double t) {
  return std::any_of(cuts.begin(), cuts.end(), [t](double c) { return std::abs(c - t) <= 1e-6; });
}

// Adds a curve parameter to the cuts unless one within 1e-6 is there.
void add_cut(std::vector<double>& cuts, double t) {
  if (!has_cut(cuts, t)) cuts.push_back(t);
}

// Parameters of the vertices of both faces' loops that lie on a closed
// polyline, ascending, each once.
std::vector<double> vertex_cuts(const PairContext& cx, const Polyline& P) {
  std::vector<double> cuts;
  const double last = static_cast<double>(P.size() - 1);
  auto add = [&](const FaceLoops<Polyline>& loops) {
    for (const auto& l : loops)
      for (const auto& e : l.wire) {
        auto t = parameter_on(P, e.start().read());
        if (!t) continue;
        if (*t >= last - 1e-6) *t = 0.0;
        add_cut(cuts, *t);
      }
  };
  add(cx.stores.poly0[cx.i]);
  add(cx.stores.poly1[cx.j]);
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// Parameters, strictly inside an open polyline and ascending, of the poles
// of both faces (the vertices of their degenerate edges) that lie on it.
std::vector<double> pole_cuts(const PairContext& cx, const Polyline& P) {
  std::vector<double> cuts;
  const double last = static_cast<double>(P.size() - 1);
  // A face never filed under a degenerate edge holds none.
  auto add = [&](int shell, std::size_t f) {
    if (!cx.stores.geo_index(shell).may_hold_pole(f)) return;
    for (const auto& l : cx.stores.geo(shell)[f])
      for (const auto& e : l.wire) {
        if (!e.curve.inspect([](const AltCurve& c) { return is_degenerate(c); })) continue;
        auto t = parameter_on(P, e.front.read());
        if (!t || *t <= 1e-6 || *t >= last - 1e-6) continue;
        add_cut(cuts, *t);
      }
  };
  add(0, cx.i);
  add(1, cx.j);
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// A place where an open crossing curve touches a boundary edge of one of
// its faces without crossing it: a circle of that face (a sphere's zone rim)
// to which the other face's plane is tangent, the curve running up to the
// edge and back, or a straight edge tangent to the other face's sphere. The
// edge and the curve are both cut there, so that the loops on either side
// of the curve are built through the touching point rather than grazing the
// edge.
struct Touch {
  int shell = 0;
  LoopPlace place;
  Vec3 point;
  double t = 0.0;          // on the crossing polyline
  bool at_vertex = false;  // at an end of the edge, cut there before
  bool straight = false;   // a straight edge touching the other face's sphere
};

// Where a circle (centre, unit normal, radius) touches the plane through
// `at` with unit normal n: the foot of the circle's centre on the line where
// the circle's plane meets that plane, when that foot lies on the circle
// within a hundred-millionth of its radius. Nothing where the planes are
// parallel or the line crosses the circle at two points or misses it.
std::optional<Vec3> circle_touching_plane(Vec3 centre, Vec3 normal, double radius, Vec3 at, Vec3 n) {
  const double c = geom3d::dot(normal, n);
  const double det = 1.0 - c * c;
  if (!(det > 1e-12)) return std::nullopt;
  // centre + a·normal + b·n lies on both planes and is nearest the centre.
  const double h = geom3d::dot(n, at - centre);
  const double a = -c * h / det;
  const double b = h / det;
  const Vec3 foot = centre + a * normal + b * n;
  if (!(std::abs(geom3d::length(foot - centre) - radius) <= 1e-8 * radius)) return std::nullopt;
  return foot;
}

// The circle an exact edge runs along: its centre, unit normal and radius,
// when five points of the edge lie on one circle within 1e-9 of its radius.
struct EdgeCircle {
  Vec3 centre;
  Vec3 normal;
  double radius = 0.0;
};

std::optional<EdgeCircle> circle_of_edge(const brep_core::Curve& c) {
  if (!c.nurbs || brep_core::is_degenerate(c)) return std::nullopt;
  Vec3 q[5];
  for (int k = 0; k < 5; ++k) q[k] = c.point(c.t0 + (c.t1 - c.t0) * k / 4.0);
  const auto centre = geom3d::circle_centre(q[0], q[2], q[4]);
  if (!centre) return std::nullopt;
  const Vec3 normal = brep_core::normalized(geom3d::cross(q[2] - q[0], q[4] - q[0]));
  const double radius = geom3d::length(q[0] - *centre);
  if (!(radius > 0.0) || !(geom3d::length(normal) > 0.5)) return std::nullopt;
  for (const Vec3& p : q)
    if (std::abs(geom3d::length(p - *centre) - radius) > 1e-9 * radius ||
        std::abs(geom3d::dot(p - *centre, normal)) > 1e-9 * radius)
      return std::nullopt;
  return EdgeCircle{*centre, normal, radius};
}

// Where the line through a and b touches a sphere (centre, radius): the
// foot of the sphere's centre on the line, when that foot lies on the
// sphere within a hundred-millionth of its radius. Nothing where the line
// crosses the sphere at two points or misses it.
std::optional<Vec3> line_touching_sphere(Vec3 a, Vec3 b, Vec3 centre, double radius) {
  const Vec3 d = b - a;
  const double dd = geom3d::dot(d, d);
  if (!(dd > 0.0)) return std::nullopt;
  const Vec3 foot = a + (geom3d::dot(centre - a, d) / dd) * d;
  if (!(std::abs(geom3d::length(foot - centre) - radius) <= 1e-8 * radius)) return std::nullopt;
  return foot;
}

// The ends of an exact edge that runs straight, when five points of it lie
// on the segment between them within 1e-9 of its length.
std::optional<std::pair<Vec3, Vec3>> segment_of_edge(const brep_core::Curve& c) {
  if (!c.nurbs || brep_core::is_degenerate(c)) return std::nullopt;
  const Vec3 a = c.point(c.t0);
  const Vec3 b = c.point(c.t1);
  const double length = geom3d::length(b - a);
  if (!(length > 0.0)) return std::nullopt;
  const Vec3 d = (1.0 / length) * (b - a);
  for (int k = 1; k < 4; ++k) {
    const Vec3 q = c.point(c.t0 + (c.t1 - c.t0) * k / 4.0) - a;
    if (geom3d::length(q - geom3d::dot(q, d) * d) > 1e-9 * length) return std::nullopt;
  }
  return std::pair{a, b};
}

// Whether p lies on the exact curve c, at a parameter more than `margin`
// inside its ends (a negative margin lets it lie that far past them).
bool passes_through(const brep_core::Curve& c, Vec3 p, double margin) {
  const double t = brep_core::curve_nearest_parameter(c, p);
  const double lo = std::min(c.t0, c.t1);
  const double hi = std::max(c.t0, c.t1);
  return t > lo + margin && t < hi - margin && brep_core::same_point(c.point(t), p);
}

// The parameter of the polyline's point nearest to p and its distance.
std::pair<double, double> nearest_on_polyline(const Polyline& q, Vec3 p) {
  double best_t = 0.0;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k + 1 < q.size(); ++k) {
    const Vec3 g = q[k + 1] - q[k];
    const double gg = geom3d::dot(g, g);
    const double s = gg > 0.0 ? std::clamp(geom3d::dot(p - q[k], g) / gg, 0.0, 1.0) : 0.0;
    const double d = geom3d::length(p - (q[k] + s * g));
    if (d < best_d) {
      best_d = d;
      best_t = static_cast<double>(k) + s;
    }
  }
  return {best_t, best_d};
}

// The touchings of the open crossing polyline P with the boundary edges of
// either face that touch the other face's surface, found in closed form:
// strictly inside P, circular edges where the other face is a plane (a
// sphere's zone rim) and straight edges where it is a sphere (P running
// along the sphere's own boundary edge, a meridian in the plane of the
// straight edge's face); at P's ends (with `ends`), straight edges where it
// is a sphere. They come ascending along P; those inside it away from the
// edges' ends. The polyline comes from the meshes, so it is looked for
// within a few times their deviation.
std::vector<Touch> touch_cuts(const PairContext& cx, const Polyline& P, bool ends = false) {
  using Kind = brep_core::Elementary::Kind;
  std::vector<Touch> out;
  const double last = static_cast<double>(P.size() - 1);
  for (int k = 0; k < 2; ++k) {
    const auto other = brep_core::elementary_of(k == 0 ? cx.s1 : cx.s0);
    if (!other || (other->kind != Kind::sphere && (ends || other->kind != Kind::plane))) continue;
    const bool straight = other->kind == Kind::sphere;
    // Where the edge's curve touches the other surface, if it does.
    const auto touching = [&](const brep_core::Curve& c) -> std::optional<Vec3> {
      if (straight) {
        const auto segment = segment_of_edge(c);
        if (!segment) return std::nullopt;
        return line_touching_sphere(segment->first, segment->second, other->centre, other->radius);
      }
      const auto circle = circle_of_edge(c);
      if (!circle) return std::nullopt;
      return circle_touching_plane(circle->centre, circle->normal, circle->radius, other->centre,
                                   brep_core::normalized(other->axis));
    };
    const FaceLoops<AltCurve>& loops = k == 0 ? cx.stores.geo0[cx.i] : cx.stores.geo1[cx.j];
    for (std::size_t l = 0; l < loops.size(); ++l)
      for (std::size_t e = 0; e < loops[l].wire.size(); ++e) {
        const AltEdge& edge = loops[l].wire[e];
        const auto touch = edge.curve.inspect([&](const AltCurve& alt) -> std::optional<Vec3> {
          const auto* c = std::get_if<brep_core::Curve>(&alt);
          if (c == nullptr) return std::nullopt;
          const auto foot = touching(*c);
          if (!foot || !passes_through(*c, *foot, straight ? -1e-6 : 1e-6)) return std::nullopt;
          return foot;
        });
        if (!touch) continue;
        const bool at_vertex = brep_core::same_point(*touch, edge.front.read()) ||
                               brep_core::same_point(*touch, edge.back.read());
        if (at_vertex && !ends && !straight) continue;
        const auto [t, d] = nearest_on_polyline(P, *touch);
        if (!(d <= 0.2) || (!ends && (t <= 1e-6 || t >= last - 1e-6))) continue;
        bool known = false;
        for (const Touch& o : out) known = known || brep_core::same_point(o.point, *touch);
        if (!known) out.push_back(Touch{k, LoopPlace{l, e}, *touch, t, at_vertex, straight});
      }
  }
  std::sort(out.begin(), out.end(), [](const Touch& a, const Touch& b) { return a.t < b.t; });
  return out;
}

// Cuts the touched boundary edge at the touching point in the face's
// geometric and polygonal loops (the two run edge for edge), each piece
// ending exactly there, so that the crossing curve's pieces attach to it.
// With `keep_chord` the polygonal pieces keep the meshes' point where the
// cut falls and step from it to the touching point: a meridian's chords sag
// inside the sphere, and the ends the meshes put on them further along
// stay on them.
bool cut_touched_edge(PairContext& cx, const Touch& touch, bool keep_chord = false) {
  const std::size_t f = touch.shell == 0 ? cx.i : cx.j;
  GeoStore& geo = cx.stores.geo(touch.shell);
  PolyStore& poly = cx.stores.poly(touch.shell);
  if (touch.place.loop >= poly[f].size() || touch.place.edge >= poly[f][touch.place.loop].wire.size())
    return false;
  const brep_core::Edge<Polyline> pe = poly[f][touch.place.loop].wire[touch.place.edge];
  const Polyline line = pe.curve.read();
  if (line.size() < 2) return false;
  const double last = static_cast<double>(line.size() - 1);
  const double t = nearest_on_polyline(line, touch.point).first;
  if (t <= 1e-6 || t >= last - 1e-6) return false;
  const Vertex g = Vertex::make(touch.point);
  if (!attach_vertex_geometric_at(geo, f, touch.place.loop, touch.place.edge, g,
                                  &cx.stores.geo_index(touch.shell)))
    return false;
  auto [front, back] = brep_core::cut_polyline(line, t);
  if (keep_chord && !brep_core::same_point(front.back(), touch.point)) {
    front.push_back(touch.point);
    back.insert(back.begin(), touch.point);
  }
  front.back() = touch.point;
  back.front() = touch.point;
  const Vertex p = Vertex::make(touch.point);
  const brep_core::Edge<Polyline> e0{pe.front, p, brep_core::Shared<Polyline>::make(std::move(front)), true};
  const brep_core::Edge<Polyline> e1{p, pe.back, brep_core::Shared<Polyline>::make(std::move(back)), true};
  split_edge_everywhere(poly, pe.curve.id(), e0, e1, &cx.stores.poly_index(touch.shell));
  return true;
}

// The place of a boundary edge of the face of `shell` whose exact curve
// passes through p strictly inside it; nothing where p is an edge's end.
std::optional<LoopPlace> edge_through(const PairContext& cx, int shell, Vec3 p) {
  const FaceLoops<AltCurve>& loops = shell == 0 ? cx.stores.geo0[cx.i] : cx.stores.geo1[cx.j];
  for (std::size_t l = 0; l < loops.size(); ++l)
    for (std::size_t e = 0; e < loops[l].wire.size(); ++e) {
      const AltEdge& edge = loops[l].wire[e];
      if (brep_core::same_point(p, edge.front.read()) || brep_core::same_point(p, edge.back.read()))
        return std::nullopt;
      const bool through = edge.curve.inspect([&](const AltCurve& alt) {
        const auto* c = std::get_if<brep_core::Curve>(&alt);
        return c != nullptr && c->nurbs && !brep_core::is_degenerate(*c) && passes_through(*c, p, 1e-6);
      });
      if (through) return LoopPlace{l, e};
    }
  return std::nullopt;
}

// Whether a boundary edge of the face of `shell` ends at p in the
// polygonal loops, where the meshes' ends are looked for.
bool vertex_at(const PairContext& cx, int shell, Vec3 p) {
  const FaceLoops<Polyline>& loops = shell == 0 ? cx.stores.poly0[cx.i] : cx.stores.poly1[cx.j];
  for (const auto& loop : loops)
    for (const brep_core::Edge<Polyline>& edge : loop.wire)
      if (brep_core::same_point(p, edge.front.read())) return true;
  return false;
}

// An end of the open crossing polyline that the meshes put near the point
// where a straight boundary edge of one face touches the other face's
// sphere ends exactly there: a box's edge grazing a sphere where the
// sphere's face ends along a meridian through that point. The meshes can't
// tell where along the edge a curve tangent to it leaves, nor put the end on
// both boundaries at once. The touched edge is cut at the touching point,
// and so is the other face's boundary edge through it, and the curve's end
// goes there, where both faces' loops then hold it as a vertex. Each cut
// changes the faces' loops, so the touchings are looked for again for the
// other end. True where an end moved.
bool end_at_touches(PairContext& cx, Polyline& P, PolylineIntersectionCurve& C) {
  bool moved = false;
  const double last = static_cast<double>(P.size() - 1);
  for (const bool front : {true, false}) {
    for (const Touch& touch : touch_cuts(cx, P, true)) {
      if (front ? touch.t > 1e-6 : touch.t < last - 1e-6) continue;
      if (brep_core::same_point(front ? P.front() : P.back(), touch.point)) break;
      const int other = 1 - touch.shell;
      if (touch.at_vertex) {
        // Cut there before, for the curve's piece on the far side of the
        // other face's boundary: the end goes there once that boundary
        // holds the point as well.
        if (!vertex_at(cx, other, touch.point)) break;
      } else {
        const auto across = edge_through(cx, other, touch.point);
        if (!cut_touched_edge(cx, touch)) break;
        if (across) cut_touched_edge(cx, Touch{other, *across, touch.point, touch.t});
      }
      (front ? P.front() : P.back()) = touch.point;
      (front ? C.leader.front() : C.leader.back()) = touch.point;
      moved = true;
      break;
    }
  }
  return moved;
}

// The piece of the curve between parameters a and b (a < b of an open curve,
// or running on over the start of a closed one), as its polyline and its
// intersection curve whose ends are put onto both surfaces.
Result<std::pair<Polyline, PolylineIntersectionCurve>> curve_piece(const Polyline& P,
                                                                   const PolylineIntersectionCurve& C,
                                                                   double a, double b, bool closed) {
  Polyline piece = closed_piece(P, a, b);
  PolylineIntersectionCurve part{closed_piece(C.leader, a, b), C.surface0, C.surface1, C.origin0, C.origin1};
  for (std::size_t end = 0; end < 2; ++end) {
    Vec3& q = end == 0 ? part.leader.front() : part.leader.back();
    const std::size_t at = end == 0 ? 1 : part.leader.size() - 2;
    const Vec3 d = end == 0 ? part.leader[at] - q : q - part.leader[at];
    if (auto m = brep_core::project_on_meeting(*C.surface0, *C.surface1, q, d)) q = m->point;
  }
  if (piece.size() < 2 || part.leader.size() < 2) {
    return std::unexpected(SolidError::failed(
        "", std::string(closed ? "a piece of the closed curve through " : "a piece of the curve through ") +
                point_text(P.front()) + " has fewer than two points"));
  }
  return std::pair{std::move(piece), std::move(part)};
}

// Adds to the ascending cuts of a crossing polyline (each with the point
// its pieces end at, where that is set) the places where it touches a
// boundary edge of its faces, cutting the edge there. Each cut changes the
// face's loops, so the touchings are looked for again after it; a touching
// point once cut is an edge's end. Where a straight edge touches the other
// face's sphere, the curve runs along that face's boundary edge through the
// point (a meridian), which is cut there too, so that the curve's pieces
// and the meridian's are the same edges.
void add_touch_cuts(PairContext& cx, const Polyline& P, std::vector<double>& cuts,
                    std::vector<std::optional<Vec3>>& points) {
  for (bool more = true; more;) {
    more = false;
    for (const Touch& touch : touch_cuts(cx, P)) {
      if (has_cut(cuts, touch.t)) continue;
      if (touch.at_vertex) {
        // Cut there before, with the other face's boundary edge through the
        // point, for the curve along a neighbouring face of the sphere.
        if (!vertex_at(cx, 1 - touch.shell, touch.point)) continue;
      } else {
        const auto across = touch.straight ? edge_through(cx, 1 - touch.shell, touch.point) : std::nullopt;
        if (!cut_touched_edge(cx, touch)) continue;
        if (across) cut_touched_edge(cx, Touch{1 - touch.shell, *across, touch.point, touch.t}, true);
      }
      const auto at = std::upper_bound(cuts.begin(), cuts.end(), touch.t) - cuts.begin();
      cuts.insert(cuts.begin() + at, touch.t);
      points.insert(points.begin() + at, touch.point);
      more = true;
      break;
    }
  }
}

// A piece of a crossing curve ends exactly at a touching point, where the
// edge was cut.
void end_at(std::pair<Polyline, PolylineIntersectionCurve>& piece, std::optional<Vec3> front,
            std::optional<Vec3> back) {
  if (front) {
    piece.first.front() = *front;
    piece.second.leader.front() = *front;
  }
  if (back) {
    piece.first.back() = *back;
    piece.second.leader.back() = *back;
  }
}

// ---- closed-form meetings along face boundaries ----------------------------

using brep_core::MeetingPart;

// A point lies on a closed-form part of a meeting, or a boundary edge runs
// along one, to within this (mm).
constexpr double kOnPart = 1e-6;

// The elementary surfaces of a pair, where both faces came in as one.
std::optional<std::pair<brep_core::Elementary, brep_core::Elementary>> elementary_pair(const Surface& s0,
                                                                                       const Surface& s1) {
  const auto e0 = brep_core::elementary_of(s0);
  const auto e1 = brep_core::elementary_of(s1);
  if (!e0 || !e1) return std::nullopt;
  return std::pair{*e0, *e1};
}

// Whether an edge's curve runs along the part: five of its points on it.
bool edge_on_part(const AltEdge& e, const MeetingPart& part) {
  return e.curve.inspect([&](const AltCurve& c) {
    if (is_degenerate(c)) return false;
    const auto [t0, t1] = alt_range(c);
    for (int k = 0; k <= 4; ++k)
      if (!(brep_core::distance_to(part, alt_point(c, t0 + (t1 - t0) * k / 4.0)) <= kOnPart)) return false;
    return true;
  });
}

template <class Wires>
bool wires_run_along(const Wires& wires, const MeetingPart& part) {
  for (const auto& w : wires)
    for (const AltEdge& e : w)
      if (edge_on_part(e, part)) return true;
  return false;
}

// What the closed form tells of a pair's meeting: the parts along which the
// surfaces cross inside both faces, where the meshes' crossing lines are
// followed, and those that run along a boundary edge of either face, which
// are put in from the closed form; the meshes' other crossing lines run
// where the surfaces only touch, or along those boundaries, where meshes
// that lie a little inside their surfaces cross by chance.
struct PairMeeting {
  std::vector<MeetingPart> inside;
  std::vector<MeetingPart> along;
};

std::optional<PairMeeting> pair_meeting(const AltFace& f0, const AltFace& f1) {
  const Surface s0 = f0.surface.read();
  const Surface s1 = f1.surface.read();
  const auto e = elementary_pair(s0, s1);
  if (!e) return std::nullopt;
  const auto meeting = brep_core::elementary_meeting(e->first, e->second);
  if (!meeting || meeting->same_surface) return std::nullopt;
  PairMeeting out;
  for (const MeetingPart& part : meeting->parts) {
    if (part.tangent || part.kind == MeetingPart::Kind::point) continue;
    (wires_run_along(f0.wires, part) || wires_run_along(f1.wires, part) ? out.along : out.inside)
        .push_back(part);
  }
  return out;
}

// How far from a crossing part of the meeting the meshes' crossing points
// may lie (mm): a few times the meshes' chordal tolerance.
constexpr double kNearMeeting = 0.5;

bool follows_part(const Polyline& line, const MeetingPart& part) {
  return std::all_of(line.begin(), line.end(),
                     [&](Vec3 p) { return brep_core::distance_to(part, p) <= kNearMeeting; });
}

// Where the surfaces of a pair touch at a point, or pass within this of
// touching (mm), their meeting's loops run together there (or nearly), and
// the meshes' crossing lines can't tell one loop from the other.
constexpr double kNearTouching = 0.02;

// A point inside both faces' meshes' boxes (widened by the distance the
// crossing lines may stray) where the pair's elementary surfaces touch.
std::optional<Vec3> touching_inside(const AltFace& f0, const brep_core::Box& box0, const AltFace& f1,
                                    const brep_core::Box& box1) {
  const auto e = elementary_pair(f0.surface.read(), f1.surface.read());
  if (!e) return std::nullopt;
  const auto within = [](const brep_core::Box& b, Vec3 p) {
    return p.x >= b.lo.x - kNearMeeting && p.x <= b.hi.x + kNearMeeting && p.y >= b.lo.y - kNearMeeting &&
           p.y <= b.hi.y + kNearMeeting && p.z >= b.lo.z - kNearMeeting && p.z <= b.hi.z + kNearMeeting;
  };
  for (const Vec3 p : brep_core::touching_points(e->first, e->second, kNearTouching))
    if (within(box0, p) && within(box1, p)) return p;
  return std::nullopt;
}

// The crossing curves of a pair whose surfaces touch at `touch`, or come
// within a hair of touching there, where the meshes' crossing lines can't
// tell the meeting's two loops apart: each line followed on the meeting's
// closed form and cut where it passes from one loop to the other (at the
// touching point, where the loops' pieces then meet), its own ends left
// where the meshes put them, on the faces' boundaries. Nothing where the
// closed form does not follow the pair.
std::optional<std::vector<CurvePair>> curves_through_touching(const AltFace& f0, const brep_core::Mesh& mesh0,
                                                              const AltFace& f1, const brep_core::Mesh& mesh1,
                                                              Vec3 touch) {
  const Surface s0 = f0.surface.read();
  const Surface s1 = f1.surface.read();
  const auto e = elementary_pair(s0, s1);
  if (!e) return std::nullopt;
  // A sphere touching a cone's side is left to the meshes: divided through
  // the touching point, the cone's face comes out with loops left open.
  using Kind = brep_core::Elementary::Kind;
  if (e->first.kind == Kind::cone || e->second.kind == Kind::cone) return std::nullopt;
  auto lines = polyline_construction::polylines_from_segments(mesh0, mesh1);
  if (!lines) return std::nullopt;
  std::vector<CurvePair> out;
  for (const Polyline& line : *lines) {
    auto pieces = brep_core::through_touching_point(e->first, e->second, touch, line);
    if (!pieces) return std::nullopt;
    for (const Polyline& piece : *pieces) {
      if (piece.size() < 2) return std::nullopt;
      auto c = curve_from_polyline(piece, s0, s1);
      if (!c) return std::nullopt;
      out.push_back(std::move(*c));
    }
  }
  return out;
}

// The stretch of a part that an edge running along it covers, from `from`
// to `to` in rising parameter (for a circle `to` lies at most a turn past
// `from`).
struct Span {
  double from = 0.0;
  double to = 0.0;
};

double turn_ahead(double d, double period) {
  return period > 0.0 ? d - period * std::floor(d / period) : d;
}

Span span_of(const AltEdge& e, const MeetingPart& part) {
  const double period = brep_core::part_period(part);
  const auto [a, m, b] = e.curve.inspect([&](const AltCurve& c) {
    const auto [t0, t1] = alt_range(c);
    return std::array<double, 3>{brep_core::part_parameter(part, alt_point(c, t0)),
                                 brep_core::part_parameter(part, alt_point(c, 0.5 * (t0 + t1))),
                                 brep_core::part_parameter(part, alt_point(c, t1))};
  });
  if (period == 0.0) return Span{std::min(a, b), std::max(a, b)};
  if (brep_core::same_point(e.front.read(), e.back.read())) return Span{a, a + period};
  const double to_mid = turn_ahead(m - a, period);
  const double to_end = turn_ahead(b - a, period);
  if (to_mid < to_end) return Span{a, a + to_end};
  return Span{b, b + turn_ahead(a - b, period)};
}

bool span_holds(const Span& s, double t, double period) {
  constexpr double eps = 1e-12;
  if (period == 0.0) return t >= s.from - eps && t <= s.to + eps;
  return turn_ahead(t - s.from, period) <= s.to - s.from + eps;
}

// Whether the edge, as its loop runs it, goes the way the part's parameter
// rises.
bool runs_rising(const AltEdge& e, const MeetingPart& part) {
  const Span s = span_of(e, part);
  const double start = brep_core::part_parameter(part, e.start().read());
  const double period = brep_core::part_period(part);
  if (period == 0.0) return std::abs(start - s.from) <= std::abs(start - s.to);
  auto apart = [&](double x) {
    const double d = turn_ahead(x, period);
    return std::min(d, period - d);
  };
  return apart(start - s.from) <= apart(start - s.to);
}

// The place of the first edge of the face's loops that runs along the part
// over parameter t.
std::optional<LoopPlace> covering_edge(const FaceLoops<AltCurve>& loops, const MeetingPart& part, double t) {
  const double period = brep_core::part_period(part);
  for (std::size_t l = 0; l < loops.size(); ++l)
    for (std::size_t e = 0; e < loops[l].wire.size(); ++e) {
      const AltEdge& edge = loops[l].wire[e];
      if (edge_on_part(edge, part) && span_holds(span_of(edge, part), t, period)) return LoopPlace{l, e};
    }
  return std::nullopt;
}

// Where the boundary edges of one face that don't run along the part cross
// or touch the other face's surface on it: where their signed distance to
// that surface changes its sign, or comes down to nothing without (a box's
// edge grazing a sphere), to a nanometre.
void crossings_on_part(const FaceLoops<AltCurve>& loops, const brep_core::Elementary& other,
                       const MeetingPart& part, std::vector<double>& out) {
  constexpr int kSamples = 64;
  for (const auto& loop : loops)
    for (const AltEdge& e : loop.wire) {
      if (edge_on_part(e, part)) continue;
      e.curve.inspect([&](const AltCurve& c) {
        if (is_degenerate(c)) return;
        const auto [t0, t1] = alt_range(c);
        auto d = [&](double t) { return brep_core::signed_distance(other, alt_point(c, t)); };
        auto found = [&](double t) {
          const Vec3 p = alt_point(c, t);
          if (brep_core::distance_to(part, p) <= kOnPart) out.push_back(brep_core::part_parameter(part, p));
        };
        std::vector<double> ts;
        std::vector<double> ds;
        for (int k = 0; k <= kSamples; ++k) {
          ts.push_back(t0 + (t1 - t0) * k / kSamples);
          ds.push_back(d(ts.back()));
        }
        // Touchings: a least distance between samples, found by golden
        // sections, where it comes to nothing.
        // (An end's sample counts too: the least distance may lie between
        // it and the next.)
        for (std::size_t k = 0; k <= kSamples; ++k) {
          const std::size_t before = k == 0 ? k : k - 1;
          const std::size_t after = k == kSamples ? k : k + 1;
          if (!(std::abs(ds[k]) <= std::abs(ds[before]) && std::abs(ds[k]) <= std::abs(ds[after]))) continue;
          if ((ds[before] < 0.0) != (ds[k] < 0.0) || (ds[after] < 0.0) != (ds[k] < 0.0)) continue;
          double lo = ts[before];
          double hi = ts[after];
          constexpr double g = 0.6180339887498949;
          for (int it = 0; it < 100 && std::abs(hi - lo) > 1e-15 * (1.0 + std::abs(lo)); ++it) {
            const double x1 = hi - g * (hi - lo);
            const double x2 = lo + g * (hi - lo);
            if (std::abs(d(x1)) <= std::abs(d(x2)))
              hi = x2;
            else
              lo = x1;
          }
          const double t = 0.5 * (lo + hi);
          if (std::abs(d(t)) <= kOnPart) found(t);
        }
        double a = ts[0];
        double da = ds[0];
        for (int k = 1; k <= kSamples; ++k) {
          const double b = ts[static_cast<std::size_t>(k)];
          const double db = ds[static_cast<std::size_t>(k)];
          if ((da < 0.0) != (db < 0.0)) {
            double lo = a;
            double hi = b;
            double dlo = da;
            for (int it = 0; it < 80 && std::abs(hi - lo) > 1e-15 * (1.0 + std::abs(lo)); ++it) {
              const double mid = 0.5 * (lo + hi);
              const double dm = d(mid);
              if ((dm < 0.0) == (dlo < 0.0)) {
                lo = mid;
                dlo = dm;
              } else {
                hi = mid;
              }
            }
            found(0.5 * (lo + hi));
          }
          a = b;
          da = db;
        }
      });
    }
}

// The parameter polygons of a face's stored wires, for telling whether a
// point of its surface lies in it; nothing where a wire finds none.
std::optional<std::vector<ParamPolygon>> face_polygons(const AltFace& face) {
  CurvePointCache cache;
  std::vector<ParamPolygon> out;
  const Surface surface = face.surface.read();
  for (const AltWire& w : face.wires) {
    auto poly = wire_parameter_polygon(surface, w, cache);
    if (!poly) return std::nullopt;
    out.push_back(std::move(*poly));
  }
  return out;
}

bool face_holds(const AltFace& face, const std::optional<std::vector<ParamPolygon>>& polygons, Vec3 p) {
  if (!polygons) return false;
  const Surface surface = face.surface.read();
  const auto uv = brep_core::surface_nearest_parameter(*surface.nurbs, p, std::nullopt, 100);
  return uv && surface_loops_include(*surface.nurbs, *polygons, *uv);
}

// On which side of the other shell the face's surface runs from a point of
// the part along `side` (a direction in the face's tangent plane square to
// the part), where the part runs along the boundary edge at `at` of a face
// of the other shell: inside when `side` points into the other solid's
// wedge there, made by the two faces that share that edge, each judged by
// its outward normal (a face whose tangent plane holds `side` judges
// nothing: the face's surface only touches it there). And inside, Or
// outside; nothing when neither face judges.
std::optional<OpStatus> wedge_side(const PairContext& cx, int shell, std::size_t face, const LoopPlace& at,
                                   const MeetingPart& part, double t, Vec3 side, const AltShell& faces) {
  const Vec3 x = brep_core::part_point(part, t);
  const Vec3 tangent = brep_core::part_tangent(part, t);
  const std::uint64_t curve = cx.stores.geo(shell)[face][at.loop].wire[at.edge].curve.id();
  struct Side {
    Vec3 outward;
    Vec3 into;
  };
  std::vector<Side> sides;
  for (const std::size_t f : cx.stores.geo_index(shell).faces_of_curve(curve)) {
    if (f >= faces.size()) continue;
    for (const auto& loop : cx.stores.geo(shell)[f]) {
      const auto found = std::find_if(loop.wire.begin(), loop.wire.end(),
                                      [&](const AltEdge& e) { return e.curve.id() == curve; });
      if (found == loop.wire.end()) continue;
      const brep_core::NurbsSurface& s = *faces[f].surface.read().nurbs;
      const auto uv = brep_core::surface_nearest_parameter(s, x, std::nullopt, 100);
      if (!uv) return std::nullopt;
      const Vec3 n = s.unit_normal((*uv)[0], (*uv)[1]);
      const Vec3 run = runs_rising(*found, part) ? tangent : -1.0 * tangent;
      sides.push_back(Side{faces[f].flag ? n : -1.0 * n, brep_core::normalized(geom3d::cross(n, run))});
      break;
    }
  }
  if (sides.empty() || sides.size() > 2) return std::nullopt;
  constexpr double eps = 1e-6;
  std::vector<double> judged;
  for (const Side& s : sides) {
    const double a = geom3d::dot(side, s.outward);
    if (std::abs(a) > eps) judged.push_back(a);
  }
  if (judged.empty()) return std::nullopt;
  const bool convex = sides.size() < 2 || geom3d::dot(sides[0].outward, sides[1].into) <= eps;
  const bool inside = convex ? std::all_of(judged.begin(), judged.end(), [](double a) { return a < 0.0; })
                             : std::any_of(judged.begin(), judged.end(), [](double a) { return a < 0.0; });
  return inside ? OpStatus::And : OpStatus::Or;
}

// Puts in a part of the meeting that runs along boundary edges of either
// face, from the closed form: it is cut at every vertex of either face on
// it and where it crosses the other face's boundary, each boundary edge
// through such a point cut there too, and the stretches between that lie
// in both faces (along a face's boundary or inside it) become open curves
// whose ends are vertices of the faces' loops. A stretch along both faces'
// boundaries (a rim two solids share) joins their edges and sets no side;
// one along the boundary of one face only takes, for the face it crosses,
// the side of the other solid's wedge along that boundary, and for the
// other face the side of the surface it crosses.
Result<void> add_boundary_meeting(PairContext& cx, const MeetingPart& part, const AltShell& shell0,
                                  const AltShell& shell1) {
  const std::size_t faces[2] = {cx.i, cx.j};
  const AltShell* shells[2] = {&shell0, &shell1};
  const auto e = elementary_pair(cx.s0, cx.s1);
  if (!e) return {};
  const brep_core::Elementary elementary[2] = {e->first, e->second};
  const double period = brep_core::part_period(part);
  std::vector<double> cuts;
  bool along[2] = {false, false};
  for (int k = 0; k < 2; ++k) {
    const FaceLoops<AltCurve>& loops = cx.stores.geo(k)[faces[k]];
    for (const auto& loop : loops)
      for (const AltEdge& edge : loop.wire) {
        along[k] = along[k] || edge_on_part(edge, part);
        for (const Vertex& v : {edge.front, edge.back}) {
          const Vec3 p = v.read();
          if (brep_core::distance_to(part, p) <= kOnPart) cuts.push_back(brep_core::part_parameter(part, p));
        }
      }
    crossings_on_part(loops, elementary[1 - k], part, cuts);
  }
  if (!along[0] && !along[1]) return {};
  std::sort(cuts.begin(), cuts.end());
  // The cuts, each once (a circle's by its angle round the turn).
  const double same = kOnPart / std::max(part.radius, 1.0);
  std::vector<double> kept;
  for (const double t : cuts)
    if (kept.empty() || t - kept.back() > same) kept.push_back(t);
  if (period > 0.0 && kept.size() > 1 && kept.front() + period - kept.back() <= same) kept.pop_back();
  if (kept.empty()) return {};
  // The stretches: between neighbouring cuts, a circle's round its start
  // (halved where it is cut once).
  std::vector<std::pair<double, double>> stretches;
  for (std::size_t k = 0; k + 1 < kept.size(); ++k) stretches.push_back({kept[k], kept[k + 1]});
  if (period > 0.0) {
    if (kept.size() == 1) {
      stretches.push_back({kept[0], kept[0] + 0.5 * period});
      stretches.push_back({kept[0] + 0.5 * period, kept[0] + period});
    } else {
      stretches.push_back({kept.back(), kept.front() + period});
    }
  }
  std::optional<std::vector<ParamPolygon>> polygons[2];
  bool made[2] = {false, false};
  auto inside_face = [&](int k, Vec3 p) {
    if (!made[k]) {
      polygons[k] = face_polygons((*shells[k])[faces[k]]);
      made[k] = true;
    }
    return face_holds((*shells[k])[faces[k]], polygons[k], p);
  };
  struct Piece {
    double a;
    double b;
    bool covered[2];
  };
  std::vector<Piece> pieces;
  for (const auto& [a, b] : stretches) {
    if (!((b - a) * std::max(part.radius, 1.0) > kOnPart)) continue;
    const double m = 0.5 * (a + b);
    const Vec3 x = brep_core::part_point(part, m);
    Piece piece{a, b, {false, false}};
    bool in = true;
    for (int k = 0; k < 2 && in; ++k) {
      piece.covered[k] =
          covering_edge(cx.stores.geo(k)[faces[k]], part, brep_core::part_parameter(part, x)).has_value();
      in = piece.covered[k] || inside_face(k, x);
    }
    if (in) pieces.push_back(piece);
  }
  // Every end on a face's boundary becomes a vertex of its loops.
  for (const Piece& piece : pieces)
    for (const double t : {piece.a, piece.b}) {
      const Vec3 p = brep_core::part_point(part, t);
      for (int k = 0; k < 2; ++k) {
        if (vertex_at(cx, k, p)) continue;
        if (const auto place = edge_through(cx, k, p)) cut_touched_edge(cx, Touch{k, *place, p, 0.0}, true);
      }
    }
  for (const Piece& piece : pieces) {
    const double length = (piece.b - piece.a) * (period > 0.0 ? part.radius : 1.0);
    const int n = std::clamp(static_cast<int>(std::ceil(length / 0.25)), 2, 4096);
    Polyline line;
    for (int k = 0; k <= n; ++k)
      line.push_back(brep_core::part_point(part, piece.a + (piece.b - piece.a) * k / n));
    PolylineIntersectionCurve curve{line, cx.s0.nurbs, cx.s1.nurbs, cx.s0.origin, cx.s1.origin};
    const auto s = from_is_curve(curve);
    if (!s) {
      return std::unexpected(SolidError::failed(
          "closed-form meeting",
          "the middle of the curve from " + point_text(line.front()) + " is on neither surface"));
    }
    OpStatus status[2] = {cx.o1 ? *s : opposite(*s), cx.o0 ? opposite(*s) : *s};
    std::array<bool, 2> keep{false, false};
    if (piece.covered[0] && piece.covered[1]) {
      keep = {true, true};
    } else if (piece.covered[0] != piece.covered[1]) {
      // The face crossed takes the side of the other solid's wedge.
      const int g = piece.covered[0] ? 0 : 1;
      const int f = 1 - g;
      const double m = 0.5 * (piece.a + piece.b);
      const Vec3 x = brep_core::part_point(part, m);
      const Surface& sf = f == 0 ? cx.s0 : cx.s1;
      const auto uv = brep_core::surface_nearest_parameter(*sf.nurbs, x, std::nullopt, 100);
      const auto at = covering_edge(cx.stores.geo(g)[faces[g]], part, brep_core::part_parameter(part, x));
      if (uv && at) {
        const Vec3 side = brep_core::normalized(
            geom3d::cross(sf.nurbs->unit_normal((*uv)[0], (*uv)[1]), brep_core::part_tangent(part, m)));
        if (const auto w =
                wedge_side(cx, g, faces[g], *at, part, brep_core::part_parameter(part, x), side, *shells[g]))
          status[f] = *w;
      }
    }
    if (auto added = add_open_curve(cx, line, std::move(curve), status[0], status[1], keep); !added)
      return added;
  }
  return {};
}

// The side each crossing curve of a pair gives as the pair's meshes made
// it, worked out beside the other pairs' curves: add_intersection_curve
// takes it up unless it moves an end of the curve first. Nothing where the
// working out fails: it is then done again in its turn.
std::vector<std::optional<std::optional<OpStatus>>> curves_sides(const std::vector<CurvePair>& found) {
  std::vector<std::optional<std::optional<OpStatus>>> out(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    try {
      out[k] = from_is_curve(found[k].second);
    } catch (...) {
      out[k].reset();
    }
  }
  return out;
}

// `side` is the curve's side where curves_sides has found it.
Result<void> add_intersection_curve(PairContext& cx, const Polyline& meshed, PolylineIntersectionCurve C,
                                    const std::optional<std::optional<OpStatus>>& side = std::nullopt) {
  // An open curve's ends the meshes put near where it leaves a face along an
  // edge tangent to a sphere go there exactly.
  Polyline P = meshed;
  bool moved = false;
  if (!brep_core::same_point(P.front(), P.back()) && C.leader.size() == P.size())
    moved = end_at_touches(cx, P, C);
  const auto s = side && !moved ? *side : from_is_curve(C);
  if (!s) {
    trace_failed("from_is_curve");
    return std::unexpected(SolidError::failed(
        "from_is_curve",
        "the middle of the curve from " + point_text(P.front()) + " is on neither surface's meeting"));
  }
  const OpStatus status0 = cx.o1 ? *s : opposite(*s);
  const OpStatus status1 = cx.o0 ? opposite(*s) : *s;
  const std::size_t n = P.size();
  if (!brep_core::same_point(P.front(), P.back())) {
    // An open curve over a pole (a great circle of a sphere along its
    // meridians) goes in as pieces that end there: a face's boundary runs
    // through the pole as two edges, which the pieces then become.
    const std::vector<double> poles = C.leader.size() == n ? pole_cuts(cx, P) : std::vector<double>{};
    std::vector<double> cuts = poles;
    std::vector<std::optional<Vec3>> cut_points(poles.size());
    if (C.leader.size() == n) add_touch_cuts(cx, P, cuts, cut_points);
    if (cuts.empty()) return add_open_curve(cx, P, std::move(C), status0, status1);
    std::vector<double> at{0.0};
    at.insert(at.end(), cuts.begin(), cuts.end());
    at.push_back(static_cast<double>(n - 1));
    for (std::size_t k = 0; k + 1 < at.size(); ++k) {
      auto piece = curve_piece(P, C, at[k], at[k + 1], false);
      if (!piece) return std::unexpected(piece.error());
      end_at(*piece, k > 0 ? cut_points[k - 1] : std::nullopt,
             k < cut_points.size() ? cut_points[k] : std::nullopt);
      if (auto added = add_open_curve(cx, piece->first, std::move(piece->second), status0, status1); !added)
        return added;
    }
    return {};
  }
  // A closed curve through vertices of the faces (a circle that a face's
  // boundary runs along) goes in as open pieces between those vertices, so
  // that the boundary's edges and the curve's become the same edges.
  // One that touches a boundary edge is also cut at the touching point.
  std::vector<double> cuts = vertex_cuts(cx, P);
  std::vector<std::optional<Vec3>> cut_points(cuts.size());
  if (C.leader.size() == n) add_touch_cuts(cx, P, cuts, cut_points);
  if (!cuts.empty() && C.leader.size() == n) {
    const double last = static_cast<double>(n - 1);
    if (cuts.size() == 1) {
      const double half = std::fmod(cuts.front() + 0.5 * last, last);
      const bool after = half > cuts.front();
      cuts.insert(after ? cuts.end() : cuts.begin(), half);
      cut_points.insert(after ? cut_points.end() : cut_points.begin(), std::nullopt);
    }
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      const std::size_t next = (k + 1) % cuts.size();
      auto piece = curve_piece(P, C, cuts[k], cuts[next], true);
      if (!piece) return std::unexpected(piece.error());
      end_at(*piece, cut_points[k], cut_points[next]);
      if (auto added = add_open_curve(cx, piece->first, std::move(piece->second), status0, status1); !added)
        return added;
    }
    return {};
  }
  const double mid = static_cast<double>(n - 1) * 0.5;
  auto [A, B] = brep_core::cut_polyline(P, mid);
  const Vertex a = Vertex::make(A.front());
  const Vertex b = Vertex::make(B.front());
  const brep_core::Edge<Polyline> wa{a, b, brep_core::Shared<Polyline>::make(std::move(A)), true};
  const brep_core::Edge<Polyline> wb{b, a, brep_core::Shared<Polyline>::make(std::move(B)), true};
  const brep_core::Wire<Polyline> W{wa, wb};
  const double cmid = static_cast<double>(C.leader.size() - 1) * 0.5;
  PolylineIntersectionCurve CB = cut_intersection_curve(C, cmid);
  const Vertex g = Vertex::make(C.leader.front());
  const Vertex h = Vertex::make(CB.leader.front());
  const AltEdge ga{g, h, brep_core::Shared<AltCurve>::make(AltCurve{std::move(C)}), true};
  const AltEdge gb{h, g, brep_core::Shared<AltCurve>::make(AltCurve{std::move(CB)}), true};
  const AltWire G{ga, gb};
  cx.stores.poly0[cx.i].push_back({brep_core::reversed(W), opposite(status0)});
  cx.stores.poly0[cx.i].push_back({W, status0});
  cx.stores.poly1[cx.j].push_back({brep_core::reversed(W), opposite(status1)});
  cx.stores.poly1[cx.j].push_back({W, status1});
  cx.stores.geo0[cx.i].push_back({brep_core::reversed(G), opposite(status0)});
  cx.stores.geo0[cx.i].push_back({G, status0});
  cx.stores.geo1[cx.j].push_back({brep_core::reversed(G), opposite(status1)});
  cx.stores.geo1[cx.j].push_back({G, status1});
  cx.stores.poly0_index.file(cx.i, W);
  cx.stores.poly1_index.file(cx.j, W);
  cx.stores.geo0_index.file(cx.i, G);
  cx.stores.geo1_index.file(cx.j, G);
  for (int k = 0; k < 2; ++k) {
    const std::size_t f = k == 0 ? cx.i : cx.j;
    const PolyStore& poly = cx.stores.poly(k);
    const GeoStore& geo = cx.stores.geo(k);
    for (std::size_t l = poly[f].size() - 2; l < poly[f].size(); ++l)
      cx.stores.poly_index(k).loop_added(f, poly[f][l].wire);
    for (std::size_t l = geo[f].size() - 2; l < geo[f].size(); ++l)
      cx.stores.geo_index(k).loop_added(f, geo[f][l].wire);
  }
  return {};
}

}  // namespace

Result<LoopsStores> create_loops_stores(const AltShell& shell0, const brep_core::TessShell& tess0,
                                        const AltShell& shell1, const brep_core::TessShell& tess1,
                                        const std::vector<bool>& chosen0, const std::vector<bool>& chosen1) {
  LoopsStores stores;
  const std::size_t n0 = shell0.size();
  const std::size_t n1 = shell1.size();
  // Each face's mesh, read once, and its box.
  auto read_meshes = [](const brep_core::TessShell& tess, std::size_t n) {
    std::vector<brep_core::OptMesh> meshes(n);
    for (std::size_t k = 0; k < n && k < tess.size(); ++k) meshes[k] = tess[k].surface.read();
    return meshes;
  };
  const std::vector<brep_core::OptMesh> meshes0 = read_meshes(tess0, n0);
  const std::vector<brep_core::OptMesh> meshes1 = read_meshes(tess1, n1);
  auto boxes_of = [](const std::vector<brep_core::OptMesh>& meshes) {
    std::vector<std::optional<brep_core::Box>> boxes;
    for (const auto& m : meshes) boxes.push_back(m ? brep_core::mesh_box(*m) : std::nullopt);
    return boxes;
  };
  const auto boxes0 = boxes_of(meshes0);
  const auto boxes1 = boxes_of(meshes1);

  // Broad phase: only faces whose meshes' boxes meet can have crossing
  // triangles (the crossing test pads a triangle's box by 1e-9 of its size
  // at most, less than the pad here), so every other pair adds nothing.
  std::vector<brep_core::Box> tree_boxes;
  std::vector<std::uint32_t> tree_faces;
  for (std::size_t j = 0; j < n1; ++j)
    if (boxes1[j]) {
      tree_boxes.push_back(*boxes1[j]);
      tree_faces.push_back(static_cast<std::uint32_t>(j));
    }
  const brep_core::BoxTree tree(std::move(tree_boxes));
  struct Pair {
    std::size_t i;
    std::size_t j;
  };
  std::vector<Pair> pairs;
  std::vector<std::uint32_t> hits;
  std::vector<std::size_t> meeting;
  for (std::size_t i = 0; i < n0; ++i) {
    if (!boxes0[i]) continue;
    const brep_core::Box& b = *boxes0[i];
    const double pad = 1e-6 + 1e-6 * geom3d::length(b.hi - b.lo);
    hits.clear();
    tree.query(b, pad, hits);
    meeting.clear();
    for (std::uint32_t h : hits) meeting.push_back(tree_faces[h]);
    std::sort(meeting.begin(), meeting.end());
    for (std::size_t j : meeting) pairs.push_back({i, j});
  }

  // The intersection curves of the pairs that may cross, side by side: they
  // depend on the two faces' surfaces and meshes alone.
  // Where the pair's meeting is known in closed form, the meshes' crossing
  // lines are kept only along the parts that cross inside both faces; the
  // parts along boundary edges are put in from the closed form. Where the
  // surfaces touch inside both faces, the lines are put on the meeting's
  // closed form through the touching point; a pair the closed form doesn't
  // follow there is declined.
  // The four stores and their indexes are made by the first four items,
  // beside the pairs' curves: each reads its own shell only.
  std::vector<std::optional<Result<std::vector<CurvePair>>>> curves(pairs.size());
  std::vector<std::vector<std::optional<std::optional<OpStatus>>>> sides(pairs.size());
  std::vector<std::optional<PairMeeting>> meetings(pairs.size());
  std::vector<std::optional<Vec3>> touching(pairs.size());
  constexpr std::size_t kStores = 4;
  brep_core::for_each_index(kStores + pairs.size(), [&](std::size_t item) {
    if (item < kStores) {
      switch (item) {
        case 0:
          stores.geo0 = face_loops_of_shell(shell0);
          stores.geo0_index = FaceIndex::of(stores.geo0);
          break;
        case 1:
          stores.poly0 = face_loops_of_shell(tess0);
          stores.poly0_index = FaceIndex::of(stores.poly0);
          break;
        case 2:
          stores.geo1 = face_loops_of_shell(shell1);
          stores.geo1_index = FaceIndex::of(stores.geo1);
          break;
        default:
          stores.poly1 = face_loops_of_shell(tess1);
          stores.poly1_index = FaceIndex::of(stores.poly1);
          break;
      }
      return;
    }
    const std::size_t k = item - kStores;
    const auto [i, j] = pairs[k];
    touching[k] = touching_inside(shell0[i], *boxes0[i], shell1[j], *boxes1[j]);
    if (touching[k]) {
      if (auto through =
              curves_through_touching(shell0[i], *meshes0[i], shell1[j], *meshes1[j], *touching[k])) {
        sides[k] = curves_sides(*through);
        curves[k] = std::move(*through);
        touching[k].reset();
      }
      return;
    }
    meetings[k] = pair_meeting(shell0[i], shell1[j]);
    const auto keep = [&](const Polyline& line) {
      if (!meetings[k]) return true;
      return std::any_of(meetings[k]->inside.begin(), meetings[k]->inside.end(),
                         [&](const MeetingPart& part) { return follows_part(line, part); });
    };
    curves[k] = intersection_curves(shell0[i].surface.read(), *meshes0[i], shell1[j].surface.read(),
                                    *meshes1[j], keep);
    if (*curves[k]) sides[k] = curves_sides(**curves[k]);
  });

  // A face without a mesh (other than one left out of the chosen) ends the
  // stage at the first pair that holds it, row by row: the stores take the
  // curves of the pairs before it.
  std::optional<Pair> missing;
  if (n0 > 0 && n1 > 0) {
    const auto first_gap = [](const std::vector<brep_core::OptMesh>& meshes,
                              const std::vector<bool>& chosen) {
      std::size_t k = 0;
      while (k < meshes.size() && (meshes[k] || (k < chosen.size() && !chosen[k]))) ++k;
      return k;
    };
    const std::size_t i = first_gap(meshes0, chosen0);
    const std::size_t j = first_gap(meshes1, chosen1);
    if (j < n1)
      missing = Pair{0, i == 0 ? 0 : j};
    else if (i < n0)
      missing = Pair{i, 0};
  }
  auto at_pair = [](std::size_t i, std::size_t j) {
    return "faces " + std::to_string(i) + " and " + std::to_string(j);
  };
  // The stores take the curves pair by pair, row by row, in face order.
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto [i, j] = pairs[k];
    if (missing && (i > missing->i || (i == missing->i && j >= missing->j))) break;
    if (touching[k]) {
      trace_failed("touching surfaces");
      return std::unexpected(SolidError::refused("", "the surfaces touch at " + point_text(*touching[k]) +
                                                         ", where their meeting's loops run together")
                                 .within(at_pair(i, j)));
    }
    Result<std::vector<CurvePair>>& found = *curves[k];
    if (!found) {
      trace_failed("intersection_curves");
      return std::unexpected(found.error().within("intersection_curves").within(at_pair(i, j)));
    }
    PairContext cx{
        stores, i, j, shell0[i].flag, shell1[j].flag, shell0[i].surface.read(), shell1[j].surface.read()};
    if (meetings[k])
      for (const MeetingPart& part : meetings[k]->along)
        if (auto added = add_boundary_meeting(cx, part, shell0, shell1); !added)
          return std::unexpected(added.error().within(at_pair(i, j)));
    for (std::size_t c = 0; c < found->size(); ++c) {
      auto& [polyline, curve] = (*found)[c];
      if (auto added = add_intersection_curve(cx, polyline, std::move(curve), sides[k][c]); !added)
        return std::unexpected(added.error().within(at_pair(i, j)));
    }
  }
  // The edges along the boundary parts, as the stores hold them in the end.
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (!meetings[k] || meetings[k]->along.empty()) continue;
    const std::size_t faces[2] = {pairs[k].i, pairs[k].j};
    for (int shell = 0; shell < 2; ++shell)
      for (const auto& loop : stores.geo(shell)[faces[shell]])
        for (const AltEdge& e : loop.wire)
          for (const MeetingPart& part : meetings[k]->along)
            if (edge_on_part(e, part)) stores.along_edges[shell].insert(e.curve.id());
  }
  if (missing) {
    const std::size_t i = missing->i;
    const bool has0 = meshes0[i].has_value() || (i < chosen0.size() && !chosen0[i]);
    return std::unexpected(
        SolidError::failed("", has0 ? "the face of shell 1 has no mesh" : "the face of shell 0 has no mesh")
            .within(at_pair(missing->i, missing->j)));
  }
  return stores;
}

}  // namespace corvantile::classic
