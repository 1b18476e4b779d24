#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/util/overloaded.h"
#include "engines/fillet/blend/blend.h"
#include "engines/fillet/edge_select/edge_select.h"

namespace corvantile::edge_select {

namespace {

using Kind = FilletError::Kind;

struct EdgeRun {
  std::size_t face = 0;
  std::vector<EdgeId> edges;
};

// The first use of the edge met walking the faces in order, as its face
// runs it.
std::optional<FEdge> first_use(const FilletShell& shell, EdgeId id) {
  for (const FFace& f : shell)
    if (auto e = find_edge_in_face(f, id)) return e;
  return std::nullopt;
}

// Stretches of consecutive selected edges along every boundary wire.
std::vector<EdgeRun> find_runs(const FilletShell& shell, const std::map<EdgeId, bool>& selected) {
  std::vector<EdgeRun> runs;
  for (std::size_t f = 0; f < shell.size(); ++f)
    for (const FWire& w : oriented_boundary(shell[f])) {
      const std::size_t n = w.size();
      std::vector<bool> marked(n);
      bool all = n > 0;
      std::size_t first_unmarked = n;
      for (std::size_t k = 0; k < n; ++k) {
        marked[k] = selected.contains(fillet::edge_id(w[k]));
        all = all && marked[k];
        if (!marked[k] && first_unmarked == n) first_unmarked = k;
      }
      const bool loop = n >= 2 && w.front().start() == w.back().end();
      std::vector<std::size_t> order;
      if (loop && all) {
        runs.push_back({f, {}});
        for (const FEdge& e : w) runs.back().edges.push_back(fillet::edge_id(e));
        continue;
      }
      if (loop)
        for (std::size_t k = 1; k <= n; ++k) order.push_back((first_unmarked + k) % n);
      else
        for (std::size_t k = 0; k < n; ++k) order.push_back(k);
      std::vector<EdgeId> stretch;
      for (std::size_t k : order) {
        if (marked[k]) {
          stretch.push_back(fillet::edge_id(w[k]));
        } else if (!stretch.empty()) {
          runs.push_back({f, std::move(stretch)});
          stretch.clear();
        }
      }
      if (!stretch.empty()) runs.push_back({f, std::move(stretch)});
    }
  return runs;
}

template <class T>
void order_by_size_then_face(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
    if (a.edges.size() != b.edges.size()) return a.edges.size() > b.edges.size();
    return a.face < b.face;
  });
}

}  // namespace

double polyline_length(const FilletCurve& c, int segments) {
  const auto [a, b] = c.range();
  double len = 0.0;
  Vec3 prev = c.point(a);
  for (int j = 1; j <= segments; ++j) {
    const Vec3 p = c.point(a + j * (b - a) / segments);
    len += geom3d::length(p - prev);
    prev = p;
  }
  return len;
}

Outcome<void> fillet_shell_edges(FilletShell& shell, const std::vector<EdgeId>& selected,
                                 const FilletOptions& options, fillet::SurfaceKinds* kinds,
                                 fillet::SourceCurves* sources) {
  // Every selected edge lies between exactly two faces.
  const EdgeFaceMap map = build_edge_face_map(shell);
  for (EdgeId id : selected) {
    const auto* faces = map.find(id);
    if (!faces) return std::unexpected(FilletError::of(Kind::EdgeNotFound));
    if (faces->size() != 2) return std::unexpected(FilletError::non_manifold(faces->size()));
  }
  // The largest radius of a variable law; one radius per edge for a
  // per-edge law.
  double r_max = -std::numeric_limits<double>::infinity();
  if (const auto* v = std::get_if<fillet::RadiusLaw::Variable>(&options.radius.law)) {
    for (int k = 0; k <= 32; ++k) {
      const double r = (*v->f)(k / 32.0);
      if (r > r_max) r_max = r;
    }
  }
  if (const auto* p = std::get_if<fillet::RadiusLaw::PerEdge>(&options.radius.law))
    if (p->radii.size() != selected.size())
      return std::unexpected(FilletError::radius_count(p->radii.size(), selected.size()));
  // An edge shorter than twice its radius is filleted only where its fillet
  // ends square at both ends (below): the chains' sampling needs the length.
  std::set<EdgeId> short_edges;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const double radius =
        std::visit(Overloaded{[](const fillet::RadiusLaw::Constant& c) { return c.r; },
                              [&](const fillet::RadiusLaw::Variable&) { return r_max; },
                              [&](const fillet::RadiusLaw::PerEdge& p) { return p.radii[i]; }},
                   options.radius.law);
    // The first face holding the edge is the first of the map's, which
    // lists them in the shell's order.
    const auto e = find_edge_in_face(shell[map.find(selected[i])->front()], selected[i]);
    if (!e) return std::unexpected(FilletError::of(Kind::EdgeNotFound));
    const double length = polyline_length(e->curve.read(), 16);
    if (2.0 * radius > length) short_edges.insert(selected[i]);
  }
  // The whole selection in one piece, with its corners, where it allows.
  // There a short edge's fillet may end flush in the faces at its ends, run
  // on into the next fillet or meet a corner's ball: each of those ends is
  // exact whatever the edge's length, and where the two ends would cross the
  // blend declines.
  const auto blended = fillet::blend_edges(shell, selected, options, kinds, short_edges, sources);
  if (!blended) return std::unexpected(blended.error());
  if (*blended) return {};
  if (!short_edges.empty()) return std::unexpected(FilletError::of(Kind::EdgeTooShort));
  // The blend rounds a picked edge with the tangent chain it runs on into;
  // where it can't, the chains below would round the picked edges alone and
  // leave a step where they stop.
  const bool blendable = std::holds_alternative<fillet::RadiusLaw::Constant>(options.radius.law) &&
                         (options.profile.is_round() || options.profile.is_chamfer());
  if (blendable && fillet::tangent_chains(shell, selected).size() >
                       std::set<EdgeId>(selected.begin(), selected.end()).size())
    return std::unexpected(FilletError::unsupported("a tangent chain that runs on past the picked edges"));
  // Runs of selected edges along the face boundaries, largest first, each
  // edge claimed by the first run that holds it: the chains.
  std::map<EdgeId, bool> chosen;
  for (EdgeId id : selected) chosen[id] = true;
  std::vector<EdgeRun> runs = find_runs(shell, chosen);
  order_by_size_then_face(runs);
  std::vector<EdgeChain> chains;
  std::map<EdgeId, bool> claimed;
  for (const EdgeRun& run : runs) {
    std::vector<EdgeId> stretch;
    for (EdgeId id : run.edges) {
      if (!claimed.contains(id)) {
        stretch.push_back(id);
      } else if (!stretch.empty()) {
        chains.push_back({std::move(stretch), run.face});
        stretch.clear();
      }
    }
    if (!stretch.empty()) chains.push_back({std::move(stretch), run.face});
    for (EdgeId id : run.edges) claimed[id] = true;
  }
  order_by_size_then_face(chains);
  // Each edge's place in the selection and its curve, noted before the
  // fillets change the shell.
  ChainContext context;
  for (std::size_t i = 0; i < selected.size(); ++i) context.positions[selected[i]] = i;
  for (EdgeId id : selected)
    if (!context.curves.contains(id))
      if (const auto e = first_use(shell, id)) context.curves.emplace(id, oriented_curve(*e));
  // Chain after chain.
  for (const EdgeChain& chain : chains)
    if (auto done = dispatch_chain(shell, chain, options, context); !done) return done;
  return {};
}

}  // namespace corvantile::edge_select
