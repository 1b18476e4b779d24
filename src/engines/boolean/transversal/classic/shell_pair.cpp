#include "engines/boolean/classic.h"

#include <map>

#include "engines/boolean/transversal/classic/divide_face.h"
#include "engines/boolean/transversal/classic/face_side.h"
#include "engines/boolean/transversal/classic/faces_classification.h"
#include "engines/boolean/transversal/classic/loops_store.h"
#include "engines/boolean/transversal/classic/trace.h"
#include "engines/brep_core/mesh_collision.h"
#include "engines/brep_core/parallel.h"

#include <algorithm>
#include <limits>

namespace corvantile::classic {

namespace {

// Samples of the faces that came out of the division whole, from their own
// meshes (divided faces got theirs from their parameter polygons).
void sample_whole_faces(FacesClassification& c, const AltShell& work, const brep_core::TessShell& tess) {
  std::map<std::uint64_t, std::size_t> index;
  for (std::size_t k = 0; k < work.size(); ++k) index.emplace(work[k].surface.id(), k);
  for (const AltFace& f : c.faces) {
    if (c.samples.count(f.surface.id())) continue;
    auto it = index.find(f.surface.id());
    if (it == index.end() || it->second >= tess.size()) continue;
    const brep_core::OptMesh m = tess[it->second].surface.read();
    if (!m) continue;
    if (auto s = sample_of_mesh(f.surface.read(), f.flag, *m)) c.samples.insert_or_assign(f.surface.id(), *s);
  }
}

// Faces lying on a face of the other shell take that as their status,
// whatever the division gave them.
void mark_faces_on_other(FacesClassification& c, const ShellSides& other) {
  for (const AltFace& f : c.faces) {
    auto s = c.samples.find(f.surface.id());
    if (s == c.samples.end()) continue;
    if (auto side = other.on_face(s->second))
      c.status.insert_or_assign(f.surface.id(), *side == Side::OnSame ? OpStatus::OnSame : OpStatus::OnOpposite);
  }
}

// Decides each face that is still open by a ray from a point strictly inside
// it (the first vertex of its first boundary when no such point was found).
void resolve_unknown_faces(const std::vector<AltFace>& unknown, const FacesClassification& c, const ShellSides& other,
                           std::vector<AltFace>& and_list, std::vector<AltFace>& or_list) {
  for (const AltFace& face : unknown) {
    std::optional<Vec3> p;
    if (auto s = c.samples.find(face.surface.id()); s != c.samples.end()) {
      p = s->second.point;
    } else {
      const auto walls = brep_core::boundaries(face);
      if (!walls.empty() && !walls.front().empty()) p = brep_core::vertex_walk(walls.front()).front().read();
    }
    if (!p) {
      or_list.push_back(face);
      continue;
    }
    (other.side_of_point(*p) == Side::Inside ? and_list : or_list).push_back(face);
  }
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
  auto sides0 = ShellSides::make(work0, tess0);
  auto sides1 = ShellSides::make(work1, tess1);
  if (!sides0) return phase_failed("face sides 0", sides0.error());
  if (!sides1) return phase_failed("face sides 1", sides1.error());
  auto class0 = divide_faces(work0, stores->geo0, points);
  if (!class0) return phase_failed("divide_faces 0", class0.error());
  sample_whole_faces(*class0, work0, tess0);
  mark_faces_on_other(*class0, *sides1);
  integrate_by_component(*class0);
  auto class1 = divide_faces(work1, stores->geo1, points);
  if (!class1) return phase_failed("divide_faces 1", class1.error());
  sample_whole_faces(*class1, work1, tess1);
  mark_faces_on_other(*class1, *sides0);
  integrate_by_component(*class1);
  // A face lying on the other shell facing the same way is kept once, from
  // the first shell.
  StatusLists lists0 = and_or_unknown(*class0, true);
  resolve_unknown_faces(lists0.unknown_faces, *class0, *sides1, lists0.and_faces, lists0.or_faces);
  StatusLists lists1 = and_or_unknown(*class1, false);
  resolve_unknown_faces(lists1.unknown_faces, *class1, *sides0, lists1.and_faces, lists1.or_faces);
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
