#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "engines/boolean/boolean.h"
#include "engines/boolean/transversal/shell_pair/divide_face.h"
#include "engines/boolean/transversal/shell_pair/face_side.h"
#include "engines/boolean/transversal/shell_pair/faces_classification.h"
#include "engines/boolean/transversal/shell_pair/loops_store.h"
#include "engines/boolean/transversal/shell_pair/trace.h"
#include "engines/brep_core/mesh_collision.h"
#include "engines/brep_core/parallel.h"

namespace corvantile::boolean {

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
  // The samples are placed side by side, then marked in face order.
  std::vector<const FaceSample*> samples(c.faces.size(), nullptr);
  for (std::size_t k = 0; k < c.faces.size(); ++k)
    if (auto s = c.samples.find(c.faces[k].surface.id()); s != c.samples.end()) samples[k] = &s->second;
  std::vector<std::optional<Side>> sides(c.faces.size());
  brep_core::for_each_index(c.faces.size(), [&](std::size_t k) {
    if (samples[k] != nullptr) sides[k] = other.on_face(*samples[k]);
  });
  for (std::size_t k = 0; k < c.faces.size(); ++k)
    if (sides[k])
      c.status.insert_or_assign(c.faces[k].surface.id(),
                                *sides[k] == Side::OnSame ? OpStatus::OnSame : OpStatus::OnOpposite);
}

// Decides each face that is still open by a ray from a point strictly inside
// it (the first vertex of its first boundary when no such point was found).
void resolve_unknown_faces(const std::vector<AltFace>& unknown, const FacesClassification& c,
                           const ShellSides& other, std::vector<AltFace>& and_list,
                           std::vector<AltFace>& or_list) {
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

// Which faces of either shell may come near a face of the other: those whose
// box meets one of the other shell's boxes grown by a margin. The margin
// exceeds the pad of the meshes' broad phase and the reach of a face's
// sample test, so a face left out has no pair to intersect and holds no
// sample of the other shell. A face without a box comes near everything.
std::array<std::vector<bool>, 2> faces_near_other(const std::vector<std::optional<brep_core::Box>>& boxes0,
                                                  const std::vector<std::optional<brep_core::Box>>& boxes1) {
  std::array<std::vector<bool>, 2> near{std::vector<bool>(boxes0.size(), false),
                                        std::vector<bool>(boxes1.size(), false)};
  const bool all0 = std::any_of(boxes1.begin(), boxes1.end(), [](const auto& b) { return !b; });
  const bool all1 = std::any_of(boxes0.begin(), boxes0.end(), [](const auto& b) { return !b; });
  std::vector<brep_core::Box> tree_boxes;
  std::vector<std::size_t> tree_faces;
  for (std::size_t j = 0; j < boxes1.size(); ++j) {
    if (all1 || !boxes1[j]) near[1][j] = true;
    if (boxes1[j]) {
      tree_boxes.push_back(*boxes1[j]);
      tree_faces.push_back(j);
    }
  }
  const brep_core::BoxTree tree(std::move(tree_boxes));
  std::vector<std::uint32_t> hits;
  for (std::size_t i = 0; i < boxes0.size(); ++i) {
    if (all0 || !boxes0[i]) near[0][i] = true;
    if (!boxes0[i]) continue;
    const brep_core::Box& b = *boxes0[i];
    hits.clear();
    tree.query(b, 0.5 + 1e-6 * geom3d::length(b.hi - b.lo), hits);
    if (!hits.empty()) near[0][i] = true;
    for (std::uint32_t h : hits) near[1][tree_faces[h]] = true;
  }
  return near;
}

// At most this many faces in both shells together make a small pair.
constexpr std::size_t kFewFaces = 16;

// A failed phase: its trace line, and its error under its label.
std::unexpected<SolidError> phase_failed(std::string_view label, const SolidError& error) {
  trace_failed(label);
  return std::unexpected(error.within(label));
}

// The faces of both shells that make up the and-shell and the or-shell.
struct PairFaces {
  std::vector<AltFace> and_faces;
  std::vector<AltFace> or_faces;
  // Where the working shells' entities came from.
  Origins origins;
};

Result<PairFaces> pair_faces(const brep_core::KShell& shell0, const brep_core::KShell& shell1,
                             const brep_core::CarriedShell* carried) {
  const brep_core::MeshSettings settings = kMeshSettings;
  // The two shells are built for the mesher side by side and meshed side by
  // side, each face only when its box comes near the other shell: a face
  // far from it is intersected with nothing, and it needs a mesh only for
  // rays (below). A meshed face gets the mesh a whole tessellation gives it.
  // A first shell carried from the boolean before comes with its boxes and
  // meshes.
  const brep_core::KShell* shells[2] = {&shell0, &shell1};
  std::optional<brep_core::ShellTessellator> built[2];
  brep_core::for_each_index(2, [&](std::size_t k) {
    if (k == 0 && carried != nullptr)
      built[k].emplace(shell0, *carried);
    else
      built[k].emplace(*shells[k]);
  });
  const std::array<std::vector<bool>, 2> chosen =
      faces_near_other(built[0]->face_boxes(), built[1]->face_boxes());
  brep_core::TessShell tess[2];
  brep_core::for_each_index(2, [&](std::size_t k) {
    tess[k] = built[k]->tessellate(settings, chosen[k]);
    built[k].reset();
  });
  const bool whole[2] = {std::find(chosen[0].begin(), chosen[0].end(), false) == chosen[0].end(),
                         std::find(chosen[1].begin(), chosen[1].end(), false) == chosen[1].end()};
  const brep_core::TessShell& tess0 = tess[0];
  const brep_core::TessShell& tess1 = tess[1];
  Origins origins;
  const AltShell work0 = shell_to_altshell(shell0, origins);
  const AltShell work1 = shell_to_altshell(shell1, origins);
  auto stores = create_loops_stores(work0, tess0, work1, tess1, chosen[0], chosen[1]);
  if (!stores) return phase_failed("create_loops_stores", stores.error());
  stores->poly0.clear();
  stores->poly1.clear();
  CurvePointCache points;
  auto sides0 = ShellSides::make(work0, tess0, chosen[0]);
  auto sides1 = ShellSides::make(work1, tess1, chosen[1]);
  if (!sides0) return phase_failed("face sides 0", sides0.error());
  if (!sides1) return phase_failed("face sides 1", sides1.error());
  auto class0 = divide_faces(work0, stores->geo0, points);
  if (!class0) return phase_failed("divide_faces 0", class0.error());
  sample_whole_faces(*class0, work0, tess0);
  mark_faces_on_other(*class0, *sides1);
  integrate_by_component(*class0, stores->along_edges[0]);
  auto class1 = divide_faces(work1, stores->geo1, points);
  if (!class1) return phase_failed("divide_faces 1", class1.error());
  sample_whole_faces(*class1, work1, tess1);
  mark_faces_on_other(*class1, *sides0);
  integrate_by_component(*class1, stores->along_edges[1]);
  // A face lying on the other shell facing the same way is kept once, from
  // the first shell.
  StatusLists lists0 = and_or_unknown(*class0, true);
  StatusLists lists1 = and_or_unknown(*class1, false);
  // Rays need every face's mesh, and a face that came out whole its sample
  // from its mesh: a shell meshed in part is tessellated whole first.
  if ((!lists0.unknown_faces.empty() || !lists1.unknown_faces.empty()) && !(whole[0] && whole[1])) {
    brep_core::for_each_index(2, [&](std::size_t k) {
      if (whole[k]) return;
      if (k == 0 && carried != nullptr)
        tess[k] = brep_core::ShellTessellator(shell0, *carried).tessellate(settings, {});
      else
        tess[k] = brep_core::tessellate(*shells[k], settings);
    });
    sample_whole_faces(*class0, work0, tess0);
    sample_whole_faces(*class1, work1, tess1);
    sides0 = ShellSides::make(work0, tess0);
    sides1 = ShellSides::make(work1, tess1);
    if (!sides0) return phase_failed("face sides 0", sides0.error());
    if (!sides1) return phase_failed("face sides 1", sides1.error());
  }
  resolve_unknown_faces(lists0.unknown_faces, *class0, *sides1, lists0.and_faces, lists0.or_faces);
  resolve_unknown_faces(lists1.unknown_faces, *class1, *sides0, lists1.and_faces, lists1.or_faces);
  std::vector<AltFace> and_faces = std::move(lists0.and_faces);
  and_faces.insert(and_faces.end(), lists1.and_faces.begin(), lists1.and_faces.end());
  std::vector<AltFace> or_faces = std::move(lists0.or_faces);
  or_faces.insert(or_faces.end(), lists1.or_faces.begin(), lists1.or_faces.end());
  return PairFaces{std::move(and_faces), std::move(or_faces), std::move(origins)};
}

}  // namespace

Result<brep_core::KShell> boolean_shell(const brep_core::KShell& shell0, const brep_core::KShell& shell1,
                                        bool and_shell, const brep_core::CarriedShell* carried) {
  // A pair of few faces (a box less a cylinder) is worked through on this
  // thread: its pieces of work are too small to be worth the pool's
  // hand-offs, which cost more than they save on a busy machine.
  const brep_core::ItemsInPlace in_place(shell0.size() + shell1.size() <= kFewFaces);
  auto faces = pair_faces(shell0, shell1, carried);
  if (!faces) return std::unexpected(std::move(faces.error()));
  // The two shells share their intersection edges: each edge's curve is
  // made once, the and-shell's first. The shell not kept is not built, but
  // its curves are made all the same, so a leader that collapses on either
  // side fails the pair.
  MadeCurves made;
  make_curves_beforehand({&faces->and_faces, &faces->or_faces}, made);
  std::optional<brep_core::KShell> kept;
  for (const bool and_side : {true, false}) {
    const std::vector<AltFace>& side = and_side ? faces->and_faces : faces->or_faces;
    const std::string_view label = and_side ? "altshell_to_shell and" : "altshell_to_shell or";
    if (and_side == and_shell) {
      auto shell = altshell_to_shell(side, made, &faces->origins);
      if (!shell) return phase_failed(label, shell.error());
      kept = std::move(*shell);
    } else if (auto curves = make_shell_curves(side, made); !curves) {
      return phase_failed(label, curves.error());
    }
  }
  return std::move(*kept);
}

}  // namespace corvantile::boolean
