#pragma once

// Face surgery for fillets: cutting a face back along a fillet's boundary,
// rebuilding the faces at the ends of a filleted edge, inserting the fillet
// face between two faces.

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engines/fillet/edge_select/lookups.h"
#include "engines/fillet/fillet.h"
#include "engines/fillet/geometry/geometry.h"

namespace corvantile::fillet {

// The edges before and after the edge in the face's oriented boundary.
std::optional<std::pair<FEdge, FEdge>> find_adjacent_edges(const FFace& face, EdgeId id);

// The face with its boundary running along the rail (a curve that crosses
// the face from the edge before the filleted edge to the edge after it, the
// way the face runs the edge) instead of along the edge; and the new edge.
std::optional<std::pair<FFace, FEdge>> cut_face_by_bezier(const FFace& face, NurbsCurve rail, EdgeId id);

// The cut of the face at a spot along the fillet surface's last row
// (inverted); the face is replaced in the list and the new edge returned.
std::optional<FEdge> cut_face_by_last_bezier(std::vector<FFace>& faces, const EdgeSpot& spot,
                                             const NurbsSurface& fillet_surface);

// The edge cut at the stored curve's parameter s (at least 1e-6 inside its
// range) with the vertex v: the part from its start to v and the part from
// v to its end, as it runs.
std::optional<std::pair<FEdge, FEdge>> cut_edge(const FEdge& e, double s, const brep_core::Vertex& v);
// The same at the parameter where the curve passes within 1e-6 of v.
std::optional<std::pair<FEdge, FEdge>> cut_edge_at_vertex(const FEdge& e, const brep_core::Vertex& v);

// The fillet surface's last row inverted: its boundary on the adjacent
// face, running against v. The cut at a spot along any such rail.
NurbsCurve last_row_rail(const NurbsSurface& fillet_surface);
std::optional<FEdge> cut_face_by_rail(std::vector<FFace>& faces, const EdgeSpot& spot,
                                      const NurbsCurve& rail);

// The (u, v) at which the surface passes within 1e-6 of p, searched from a
// hint.
std::optional<UV> search_surface_parameter(const NurbsSurface& s, Vec3 p, UV hint);

// Whether the wires bound a face: none empty, each continuous and closed,
// none passing a vertex twice, no two sharing a vertex. The failure's text
// when not.
std::optional<std::string> boundary_defect(const std::vector<FWire>& wires);
bool check_face_boundaries(const std::vector<FWire>& wires);

// The end face rebuilt around the fillet's end edge at the corner vertex;
// the end edge's curve becomes the meeting curve of the two surfaces.
std::optional<FFace> replace_end_face(const FFace& end_face, const FEdge& end_edge,
                                      const brep_core::Vertex& corner, const FEdge& next,
                                      const FEdge& previous);

struct InsertedFillet {
  FFace face0;
  FFace face1;
  FFace fillet;
};

// The fillet of the edge between face0 and face1: both faces cut back and
// the four-edge fillet face between them.
Outcome<InsertedFillet> insert_fillet_face(const FFace& face0, const FFace& face1, EdgeId id,
                                           const FilletOptions& options, bool flip_side);
std::optional<NurbsSurface> compute_fillet_surface(const NurbsSurface& s0, const NurbsSurface& s1,
                                                   const FilletCurve& rail, const FilletOptions& options,
                                                   const RadiusFunction& radius, bool flip_side,
                                                   int extension);
// An edge from a to b along the parameter segment between their points'
// parameters on the surface (searched from the hints).
std::optional<FEdge> make_pcurve_edge(const brep_core::Vertex& a, UV hint_a, const brep_core::Vertex& b,
                                      UV hint_b, const std::shared_ptr<const NurbsSurface>& surface);

}  // namespace corvantile::fillet
