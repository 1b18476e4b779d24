#include "engines/boolean/transversal/classic/loops_store.h"

#include <algorithm>

#include "engines/boolean/transversal/classic/intersection_curve.h"
#include "engines/boolean/transversal/classic/trace.h"
#include "engines/brep_core/mesh_collision.h"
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

}  // namespace

Result<LoopsStores> create_loops_stores(const AltShell& shell0, const brep_core::TessShell& tess0,
                                        const AltShell& shell1, const brep_core::TessShell& tess1) {
  LoopsStores stores{face_loops_of_shell(shell0), face_loops_of_shell(tess0), face_loops_of_shell(shell1),
                     face_loops_of_shell(tess1)};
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
  std::vector<std::optional<Result<std::vector<CurvePair>>>> curves(pairs.size());
  brep_core::for_each_index(pairs.size(), [&](std::size_t k) {
    const auto [i, j] = pairs[k];
    curves[k] = intersection_curves(shell0[i].surface.read(), *meshes0[i], shell1[j].surface.read(), *meshes1[j]);
  });

  // A face without a mesh ends the stage at the first pair that holds it,
  // row by row: the stores take the curves of the pairs before it.
  std::optional<Pair> missing;
  if (n0 > 0 && n1 > 0) {
    const auto first_gap = [](const std::vector<brep_core::OptMesh>& meshes) {
      return static_cast<std::size_t>(std::find_if(meshes.begin(), meshes.end(), [](const auto& m) { return !m; }) -
                                      meshes.begin());
    };
    const std::size_t i = first_gap(meshes0);
    const std::size_t j = first_gap(meshes1);
    if (j < n1)
      missing = Pair{0, i == 0 ? 0 : j};
    else if (i < n0)
      missing = Pair{i, 0};
  }
  auto at_pair = [](std::size_t i, std::size_t j) { return "faces " + std::to_string(i) + " and " + std::to_string(j); };
  // The stores take the curves pair by pair, row by row, in face order.
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto [i, j] = pairs[k];
    if (missing && (i > missing->i || (i == missing->i && j >= missing->j))) break;
    Result<std::vector<CurvePair>>& found = *curves[k];
    if (!found) {
      trace_failed("intersection_curves");
      return std::unexpected(found.error().within("intersection_curves").within(at_pair(i, j)));
    }
    PairContext cx{stores, i, j, shell0[i].flag, shell1[j].flag, shell0[i].surface.read(), shell1[j].surface.read()};
    for (auto& [polyline, curve] : *found)
      if (auto added = add_intersection_curve(cx, polyline, std::move(curve)); !added)
        return std::unexpected(added.error().within(at_pair(i, j)));
  }
  if (missing) {
    const bool has0 = meshes0[missing->i].has_value();
    return std::unexpected(
        SolidError::failed("", has0 ? "the face of shell 1 has no mesh" : "the face of shell 0 has no mesh")
            .within(at_pair(missing->i, missing->j)));
  }
  return stores;
}

}  // namespace corvantile::classic
