#include "engines/boolean/transversal/polyline_construction.h"

#include <cmath>
#include <set>

#include "engines/brep_core/mesh_collision.h"

namespace corvantile::polyline_construction {

std::optional<PointKey> point_key(Vec3 p) {
  PointKey k{};
  const double c[3] = {p.x, p.y, p.z};
  for (std::size_t i = 0; i < 3; ++i) {
    const double v = std::trunc((c[i] + 1e-6) / 2e-6);
    // 2^63 and beyond (or not a number) has no signed 64-bit value.
    if (!(v > -9.2233720368547758e18 && v < 9.2233720368547758e18)) return std::nullopt;
    k[i] = static_cast<std::int64_t>(v);
  }
  return k;
}

bool SegmentGraph::insert_segment(Vec3 a, Vec3 b) {
  const auto ka = point_key(a);
  const auto kb = point_key(b);
  if (!ka || !kb) return false;
  auto it = nodes_.find(*ka);
  if (it != nodes_.end())
    it->second.neighbours[*kb] += 1;
  else
    nodes_.emplace(*ka, Node{{{*kb, 1}}, a});
  return true;
}

std::optional<std::pair<PointKey, Vec3>> SegmentGraph::take_step(const PointKey& k) {
  auto it = nodes_.find(k);
  if (it == nodes_.end()) return std::nullopt;
  const PointKey m = it->second.neighbours.begin()->first;
  auto& mult = it->second.neighbours.begin()->second;
  if (--mult == 0) it->second.neighbours.erase(it->second.neighbours.begin());
  if (it->second.neighbours.empty()) nodes_.erase(it);
  auto mt = nodes_.find(m);
  if (mt == nodes_.end()) return std::nullopt;
  auto back = mt->second.neighbours.find(k);
  if (back == mt->second.neighbours.end()) return std::nullopt;
  if (--back->second == 0) mt->second.neighbours.erase(back);
  const Vec3 point = mt->second.point;
  if (mt->second.neighbours.empty()) nodes_.erase(mt);
  return std::pair{m, point};
}

std::optional<std::vector<Polyline>> polylines_from_segments(const Mesh& mesh0, const Mesh& mesh1) {
  std::vector<Polyline> out;
  if (mesh0.positions.empty()) return out;
  SegmentGraph graph;
  // A crossing line that runs along an edge of one mesh is reported by both
  // triangles beside that edge: the same segment twice, which walked twice
  // would give a line that runs there and back. One copy of it is kept.
  std::set<std::pair<PointKey, PointKey>> seen;
  for (const brep_core::Segment& s : brep_core::crossing_segments(mesh0, mesh1)) {
    if (brep_core::same_point(s.a, s.b)) continue;
    const auto ka = point_key(s.a);
    const auto kb = point_key(s.b);
    if (!ka || !kb) return std::nullopt;
    if (!seen.insert(*ka < *kb ? std::pair{*ka, *kb} : std::pair{*kb, *ka}).second) continue;
    if (!graph.insert_segment(s.a, s.b) || !graph.insert_segment(s.b, s.a)) return std::nullopt;
  }
  while (!graph.empty()) {
    const auto [key, point] = graph.first_node();
    std::vector<Vec3> forward{point};
    PointKey current = key;
    while (auto step = graph.take_step(current)) {
      forward.push_back(step->second);
      current = step->first;
    }
    // Backward walk from the start: collected, then put in front.
    std::vector<Vec3> backward;
    current = key;
    while (auto step = graph.take_step(current)) {
      backward.push_back(step->second);
      current = step->first;
    }
    Polyline line(backward.rbegin(), backward.rend());
    line.insert(line.end(), forward.begin(), forward.end());
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace corvantile::polyline_construction
