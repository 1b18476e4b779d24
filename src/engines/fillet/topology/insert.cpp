/*
 * Rounds the edge between two faces. The surface is fitted along the oriented edge curve, its
 * first and last rows cut the two faces back, and the new edges from those cuts become two sides
 * of the fillet face. Two parameter-space edges across the surface close the remaining ends. A
 * step without a result ends the insertion with an error that names it.
 */
#include "core/util/overloaded.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/fillet/topology/topology.h"

namespace corvantile::fillet {

namespace {

// The radius along the normalised rail parameter; nothing for an empty
// per-edge list.
std::optional<RadiusFunction> radius_function(const RadiusLaw& law) {
  return std::visit(Overloaded{[](const RadiusLaw::Constant& c) -> std::optional<RadiusFunction> {
                                 const double r = c.r;
                                 return RadiusFunction([r](double) { return r; });
                               },
                               [](const RadiusLaw::Variable& v) -> std::optional<RadiusFunction> {
                                 // Captured by value, so the returned function keeps no reference
                                 // into the law.
                                 auto f = v.f;
                                 return RadiusFunction([f](double s) { return (*f)(s); });
                               },
                               [](const RadiusLaw::PerEdge& p) -> std::optional<RadiusFunction> {
                                 if (p.radii.empty()) return std::nullopt;
                                 // One edge is filleted here, so the first entry serves its whole
                                 // length: radii {2, 3} give 2 at every s.
                                 const double r = p.radii.front();
                                 return RadiusFunction([r](double) { return r; });
                               }},
                    law.law);
}

}  // namespace

std::optional<NurbsSurface> compute_fillet_surface(const NurbsSurface& s0, const NurbsSurface& s1,
                                                   const FilletCurve& rail, const FilletOptions& options,
                                                   const RadiusFunction& radius, bool flip_side,
                                                   int extension) {
  // The options' division is where the sampling starts; it is doubled
  // until the surface stops moving.
  return dense_fillet_surface(
      [&](std::uint64_t n) -> std::optional<NurbsSurface> {
        const auto sections = sample_fillet_sections(rail, s0, s1, n, radius, flip_side, extension);
        if (!sections) return std::nullopt;
        return profile_fillet_surface(options.profile, *sections, s0, s1);
      },
      [&](std::uint64_t n) {
        // The range must match the sections sampled for the same n, and it shrinks as n doubles:
        // with extension 1, n = 16 covers -0.0625 to 1.0625 and n = 32 covers -0.03125 to 1.03125.
        const double e = static_cast<double>(extension) / static_cast<double>(n);
        return std::pair{-e, 1.0 + e};
      },
      options.division, kSectionTolerance);
}

std::optional<FEdge> make_pcurve_edge(const brep_core::Vertex& a, UV hint_a, const brep_core::Vertex& b,
                                      UV hint_b, const std::shared_ptr<const NurbsSurface>& surface) {
  const auto uva = search_surface_parameter(*surface, a.read(), hint_a);
  if (!uva) return std::nullopt;
  const auto uvb = search_surface_parameter(*surface, b.read(), hint_b);
  if (!uvb) return std::nullopt;
  // The two parameters were found on this same surface, which the curve shares, so they stay
  // meaningful however long the edge lives.
  return FEdge{a, b, CurveHandle::make(FilletCurve{PCurve{surface, *uva, *uvb}}), true};
}

Outcome<InsertedFillet> insert_fillet_face(const FFace& face0, const FFace& face1, EdgeId id,
                                           const FilletOptions& options, bool flip_side) {
  const auto edge = edge_select::find_edge_in_face(face0, id);
  if (!edge) return std::unexpected(FilletError::geometry("filleted edge not found in face0"));
  const NurbsSurface s0 = edge_select::oriented_surface(face0);
  const NurbsSurface s1 = edge_select::oriented_surface(face1);
  // The rail runs the way face0 runs the edge; the cuts and corner hints below depend on that
  // direction.
  const FilletCurve rail = edge_select::oriented_curve(*edge);
  const auto radius = radius_function(options.radius);
  if (!radius) return std::unexpected(FilletError::geometry("fillet surface computation"));
  // One extra section step at both ends lets the rows reach past the edge, towards the
  // neighbouring edges they have to meet. Where that surface can't be made, the unextended one is
  // tried.
  auto surface = compute_fillet_surface(s0, s1, rail, options, *radius, flip_side, 1);
  if (!surface) surface = compute_fillet_surface(s0, s1, rail, options, *radius, flip_side, 0);
  if (!surface) return std::unexpected(FilletError::geometry("fillet surface computation"));
  auto cut0 = cut_face_by_bezier(face0, brep_core::surface_row(*surface, 0), id);
  if (!cut0) return std::unexpected(FilletError::geometry("cut face0 by bezier"));
  // The last row runs along the rail like row 0, but face1 runs the edge the other way, and the
  // cut expects its own face's direction.
  auto cut1 = cut_face_by_bezier(
      face1, brep_core::reversed_curve(brep_core::surface_row(*surface, surface->u_count - 1)), id);
  if (!cut1) return std::unexpected(FilletError::geometry("cut face1 by bezier"));
  const FEdge& edge0 = cut0->second;
  const FEdge& edge1 = cut1->second;
  const auto shared = std::make_shared<const NurbsSurface>(*surface);
  // In (u, v), edge0 runs up u = 0 and the reversed edge1 runs down u = 1, so this side joins
  // their v = 0 ends. The hints only start the search: the cuts may end inside the surface's
  // range.
  const auto pcurve0 = make_pcurve_edge(edge0.start(), {0, 0}, edge1.end(), {1, 0}, shared);
  if (!pcurve0) return std::unexpected(FilletError::geometry("create pcurve edge0"));
  const auto pcurve1 = make_pcurve_edge(edge1.start(), {1, 1}, edge0.end(), {0, 1}, shared);
  if (!pcurve1) return std::unexpected(FilletError::geometry("create pcurve edge1"));
  FFace fillet;
  // The loop runs (0,1), (0,0), (1,0), (1,1) and back. The cut edges are inverted because the
  // neighbouring faces already run them forwards.
  fillet.wires.push_back(FWire{edge0.inverse(), *pcurve0, edge1.inverse(), *pcurve1});
  fillet.surface = SurfaceHandle::make(*surface);
  fillet.flag = true;
  return InsertedFillet{std::move(cut0->first), std::move(cut1->first), std::move(fillet)};
}

}  // namespace corvantile::fillet
