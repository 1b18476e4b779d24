/*
 * Fillets one chain of edges in a shell that may have changed since the chain was chosen. Each
 * edge is found again by id or, failing that, by the place of its recorded curve; a chain of one
 * edge is then filleted alone, and a longer one as a wire along a single face, with an edge by
 * edge attempt if the wire fails. The shell is edited in place, while the context stays keyed by
 * the chain's own edge ids, so found ids are paired with those throughout. Success can also mean
 * that the chain was skipped, with the reason only in the debug trace.
 */
#include <algorithm>

#include "core/util/numfmt.h"
#include "core/util/total_order.h"
#include "engines/fillet/edge_select/edge_select.h"
#include "engines/fillet/ops/ops.h"

namespace corvantile::edge_select {

namespace {

using Kind = FilletError::Kind;

// Compares squared distances, so the limit 1e-12 means a distance of 1e-6. With no samples the
// best stays infinite and the answer is false.
bool near_samples(Vec3 p, const std::vector<Vec3>& samples) {
  double best = std::numeric_limits<double>::infinity();
  for (const Vec3& s : samples) {
    const Vec3 d = p - s;
    best = std::min(best, geom3d::dot(d, d));
  }
  return best < 1e-12;
}

// The options for one edge (its own radius from a per-edge list).
FilletOptions options_for_edge(const FilletOptions& options, EdgeId chain_id, const ChainContext& context) {
  // Any other radius law passes through unchanged. For a list, the edge's position picks one
  // constant radius: with radii 1 and 2, position 1 gives 2, and a position past the end gives 0.
  const auto* per_edge = std::get_if<fillet::RadiusLaw::PerEdge>(&options.radius.law);
  if (!per_edge) return options;
  FilletOptions out = options;
  const auto it = context.positions.find(chain_id);
  const std::size_t i = it == context.positions.end() ? 0 : it->second;
  out.radius = fillet::RadiusLaw::constant(i < per_edge->radii.size() ? per_edge->radii[i] : 0.0);
  return out;
}

// An edge is usable by id only if it still lies between exactly two faces and no earlier edge of
// the chain has claimed it.
bool resolvable(const EdgeFaceMap& map, EdgeId id, const std::map<EdgeId, bool>& taken) {
  const auto* faces = map.find(id);
  return faces && faces->size() == 2 && !taken.contains(id);
}

// The per-edge fallback; false when the chain has to be put back.
Outcome<bool> per_edge(FilletShell& shell, const EdgeChain& chain, const FilletOptions& options,
                       const ChainContext& context, const std::vector<std::pair<EdgeId, EdgeId>>& pairs) {
  std::map<EdgeId, EdgeId> resolved;
  for (const auto& [x, r] : pairs) resolved.emplace(x, r);
  std::map<EdgeId, bool> taken;
  for (EdgeId x : chain.edges) {
    // Rebuilt for each edge, because the fillet before it has changed the faces and may have
    // replaced edges.
    const EdgeFaceMap map = build_edge_face_map(shell);
    EdgeId e = resolved.contains(x) ? resolved[x] : x;
    if (!resolvable(map, e, taken)) {
      const auto curve = context.curves.find(x);
      if (curve == context.curves.end()) return false;
      const auto found = find_edge_on_curve(shell, curve->second, taken);
      if (!found) return false;
      e = fillet::edge_id(*found);
    }
    taken[e] = true;
    // The radius is looked up by x, the chain's id, since the context does not know the id of a
    // replacement edge.
    const auto done = fillet_single_edge(shell, e, chain.face, options_for_edge(options, x, context));
    if (!done) {
      // Failed geometry asks the caller to restore the shell; any other error is passed on as an
      // error.
      if (done.error().kind == Kind::GeometryFailed) return false;
      return std::unexpected(done.error());
    }
  }
  return true;
}

}  // namespace

// Looks for an edge whose two ends each coincide with one of 25 evenly spaced samples of the
// curve. The longest match wins, so a short leftover at one end loses to the main piece; on equal
// lengths the later one is taken.
std::optional<FEdge> find_edge_on_curve(const FilletShell& shell, const FilletCurve& curve,
                                        const std::map<EdgeId, bool>& excluded) {
  const auto [a, b] = curve.range();
  std::vector<Vec3> samples;
  for (int i = 0; i <= 24; ++i) samples.push_back(curve.point(a + i * (b - a) / 24.0));
  std::optional<FEdge> best;
  double best_length = 0.0;
  for (const FFace& f : shell)
    for (const FWire& w : oriented_boundary(f))
      for (const FEdge& e : w) {
        if (excluded.contains(fillet::edge_id(e))) continue;
        if (!near_samples(e.start().read(), samples) || !near_samples(e.end().read(), samples)) continue;
        const double len = polyline_length(e.curve.read(), 8);
        if (!best || !total_order::less(len, best_length)) {
          best = e;
          best_length = len;
        }
      }
  return best;
}

// Puts the radii in the order of the wire, going from found id to chain id to position to radius.
// With radii 1, 2, 3 and a wire that visits positions 2 and then 0, the result is 3, 1. An edge
// without a position gets 0, and one outside the chain is an error.
Outcome<std::vector<double>> wire_radii(const FWire& wire, const std::map<EdgeId, EdgeId>& chain_of,
                                        const std::map<EdgeId, std::size_t>& positions,
                                        const std::vector<double>& radii) {
  std::vector<double> out;
  for (const FEdge& e : wire) {
    const auto x = chain_of.find(fillet::edge_id(e));
    if (x == chain_of.end()) return std::unexpected(FilletError::of(Kind::EdgeNotFound));
    const auto pos = positions.find(x->second);
    const std::size_t i = pos == positions.end() ? radii.size() : pos->second;
    out.push_back(i < radii.size() ? radii[i] : 0.0);
  }
  return out;
}

Outcome<void> dispatch_chain(FilletShell& shell, const EdgeChain& chain, const FilletOptions& options,
                             const ChainContext& context) {
  const std::string chain_text = fillet::edge_ids_text(chain.edges);
  auto say = [&](const std::string& rest) {
    if (debug_enabled()) trace("debug fillet chain " + chain_text + ": " + rest);
  };
  // Has to be taken before any fillet, because the edge by edge attempt can fail after some edges
  // are already done.
  const FilletShell snapshot = shell;
  // The chain's edges found again in the shell as it is now.
  const EdgeFaceMap map = build_edge_face_map(shell);
  std::map<EdgeId, bool> taken;
  std::vector<std::pair<EdgeId, EdgeId>> pairs;
  for (EdgeId x : chain.edges) {
    std::optional<EdgeId> r;
    if (resolvable(map, x, taken)) {
      r = x;
    } else if (const auto curve = context.curves.find(x); curve != context.curves.end()) {
      if (const auto found = find_edge_on_curve(shell, curve->second, taken)) r = fillet::edge_id(*found);
    }
    if (!r) {
      say("unresolved edge " + fillet::edge_id_text(x) + ", skipping.");
      continue;
    }
    // Claiming the edge stops a later one in the chain from resolving to it as well, which would
    // break the pairing by found id further down.
    taken[*r] = true;
    pairs.emplace_back(x, *r);
  }
  if (pairs.empty()) return {};
  // The seed (the first edge found) and the face the chain was walked on.
  const EdgeId seed = pairs.front().second;
  // The map still fits here, as nothing has been filleted since it was built.
  const auto* seed_faces = map.find(seed);
  if (!seed_faces) {
    say("missing seed edge " + fillet::edge_id_text(seed) + ", skipping.");
    return {};
  }
  if (seed_faces->size() != 2) {
    say("skipped non-manifold seed edge " + fillet::edge_id_text(seed) + " (" +
        numfmt::integer(seed_faces->size()) + " faces).");
    return {};
  }
  // The chain's face is kept only if the seed still borders it; otherwise the seed's first face is
  // used.
  const std::size_t seed_face =
      chain.face == (*seed_faces)[0] || chain.face == (*seed_faces)[1] ? chain.face : (*seed_faces)[0];
  // A single edge is filleted alone; a geometry failure leaves it as it is.
  if (chain.edges.size() == 1) {
    const auto done =
        fillet_single_edge(shell, seed, seed_face, options_for_edge(options, pairs.front().first, context));
    if (!done && done.error().kind != Kind::GeometryFailed) return done;
    return {};
  }
  // The found edges as a wire along the seed face, filleted as one chain.
  std::map<EdgeId, EdgeId> chain_of;
  for (const auto& [x, r] : pairs) chain_of.emplace(r, x);
  std::optional<FWire> wire;
  for (const FWire& w : oriented_boundary(shell[seed_face])) {
    FWire picked;
    for (const FEdge& e : w)
      if (chain_of.contains(fillet::edge_id(e))) picked.push_back(e);
    // All found edges must lie on one boundary wire of the seed face. They are picked in boundary
    // order, which can differ from the order of the chain.
    if (picked.size() == pairs.size()) {
      wire = std::move(picked);
      break;
    }
  }
  if (!wire) {
    say("failed to construct wire, skipping.");
    return {};
  }
  FilletOptions wire_options = options;
  if (const auto* per = std::get_if<fillet::RadiusLaw::PerEdge>(&options.radius.law)) {
    auto radii = wire_radii(*wire, chain_of, context.positions, per->radii);
    if (!radii) return std::unexpected(radii.error());
    wire_options.radius = fillet::RadiusLaw::per_edge(std::move(*radii));
  }
  const auto done = fillet::fillet_chain(shell, *wire, wire_options);
  if (done) return {};
  // These failures concern the wire as a whole, so single edges may still succeed; other kinds end
  // the dispatch with the error.
  switch (done.error().kind) {
    case Kind::WireNotContinuous:
    case Kind::SharedFaceNotFound:
    case Kind::AdjacentFacesNotFound:
    case Kind::FilletSurfaceFailed:
    case Kind::GeometryFailed:
      break;
    default:
      return std::unexpected(done.error());
  }
  say("wire fillet failed (" + done.error().text() + "), falling back per edge.");
  // A chain that fails as a wire goes edge by edge; when that fails too,
  // the shell is put back as it was.
  const auto fallback = per_edge(shell, chain, options, context, pairs);
  if (!fallback) return std::unexpected(fallback.error());
  if (!*fallback) shell = snapshot;
  return {};
}

}  // namespace corvantile::edge_select
