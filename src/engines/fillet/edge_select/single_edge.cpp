/*
 * Fillets one edge between its two faces and fits the result into the shell. The new face is made
 * against copies of the two, and its wire then supplies the edges with which the faces at the
 * edge's ends are replaced. The shell is written only after the last step that can return an
 * error, so a failure leaves it as it was. The drift measure serves the debug trace alone.
 */
#include <cmath>

#include "core/util/numfmt.h"
#include "engines/brep_core/search.h"
#include "engines/fillet/edge_select/edge_select.h"
#include "engines/fillet/topology/topology.h"

namespace corvantile::edge_select {

std::optional<std::size_t> neighbour_face_at_vertex(const FilletShell& shell, std::size_t face0,
                                                    std::size_t face1, const brep_core::Vertex& v,
                                                    const EdgeFaceMap& map) {
  // Edges of face0 are tried before those of face1, so its neighbour wins where both have one.
  // With face0 2 and face1 7, an edge between 2 and 5 gives 5; the filleted edge itself, held by 2
  // and 7, gives nothing.
  for (std::size_t f : {face0, face1})
    for (const FWire& w : oriented_boundary(shell[f]))
      for (const FEdge& e : w) {
        if (!(e.front == v) && !(e.back == v)) continue;
        const auto* faces = map.find(fillet::edge_id(e));
        if (!faces) continue;
        for (std::size_t g : *faces)
          if (g != face0 && g != face1) return g;
      }
  return std::nullopt;
}

double max_surface_drift(const FilletCurve& c, const NurbsSurface& s) {
  const auto [t0, t1] = c.range();
  double worst = 0.0;
  for (int i = 0; i <= 16; ++i) {
    const Vec3 p = c.point(t0 + i * (t1 - t0) / 16.0);
    const auto uv = brep_core::surface_nearest_parameter(s, p, std::nullopt, 50);
    // A point without a nearest parameter is passed over, so 0 can also mean that nothing was
    // measured.
    if (!uv) continue;
    const double d = geom3d::length(s.point((*uv)[0], (*uv)[1]) - p);
    if (d > worst) worst = d;
  }
  return worst;
}

Outcome<void> fillet_single_edge(FilletShell& shell, EdgeId id, std::size_t preferred_face,
                                 const FilletOptions& options) {
  const EdgeFaceMap map = build_edge_face_map(shell);
  const auto* faces = map.find(id);
  if (!faces) return std::unexpected(FilletError::of(FilletError::Kind::EdgeNotFound));
  if (faces->size() != 2) {
    if (debug_enabled())
      trace("debug fillet edge " + fillet::edge_id_text(id) + ": skipped non-manifold candidate (" +
            numfmt::integer(faces->size()) + " faces).");
    // Reported as success with the shell untouched, so the return value alone does not tell a skip
    // from a fillet.
    return {};
  }
  const std::size_t face0 =
      preferred_face == (*faces)[0] || preferred_face == (*faces)[1] ? preferred_face : (*faces)[0];
  const std::size_t face1 = face0 == (*faces)[0] ? (*faces)[1] : (*faces)[0];
  const FFace copy0 = shell[face0];
  const FFace copy1 = shell[face1];
  const auto edge = find_edge_in_face(copy0, id);
  if (!edge) return std::unexpected(FilletError::of(FilletError::Kind::EdgeNotFound));
  const brep_core::Vertex vf = edge->start();
  const brep_core::Vertex vb = edge->end();
  // Looked up before any face is replaced, while the map still matches the shell.
  const auto front_face = neighbour_face_at_vertex(shell, face0, face1, vf, map);
  const auto back_face = neighbour_face_at_vertex(shell, face0, face1, vb, map);

  auto fail = [&](const FilletError& error) -> Outcome<void> {
    if (debug_enabled()) {
      const FilletCurve c = oriented_curve(*edge);
      const double a = max_surface_drift(c, oriented_surface(copy0));
      const double b = max_surface_drift(c, oriented_surface(copy1));
      trace("debug fillet edge " + fillet::edge_id_text(id) + ": drift_a=" + numfmt::fixed(a, 3) +
            ", drift_b=" + numfmt::fixed(b, 3) + ", error=" + error.text());
    }
    return std::unexpected(error);
  };

  auto inserted = fillet::insert_fillet_face(copy0, copy1, id, options, false);
  // The second try differs in the last flag alone; when both fail, its error is the one reported.
  if (!inserted) inserted = fillet::insert_fillet_face(copy0, copy1, id, options, true);
  if (!inserted) return fail(inserted.error());
  // The order of this wire is relied on: edge 0 lies on face0, 1 at the front vertex, 2 on face1
  // and 3 at the back vertex.
  const FWire& w = inserted->fillet.wires.front();
  const auto around0 = fillet::find_adjacent_edges(inserted->face0, fillet::edge_id(w[0]));
  if (!around0) return fail(FilletError::geometry("find adjacent edge in new_face0"));
  const auto around1 = fillet::find_adjacent_edges(inserted->face1, fillet::edge_id(w[2]));
  if (!around1) return fail(FilletError::geometry("find adjacent edge in new_face1"));
  const auto& [a0, a1] = *around0;
  const auto& [b0, b1] = *around1;
  std::optional<FFace> front_new;
  std::optional<FFace> back_new;
  if (front_face) front_new = fillet::replace_end_face(shell[*front_face], w[1], vf, a0, b1);
  if (back_face) back_new = fillet::replace_end_face(shell[*back_face], w[3], vb, b0, a1);
  shell[face0] = std::move(inserted->face0);
  shell[face1] = std::move(inserted->face1);
  if (front_new) shell[*front_face] = std::move(*front_new);
  if (back_new) shell[*back_face] = std::move(*back_new);
  // Appended at the end so that existing face indices, such as the one a chain holds, stay valid.
  shell.push_back(std::move(inserted->fillet));
  return {};
}

}  // namespace corvantile::edge_select
