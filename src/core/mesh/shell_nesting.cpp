#include "core/mesh/shell_nesting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

bool named_point(std::span<const Vec3> void_points, const Vec3& p) {
  return std::binary_search(void_points.begin(), void_points.end(), p, point_before);
}

// How many corners, then triangle centres, of a shell are tried at most for
// a point off the faces of the shell it is tested against.
constexpr std::size_t kSideTries = 64;

// Whether `inner` lies inside `outer`, told by the first of its corners
// (then of its triangles' centres) that doesn't lie on `outer`'s faces:
// where shells touch, corners lie there, and a ray from such a point can't
// tell inside from outside. Without such a point among those tried, it is
// not inside.
bool lies_inside(const TriMesh& inner, const TriMesh& outer) {
  const auto decided = [&](Vec3 p) -> std::optional<bool> {
    const mesh::PointSide side = mesh::point_side(p, outer);
    if (side == mesh::PointSide::OnSurface) return std::nullopt;
    return side == mesh::PointSide::Inside;
  };
  const std::size_t corners = std::min(inner.vertices.size(), kSideTries);
  for (std::size_t v = 0; v < corners; ++v) {
    if (const std::optional<bool> inside = decided(inner.vertices[v])) return *inside;
  }
  const std::size_t centres = std::min(inner.triangles.size(), kSideTries);
  for (std::size_t t = 0; t < centres; ++t) {
    const Tri& tri = inner.triangles[t];
    const Vec3 c = (1.0 / 3.0) * (inner.vertices[tri[0]] + inner.vertices[tri[1]] + inner.vertices[tri[2]]);
    if (const std::optional<bool> inside = decided(c)) return *inside;
  }
  return false;
}

double facing_of(Nesting rule) {
  return rule == Nesting::MirroredSolids ? -1.0 : 1.0;
}

}  // namespace

std::optional<CrossingVoid> crossing_void(const TriMesh& outer, std::span<const TriMesh> voids) {
  for (std::size_t v = 0; v < voids.size(); ++v) {
    if (mesh::meshes_cross(voids[v], outer)) return CrossingVoid{v, std::nullopt};
    for (std::size_t w = 0; w < v; ++w) {
      if (mesh::meshes_cross(voids[v], voids[w])) return CrossingVoid{v, w};
    }
  }
  return std::nullopt;
}

std::vector<ShellFacing> shell_facings(const TriMesh& mesh, std::span<const Vec3> void_points) {
  std::vector<ShellFacing> out;
  for (std::vector<std::uint64_t>& shell : mesh::split_shells(mesh.triangles)) {
    ShellFacing f;
    for (const std::uint64_t t : shell) {
      const Tri& tri = mesh.triangles[static_cast<std::size_t>(t)];
      f.six_volume +=
          geom3d::dot(mesh.vertices[tri[0]], geom3d::cross(mesh.vertices[tri[1]], mesh.vertices[tri[2]]));
      f.stated_void = f.stated_void || named_point(void_points, mesh.vertices[tri[0]]);
    }
    f.triangles = std::move(shell);
    out.push_back(std::move(f));
  }
  return out;
}

void face_stated_voids_inward(TriMesh& mesh, std::span<const Vec3> void_points, Nesting rule) {
  if (void_points.empty()) return;
  for (const ShellFacing& shell : shell_facings(mesh, void_points)) {
    if (!shell.stated_void || !(facing_of(rule) * shell.six_volume > 0.0)) continue;
    for (const std::uint64_t t : shell.triangles) {
      Tri& tri = mesh.triangles[static_cast<std::size_t>(t)];
      std::swap(tri[1], tri[2]);
    }
  }
}

NestedShells nest_shells(TriMesh mesh, bool fix_normals, Nesting rule, std::span<const Vec3> void_points) {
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

  // With stated solids only a stated cavity or an inward shell is looked
  // for in others, and only in the other outward ones.
  const bool stated = rule != Nesting::ByDepth;
  const double facing = facing_of(rule);
  std::vector<std::uint8_t> solid(k, 1);
  const auto named = [&](const Vec3& p) { return named_point(void_points, p); };
  for (std::size_t s = 0; stated && s < k; ++s) {
    solid[s] =
        !(facing * signed_vol[s] < 0.0) &&
        (void_points.empty() || std::none_of(shells[s].vertices.begin(), shells[s].vertices.end(), named));
  }
  const auto outward = [&](std::size_t s) { return solid[s] != 0; };
  std::vector<std::vector<std::size_t>> containers(k);
  const bool active = progress::is_active();
  for (std::size_t i = 0; i < k; ++i) {
    if (active) {
      const bool stop =
          i % 4096 == 0 ? progress::progress_stage("prepare", static_cast<double>(i) / static_cast<double>(k))
                        : progress::is_cancelled();
      if (stop) break;
    }
    if (stated && outward(i)) continue;
    for (std::size_t j = 0; j < k; ++j) {
      if (j == i || !(volume[j] > volume[i]) || !encloses(box[j], box[i]) || shells[j].triangles.empty())
        continue;
      if (stated && !outward(j)) continue;
      if (lies_inside(shells[i], shells[j])) containers[i].push_back(j);
    }
  }
  // A cavity: inside an odd number of shells, or with stated solids inside
  // any.
  const auto cavity = [&](std::size_t s) {
    return stated ? !containers[s].empty() : containers[s].size() % 2 == 1;
  };

  for (std::size_t s = 0; s < k; ++s) {
    const bool odd = cavity(s);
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
  // last one among equals), with stated solids to the smallest one.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> body_of(k, kNone);
  for (std::size_t s = 0; s < k; ++s) {
    if (!cavity(s)) {
      body_of[s] = out.bodies.size();
      out.bodies.push_back({std::move(shells[s]), {}});
    }
  }
  for (std::size_t s = 0; s < k; ++s) {
    if (!cavity(s)) continue;
    std::size_t owner = kNone;
    for (const std::size_t c : containers[s]) {
      if (owner == kNone) {
        owner = c;
        continue;
      }
      const bool inner =
          stated ? !(volume[c] > volume[owner]) : containers[c].size() >= containers[owner].size();
      if (inner) owner = c;
    }
    if (body_of[owner] == kNone) continue;  // the owner is itself a void
    out.bodies[body_of[owner]].voids.push_back(std::move(shells[s]));
  }
  return out;
}

}  // namespace corvantile::mesh
