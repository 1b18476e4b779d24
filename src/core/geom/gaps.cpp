#include "core/geom/gaps.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/geom/cell_index.h"
#include "core/util/total_order.h"

namespace corvantile::gaps {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Ends are numbered in end order: the start of the k-th open path with
// segments is 2k, its end 2k + 1.
struct End {
  std::size_t path;
  Point2 pos;
};

bool end_less(const PathEndRef& a, const PathEndRef& b) {
  if (a.path != b.path) return a.path < b.path;
  return !a.end && b.end;
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];  // path halving
    i = parent[i];
  }
  return i;
}

}  // namespace

void sort_join_candidates(std::vector<JoinCandidate>& candidates) {
  std::ranges::stable_sort(candidates, [](const JoinCandidate& a, const JoinCandidate& b) {
    const bool sa = a.first.path == a.second.path;
    const bool sb = b.first.path == b.second.path;
    if (sa != sb) return sa;
    const auto ka = total_order::key(a.distance);
    const auto kb = total_order::key(b.distance);
    if (ka != kb) return ka < kb;
    if (!(a.first == b.first)) return end_less(a.first, b.first);
    return end_less(a.second, b.second);
  });
}

double joining_distance(double gap) {
  double v = std::ceil(gap * 1000.0) / 1000.0;
  if (v < gap) v = (std::ceil(gap * 1000.0) + 1.0) / 1000.0;
  return std::max(v, 0.001);
}

GapResult close_gaps(std::vector<Path2D> paths, double max_gap) {
  GapResult result;
  if (!(std::isfinite(max_gap) && max_gap > 0.0)) {
    result.paths = std::move(paths);
    return result;
  }
  std::vector<End> ends;
  ends.reserve(2 * paths.size());
  std::vector<std::size_t> first_end(paths.size(), kNone);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Path2D& p = paths[i];
    if (p.closed || p.segs.empty()) continue;
    first_end[i] = ends.size();
    ends.push_back({i, p.start});
    ends.push_back({i, geom2d::path_end(p)});
  }
  const auto ref = [&ends](std::size_t e) { return PathEndRef{ends[e].path, (e & 1U) != 0}; };

  // Every pair of ends on one layer at most max_gap apart. Cells twice that
  // size hold each such pair among the 3 × 3 cells around either end; the
  // set does not depend on how it is found, and the sort below fixes the
  // order.
  std::vector<JoinCandidate> candidates;
  {
    geom2d::CellIndex index(2.0 * max_gap);
    index.reserve(ends.size());
    for (std::size_t e = 0; e < ends.size(); ++e) index.add(ends[e].pos.x, ends[e].pos.y, e);
    index.build();
    index.near_pairs([&](std::size_t a, std::size_t b) {
      if (b <= a || paths[ends[a].path].layer != paths[ends[b].path].layer) return;
      const double d = distance(ends[a].pos, ends[b].pos);
      // A distance that is not a number (ends at NaN or infinity) joins
      // nothing.
      if (d <= max_gap) candidates.push_back({ref(a), d, ref(b)});
    });
  }
  sort_join_candidates(candidates);

  const auto end_index = [&first_end](const PathEndRef& r) {
    return first_end[static_cast<std::size_t>(r.path)] + (r.end ? 1 : 0);
  };
  const std::size_t n = paths.size();
  std::vector<std::size_t> parent(n);
  std::vector<std::uint64_t> set_count(n, 1);
  std::vector<std::uint8_t> single_line(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    parent[i] = i;
    single_line[i] =
        paths[i].segs.size() == 1 && std::holds_alternative<geom2d::LineSeg>(paths[i].segs[0]) ? 1 : 0;
  }
  std::vector<std::size_t> link(ends.size(), kNone);
  for (const JoinCandidate& c : candidates) {
    const std::size_t ea = end_index(c.first);
    const std::size_t eb = end_index(c.second);
    if (link[ea] != kNone || link[eb] != kNone) continue;
    const std::size_t ra = find_root(parent, static_cast<std::size_t>(c.first.path));
    const std::size_t rb = find_root(parent, static_cast<std::size_t>(c.second.path));
    const bool closes = ra == rb;
    if (!closes) {
      parent[rb] = ra;
      set_count[ra] += set_count[rb];
      single_line[ra] = 0;
    } else if (set_count[ra] == 1 && single_line[ra] != 0) {
      continue;  // a single line is never closed on itself
    }
    link[ea] = eb;
    link[eb] = ea;
    const Path2D& holder = paths[static_cast<std::size_t>(c.first.path)];
    const Point2 pos = ends[ea].pos;
    result.records.push_back(
        {holder.id.empty() ? geom2d::point_label(pos) : holder.id, c.distance, pos, closes});
  }
  if (result.records.empty()) {
    result.paths = std::move(paths);
    return result;
  }

  // Chains: from each unvisited path find the free end of its chain (or its
  // own start for a loop), then walk the chain from there.
  std::vector<std::uint8_t> visited(n, 0);
  result.paths.reserve(n);
  const auto piece_from = [&paths, &ends](std::size_t e) {
    Path2D& p = paths[ends[e].path];
    return (e & 1U) != 0 ? geom2d::reverse_path(p) : std::move(p);
  };
  const auto append_gap_line = [](Path2D& r, Point2 to) {
    const Point2 d = geom2d::path_end(r) - to;
    if (d.x * d.x + d.y * d.y > 0.0) r.segs.emplace_back(geom2d::LineSeg{to});
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (visited[i] != 0) continue;
    if (first_end[i] == kNone) {
      result.paths.push_back(std::move(paths[i]));
      visited[i] = 1;
      continue;
    }
    std::size_t head = first_end[i];
    for (std::size_t cur = head;;) {
      const std::size_t l = link[cur];
      if (l == kNone) {
        head = cur;
        break;
      }
      if (ends[l].path == i) {
        head = first_end[i];
        break;
      }
      cur = l ^ 1U;
    }
    Path2D chain = piece_from(head);
    visited[ends[head].path] = 1;
    for (std::size_t exit = head ^ 1U;;) {
      const std::size_t l = link[exit];
      if (l == kNone) break;
      const std::size_t q = ends[l].path;
      if (visited[q] != 0) {
        append_gap_line(chain, chain.start);
        chain.closed = true;
        break;
      }
      Path2D piece = piece_from(l);
      append_gap_line(chain, piece.start);
      chain.segs.insert(chain.segs.end(), std::make_move_iterator(piece.segs.begin()),
                        std::make_move_iterator(piece.segs.end()));
      visited[q] = 1;
      exit = l ^ 1U;
    }
    result.paths.push_back(std::move(chain));
  }
  return result;
}

}  // namespace corvantile::gaps
