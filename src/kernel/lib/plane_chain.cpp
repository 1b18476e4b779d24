/*
 * Grows a set of connected edges from the segment a–b within the plane through `a` with normal
 * `d`. Edges are first filtered by face normal and distance to the plane, then joined where end
 * points touch. The result lists end points in pairs, a and b first, so shared corners repeat.
 */
#include "kernel/lib/plane_chain.h"

#include <cmath>

namespace corvantile::lib {

using geom3d::dot;

namespace {
constexpr double kParallelDot = 0.999;
constexpr double kPlaneDistance = 1e-4;
// Compared with a squared distance: points closer than 1e-5 touch.
constexpr double kTouch2 = 1e-10;
}  // namespace

std::vector<Vec3> collect_plane_chain(const std::vector<MeshEdge>& edges, Vec3 a, Vec3 b, Vec3 d) {
  std::vector<const MeshEdge*> candidates;
  for (const MeshEdge& e : edges) {
    const bool parallel = dot(d, e.normal_a) > kParallelDot || dot(d, e.normal_b) > kParallelDot;
    if (parallel && std::abs(dot(e.p0 - a, d)) < kPlaneDistance) candidates.push_back(&e);
  }
  std::vector<Vec3> out{a, b};
  std::vector<bool> joined(candidates.size(), false);
  const auto touches = [&](Vec3 p) {
    for (const Vec3 q : out) {
      const Vec3 r = p - q;
      if (dot(r, r) < kTouch2) return true;
    }
    return false;
  };
  // An edge may touch only one listed after it, hence the repeated passes: from a–b with
  // candidates c–d, b–c, the first pass joins b–c, the second c–d, and the third adds nothing.
  for (bool added = true; added;) {
    added = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (joined[i] || !(touches(candidates[i]->p0) || touches(candidates[i]->p1))) continue;
      joined[i] = true;
      out.push_back(candidates[i]->p0);
      out.push_back(candidates[i]->p1);
      added = true;
    }
  }
  return out;
}

}  // namespace corvantile::lib
