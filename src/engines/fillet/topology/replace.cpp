/*
 * Fits a fillet's end into the face at the end of the filleted edge. The two boundary edges
 * meeting at the corner give way to their trimmed versions, with the end edge inserted between
 * them. That edge's curve is then rewritten as an intersection curve.
 */
#include "engines/fillet/topology/topology.h"

namespace corvantile::fillet {

std::optional<FFace> replace_end_face(const FFace& end_face, const FEdge& end_edge,
                                      const brep_core::Vertex& corner, const FEdge& next,
                                      const FEdge& previous) {
  // The corner: the first edge of the oriented boundary that ends there.
  const auto oriented = edge_select::oriented_boundary(end_face);
  // The wire count stands for "not found"; it also stops the outer loop, which the break doesn't
  // leave.
  std::size_t wire = oriented.size();
  std::size_t k = 0;
  for (std::size_t w = 0; w < oriented.size() && wire == oriented.size(); ++w)
    for (std::size_t i = 0; i < oriented[w].size(); ++i)
      if (oriented[w][i].end() == corner) {
        wire = w;
        k = i;
        break;
      }
  if (wire == oriented.size()) return std::nullopt;
  std::vector<FWire> wires = end_face.wires;
  FWire& held = wires[wire];
  const std::size_t n = held.size();
  if (end_face.flag) {
    held[k] = previous.inverse();
    held[(k + 1) % n] = next.inverse();
    held.insert(held.begin() + static_cast<std::ptrdiff_t>(k) + 1, end_edge.inverse());
  } else {
    // An unflagged face stores its wire backwards, so oriented edge i sits at n - 1 - i. With n =
    // 4 and k = 3, previous goes to 0 and next wraps round to 3.
    held[n - 1 - k] = previous;
    held[(2 * n - 2 - k) % n] = next;
    held.insert(held.begin() + static_cast<std::ptrdiff_t>(n - 1 - k), end_edge);
  }
  const NurbsSurface end_surface = edge_select::oriented_surface(end_face);
  // The end edge now lies on two surfaces: the fillet's and the end face's.
  const FilletCurve c = end_edge.curve.read();
  const auto* leader = std::get_if<PCurve>(&c.kind);
  if (!leader) return std::nullopt;
  end_edge.curve.write(FilletCurve{
      IntersectionCurve{*leader, std::make_shared<const NurbsSurface>(end_surface), leader->surface}});
  FFace out;
  out.wires = std::move(wires);
  out.surface = SurfaceHandle::make(end_face.surface.read());
  out.flag = end_face.flag;
  // The edges were swapped in without comparing their ends; a gap shows up here.
  if (!check_face_boundaries(out.wires)) return std::nullopt;
  return out;
}

}  // namespace corvantile::fillet
