/*
 * Indexes the edges of a triangle list with a counting sort and looks up single edges in the
 * result. The build counts edges per smaller vertex, turns the counts into offsets and places the
 * uses, then sorts each group by the larger vertex. Lookups rely on that order, since they return
 * the uses of one edge as a single contiguous run.
 */
#include "core/mesh/mesh_edges.h"

#include <algorithm>
#include <string>

#include "core/progress.h"
#include "core/util/fatal.h"
#include "core/util/hugepages.h"

namespace corvantile::mesh_edges {

namespace {

// The use number breaks ties because std::sort does not keep the order of equal elements.
bool before(const EdgeUse& a, const EdgeUse& b) {
  return a.hi != b.hi ? a.hi < b.hi : a.use < b.use;
}

// Groups are filled in ascending use order, so ordering by hi alone keeps
// the use order within a run; most groups hold a handful of uses.
void sort_group(EdgeUse* begin, EdgeUse* end) {
  if (end - begin > 24) {
    std::sort(begin, end, before);
    return;
  }
  for (EdgeUse* i = begin + 1; i < end; ++i) {
    const EdgeUse v = *i;
    EdgeUse* j = i;
    while (j > begin && (j - 1)->hi > v.hi) {
      *j = *(j - 1);
      --j;
    }
    *j = v;
  }
}

}  // namespace

EdgeTable build(std::span<const Tri> triangles, bool tick) {
  if (triangles.size() > mesh::kMaxTriangles) {
    fatal::fail(std::to_string(triangles.size()) + " triangles exceed the mesh limit");
  }
  EdgeTable table;
  std::size_t n = triangles.size();
  if (tick) {
    for (std::size_t i = 0; i < n; i += 4096) {
      if (progress::progress_tick(i)) {
        // The table then covers only the triangles before i, which is none if the first tick
        // already stops.
        n = i;
        table.stopped = true;
        break;
      }
    }
  }
  const std::span<const Tri> tris = triangles.first(n);
  std::uint32_t top = 0;
  bool any = false;
  for (const Tri& t : tris) {
    top = std::max({top, t[0], t[1], t[2]});
    any = true;
  }
  // Without triangles the offsets shrink to a single 0, so no group exists.
  const std::size_t vertices = any ? static_cast<std::size_t>(top) + 1 : 0;
  table.triangles = n;
  // Counting sort by lo: count, running sums to the group ends, then fill
  // from the back so that each group comes out in ascending use order.
  hugepages::assign(table.first, vertices + 1, std::uint32_t{0});
  for (const Tri& t : tris) {
    ++table.first[std::min(t[0], t[1])];
    ++table.first[std::min(t[1], t[2])];
    ++table.first[std::min(t[2], t[0])];
  }
  // After this each entry is the end of its group, and the fill steps it down to the start. The
  // single triangle {0, 1, 2} counts 2, 1, 0, 0, sums to 2, 3, 3, 3 and ends as 0, 2, 3, 3; the
  // last entry is never counted into and closes the last group.
  std::uint32_t sum = 0;
  for (std::uint32_t& f : table.first) {
    sum += f;
    f = sum;
  }
  hugepages::reserve(table.uses, 3 * n);
  table.uses.resize(3 * n);
  for (std::size_t i = n; i-- > 0;) {
    const Tri& t = tris[i];
    const auto base = static_cast<std::uint32_t>(3 * i);
    for (std::uint32_t c = 3; c-- > 0;) {
      const std::uint32_t a = t[c];
      const std::uint32_t b = t[c == 2 ? 0 : c + 1];
      const std::uint32_t lo = std::min(a, b);
      table.uses[--table.first[lo]] = {std::max(a, b), base + c};
    }
  }
  for (std::size_t lo = 0; lo < vertices; ++lo) {
    sort_group(table.uses.data() + table.first[lo], table.uses.data() + table.first[lo + 1]);
  }
  return table;
}

std::span<const EdgeUse> find(const EdgeTable& table, std::uint32_t lo, std::uint32_t hi) {
  // Catches a vertex above the highest one used as well as a table without offsets; past this
  // check first[lo + 1] exists.
  if (static_cast<std::size_t>(lo) + 1 >= table.first.size()) return {};
  const EdgeUse* begin = table.uses.data() + table.first[lo];
  const EdgeUse* end = table.uses.data() + table.first[lo + 1];
  if (end - begin <= 16) {
    while (begin != end && begin->hi < hi) ++begin;
  } else {
    begin = std::lower_bound(begin, end, hi, [](const EdgeUse& u, std::uint32_t h) { return u.hi < h; });
  }
  const EdgeUse* last = begin;
  while (last != end && last->hi == hi) ++last;
  return {begin, last};
}

UnionFind::UnionFind(std::size_t n) {
  hugepages::reserve(parent_, n);
  parent_.resize(n);
  for (std::size_t i = 0; i < n; ++i) parent_[i] = static_cast<std::uint32_t>(i);
}

}  // namespace corvantile::mesh_edges
