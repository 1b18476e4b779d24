/*
 * Small meshes and profiles with known geometry for the kernel tests, and the checks made on them.
 * The mesh helpers return new meshes and leave their arguments as they were, so a test can chain
 * them to build harder cases.
 */
#include "kernel_fixtures.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace corvantile::kernel_test {

lib::BodyMesh unit_cube(lib::Vec3 at) {
  lib::BodyMesh m;
  for (int i = 0; i < 8; ++i) {
    // The bits of i are the x, y and z offsets, so corner 5 is (1, 0, 1). Tests refer to corners
    // by these numbers; keep the order.
    m.positions.push_back(at + lib::Vec3{double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  }
  m.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

lib::BodyMesh reversed(lib::BodyMesh mesh) {
  for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  return mesh;
}

lib::BodyMesh joined(const lib::BodyMesh& a, const lib::BodyMesh& b) {
  lib::BodyMesh m = a;
  const auto base = static_cast<std::uint32_t>(a.positions.size());
  // Corners that coincide are not merged: the two parts share no vertex, even where they touch.
  m.positions.insert(m.positions.end(), b.positions.begin(), b.positions.end());
  for (auto t : b.triangles) m.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  return m;
}

Bounds bounds(const lib::BodyMesh& mesh) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Only vertices used by a triangle count. Without triangles the box stays inverted, min at
  // +infinity and max at -infinity.
  Bounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const auto& t : mesh.triangles) {
    for (const auto i : t) {
      const lib::Vec3 p = mesh.positions[i];
      b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
      b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
    }
  }
  return b;
}

kernel::Profile rectangle(double x0, double y0, double x1, double y1, bool clockwise) {
  kernel::Profile p{{x0, y0}, {}};
  const std::vector<kernel::Point2> ccw{{x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  const std::vector<kernel::Point2> cw{{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
  for (const auto& q : clockwise ? cw : ccw) p.segs.push_back(kernel::LineSeg{q});
  return p;
}

kernel::Profile circle(double r, double cx, double cy) {
  return kernel::Profile{
      {cx + r, cy}, {kernel::ArcSeg{{cx, cy + r}, {cx - r, cy}}, kernel::ArcSeg{{cx, cy - r}, {cx + r, cy}}}};
}

bool edge_balanced(const lib::BodyMesh& mesh) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> count;
  for (const auto& t : mesh.triangles) {
    for (int k = 0; k < 3; ++k) {
      const auto a = t[static_cast<std::size_t>(k)], b = t[static_cast<std::size_t>((k + 1) % 3)];
      // A side run 2→5 adds 1 and 5→2 takes it away, so zero means as many triangles run it one
      // way as the other. An empty mesh passes.
      count[{std::min(a, b), std::max(a, b)}] += a < b ? 1 : -1;
    }
  }
  return std::all_of(count.begin(), count.end(), [](const auto& kv) { return kv.second == 0; });
}

}  // namespace corvantile::kernel_test
