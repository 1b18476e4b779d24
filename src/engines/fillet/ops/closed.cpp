/*
 * Replaces a run of edges that forms one whole boundary of a shared face by a ring of fillet
 * faces, and holds helpers that the open-chain code uses too. For each surface it joins the piece
 * with its two neighbours, cuts the adjacent face along the joined surface's last row, and closes
 * a four-edge face with two straight parameter-plane edges. The contact edges of these faces then
 * become the shared face's new boundary. Cuts go into the shell at once, while new faces are
 * appended after the loop, so the face indices in the spots stay valid throughout.
 */
#include "engines/brep_core/nurbs_ops.h"
#include "engines/fillet/ops/ops.h"
#include "engines/fillet/topology/topology.h"

namespace corvantile::fillet {

FEdge edge_along(NurbsCurve c) {
  const brep_core::Vertex a = brep_core::Vertex::make(c.eval(c.knots.front()).point);
  const brep_core::Vertex b = brep_core::Vertex::make(c.eval(c.knots.back()).point);
  return FEdge{a, b, CurveHandle::make(FilletCurve{std::move(c)}), true};
}

namespace {

// Relies on chain_fillet_face putting the reversed contact edge first in the wire: that edge ends
// where the contact starts, so its end() and start() give the run's points in chain order. The
// faces must therefore come in chain order too.
FWire contact_wire(const std::vector<FFace>& fillet_faces, bool closed) {
  FWire out;
  if (fillet_faces.empty()) return out;
  const brep_core::Vertex first =
      brep_core::Vertex::make(fillet_faces.front().wires.front().front().end().read());
  brep_core::Vertex previous = first;
  for (std::size_t j = 0; j < fillet_faces.size(); ++j) {
    const FEdge& c = fillet_faces[j].wires.front().front();
    // A closed run has to finish on the very vertex it began with; a new vertex at the same point
    // would leave the wire open, since wires are joined by vertex identity.
    const brep_core::Vertex end =
        closed && j + 1 == fillet_faces.size() ? first : brep_core::Vertex::make(c.start().read());
    // The curve runs from end back to previous, so the flag is false and the edge is travelled
    // from previous to end.
    out.push_back(FEdge{end, previous, CurveHandle::make(edge_select::oriented_curve(c)), false});
    previous = end;
  }
  return out;
}

}  // namespace

std::optional<NurbsSurface> concat_surfaces(const std::vector<NurbsSurface>& pieces) {
  if (pieces.empty()) return std::nullopt;
  const NurbsSurface& t0 = pieces.front();
  std::vector<NurbsCurve> rows;
  // Each u index gives one row of poles along v, and the rows are joined one by one. Rows whose
  // ends do not meet, or pieces with different row counts, give nothing.
  for (std::size_t j = 0; j < t0.u_count; ++j) {
    std::optional<NurbsCurve> joined;
    for (std::size_t m = 0; m < pieces.size(); ++m) {
      if (pieces[m].u_count != t0.u_count) return std::nullopt;
      NurbsCurve row = brep_core::surface_row(pieces[m], j);
      // With pieces over [0, 1], the third is shifted to [2, 3] and so begins where the second
      // stops.
      for (double& k : row.knots) k += static_cast<double>(m);
      if (!joined) {
        joined = std::move(row);
        continue;
      }
      if (!brep_core::same_point(brep_core::cartesian(joined->poles.back()),
                                 brep_core::cartesian(row.poles.front())))
        return std::nullopt;
      joined = brep_core::concatenated(*joined, row);
      if (!joined) return std::nullopt;
    }
    rows.push_back(std::move(*joined));
  }
  NurbsSurface out;
  out.u_degree = t0.u_degree;
  out.u_knots = t0.u_knots;
  out.v_degree = rows.front().degree;
  out.v_knots = rows.front().knots;
  out.u_count = rows.size();
  out.v_count = rows.front().poles.size();
  for (const NurbsCurve& r : rows) {
    if (r.poles.size() != out.v_count) return std::nullopt;
    out.poles.insert(out.poles.end(), r.poles.begin(), r.poles.end());
  }
  return out;
}

FFace chain_fillet_face(const NurbsSurface& surface, const FEdge& contact, const FEdge& start,
                        const FEdge& side, const FEdge& end) {
  FFace f;
  // The order is a contract: callers pick edges by position, 0 for the contact, 1 for the start, 2
  // for the side and 3 for the end.
  f.wires.push_back(FWire{contact.inverse(), start, side.inverse(), end.inverse()});
  f.surface = SurfaceHandle::make(surface);
  f.flag = true;
  return f;
}

FWire rebuild_contact_wire(const std::vector<FFace>& fillet_faces) {
  return contact_wire(fillet_faces, false);
}

Outcome<void> fillet_closed_chain(FilletShell& shell, std::size_t shared_face, std::size_t boundary,
                                  const std::vector<EdgeSpot>& adjacent,
                                  const std::vector<NurbsSurface>& surfaces) {
  const std::size_t n = surfaces.size();
  // One edge closing on itself would need an edge from a vertex to itself.
  if (n < 2 || adjacent.size() != n)
    return std::unexpected(FilletError::geometry("closed fillet chain of one edge"));
  std::vector<FFace> faces;
  for (std::size_t i = 0; i < n; ++i) {
    // With n = 4 and i = 0 the pieces are 3, 0 and 1; adding n first keeps the unsigned index from
    // going below zero. The edge's own piece lies over v in [1, 2], hence the contact's ends at
    // (0, 1) and (0, 2).
    auto sc = concat_surfaces({surfaces[(i + n - 1) % n], surfaces[i], surfaces[(i + 1) % n]});
    if (!sc) return std::unexpected(FilletError::geometry("concat closed fillet surface"));
    const FEdge contact = edge_along(brep_core::surface_row(surfaces[i], 0));
    // With two edges the three pieces go all the way round and beyond, so
    // the far row would cross each neighbouring edge twice: the cut takes
    // half of each neighbour's piece only.
    const auto side =
        n == 2 ? cut_face_by_rail(shell, adjacent[i], brep_core::sub_curve(last_row_rail(*sc), 0.5, 2.5))
               : cut_face_by_last_bezier(shell, adjacent[i], *sc);
    if (!side) return std::unexpected(FilletError::geometry("cut face by last bezier for closed fillet"));
    // Nor may the face's surface pass over itself: with two edges it keeps
    // a quarter of each neighbour's piece.
    if (n == 2) sc = brep_core::sub_surface_v(*sc, 0.75, 2.25);
    const auto shared_sc = std::make_shared<const NurbsSurface>(*sc);
    // The side edge runs against the contact, so its end belongs with the contact's start, near v
    // = 1, and its start with the contact's end, near v = 2.
    const auto back = search_surface_parameter(*sc, side->end().read(), {1, 1});
    if (!back) return std::unexpected(FilletError::geometry("search parameter for closed fillet edge2"));
    const FEdge start{contact.start(), side->end(),
                      CurveHandle::make(FilletCurve{PCurve{shared_sc, {0, 1}, *back}}), true};
    const auto front = search_surface_parameter(*sc, side->start().read(), {1, 2});
    if (!front) return std::unexpected(FilletError::geometry("search parameter for closed fillet edge3"));
    const FEdge end{contact.end(), side->start(),
                    CurveHandle::make(FilletCurve{PCurve{shared_sc, {0, 2}, *front}}), true};
    faces.push_back(chain_fillet_face(*sc, contact, start, *side, end));
  }
  auto wires = edge_select::oriented_boundary(shell[shared_face]);
  if (boundary >= wires.size()) return std::unexpected(FilletError::geometry("closed fillet chain boundary"));
  wires[boundary] = contact_wire(faces, true);
  FFace rebuilt;
  rebuilt.wires = std::move(wires);
  rebuilt.surface = SurfaceHandle::make(edge_select::oriented_surface(shell[shared_face]));
  rebuilt.flag = true;
  shell[shared_face] = std::move(rebuilt);
  for (FFace& f : faces) shell.push_back(std::move(f));
  return {};
}

}  // namespace corvantile::fillet
