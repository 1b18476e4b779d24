#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/util/overloaded.h"
#include "engines/brep_core/nurbs_ops.h"
#include "engines/fillet/edge_select/edge_select.h"
#include "engines/fillet/ops/ops.h"

namespace corvantile::fillet {

namespace {

using Kind = FilletError::Kind;
using edge_select::oriented_boundary;

double curve_length(const FilletCurve& c) {
  return edge_select::polyline_length(c, 10);
}

std::optional<FilletSection> sample_chain_section(const FilletCurve& rail, const NurbsSurface& s0,
                                                  const NurbsSurface& s1, double start, double span,
                                                  const ChainRadius& radius, long long k, std::uint64_t n) {
  const auto [t0, t1] = rail.range();
  const double dn = static_cast<double>(n);
  const double f = static_cast<double>(k) / dn;
  const double d = 0.25 / dn;
  for (double g : {f, f - d, f + d, f - 2 * d, f + 2 * d}) {
    const double t = (1.0 - g) * t0 + g * t1;
    const CurvePoint cp = rail.eval(t);
    const double s = std::clamp(start + g * span, 0.0, 1.0);
    if (auto section = rolling_ball_section(cp.point, cp.d1, s0, s1, radius.at(s), false)) return section;
  }
  return std::nullopt;
}

}  // namespace

double ChainRadius::at(double s) const {
  return std::visit(
      Overloaded{[](double r) { return r; }, [&](const RadiusLaw::Variable& v) { return (*v.f)(s); },
                 [&](const std::pair<std::vector<double>, std::vector<double>>& per) {
                   const auto& [radii, ends] = per;
                   if (radii.empty()) return std::numeric_limits<double>::quiet_NaN();
                   const std::size_t m =
                       std::isnan(s) ? 0
                                     : static_cast<std::size_t>(
                                           std::lower_bound(ends.begin(), ends.end(), s) - ends.begin());
                   return radii[std::min(m, radii.size() - 1)];
                 }},
      source);
}

std::optional<WireParameters> wire_parameters(const FWire& chain) {
  if (chain.empty()) return std::nullopt;
  std::vector<double> lengths;
  double total = 0.0;
  for (const FEdge& e : chain) {
    lengths.push_back(curve_length(e.curve.read()));
    total += lengths.back();
  }
  WireParameters out;
  const double n = static_cast<double>(chain.size());
  for (double l : lengths) out.spans.push_back(total > 1e-6 ? l / total : 1.0 / n);
  double at = 0.0;
  for (double span : out.spans) {
    out.starts.push_back(at);
    at += span;
  }
  return out;
}

std::optional<std::vector<NurbsSurface>> chain_fillet_surfaces(
    const FilletShell& shell, const EdgeSpot& shared, const std::vector<std::pair<FEdge, EdgeSpot>>& edges,
    const WireParameters& params, const ChainRadius& radius, const std::optional<ChainEnds>& ends,
    const FilletOptions& options) {
  std::vector<NurbsSurface> out;
  const std::uint64_t n = options.division;
  if (n == 0) return std::nullopt;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto& [edge, spot] = edges[i];
    const NurbsSurface s0 = edge_select::oriented_surface(shell[shared.face]);
    const NurbsSurface s1 = edge_select::oriented_surface(shell[spot.face]);
    const FilletCurve rail = edge_select::oriented_curve(edge);
    const bool is_first = ends && ends->first == edge_id(edge);
    const bool is_last = ends && ends->last == edge_id(edge);
    const long long e = is_first || is_last ? 1 : 0;
    // The options' division is where the sampling starts; it is doubled
    // until the surface stops moving.
    auto surface = dense_fillet_surface(
        [&](std::uint64_t m) -> std::optional<NurbsSurface> {
          std::vector<FilletSection> sections;
          for (long long k = -e; k <= static_cast<long long>(m) + e; ++k) {
            auto section =
                sample_chain_section(rail, s0, s1, params.starts[i], params.spans[i], radius, k, m);
            if (!section) return std::nullopt;
            sections.push_back(*section);
          }
          if (is_first) sections.pop_back();
          if (is_last) sections.erase(sections.begin());
          return profile_fillet_surface(options.profile, sections, s0, s1);
        },
        [&](std::uint64_t m) {
          const double step = 1.0 / static_cast<double>(m);
          return std::pair{is_first && !is_last ? -step : 0.0, is_last && !is_first ? 1.0 + step : 1.0};
        },
        n, kSectionTolerance);
    if (!surface) return std::nullopt;
    out.push_back(std::move(*surface));
  }
  return out;
}

Outcome<void> fillet_chain(FilletShell& shell, const FWire& chain, const FilletOptions& options) {
  // The chain must run on without gaps; a closed one needs a variable radius
  // that ends where it starts.
  bool continuous = true;
  for (std::size_t i = 0; i + 1 < chain.size(); ++i)
    continuous = continuous && chain[i].end() == chain[i + 1].start();
  const bool closed = chain.empty() || (continuous && chain.front().start() == chain.back().end());
  if (closed)
    if (const auto* v = std::get_if<RadiusLaw::Variable>(&options.radius.law)) {
      const double a = (*v->f)(0.0);
      const double b = (*v->f)(1.0);
      if (!(std::abs(a - b) <= 1e-12))
        return std::unexpected(FilletError::of(Kind::VariableRadiusOnClosedWire));
    }
  if (!continuous) return std::unexpected(FilletError::of(Kind::WireNotContinuous));
  // The shared face: the first boundary holding the chain's first edge,
  // followed by its second.
  std::optional<EdgeSpot> shared;
  for (std::size_t f = 0; f < shell.size() && !shared && !chain.empty(); ++f) {
    const auto wires = oriented_boundary(shell[f]);
    for (std::size_t b = 0; b < wires.size() && !shared; ++b) {
      const std::size_t m = wires[b].size();
      for (std::size_t k = 0; k < m; ++k)
        if (edge_id(wires[b][k]) == edge_id(chain[0]) &&
            (chain.size() < 2 || edge_id(wires[b][(k + 1) % m]) == edge_id(chain[1]))) {
          shared = EdgeSpot{f, b, k};
          break;
        }
    }
  }
  if (!shared) return std::unexpected(FilletError::of(Kind::SharedFaceNotFound));
  // Each edge's face on the other side.
  std::vector<std::pair<FEdge, EdgeSpot>> edges;
  for (const FEdge& e : chain) {
    std::optional<EdgeSpot> spot;
    for (std::size_t f = 0; f < shell.size() && !spot; ++f) {
      if (f == shared->face) continue;
      const auto wires = oriented_boundary(shell[f]);
      for (std::size_t b = 0; b < wires.size() && !spot; ++b)
        for (std::size_t k = 0; k < wires[b].size(); ++k)
          if (edge_id(wires[b][k]) == edge_id(e)) {
            spot = EdgeSpot{f, b, k};
            break;
          }
    }
    if (!spot) return std::unexpected(FilletError::of(Kind::AdjacentFacesNotFound));
    edges.emplace_back(e, *spot);
  }
  // The radius law, and each edge's share of the chain's parameter.
  if (const auto* p = std::get_if<RadiusLaw::PerEdge>(&options.radius.law))
    if (p->radii.size() != chain.size())
      return std::unexpected(FilletError::radius_count(p->radii.size(), chain.size()));
  const auto params = wire_parameters(chain);
  if (!params) return std::unexpected(FilletError::of(Kind::FilletSurfaceFailed));
  ChainRadius radius;
  std::visit(Overloaded{[&](const RadiusLaw::Constant& c) { radius.source = c.r; },
                        [&](const RadiusLaw::Variable& v) { radius.source = v; },
                        [&](const RadiusLaw::PerEdge& p) {
                          std::vector<double> ends;
                          for (std::size_t i = 0; i < params->starts.size(); ++i)
                            ends.push_back(params->starts[i] + params->spans[i]);
                          radius.source = std::pair{p.radii, ends};
                        }},
             options.radius.law);
  // The seams are averaged and the surfaces joined end to end below, which
  // holds where neighbouring fillets run on into each other. Where two
  // edges meet at an angle, the fillets meet along a curve of their own
  // that the join does not make: such chains go edge by edge.
  for (std::size_t i = 0; i + 1 < chain.size() + (closed ? 1 : 0); ++i) {
    const std::size_t j = (i + 1) % chain.size();
    const FilletCurve a = edge_select::oriented_curve(chain[i]);
    const FilletCurve b = edge_select::oriented_curve(chain[j]);
    const Vec3 ta = brep_core::normalized(a.eval(a.range().second).d1);
    const Vec3 tb = brep_core::normalized(b.eval(b.range().first).d1);
    if (!(geom3d::dot(ta, tb) > std::cos(std::numbers::pi / 180.0)))
      return std::unexpected(FilletError::of(Kind::FilletSurfaceFailed));
  }
  // One fillet surface per edge.
  std::optional<ChainEnds> ends;
  if (!closed) ends = ChainEnds{edge_id(chain.front()), edge_id(chain.back())};
  auto surfaces = chain_fillet_surfaces(shell, *shared, edges, *params, radius, ends, options);
  if (!surfaces) return std::unexpected(FilletError::of(Kind::FilletSurfaceFailed));
  // Neighbouring surfaces are made to meet in the same points.
  auto average = [&](NurbsSurface& a, NurbsSurface& b) {
    if (a.u_count > b.u_count || a.v_count == 0 || b.v_count == 0) return false;
    for (std::size_t j = 0; j < a.u_count; ++j) {
      HPoint& p = a.poles[j * a.v_count + a.v_count - 1];
      HPoint& q = b.poles[j * b.v_count];
      for (std::size_t c = 0; c < 4; ++c) p[c] = q[c] = 0.5 * (p[c] + q[c]);
    }
    return true;
  };
  for (std::size_t i = 1; i < surfaces->size(); ++i)
    if (!average((*surfaces)[i - 1], (*surfaces)[i]))
      return std::unexpected(FilletError::of(Kind::FilletSurfaceFailed));
  if (closed && !average(surfaces->back(), surfaces->front()))
    return std::unexpected(FilletError::of(Kind::FilletSurfaceFailed));
  // The surfaces stitched into the shell, as an open or a closed chain.
  std::vector<EdgeSpot> adjacent;
  for (const auto& [e, spot] : edges) adjacent.push_back(spot);
  auto done = closed ? fillet_closed_chain(shell, shared->face, shared->boundary, adjacent, *surfaces)
                     : fillet_open_chain(shell, chain, *shared, adjacent, *surfaces);
  if (!done) return done;
  // The open and closed chain fillets build the shared face's new run of
  // edges anew, beside the fillet faces' own contact edges along the same
  // curves: welded into one, or the shell would not close along them.
  weld_shell(shell);
  return {};
}

}  // namespace corvantile::fillet
