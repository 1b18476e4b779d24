#include "engines/boolean/transversal/classic/loops_store.h"

#include "engines/boolean/transversal/classic/intersection_curve.h"
#include "engines/boolean/transversal/classic/trace.h"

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

Result<void> add_intersection_curve(PairContext& cx, const Polyline& P, PolylineIntersectionCurve C) {
  const auto s = from_is_curve(C);
  if (!s) {
    trace_failed("from_is_curve");
    return std::unexpected(SolidError::failed(
        "from_is_curve", "the middle of the curve from " + point_text(P.front()) + " is on neither surface's meeting"));
  }
  const OpStatus status0 = cx.o1 ? *s : opposite(*s);
  const OpStatus status1 = cx.o0 ? opposite(*s) : *s;
  const std::size_t n = P.size();
  if (brep_core::same_point(P.front(), P.back())) {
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
    return {};
  }
  const Vertex p0 = Vertex::make(P.front());
  const Vertex p1 = Vertex::make(P.back());
  const Vertex g0 = Vertex::make(P.front());
  const Vertex g1 = Vertex::make(P.back());
  EdgeReplacementMap<Polyline> A;
  EdgeReplacementMap<Polyline> B;
  EdgeReplacementMap<AltCurve> Cg;
  EdgeReplacementMap<AltCurve> D;
  for (int step = 0; step < 4; ++step) {
    const bool end1 = step % 2 == 1;
    const bool shell1 = step >= 2;
    PolyStore& poly = shell1 ? cx.stores.poly1 : cx.stores.poly0;
    GeoStore& geo = shell1 ? cx.stores.geo1 : cx.stores.geo0;
    const std::size_t f = shell1 ? cx.j : cx.i;
    const Surface& other = shell1 ? cx.s0 : cx.s1;
    const auto hit = attach_vertex_polygonal(poly, f, end1 ? p1 : p0, end1 ? B : A);
    if (!hit) continue;
    if (!attach_vertex_geometric(geo, f, hit->loop, hit->edge, hit->kind, end1 ? g1 : g0, other, end1 ? D : Cg)) {
      return std::unexpected(SolidError::failed(
          "attach", "the curve's end at " + point_text((end1 ? p1 : p0).read()) + " found no place on the boundary of face " +
                        std::to_string(f) + " of shell " + (shell1 ? "1" : "0")));
    }
    const Vec3 moved = (end1 ? g1 : g0).read();
    if (end1)
      C.leader.back() = moved;
    else
      C.leader.front() = moved;
  }
  const brep_core::Edge<Polyline> E{p0, p1, brep_core::Shared<Polyline>::make(P), true};
  const AltEdge F{g0, g1, brep_core::Shared<AltCurve>::make(AltCurve{std::move(C)}), true};
  insert_intersection_edge(cx.stores.poly0[cx.i], E, status0);
  insert_intersection_edge(cx.stores.geo0[cx.i], F, status0);
  insert_intersection_edge(cx.stores.poly1[cx.j], E, status1);
  insert_intersection_edge(cx.stores.geo1[cx.j], F, status1);
  return {};
}

Result<void> loops_for_face_pair(LoopsStores& stores, const AltShell& shell0, const brep_core::TessShell& tess0,
                                 const AltShell& shell1, const brep_core::TessShell& tess1, std::size_t i,
                                 std::size_t j) {
  PairContext cx{stores, i, j, shell0[i].flag, shell1[j].flag, shell0[i].surface.read(), shell1[j].surface.read()};
  const brep_core::OptMesh m0 = tess0[i].surface.read();
  const brep_core::OptMesh m1 = tess1[j].surface.read();
  if (!m0 || !m1)
    return std::unexpected(SolidError::failed("", m0 ? "the face of shell 1 has no mesh" : "the face of shell 0 has no mesh"));
  auto curves = intersection_curves(cx.s0, *m0, cx.s1, *m1);
  if (!curves) {
    trace_failed("intersection_curves");
    return std::unexpected(curves.error().within("intersection_curves"));
  }
  for (auto& [polyline, curve] : *curves)
    if (auto added = add_intersection_curve(cx, polyline, std::move(curve)); !added) return added;
  return {};
}

}  // namespace

Result<LoopsStores> create_loops_stores(const AltShell& shell0, const brep_core::TessShell& tess0,
                                        const AltShell& shell1, const brep_core::TessShell& tess1) {
  LoopsStores stores{face_loops_of_shell(shell0), face_loops_of_shell(tess0), face_loops_of_shell(shell1),
                     face_loops_of_shell(tess1)};
  for (std::size_t i = 0; i < shell0.size(); ++i)
    for (std::size_t j = 0; j < shell1.size(); ++j)
      if (auto done = loops_for_face_pair(stores, shell0, tess0, shell1, tess1, i, j); !done)
        return std::unexpected(done.error().within("faces " + std::to_string(i) + " and " + std::to_string(j)));
  return stores;
}

}  // namespace corvantile::classic
