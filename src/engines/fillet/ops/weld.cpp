/*
 * Merges vertices that lie at the same place, then edges that join the same vertices along the
 * same course, so that neighbouring faces refer to common ones. It goes through the shell in
 * passes: vertices have to be unified first, because edges are matched by vertex identity. The
 * first one met in shell order survives, so faces earlier in the shell keep theirs.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "engines/fillet/ops/ops.h"

namespace corvantile::fillet {

namespace {

double segment_distance(Vec3 p, Vec3 a, Vec3 b) {
  const Vec3 ab = b - a;
  const double len2 = geom3d::dot(ab, ab);
  // Clamping keeps the nearest point within the segment; a segment of no length counts as its
  // point a.
  const double t = len2 > 0.0 ? std::clamp(geom3d::dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
  return geom3d::length(p - (a + t * ab));
}

std::vector<Vec3> samples(const FilletCurve& c, int n) {
  const auto [a, b] = c.range();
  std::vector<Vec3> out;
  for (int i = 0; i <= n; ++i) out.push_back(c.point(a + i * (b - a) / n));
  return out;
}

// Whether the curve x runs along the curve r (three inner points of x on
// the polyline through 65 points of r).
bool same_course(const FilletCurve& x, const FilletCurve& r) {
  const auto xs = samples(x, 4);
  const auto rs = samples(r, 64);
  double length = 0.0;
  for (std::size_t i = 1; i < xs.size(); ++i) length += geom3d::length(xs[i] - xs[i - 1]);
  // The tolerance grows with the curve: a length of 2 allows 0.002, while anything shorter than
  // 0.001 gets 1e-6. The slack is needed because r is compared as a polyline.
  const double tol = std::max(1e-6, 1e-3 * length);
  for (std::size_t i = 1; i + 1 < xs.size(); ++i) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t k = 1; k < rs.size(); ++k)
      best = std::min(best, segment_distance(xs[i], rs[k - 1], rs[k]));
    if (!(best <= tol)) return false;
  }
  return true;
}

}  // namespace

void weld_shell(FilletShell& shell) {
  // Vertices: the first met at a place stands for all others there.
  std::vector<brep_core::Vertex> kept;
  std::vector<Vec3> kept_points;
  std::map<std::uint64_t, brep_core::Vertex> vertex_of;
  auto visit_vertex = [&](const brep_core::Vertex& v) {
    if (vertex_of.contains(v.id())) return;
    const Vec3 p = v.read();
    // Points are compared with the kept ones, not with those merged into them, so a merge does not
    // spread along a row of close points.
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (brep_core::same_point(p, kept_points[i])) {
        vertex_of.emplace(v.id(), kept[i]);
        return;
      }
    kept.push_back(v);
    kept_points.push_back(p);
    vertex_of.emplace(v.id(), v);
  };
  for (const FFace& f : shell)
    for (const FWire& w : f.wires)
      for (const FEdge& e : w) {
        visit_vertex(e.front);
        visit_vertex(e.back);
      }
  for (FFace& f : shell)
    for (FWire& w : f.wires)
      for (FEdge& e : w) {
        e.front = vertex_of.at(e.front.id());
        e.back = vertex_of.at(e.back.id());
      }
  // Edges: between the same two vertices along the same course, the first
  // met stands for the others.
  std::vector<FEdge> edges;
  std::map<std::uint64_t, FEdge> edge_of;
  for (const FFace& f : shell)
    for (const FWire& w : f.wires)
      for (const FEdge& e : w) {
        // Uses that already share a curve need just one decision, stored under the curve's handle.
        if (edge_of.contains(e.curve.id())) continue;
        std::optional<FEdge> same;
        for (const FEdge& k : edges) {
          const bool ends =
              (k.front == e.front && k.back == e.back) || (k.front == e.back && k.back == e.front);
          if (ends && same_course(e.curve.read(), k.curve.read())) {
            same = k;
            break;
          }
        }
        if (!same) {
          FEdge stored = e;
          // Stored in the curve's own direction, whichever way the first use travelled.
          stored.flag = true;
          edges.push_back(stored);
          same = stored;
        }
        edge_of.emplace(e.curve.id(), *same);
      }
  for (FFace& f : shell)
    for (FWire& w : f.wires)
      for (FEdge& e : w) {
        const FEdge& k = edge_of.at(e.curve.id());
        if (k.curve == e.curve) continue;
        // The same direction of travel on the standing edge.
        const bool along = k.front == e.front;
        e = FEdge{k.front, k.back, k.curve, along ? e.flag : !e.flag};
      }
}

}  // namespace corvantile::fillet
