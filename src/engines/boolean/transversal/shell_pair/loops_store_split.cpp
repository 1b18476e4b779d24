#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/util/overloaded.h"
#include "engines/boolean/transversal/shell_pair/loops_store.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/search.h"

namespace corvantile::boolean {

namespace {

// A leader as a degree-1 curve whose parameter is the point index.
brep_core::Curve leader_curve(const Polyline& leader) {
  brep_core::NurbsCurve n;
  n.degree = 1;
  const std::size_t m = leader.size();
  n.knots.push_back(0.0);
  for (std::size_t i = 0; i < m; ++i) n.knots.push_back(static_cast<double>(i));
  n.knots.push_back(static_cast<double>(m - 1));
  for (const Vec3& p : leader) n.poles.push_back({p.x, p.y, p.z, 1.0});
  return brep_core::Curve{std::make_shared<const brep_core::NurbsCurve>(std::move(n)), 0.0,
                          static_cast<double>(m - 1), nullptr};
}

// Where an intersection curve meets a surface: first on its leader, then on
// the curve's points refined onto its two surfaces.
std::optional<brep_core::CurveSurfaceMeeting> intersection_meets_surface(const PolylineIntersectionCurve& c,
                                                                         const brep_core::NurbsSurface& s,
                                                                         Vec3 from, int trials) {
  if (c.leader.size() < 2) return std::nullopt;
  auto first = brep_core::curve_surface_meeting(leader_curve(c.leader), s, from, trials);
  if (!first) return std::nullopt;
  const double last = static_cast<double>(c.leader.size() - 1);
  auto gap = [&](double t, Vec3& at) {
    at = intersection_point(c, t);
    const auto uv = brep_core::surface_nearest_parameter(s, at, std::nullopt, 100);
    if (!uv) return std::nan("");
    return geom3d::dot(at - s.point((*uv)[0], (*uv)[1]), s.unit_normal((*uv)[0], (*uv)[1]));
  };
  double t0 = first->t;
  Vec3 p0;
  double g0 = gap(t0, p0);
  if (!std::isfinite(g0)) return std::nullopt;
  double t1 = std::clamp(t0 + 1e-3, 0.0, last);
  if (t1 == t0) t1 = std::clamp(t0 - 1e-3, 0.0, last);
  Vec3 p1;
  double g1 = gap(t1, p1);
  for (int it = 0; it < trials && std::abs(g0) > 1e-9; ++it) {
    if (!std::isfinite(g1) || g1 == g0) break;
    const double t2 = std::clamp(t1 - g1 * (t1 - t0) / (g1 - g0), 0.0, last);
    t0 = t1;
    g0 = g1;
    p0 = p1;
    t1 = t2;
    g1 = gap(t1, p1);
    if (std::abs(g1) < std::abs(g0)) {
      std::swap(t0, t1);
      std::swap(g0, g1);
      std::swap(p0, p1);
    }
  }
  if (!(std::abs(g0) <= 1e-7)) return std::nullopt;
  return brep_core::CurveSurfaceMeeting{t0, p0};
}

// Where an edge's curve, exact or a crossing curve, meets the other face's
// surface, searching from `from`.
std::optional<brep_core::CurveSurfaceMeeting> meeting_with(const AltCurve& copy, const Surface& other,
                                                           Vec3 from) {
  return std::visit(Overloaded{[&](const brep_core::Curve& c) {
                                 return brep_core::curve_surface_meeting(c, *other.nurbs, from, 100);
                               },
                               [&](const PolylineIntersectionCurve& c) {
                                 return intersection_meets_surface(c, *other.nurbs, from, 100);
                               }},
                    copy);
}

// Where p lies on a polyline, within 1e-6 of it: at its start, at its end or
// inside it, with its parameter; nothing where it lies off it, or where the
// first segment within reach puts it beyond either end.
std::optional<std::pair<HitKind, double>> place_on_polyline(const Polyline& line, Vec3 p) {
  const std::size_t n = line.size();
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const Vec3 q = line[k];
    const Vec3 g = line[k + 1] - line[k];
    double s = geom3d::dot(p - q, g) / geom3d::dot(g, g);
    if (!std::isfinite(s)) continue;
    s = std::min(1.0, std::max(0.0, s));
    if (!brep_core::same_point(p, q + s * g)) continue;
    const double t = static_cast<double>(k) + s;
    const double last = static_cast<double>(n - 1);
    if (std::abs(t) <= 1e-6) return std::pair{HitKind::CurveStart, t};
    if (std::abs(last - t) <= 1e-6) return std::pair{HitKind::CurveEnd, t};
    if (t > 0.0 && t < last) return std::pair{HitKind::Interior, t};
    break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BoundaryHit> locate_on_loops(const FaceLoops<Polyline>& loops, Vec3 p, FaceIndex* index,
                                           std::optional<std::size_t> face) {
  const bool by_face = index != nullptr && face.has_value();
  if (by_face) {
    // With the face's filed curves, only those whose box holds p can be
    // where p lies, and only those p lies on are looked for in the loops
    // (told by identity, without reading an edge): the first edge, loop by
    // loop, that runs along one of them is the place. A face with many loops
    // is walked once per vertex attached, for the one curve it lies on.
    std::vector<brep_core::Shared<Polyline>> near;
    index->curves_near(*face, p, near);
    struct On {
      brep_core::Shared<Polyline> curve;
      std::pair<HitKind, double> place;
    };
    std::vector<On> on;
    for (const auto& c : near)
      if (auto place = c.inspect([&](const Polyline& line) { return place_on_polyline(line, p); }))
        on.push_back(On{c, *place});
    if (on.empty()) return std::nullopt;
    // Only the loops holding one of those curves are walked, in order.
    std::vector<std::size_t> holding;
    for (const On& o : on) {
      const std::vector<std::size_t> more = loops_to_search(loops, index, *face, false, o.curve.id());
      holding.insert(holding.end(), more.begin(), more.end());
    }
    if (on.size() > 1) {
      std::sort(holding.begin(), holding.end());
      holding.erase(std::unique(holding.begin(), holding.end()), holding.end());
    }
    for (const std::size_t i : holding) {
      std::size_t j = 0;
      for (auto edge = loops[i].wire.begin(); edge != loops[i].wire.end(); ++edge, ++j)
        for (const On& o : on)
          if (edge->curve == o.curve) return BoundaryHit{i, j, o.place.first, o.place.second};
    }
    return std::nullopt;
  }
  // Every edge of the face is looked at in place, without a copy of its
  // points; with an index, one whose points lie far from p is passed over.
  for (std::size_t i = 0; i < loops.size(); ++i) {
    std::size_t j = 0;
    for (auto edge = loops[i].wire.begin(); edge != loops[i].wire.end(); ++edge, ++j) {
      if (index != nullptr && !index->may_touch(*edge, p)) continue;
      const auto place =
          edge->curve.inspect([&](const Polyline& line) { return place_on_polyline(line, p); });
      if (place) return BoundaryHit{i, j, place->first, place->second};
    }
  }
  return std::nullopt;
}

std::optional<BoundaryHit> attach_vertex_polygonal(PolyStore& store, std::size_t face, const Vertex& vertex,
                                                   EdgeReplacementMap<Polyline>& map, FaceIndex* index) {
  const auto hit = locate_on_loops(store[face], vertex.read(), index, face);
  if (!hit) return std::nullopt;
  return attach_vertex_polygonal_at(store, face, *hit, vertex, map, index);
}

std::optional<BoundaryHit> attach_vertex_polygonal_at(PolyStore& store, std::size_t face,
                                                      const BoundaryHit& at, const Vertex& vertex,
                                                      EdgeReplacementMap<Polyline>& map, FaceIndex* index) {
  const Vec3 P = vertex.read();
  const brep_core::Edge<Polyline> e = store[face][at.loop].wire[at.edge];
  if (at.kind != HitKind::Interior) {
    replace_vertex(store, at.kind == HitKind::CurveStart ? e.front : e.back, vertex, map, index);
    return at;
  }
  const Polyline line = e.curve.read();
  const double t = at.parameter;
  const double last = static_cast<double>(line.size() - 1);
  if (!brep_core::same_point(brep_core::polyline_point(line, t), P)) return std::nullopt;
  if (t < 1e-6 || t > last - 1e-6) return std::nullopt;
  auto [front, back] = brep_core::cut_polyline(line, t);
  const brep_core::Edge<Polyline> e0{e.front, vertex, brep_core::Shared<Polyline>::make(std::move(front)),
                                     true};
  const brep_core::Edge<Polyline> e1{vertex, e.back, brep_core::Shared<Polyline>::make(std::move(back)),
                                     true};
  split_edge_everywhere(store, e.curve.id(), e0, e1, index);
  return at;
}

PolylineIntersectionCurve cut_intersection_curve(PolylineIntersectionCurve& curve, double t) {
  const Polyline& q = curve.leader;
  const Vec3 L = brep_core::polyline_point(q, t);
  std::optional<Vec3> X;
  if (auto m = brep_core::onto_meeting(*curve.surface0, *curve.surface1, L, leader_direction(q, t)))
    X = m->point;
  const Vec3 F = q.empty() ? Vec3{} : q.front();
  auto [front, back] = brep_core::cut_polyline(q, t);
  if (X && !front.empty() && !back.empty()) {
    const Vec3 B = back.back();
    front.front() = F;
    front.back() = *X;
    back.front() = *X;
    back.back() = B;
  }
  curve.leader = std::move(front);
  return PolylineIntersectionCurve{std::move(back), curve.surface0, curve.surface1, curve.origin0,
                                   curve.origin1};
}

// Cuts the edge at `loop`, `edge` of the face in two at its curve's
// parameter t, where the vertex lies, in every loop that uses it.
static bool cut_geometric_edge(GeoStore& store, std::size_t face, std::size_t loop, std::size_t edge,
                               const Vertex& vertex, AltCurve copy, double t, FaceIndex* index) {
  const brep_core::Edge<AltCurve> e = store[face][loop].wire[edge];
  if (!brep_core::same_point(alt_point(copy, t), vertex.read())) return false;
  const auto [t0, t1] = alt_range(copy);
  if (t < t0 + 1e-6 || t > t1 - 1e-6) return false;
  AltCurve back_part = std::visit(
      Overloaded{[&](brep_core::Curve& c) -> AltCurve {
                   auto [a, b] = c.cut(t);
                   c = a;
                   return b;
                 },
                 [&](PolylineIntersectionCurve& c) -> AltCurve { return cut_intersection_curve(c, t); }},
      copy);
  const brep_core::Edge<AltCurve> e0{e.front, vertex, brep_core::Shared<AltCurve>::make(std::move(copy)),
                                     true};
  const brep_core::Edge<AltCurve> e1{vertex, e.back, brep_core::Shared<AltCurve>::make(std::move(back_part)),
                                     true};
  split_edge_everywhere(store, e.curve.id(), e0, e1, index);
  return true;
}

std::optional<HitKind> meeting_at_edge_end(const GeoStore& store, std::size_t face, std::size_t loop,
                                           std::size_t edge, Vec3 from, const Surface& other,
                                           EdgeMeeting* found) {
  const brep_core::Edge<AltCurve>& e = store[face][loop].wire[edge];
  const auto meet = e.curve.inspect([&](const AltCurve& copy) { return meeting_with(copy, other, from); });
  if (found != nullptr) *found = EdgeMeeting{e.curve.id(), from, meet};
  if (!meet) return std::nullopt;
  // An edge that lies on the other surface (a sphere's seam in a plane
  // through its axis) meets it anywhere: its ends tell nothing.
  const Vec3 mid = e.curve.inspect([](const AltCurve& c) {
    const auto [t0, t1] = alt_range(c);
    return alt_point(c, 0.5 * (t0 + t1));
  });
  const auto uv = brep_core::surface_nearest_parameter(*other.nurbs, mid, std::nullopt, 100);
  if (!uv || brep_core::same_point(other.nurbs->point((*uv)[0], (*uv)[1]), mid)) return std::nullopt;
  if (brep_core::same_point(meet->point, e.front.read())) return HitKind::CurveStart;
  if (brep_core::same_point(meet->point, e.back.read())) return HitKind::CurveEnd;
  return std::nullopt;
}

bool attach_vertex_geometric(GeoStore& store, std::size_t face, std::size_t loop, std::size_t edge,
                             HitKind kind, const Vertex& vertex, const Surface& own, const Surface& other,
                             EdgeReplacementMap<AltCurve>& map, FaceIndex* index, const EdgeMeeting* known) {
  const brep_core::Edge<AltCurve> e = store[face][loop].wire[edge];
  if (kind != HitKind::Interior) {
    const Vertex& V = kind == HitKind::CurveStart ? e.front : e.back;
    vertex.write(V.read());
    replace_vertex(store, V, vertex, map, index);
    return true;
  }
  AltCurve copy = e.curve.read();
  const Vec3 from = vertex.read();
  auto meet =
      known != nullptr && known->holds(e.curve.id(), from) ? known->meet : meeting_with(copy, other, from);
  if (!meet) return false;
  // An imported edge whose curve was fitted to its face (the meridian where
  // a closed face was split in halves) strays from the face by as much as
  // the fit; where it meets the other surface at a shallow angle, its own
  // meeting lies that much over the sine of the angle along it from the
  // meeting on the face. Farther than a micrometre, past what a vertex's
  // tolerance takes up, the vertex goes where the edge's curve on the face
  // meets the other surface, as long as the fitted curve passes within a
  // micrometre of it there too (near a pole a fitted meridian strays
  // farther across than along).
  if (const auto* c = std::get_if<brep_core::Curve>(&copy)) {
    const auto on_face = brep_core::meeting_along_face(*c, own, other, meet->point);
    if (on_face && !brep_core::same_point(*on_face, meet->point)) {
      const double t = brep_core::curve_nearest_parameter(*c, *on_face);
      if (brep_core::same_point(c->point(t), *on_face)) {
        meet->t = t;
        meet->point = *on_face;
      }
    }
  }
  vertex.write(meet->point);
  return cut_geometric_edge(store, face, loop, edge, vertex, std::move(copy), meet->t, index);
}

bool attach_vertex_geometric_at(GeoStore& store, std::size_t face, std::size_t loop, std::size_t edge,
                                const Vertex& vertex, FaceIndex* index) {
  const brep_core::Edge<AltCurve> e = store[face][loop].wire[edge];
  AltCurve copy = e.curve.read();
  const auto* c = std::get_if<brep_core::Curve>(&copy);
  if (c == nullptr || !c->nurbs) return false;
  return cut_geometric_edge(store, face, loop, edge, vertex, std::move(copy),
                            brep_core::curve_nearest_parameter(*c, vertex.read()), index);
}

}  // namespace corvantile::boolean
