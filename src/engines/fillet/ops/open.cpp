/*
 * Fillets a chain of two or more edges that starts and stops on a shared face's boundary. Interior
 * faces are built first, then the first and last ones, whose contact curves are trimmed where they
 * meet the shared face's edges before and after the chain. The contact edges next form a new run
 * that is spliced into the shared face between the shortened neighbouring edges. Finally the
 * fillet faces are appended, the shell is welded, and the faces at the two ends are rebuilt around
 * the fillet's end sections. The end faces are looked up before the first cut, and their
 * rebuilding needs the welded edges.
 */
#include "engines/brep_core/nurbs_ops.h"
#include "engines/brep_core/search.h"
#include "engines/fillet/edge_select/edge_select.h"
#include "engines/fillet/ops/ops.h"
#include "engines/fillet/topology/topology.h"

namespace corvantile::fillet {

namespace {

// The contact curve's parameter where it meets the curve, searched from
// (t, s).
std::optional<double> meet(const NurbsCurve& contact, const FilletCurve& other, double t, double s) {
  const auto got = brep_core::closest_parameters([&](double x) { return contact.eval(x); },
                                                 [&](double x) { return other.eval(x); }, t, s, 101);
  if (!got) return std::nullopt;
  // The other curve's parameter is dropped, because that edge is cut later by cut_edge_at_vertex,
  // which finds its own parameter from the vertex.
  return (*got)[0];
}

// The fillet face over the surface with its contact edge, its side edge cut
// from the adjacent face and the two pcurve edges between them.
std::optional<FFace> fillet_face(std::vector<FFace>& faces, const EdgeSpot& spot, const NurbsSurface& surface,
                                 const FEdge& contact, UV start_uv, UV start_hint, UV end_uv, UV end_hint,
                                 std::string_view side_label, std::string_view start_label,
                                 std::string_view end_label, FilletError& error) {
  // The cut adjacent face is written back into faces here. It keeps its number of wires and of
  // edges per wire, so spots of later chain edges on the same face still point at the right edges.
  const auto side = cut_face_by_last_bezier(faces, spot, surface);
  if (!side) {
    error = FilletError::geometry(side_label);
    return std::nullopt;
  }
  const auto shared = std::make_shared<const NurbsSurface>(surface);
  // The side edge runs against the contact: its end is joined to the contact's start and its start
  // to the contact's end. The hints say near which v each of them lies.
  const auto back = search_surface_parameter(surface, side->end().read(), start_hint);
  if (!back) {
    error = FilletError::geometry(start_label);
    return std::nullopt;
  }
  const auto front = search_surface_parameter(surface, side->start().read(), end_hint);
  if (!front) {
    error = FilletError::geometry(end_label);
    return std::nullopt;
  }
  // The contact is row 0 of the surface, so its ends have u = 0 and the caller can give their
  // parameters outright; the points on the side edge have to be searched for.
  const FEdge start{contact.start(), side->end(),
                    CurveHandle::make(FilletCurve{PCurve{shared, start_uv, *back}}), true};
  const FEdge end{contact.end(), side->start(),
                  CurveHandle::make(FilletCurve{PCurve{shared, end_uv, *front}}), true};
  return chain_fillet_face(surface, contact, start, *side, end);
}

std::optional<FFace> build_interior_fillet_face(const NurbsSurface& before, const NurbsSurface& here,
                                                const NurbsSurface& after, const EdgeSpot& spot,
                                                std::vector<FFace>& faces) {
  // Three pieces cover v in [0, 3] with this edge's own in [1, 2], which leaves a neighbour's
  // piece on each side for the far row to reach the edges it has to cut.
  const auto surface = concat_surfaces({before, here, after});
  if (!surface) return std::nullopt;
  const FEdge contact = edge_along(brep_core::surface_row(here, 0));
  FilletError ignored;
  return fillet_face(faces, spot, *surface, contact, {0, 1}, {1, 1}, {0, 2}, {1, 2}, "", "", "", ignored);
}

}  // namespace

Outcome<void> fillet_open_chain(FilletShell& shell, const FWire& chain, const EdgeSpot& shared,
                                const std::vector<EdgeSpot>& adjacent,
                                const std::vector<NurbsSurface>& surfaces) {
  const std::size_t n = surfaces.size();
  // The first and last faces each join their surface to a neighbour's, which takes at least two.
  if (n < 2) return std::unexpected(FilletError::geometry("a fillet chain needs two surfaces or more"));
  if (chain.size() != n || adjacent.size() != n || shared.face >= shell.size())
    return std::unexpected(FilletError::geometry("fillet chain inputs disagree"));
  const std::size_t f = shared.face;
  // The faces at the chain's two ends (before anything changes).
  const EdgeFaceMap map = edge_select::build_edge_face_map(shell);
  const brep_core::Vertex chain_start = chain.front().start();
  const brep_core::Vertex chain_end = chain.back().end();
  const auto front_end =
      edge_select::neighbour_face_at_vertex(shell, f, adjacent.front().face, chain_start, map);
  const auto back_end = edge_select::neighbour_face_at_vertex(shell, f, adjacent.back().face, chain_end, map);
  // Interior faces.
  std::vector<FFace> interior;
  // For n = 2 this runs no time at all; for n = 4 it builds faces 1 and 2.
  for (std::size_t j = 1; j + 1 < n; ++j) {
    auto face = build_interior_fillet_face(surfaces[j - 1], surfaces[j], surfaces[j + 1], adjacent[j], shell);
    if (!face) return std::unexpected(FilletError::geometry("create fillet faces"));
    interior.push_back(std::move(*face));
  }
  FilletError error;
  // The first face, trimmed against the edge before the chain.
  const auto first_surface = concat_surfaces({surfaces[0], surfaces[1]});
  if (!first_surface) return std::unexpected(FilletError::geometry("concat first fillet surface"));
  const auto around_first = find_adjacent_edges(shell[f], edge_id(chain.front()));
  if (!around_first) return std::unexpected(FilletError::geometry("find front edge for first fillet"));
  NurbsCurve contact0 = brep_core::surface_row(surfaces[0], 0);
  const auto t_front = meet(contact0, edge_select::oriented_curve(around_first->first), 0.0, 1.0);
  if (!t_front)
    return std::unexpected(FilletError::geometry("search closest parameter for first fillet edge0"));
  // The part before the meeting lies beyond the shared face's previous edge and is dropped. A
  // meeting within 1e-6 of the start keeps the whole curve, so that no sliver is split off.
  if (*t_front > contact0.knots.front() + 1e-6) contact0 = brep_core::split_curve(contact0, *t_front).second;
  // After a trim at 0.2 the contact covers [0.2, 1], so s is 0.2 and the start edge leaves the
  // surface's contact row at (0, 0.2).
  const double s = contact0.knots.front();
  const FEdge first_contact = edge_along(contact0);
  auto first =
      fillet_face(shell, adjacent[0], *first_surface, first_contact, {0, s}, {1, 0}, {0, 1}, {1, 1},
                  "cut face by last bezier for first fillet", "search parameter for first fillet edge2",
                  "search parameter for first fillet edge3", error);
  if (!first) return std::unexpected(error);
  // The last face, trimmed against the edge after the chain.
  const auto around_last = find_adjacent_edges(shell[f], edge_id(chain.back()));
  if (!around_last) return std::unexpected(FilletError::geometry("find last edge for last fillet"));
  NurbsCurve contact_last = brep_core::surface_row(surfaces[n - 1], 0);
  const auto t_back = meet(contact_last, edge_select::oriented_curve(around_last->second), 1.0, 2.0);
  if (!t_back)
    return std::unexpected(FilletError::geometry("search closest parameter for last fillet edge0"));
  // The mirror of the first face: the part after the meeting is dropped, unless it is shorter than
  // 1e-6.
  if (*t_back < contact_last.knots.back() - 1e-6)
    contact_last = brep_core::split_curve(contact_last, *t_back).first;
  // The last piece is the second of the joined two, shifted by 1 in v. A contact trimmed at 0.7
  // therefore ends at (0, 1.7) on last_surface.
  const double e = contact_last.knots.back();
  const FEdge last_contact = edge_along(contact_last);
  const auto last_surface = concat_surfaces({surfaces[n - 2], surfaces[n - 1]});
  if (!last_surface) return std::unexpected(FilletError::geometry("concat last fillet surface"));
  auto last =
      fillet_face(shell, adjacent[n - 1], *last_surface, last_contact, {0, 1}, {1, 1}, {0, 1 + e}, {1, 2},
                  "cut face by last bezier for last fillet", "search parameter for last fillet edge2",
                  "search parameter for last fillet edge3", error);
  if (!last) return std::unexpected(error);
  // Chain order matters twice: the contact run is built by walking this list, and after appending,
  // the first and last faces are found at base and base + n - 1.
  std::vector<FFace> faces;
  faces.push_back(std::move(*first));
  for (FFace& face : interior) faces.push_back(std::move(face));
  faces.push_back(std::move(*last));
  // The shared face's new run along the fillet, between the shortened
  // front and back edges.
  FWire wire = rebuild_contact_wire(faces);
  const auto front_again = find_adjacent_edges(shell[f], edge_id(chain.front()));
  if (!front_again) return std::unexpected(FilletError::geometry("find front edge on shared face"));
  const auto back_again = find_adjacent_edges(shell[f], edge_id(chain.back()));
  if (!back_again) return std::unexpected(FilletError::geometry("find back edge on shared face"));
  auto wires = edge_select::oriented_boundary(shell[f]);
  if (wire.empty()) return std::unexpected(FilletError::geometry("front vertex of reconstructed wire"));
  const brep_core::Vertex v0 = wire.front().start();
  const brep_core::Vertex v_end = wire.back().end();
  const FEdge& front_edge = front_again->first;
  const FEdge& back_edge = back_again->second;
  // One single edge closes the boundary besides the chain, so it is cut twice. It is travelled
  // from the chain's end to its start: the first cut keeps what comes before v0, the second what
  // comes after v_end, and the piece left from v_end to v0 closes the wire.
  if (edge_id(front_edge) == edge_id(back_edge) && front_edge.flag == back_edge.flag) {
    const auto a = cut_edge_at_vertex(front_edge, v0);
    if (!a) return std::unexpected(FilletError::geometry("cut front edge (same as back)"));
    const auto b = cut_edge_at_vertex(a->first, v_end);
    if (!b) return std::unexpected(FilletError::geometry("cut back edge (same as front)"));
    wire.push_front(b->second);
  } else {
    const auto a = cut_edge_at_vertex(front_edge, v0);
    if (!a) return std::unexpected(FilletError::geometry("cut front edge"));
    const auto b = cut_edge_at_vertex(back_edge, v_end);
    if (!b) return std::unexpected(FilletError::geometry("cut back edge"));
    // The front edge keeps its part up to v0 and the back edge its part from v_end on, so both
    // ends of the run share their vertices with the contact edges.
    wire.push_front(a->first);
    wire.push_back(b->second);
    const FWire& old = wires[shared.boundary];
    const std::size_t length = old.size();
    const std::size_t p = wire.size();
    // The wire now stands for p old edges: the chain, one before and one after. With 6 old edges,
    // a chain of 2 and shared.edge = 1, p is 4 and the copy takes edges 4 and 5, leaving out 0 to
    // 3. The modulo carries it past the end of the old wire.
    for (std::size_t i = 0; p + i < length; ++i) wire.push_back(old[(shared.edge + p - 1 + i) % length]);
  }
  wires[shared.boundary] = std::move(wire);
  FFace rebuilt;
  // These wires are already in travel order, so the surface is taken oriented as well and the flag
  // is true.
  rebuilt.wires = std::move(wires);
  rebuilt.surface = SurfaceHandle::make(edge_select::oriented_surface(shell[f]));
  rebuilt.flag = true;
  shell[f] = std::move(rebuilt);
  const std::size_t base = shell.size();
  for (FFace& face : faces) shell.push_back(std::move(face));
  // The faces at the chain's ends rebuilt around the fillet's end sections,
  // as for a single edge, so that the shell closes there too; on the welded
  // shell, where the contact edges and the new run are one.
  weld_shell(shell);
  // By chain_fillet_face's order, entry 0 is the contact, 1 the start section, 2 the side and 3
  // the end section. Copies are taken, as the shell's faces are reassigned below.
  const FWire first_wire = shell[base].wires.front();
  const FWire last_wire = shell[base + n - 1].wires.front();
  // These lookups go by edge identity. The new run was made with curves of its own, so the contact
  // edge is found on the shared face only once the weld has merged the two.
  const auto a0 = find_adjacent_edges(shell[f], edge_id(first_wire[0]));
  const auto b1 = find_adjacent_edges(shell[adjacent.front().face], edge_id(first_wire[2]));
  const auto a1 = find_adjacent_edges(shell[f], edge_id(last_wire[0]));
  const auto b0 = find_adjacent_edges(shell[adjacent.back().face], edge_id(last_wire[2]));
  std::optional<FFace> front_new;
  std::optional<FFace> back_new;
  // An end face that is missing, or is the shared face itself, which has already been rebuilt, is
  // passed over without an error.
  if (front_end && a0 && b1 && *front_end != f)
    front_new = replace_end_face(shell[*front_end], first_wire[1], chain_start, a0->first, b1->second);
  if (back_end && a1 && b0 && *back_end != f)
    back_new = replace_end_face(shell[*back_end], last_wire[3], chain_end, b0->first, a1->second);
  if (front_new) shell[*front_end] = std::move(*front_new);
  if (back_new) shell[*back_end] = std::move(*back_new);
  return {};
}

}  // namespace corvantile::fillet
