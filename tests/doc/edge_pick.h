#pragma once

// The reference a fillet or chamfer stores for the edge picked nearest to a
// point, made as a front end makes it (tests and benchmarks).

#include <cstdint>
#include <limits>
#include <optional>

#include "doc/cache.h"
#include "doc/edge_refs.h"
#include "doc/eval.h"
#include "doc/eval_kernel.h"
#include "doc/project.h"

namespace corvantile::eval::testing {

// The edge of the node's body (at 0.05 mm) whose middle is nearest to
// `near`; none when the node has no body or no edge.
inline std::optional<doc::EdgeRef> edge_ref_near(const doc::Document& project, const doc::Node& node,
                                                 geom3d::Vec3 near) {
  cache::DocCache cache;
  const auto body = eval::input_body(cache, project, node, 0.05);
  if (!body) return std::nullopt;
  const edit::EdgeIndex index = eval::real_kernel().index_body_edges(body->body);
  const auto sigs = refs::edge_signatures(index);
  std::optional<std::size_t> best;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < index.size(); ++i) {
    const double d = geom3d::length(index[i].mid - near);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  if (!best) return std::nullopt;
  return doc::EdgeRef{node.id, static_cast<std::uint32_t>(*best), sigs.at(*best)};
}

}  // namespace corvantile::eval::testing
