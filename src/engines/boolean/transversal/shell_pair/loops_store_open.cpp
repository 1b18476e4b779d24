// Open crossing curves put into the loops' store: placed edge by edge
// between their end vertices, cut where they pass the faces' vertices and
// poles and where they touch a boundary edge without crossing it.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/geom/geom3d.h"
#include "core/geom/polyline.h"
#include "engines/boolean/transversal/polyline_construction.h"
#include "engines/boolean/transversal/shell_pair/face_side.h"
#include "engines/boolean/transversal/shell_pair/intersection_curve.h"
#include "engines/boolean/transversal/shell_pair/loops_store.h"
#include "engines/boolean/transversal/shell_pair/loops_store_internal.h"
#include "engines/boolean/transversal/shell_pair/trace.h"
#include "engines/brep_core/elementary_meeting.h"
#include "engines/brep_core/mesh_collision.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/parallel.h"

namespace corvantile::boolean {

namespace {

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

}  // namespace

Result<void> add_open_curve(PairContext& cx, const Polyline& P, PolylineIntersectionCurve C, OpStatus status0,
                            OpStatus status1, const std::array<bool, 2>& keep) {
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

bool cut_touched_edge(PairContext& cx, const Touch& touch, bool keep_chord) {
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

bool vertex_at(const PairContext& cx, int shell, Vec3 p) {
  const FaceLoops<Polyline>& loops = shell == 0 ? cx.stores.poly0[cx.i] : cx.stores.poly1[cx.j];
  for (const auto& loop : loops)
    for (const brep_core::Edge<Polyline>& edge : loop.wire)
      if (brep_core::same_point(p, edge.front.read())) return true;
  return false;
}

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

}  // namespace corvantile::boolean
