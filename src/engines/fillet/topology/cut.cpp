/*
 * Cuts edges and faces where a fillet's rail crosses them. For a face, the edge being filleted is
 * found with its two neighbours in travel order, the rail is trimmed to its meetings with them,
 * both neighbours are shortened, and the trimmed rail takes the filleted edge's place. The new
 * boundary must be closed and simple before the face is handed back, and the caller's face list
 * changes only after that. The last-row entry point feeds a fillet surface's far row into the same
 * path. Failures come back as empty results, with details traced in debug mode.
 */
#include <cmath>

#include "core/util/numfmt.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/search.h"
#include "engines/fillet/topology/topology.h"

namespace corvantile::fillet {

namespace {

using edge_select::debug_enabled;
using edge_select::oriented_boundary;

std::string pair_text(double a, double b) {
  return "(" + numfmt::shortest_float(a) + ", " + numfmt::shortest_float(b) + ")";
}

std::string point_text(Vec3 p) {
  return "Vec3 [" + numfmt::shortest_float(p.x) + ", " + numfmt::shortest_float(p.y) + ", " +
         numfmt::shortest_float(p.z) + "]";
}

void cut_trace(const std::string& message) {
  if (debug_enabled()) edge_select::trace("debug cut_face_by_bezier: " + message);
}

// The presearch hint of the rail against a curve: the closest pair of an
// 11 × 11 grid of parameters.
std::pair<double, double> presearch(const NurbsCurve& rail, const FilletCurve& c) {
  const double t0 = rail.knots.front();
  const double t1 = rail.knots.back();
  const auto [s0, s1] = c.range();
  double best = std::numeric_limits<double>::infinity();
  // Starting at both range starts gives a usable hint even if no distance compares as smaller.
  std::pair<double, double> hint{t0, s0};
  std::vector<Vec3> cs;
  // The curve's points are computed once, outside the double loop, and the blend reaches both ends
  // of the range exactly.
  for (int j = 0; j <= 10; ++j) cs.push_back(c.point((1.0 - j / 10.0) * s0 + (j / 10.0) * s1));
  for (int i = 0; i <= 10; ++i) {
    const double t = (1.0 - i / 10.0) * t0 + (i / 10.0) * t1;
    const Vec3 p = rail.eval(t).point;
    for (int j = 0; j <= 10; ++j) {
      const Vec3 d = p - cs[static_cast<std::size_t>(j)];
      const double dd = geom3d::dot(d, d);
      if (dd < best) {
        best = dd;
        hint = {t, (1.0 - j / 10.0) * s0 + (j / 10.0) * s1};
      }
    }
  }
  return hint;
}

std::optional<std::array<double, 2>> meeting(const NurbsCurve& rail, const FilletCurve& c,
                                             std::pair<double, double> hint) {
  return brep_core::closest_parameters([&](double t) { return rail.eval(t); },
                                       [&](double s) { return c.eval(s); }, hint.first, hint.second, 101);
}

}  // namespace

// The parameter s belongs to the stored curve whatever the edge's flag. The two parts come back in
// travel order and share v, but have new curve handles, so neither keeps the old edge's identity.
std::optional<std::pair<FEdge, FEdge>> cut_edge(const FEdge& e, double s, const brep_core::Vertex& v) {
  const FilletCurve c = e.curve.read();
  const auto [a, b] = c.range();
  // A cut within 1e-6 of an end would leave a piece of almost no length and is refused.
  if (s > b - 1e-6 || s < a + 1e-6) return std::nullopt;
  auto [before, after] = c.cut(s);
  const FEdge p{e.front, v, CurveHandle::make(std::move(before)), true};
  const FEdge q{v, e.back, CurveHandle::make(std::move(after)), true};
  if (e.flag) return std::pair{p, q};
  // A reversed edge is travelled from back to front, so the part after s comes first. With range
  // [0, 1] and s = 0.3, the first part covers [0.3, 1], reversed.
  return std::pair{q.inverse(), p.inverse()};
}

std::optional<std::pair<FEdge, FEdge>> cut_edge_at_vertex(const FEdge& e, const brep_core::Vertex& v) {
  const FilletCurve c = e.curve.read();
  const Vec3 p = v.read();
  const auto [a, b] = c.range();
  double best = a;
  double best_d = std::numeric_limits<double>::infinity();
  // The 33 samples choose the stretch of curve to refine, since the steps below find just the
  // minimum near their start.
  for (int i = 0; i <= 32; ++i) {
    const double s = a + i * (b - a) / 32.0;
    const double d = geom3d::length(c.point(s) - p);
    if (d < best_d) {
      best_d = d;
      best = s;
    }
  }
  // Newton on the squared distance along the curve.
  for (int it = 0; it < 50; ++it) {
    const CurvePoint cp = c.eval(best);
    const double dd = geom3d::dot(cp.d1, cp.d1);
    if (!(dd > 0.0)) break;
    // Projects the remaining offset onto the tangent. On a line with point (2s, 0, 0), target (1,
    // 0, 0) and s = 0.25, the offset is 0.5, the tangent 2 and the step 0.5 * 2 / 4 = 0.25, which
    // lands on s = 0.5.
    const double step = geom3d::dot(p - cp.point, cp.d1) / dd;
    best = std::clamp(best + step, a, b);
    if (std::abs(step) <= 1e-12 * (1.0 + std::abs(best))) break;
  }
  // The nearest point may still be off the curve's target: a vertex that does not lie on the edge
  // gives nothing.
  if (!brep_core::same_point(c.point(best), p)) return std::nullopt;
  return cut_edge(e, best, v);
}

namespace {

// The rail from t on (first false) or up to t (first true); nothing when t
// lies more than 1e-6 outside it.
std::optional<NurbsCurve> rail_part(const NurbsCurve& rail, double t, bool keep_front) {
  const double a = rail.knots.front();
  const double b = rail.knots.back();
  if (t < a - 1e-6 || t > b + 1e-6) return std::nullopt;
  if (keep_front) {
    // A cut at the far end keeps the whole rail, one at the near end leaves nothing. On [0, 1], t
    // = 1 returns the rail here, but is refused when the tail is wanted.
    if (t >= b - 1e-6) return rail;
    if (t <= a + 1e-6) return std::nullopt;
    return brep_core::split_curve(rail, t).first;
  }
  if (t <= a + 1e-6) return rail;
  if (t >= b - 1e-6) return std::nullopt;
  return brep_core::split_curve(rail, t).second;
}

}  // namespace

std::optional<std::pair<FEdge, FEdge>> find_adjacent_edges(const FFace& face, EdgeId id) {
  for (const FWire& w : oriented_boundary(face)) {
    const std::size_t m = w.size();
    if (m == 0) continue;
    // Index 0 is tried last, so an edge used twice in a wire is found at its later place first. In
    // a wire of one edge, both neighbours are that edge itself.
    for (std::size_t step = 1; step <= m; ++step) {
      const std::size_t k = step % m;
      if (edge_id(w[k]) == id) return std::pair{w[(k + m - 1) % m], w[(k + 1) % m]};
    }
  }
  return std::nullopt;
}

std::optional<std::string> boundary_defect(const std::vector<FWire>& wires) {
  std::map<std::uint64_t, bool> seen_all;
  for (const FWire& w : wires) {
    if (w.empty()) return "This wire is empty.";
    // Compares vertices, not positions: two edges that touch at one point through different
    // vertices count as open.
    for (std::size_t k = 0; k < w.size(); ++k)
      if (!(w[k].end() == w[(k + 1) % w.size()].start())) return "This wire is not closed.";
    std::map<std::uint64_t, bool> seen;
    // A start vertex met twice means that the wire passes through it twice.
    for (const FEdge& e : w)
      if (!seen.emplace(e.start().id(), true).second) return "This wire is not simple.";
  }
  // A vertex shared between two wires is refused too. Each wire is checked in full before its own
  // vertices are added, so it does not collide with itself.
  for (const FWire& w : wires) {
    for (const FEdge& e : w)
      if (seen_all.contains(e.start().id())) return "This wire is not simple.";
    for (const FEdge& e : w) seen_all.emplace(e.start().id(), true);
  }
  return std::nullopt;
}

bool check_face_boundaries(const std::vector<FWire>& wires) {
  return !boundary_defect(wires);
}

// The rail has to run the way the face's boundary is travelled, from the edge before the filleted
// one to the edge after it, since its front is trimmed at the first and its back at the second.
std::optional<std::pair<FFace, FEdge>> cut_face_by_bezier(const FFace& face, NurbsCurve rail, EdgeId id) {
  const auto adjacent = find_adjacent_edges(face, id);
  if (!adjacent) {
    cut_trace("adjacent edges not found for " + edge_id_text(id));
    return std::nullopt;
  }
  const auto& [before, after] = *adjacent;
  // Front meeting, with the edge before.
  const FilletCurve bc = before.curve.read();
  const auto front_hint = presearch(rail, bc);
  const auto front = meeting(rail, bc, front_hint);
  if (!front) {
    cut_trace("front closest-parameter search failed (hint=" +
              pair_text(front_hint.first, front_hint.second) + ")");
    return std::nullopt;
  }
  const brep_core::Vertex v1 = brep_core::Vertex::make(rail.eval((*front)[0]).point);
  // The rail is trimmed before the second search, so that the grid for the back meeting covers
  // just what lies beyond the front one.
  auto tail = rail_part(rail, (*front)[0], false);
  if (!tail) return std::nullopt;
  rail = std::move(*tail);
  const auto front_cut = cut_edge(before, (*front)[1], v1);
  if (!front_cut) {
    if (debug_enabled()) {
      const auto [s0, s1] = bc.range();
      cut_trace("front edge cut failed at t=" + numfmt::shortest_plain((*front)[1]) + " (edge range " +
                pair_text(s0, s1) + "); t0=" + numfmt::shortest_plain((*front)[0]) + " rail=(" +
                point_text(rail.eval(rail.knots.front()).point) + ")..(" +
                point_text(rail.eval(rail.knots.back()).point) + ") edge=(" +
                point_text(before.start().read()) + ")..(" + point_text(before.end().read()) + ")");
    }
    return std::nullopt;
  }
  // Back meeting, with the edge after.
  const FilletCurve ac = after.curve.read();
  const auto back_hint = presearch(rail, ac);
  const auto back = meeting(rail, ac, back_hint);
  if (!back) {
    if (debug_enabled())
      cut_trace("back closest-parameter search failed (hint=" + pair_text(back_hint.first, back_hint.second) +
                "); rail=(" + point_text(rail.eval(rail.knots.front()).point) + ")..(" +
                point_text(rail.eval(rail.knots.back()).point) + ") edge=(" +
                point_text(after.start().read()) + ")..(" + point_text(after.end().read()) + ")");
    return std::nullopt;
  }
  const brep_core::Vertex v2 = brep_core::Vertex::make(rail.eval((*back)[0]).point);
  auto head = rail_part(rail, (*back)[0], true);
  if (!head) return std::nullopt;
  rail = std::move(*head);
  const auto back_cut = cut_edge(after, (*back)[1], v2);
  if (!back_cut) {
    if (debug_enabled()) {
      const auto [s0, s1] = ac.range();
      cut_trace("back edge cut failed at t=" + numfmt::shortest_plain((*back)[1]) + " (edge range " +
                pair_text(s0, s1) + ")");
    }
    return std::nullopt;
  }
  // The outer parts survive: the edge before up to v1, the edge after from v2 on. The new edge
  // spans the gap between those two vertices.
  const FEdge kept_front = front_cut->first;
  const FEdge kept_back = back_cut->second;
  const FEdge made{kept_front.end(), kept_back.start(), CurveHandle::make(FilletCurve{std::move(rail)}),
                   true};
  // The filleted edge and both neighbours give way in every wire that
  // holds all three.
  FFace out;
  out.flag = face.flag;
  for (const FWire& w : face.wires) {
    FWire copy = w;
    // Positions are looked up by identity, as these are the face's stored wires and not the
    // oriented ones the neighbours came from.
    auto position = [&](EdgeId x) {
      for (std::size_t k = 0; k < copy.size(); ++k)
        if (edge_id(copy[k]) == x) return k;
      return copy.size();
    };
    const std::size_t i = position(id);
    const std::size_t p = position(edge_id(before));
    const std::size_t n = position(edge_id(after));
    if (i < copy.size() && p < copy.size() && n < copy.size()) {
      // The new edges are in oriented travel direction; a face with a false flag stores its wires
      // the other way, so they are turned back. Slots are overwritten one for one, which keeps
      // edge indices stable.
      copy[p] = face.flag ? kept_front : kept_front.inverse();
      copy[i] = face.flag ? made : made.inverse();
      copy[n] = face.flag ? kept_back : kept_back.inverse();
    }
    out.wires.push_back(std::move(copy));
  }
  out.surface = SurfaceHandle::make(face.surface.read());
  if (const auto defect = boundary_defect(out.wires)) {
    cut_trace("rebuilt boundary rejected: " + *defect);
    return std::nullopt;
  }
  return std::pair{std::move(out), made};
}

NurbsCurve last_row_rail(const NurbsSurface& fillet_surface) {
  // The last row runs along with the contact row, whereas the adjacent face travels the filleted
  // edge the opposite way; reversing gives the direction cut_face_by_bezier needs.
  return brep_core::reversed_curve(brep_core::surface_row(fillet_surface, fillet_surface.u_count - 1));
}

std::optional<FEdge> cut_face_by_last_bezier(std::vector<FFace>& faces, const EdgeSpot& spot,
                                             const NurbsSurface& fillet_surface) {
  return cut_face_by_rail(faces, spot, last_row_rail(fillet_surface));
}

std::optional<FEdge> cut_face_by_rail(std::vector<FFace>& faces, const EdgeSpot& spot,
                                      const NurbsCurve& rail) {
  if (spot.face >= faces.size()) return std::nullopt;
  // The spot's indices count in the oriented boundary, so the edge has to be read from there and
  // not from the stored wires.
  const auto wires = oriented_boundary(faces[spot.face]);
  if (spot.boundary >= wires.size() || spot.edge >= wires[spot.boundary].size()) return std::nullopt;
  const EdgeId id = edge_id(wires[spot.boundary][spot.edge]);
  auto cut = cut_face_by_bezier(faces[spot.face], rail, id);
  if (!cut) return std::nullopt;
  // Stored only after a successful cut; on failure the face stays as it was.
  faces[spot.face] = std::move(cut->first);
  return cut->second;
}

std::optional<UV> search_surface_parameter(const NurbsSurface& s, Vec3 p, UV hint) {
  // From the hint first; from the surface's own presearch when that ends
  // off the point.
  if (auto uv = brep_core::surface_exact_parameter(s, p, hint, 100)) return uv;
  return brep_core::surface_exact_parameter(s, p, std::nullopt, 100);
}

}  // namespace corvantile::fillet
