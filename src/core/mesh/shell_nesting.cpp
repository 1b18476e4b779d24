#include "core/mesh/shell_nesting.h"

#include <cmath>
#include <limits>

#include "core/mesh/mesh_geom.h"
#include "core/mesh/shells.h"
#include "core/progress.h"

namespace corvantile::mesh {

namespace {

void reverse_all(TriMesh& m) {
  for (Tri& t : m.triangles) std::swap(t[1], t[2]);
}

geom3d::Box3 bounds(const TriMesh& m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  geom3d::Box3 b{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
  for (const Vec3& p : m.vertices) {
    // Comparisons with NaN are false: NaN coordinates are passed over.
    if (p.x < b.min.x) b.min.x = p.x;
    if (p.y < b.min.y) b.min.y = p.y;
    if (p.z < b.min.z) b.min.z = p.z;
    if (p.x > b.max.x) b.max.x = p.x;
    if (p.y > b.max.y) b.max.y = p.y;
    if (p.z > b.max.z) b.max.z = p.z;
  }
  return b;
}

bool encloses(const geom3d::Box3& outer, const geom3d::Box3& inner) {
  return outer.min.x <= inner.min.x && outer.min.y <= inner.min.y && outer.min.z <= inner.min.z &&
         inner.max.x <= outer.max.x && inner.max.y <= outer.max.y && inner.max.z <= outer.max.z;
}

}  // namespace

NestedShells nest_shells(TriMesh mesh, bool fix_normals) {
  NestedShells out;
  const std::vector<std::vector<std::uint64_t>> lists = mesh::split_shells(mesh.triangles);
  const std::size_t k = lists.size();
  out.shells = k;
  if (k <= 1) {
    if (fix_normals && mesh::signed_volume(mesh) < 0.0) {
      reverse_all(mesh);
      out.flipped = 1;
    }
    out.bodies.push_back({std::move(mesh), {}});
    return out;
  }

  std::vector<TriMesh> shells;
  shells.reserve(k);
  for (const auto& list : lists) shells.push_back(mesh::extract_submesh(mesh, list));
  mesh = {};
  std::vector<double> signed_vol(k), volume(k);
  std::vector<geom3d::Box3> box(k);
  for (std::size_t s = 0; s < k; ++s) {
    signed_vol[s] = mesh::signed_volume(shells[s]);
    volume[s] = std::fabs(signed_vol[s]);
    box[s] = bounds(shells[s]);
  }

  std::vector<std::vector<std::size_t>> containers(k);
  const bool active = progress::is_active();
  for (std::size_t i = 0; i < k; ++i) {
    if (active) {
      const bool stop =
          i % 4096 == 0 ? progress::progress_stage("prepare", static_cast<double>(i) / static_cast<double>(k))
                        : progress::is_cancelled();
      if (stop) break;
    }
    const Vec3 first = shells[i].vertices[shells[i].triangles[0][0]];
    for (std::size_t j = 0; j < k; ++j) {
      if (j == i || !(volume[j] > volume[i]) || !encloses(box[j], box[i]) || shells[j].triangles.empty())
        continue;
      if (mesh::point_in_mesh(first, shells[j])) containers[i].push_back(j);
    }
  }

  for (std::size_t s = 0; s < k; ++s) {
    const bool odd = containers[s].size() % 2 == 1;
    if (fix_normals) {
      if (signed_vol[s] < 0.0) {
        reverse_all(shells[s]);
        if (!odd) ++out.flipped;
      }
    } else if (odd) {
      reverse_all(shells[s]);
    }
  }

  // Bodies in shell order; every void goes to its deepest container (the
  // last one among equals).
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> body_of(k, kNone);
  for (std::size_t s = 0; s < k; ++s) {
    if (containers[s].size() % 2 == 0) {
      body_of[s] = out.bodies.size();
      out.bodies.push_back({std::move(shells[s]), {}});
    }
  }
  for (std::size_t s = 0; s < k; ++s) {
    if (containers[s].size() % 2 == 0) continue;
    std::size_t owner = kNone;
    for (const std::size_t c : containers[s]) {
      if (owner == kNone || containers[c].size() >= containers[owner].size()) owner = c;
    }
    if (body_of[owner] == kNone) continue;  // the owner is itself a void
    out.bodies[body_of[owner]].voids.push_back(std::move(shells[s]));
  }
  return out;
}

}  // namespace corvantile::mesh
