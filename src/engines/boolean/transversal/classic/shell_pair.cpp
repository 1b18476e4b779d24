#include "engines/boolean/classic.h"
#include "engines/boolean/transversal/classic/divide_face.h"
#include "engines/boolean/transversal/classic/faces_classification.h"
#include "engines/boolean/transversal/classic/hashing.h"
#include "engines/boolean/transversal/classic/loops_store.h"
#include "engines/boolean/transversal/classic/trace.h"
#include "engines/brep_core/mesh_collision.h"
#include "engines/brep_core/parallel.h"

#include <algorithm>
#include <limits>

namespace corvantile::classic {

namespace {

// Whether the ray from p along d passes through the box grown by `pad`.
bool ray_meets_box(Vec3 p, Vec3 d, const brep_core::Box& box, double pad) {
  double enter = 0.0;
  double leave = std::numeric_limits<double>::infinity();
  const double pc[3] = {p.x, p.y, p.z};
  const double dc[3] = {d.x, d.y, d.z};
  const double lo[3] = {box.lo.x - pad, box.lo.y - pad, box.lo.z - pad};
  const double hi[3] = {box.hi.x + pad, box.hi.y + pad, box.hi.z + pad};
  for (int a = 0; a < 3; ++a) {
    if (dc[a] == 0.0) {
      if (pc[a] < lo[a] || pc[a] > hi[a]) return false;
      continue;
    }
    double t0 = (lo[a] - pc[a]) / dc[a];
    double t1 = (hi[a] - pc[a]) / dc[a];
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave) return false;
  }
  return true;
}

// Decides each face by the signed crossings of a ray from its first boundary
// vertex with the other shell. Each face's crossings count with its
// orientation, so a face travelled against its surface counts the other way;
// a shell turned inside out (the second solid of a subtraction) encloses
// everything outside it, so there the count starts at one.
Result<void> resolve_unknown_faces(const std::vector<AltFace>& unknown, const brep_core::TessShell& other,
                                   std::vector<AltFace>& and_list, std::vector<AltFace>& or_list) {
  if (unknown.empty()) return {};
  std::vector<brep_core::Mesh> meshes;
  meshes.reserve(other.size());
  std::vector<std::optional<brep_core::Box>> boxes;
  boxes.reserve(other.size());
  double volume = 0.0;
  for (const auto& f : other) {
    brep_core::OptMesh m = f.surface.read();
    if (!m) {
      return std::unexpected(SolidError::failed(
          "", "face " + std::to_string(meshes.size()) + " of the other shell has no mesh to cast rays at"));
    }
    volume += (f.flag ? 1.0 : -1.0) * brep_core::signed_volume(*m);
    boxes.push_back(brep_core::mesh_box(*m));
    meshes.push_back(std::move(*m));
  }
  const int outside_count = volume < 0.0 ? 1 : 0;
  for (const AltFace& face : unknown) {
    const auto walls = brep_core::boundaries(face);
    if (walls.empty() || walls.front().empty()) {
      or_list.push_back(face);
      continue;
    }
    const Vec3 p = brep_core::vertex_walk(walls.front()).front().read();
    const Vec3 d = ray_direction_of_point(p);
    int count = outside_count;
    for (std::size_t k = 0; k < other.size(); ++k) {
      // A ray that misses a mesh's box (grown well past rounding) crosses
      // none of its triangles.
      if (!boxes[k]) continue;
      const double pad = 1e-6 + 1e-6 * geom3d::length(boxes[k]->hi - boxes[k]->lo);
      if (!ray_meets_box(p, d, *boxes[k], pad)) continue;
      const int c = brep_core::signed_crossings(meshes[k], p, d, 0);
      count += other[k].flag ? c : -c;
    }
    (count > 0 ? and_list : or_list).push_back(face);
  }
  return {};
}

// A failed phase: its trace line, and its error under its label.
std::unexpected<SolidError> phase_failed(std::string_view label, const SolidError& error) {
  trace_failed(label);
  return std::unexpected(error.within(label));
}

}  // namespace

Result<ShellPair> boolean_shell_pair(const brep_core::KShell& shell0, const brep_core::KShell& shell1) {
  const brep_core::MeshSettings settings{0.05, 0.7853981633974483};
  // The two shells are tessellated side by side; each tessellation and each
  // working shell depends on its own shell alone.
  brep_core::TessShell tess[2];
  brep_core::for_each_index(2, [&](std::size_t k) { tess[k] = brep_core::tessellate(k == 0 ? shell0 : shell1, settings); });
  const brep_core::TessShell& tess0 = tess[0];
  const brep_core::TessShell& tess1 = tess[1];
  const AltShell work0 = shell_to_altshell(shell0);
  const AltShell work1 = shell_to_altshell(shell1);
  auto stores = create_loops_stores(work0, tess0, work1, tess1);
  if (!stores) return phase_failed("create_loops_stores", stores.error());
  stores->poly0.clear();
  stores->poly1.clear();
  CurvePointCache points;
  auto class0 = divide_faces(work0, stores->geo0, points);
  if (!class0) return phase_failed("divide_faces 0", class0.error());
  integrate_by_component(*class0);
  auto class1 = divide_faces(work1, stores->geo1, points);
  if (!class1) return phase_failed("divide_faces 1", class1.error());
  integrate_by_component(*class1);
  // The ray test writes no trace line of its own.
  StatusLists lists0 = and_or_unknown(*class0);
  if (auto done = resolve_unknown_faces(lists0.unknown_faces, tess1, lists0.and_faces, lists0.or_faces); !done)
    return std::unexpected(done.error().within("resolve_unknown_faces 0"));
  StatusLists lists1 = and_or_unknown(*class1);
  if (auto done = resolve_unknown_faces(lists1.unknown_faces, tess0, lists1.and_faces, lists1.or_faces); !done)
    return std::unexpected(done.error().within("resolve_unknown_faces 1"));
  std::vector<AltFace> and_faces = std::move(lists0.and_faces);
  and_faces.insert(and_faces.end(), lists1.and_faces.begin(), lists1.and_faces.end());
  std::vector<AltFace> or_faces = std::move(lists0.or_faces);
  or_faces.insert(or_faces.end(), lists1.or_faces.begin(), lists1.or_faces.end());
  auto and_shell = altshell_to_shell(and_faces);
  if (!and_shell) return phase_failed("altshell_to_shell and", and_shell.error());
  auto or_shell = altshell_to_shell(or_faces);
  if (!or_shell) return phase_failed("altshell_to_shell or", or_shell.error());
  return ShellPair{std::move(*and_shell), std::move(*or_shell)};
}

}  // namespace corvantile::classic
