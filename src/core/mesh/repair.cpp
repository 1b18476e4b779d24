/*
 * Removes coincident faces, closes cracks with a coarser weld, evens out the winding and words the
 * result as one line. repair_mesh drives the steps, each working on the triangles the one before
 * left. An edge table travels with the mesh: turning a triangle over keeps it usable, while new
 * vertex numbers or removed triangles call for a new one. A stopped run returns the counts
 * gathered so far.
 */
#include "core/mesh/repair.h"

#include <algorithm>
#include <cmath>

#include "core/mesh/mesh_edges.h"
#include "core/mesh/sliver.h"
#include "core/mesh/weld.h"
#include "core/progress.h"
#include "core/util/hugepages.h"
#include "core/util/numfmt.h"

namespace corvantile::repair {

namespace {

using mesh::Tri;

// Both the limit below which a second weld is tried and the distance it uses. summarize_repair
// prints the same distance from its own literal, so the two must stay equal.
constexpr double kReweld = 0.01;

Tri rotate(const Tri& t) {
  return {t[1], t[2], t[0]};
}

// For two triangles on the same three distinct vertices, false means opposite winding: (0, 1, 2)
// matches (2, 0, 1) but not (0, 2, 1).
bool same_cycle(const Tri& a, const Tri& b) {
  return a == b || a == rotate(b) || a == rotate(rotate(b));
}

// A triangle with its vertex set sorted, for grouping coincident faces.
struct FaceKey {
  std::uint32_t mid = 0;
  std::uint32_t top = 0;
  std::uint32_t tri = 0;
};

bool key_before(const FaceKey& a, const FaceKey& b) {
  if (a.mid != b.mid) return a.mid < b.mid;
  if (a.top != b.top) return a.top < b.top;
  // The triangle index breaks ties, so no two keys are equal and a group starts with its
  // lowest-numbered triangle.
  return a.tri < b.tri;
}

// Marks the triangles of one group of coincident faces for removal.
void mark_group(const std::vector<Tri>& tris, const FaceKey* begin, const FaceKey* end,
                std::vector<std::uint8_t>& removed) {
  const Tri& ref = tris[begin->tri];
  std::vector<std::uint32_t> same;
  std::vector<std::uint32_t> opposite;
  for (const FaceKey* k = begin; k != end; ++k) {
    (same_cycle(tris[k->tri], ref) ? same : opposite).push_back(k->tri);
  }
  const std::size_t pairs = std::min(same.size(), opposite.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    removed[same[i]] = 1;
    removed[opposite[i]] = 1;
  }
  // Starting at pairs + 1 spares one survivor. With three faces one way and one the other, pairs
  // is 1: one of each goes, same[1] stays and same[2] goes. With equal counts the whole group
  // vanishes.
  const std::vector<std::uint32_t>& rest = same.size() > pairs ? same : opposite;
  for (std::size_t i = pairs + 1; i < rest.size(); ++i) removed[rest[i]] = 1;
}

}  // namespace

std::uint64_t remove_duplicate_faces(TriMesh& mesh) {
  std::vector<Tri>& tris = mesh.triangles;
  const std::size_t n = tris.size();
  // Group by vertex set: a counting sort by the smallest vertex, then each
  // bucket sorted by the other two and the triangle index.
  std::uint32_t top = 0;
  for (const Tri& t : tris) top = std::max({top, t[0], t[1], t[2]});
  const std::size_t buckets = n == 0 ? 0 : static_cast<std::size_t>(top) + 1;
  std::vector<std::uint32_t> first;
  // The extra slot counts nothing and ends up holding n, which gives the last bucket its end.
  hugepages::assign(first, buckets + 1, std::uint32_t{0});
  for (std::size_t i = 0; i < n; ++i) {
    if (progress::progress_tick(i)) return 0;
    const Tri& t = tris[i];
    ++first[std::min({t[0], t[1], t[2]})];
  }
  // Turns counts into bucket ends; the fill below steps each back to its bucket's start. Counts 2,
  // 0, 1, 0 become 2, 2, 3, 3 and, after the fill, 0, 2, 2, 3.
  std::uint32_t sum = 0;
  for (std::uint32_t& f : first) {
    sum += f;
    f = sum;
  }
  std::vector<FaceKey> keys;
  hugepages::reserve(keys, n);
  keys.resize(n);
  for (std::size_t i = n; i-- > 0;) {
    Tri s = tris[i];
    std::sort(s.begin(), s.end());
    keys[--first[s[0]]] = {s[1], s[2], static_cast<std::uint32_t>(i)};
  }
  std::vector<std::uint8_t> removed(n, 0);
  std::uint64_t group = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    FaceKey* it = keys.data() + first[b];
    FaceKey* end = keys.data() + first[b + 1];
    std::sort(it, end, key_before);
    while (it != end) {
      FaceKey* run = it;
      while (it != end && it->mid == run->mid && it->top == run->top) ++it;
      if (it - run < 2) continue;
      // Up to here only the removal marks have changed, so a stop can still leave the mesh as it
      // was.
      if (progress::progress_tick(group++)) return 0;
      mark_group(tris, run, it, removed);
    }
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!removed[i]) tris[out++] = tris[i];
  }
  tris.resize(out);
  return n - out;
}

std::uint64_t unify_winding(TriMesh& mesh) {
  return unify_winding(mesh, mesh_edges::build(mesh.triangles, true));
}

std::uint64_t unify_winding(TriMesh& mesh, const mesh_edges::EdgeTable& table) {
  std::vector<Tri>& tris = mesh.triangles;
  if (table.stopped) return 0;
  const std::size_t n = tris.size();
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::uint32_t> queue;
  // A triangle is queued at most once in the whole call, so n entries are enough for any patch.
  hugepages::reserve(queue, n);
  std::uint64_t flips = 0;
  std::uint64_t steps = 0;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (visited[seed]) continue;
    visited[seed] = 1;
    queue.clear();
    queue.push_back(static_cast<std::uint32_t>(seed));
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t t = queue[head];
      if (progress::progress_tick(++steps)) return flips;
      for (std::uint32_t c = 0; c < 3; ++c) {
        const std::uint32_t a = tris[t][c];
        const std::uint32_t b = tris[t][(c + 1) % 3];
        const auto uses = mesh_edges::find(table, std::min(a, b), std::max(a, b));
        // An open edge has no neighbour to agree with, and an edge of three or more triangles no
        // single one; the walk crosses neither.
        if (uses.size() != 2) continue;
        const std::uint32_t t0 = mesh_edges::tri_of(uses[0].use);
        const std::uint32_t u = t0 == t ? mesh_edges::tri_of(uses[1].use) : t0;
        // A triangle already reached is not turned again, so the walk ends even on a one-sided
        // surface, where not every edge can agree.
        if (u == t || visited[u]) continue;
        visited[u] = 1;
        Tri& tu = tris[u];
        // Agreeing neighbours run their edge in opposite directions. If t is (0, 1, 2) and u is
        // (0, 1, 3), both run 0→1, and the swap makes u (0, 3, 1), which runs 1→0.
        if ((tu[0] == a && tu[1] == b) || (tu[1] == a && tu[2] == b) || (tu[2] == a && tu[0] == b)) {
          std::swap(tu[1], tu[2]);
          ++flips;
        }
        queue.push_back(u);
      }
    }
  }
  return flips;
}

RepairStats repair_mesh(TriMesh& mesh, double merge_distance, std::uint32_t max_hole) {
  RepairStats stats;
  stats.duplicate_faces = remove_duplicate_faces(mesh);

  // One edge table serves the census, the fans and the split; a second one,
  // built after the split, the winding and the holes.
  mesh_edges::EdgeTable table = mesh_edges::build(mesh.triangles, true);
  const std::uint64_t open = mesh::count_edge_uses(table).open;
  if (merge_distance < kReweld && open > 0) {
    // The coarser weld runs over the mesh's own corners, in triangle order,
    // exactly as over its triangle soup.
    mesh::WeldGrid grid(kReweld, mesh.vertices.size());
    // Built apart from the mesh, which stays untouched unless the weld leaves fewer open edges; a
    // tie keeps the mesh.
    TriMesh candidate;
    hugepages::reserve(candidate.triangles, mesh.triangles.size());
    mesh::weld_triangles(
        grid, mesh.triangles.size(),
        [&](std::size_t i, mesh::SoupTri& corners) {
          const Tri& t = mesh.triangles[i];
          corners = {mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]};
        },
        candidate.triangles, true);
    candidate.vertices = grid.take_vertices();
    sliver::remove_without_area(candidate, kReweld);
    mesh_edges::EdgeTable candidate_table = mesh_edges::build(candidate.triangles, true);
    if (mesh::count_edge_uses(candidate_table).open < open) {
      mesh = std::move(candidate);
      const std::uint64_t removed = remove_duplicate_faces(mesh);
      stats.duplicate_faces += removed;
      // The candidate's table describes the mesh it became, as long as no duplicate was removed
      // after the move.
      table = removed == 0 ? std::move(candidate_table) : mesh_edges::build(mesh.triangles, true);
      stats.rewelded = true;
    }
  }

  if (progress::progress_stage("repair", 0.3)) return stats;
  stats.nonmanifold_edges = mesh::count_edge_uses(table).nonmanifold;
  stats.pinched_vertices = count_pinched_vertices(mesh, table);
  stats.duplicated_vertices = split_nonmanifold(mesh, table);
  // Copied vertices give corners new numbers, so the old table's vertex pairs no longer fit.
  if (stats.duplicated_vertices != 0) table = mesh_edges::build(mesh.triangles, true);
  if (progress::progress_stage("repair", 0.6)) return stats;
  stats.flipped_faces = unify_winding(mesh, table);
  if (progress::progress_stage("repair", 0.9)) return stats;
  const HoleCounts holes = fill_holes(mesh, max_hole, table);
  stats.holes_filled = holes.filled;
  stats.holes_left = holes.left;
  return stats;
}

}  // namespace corvantile::repair

namespace corvantile::core {

std::string summarize_repair(const mesh::RepairStats& s) {
  const auto n = [](std::uint64_t v) { return numfmt::integer(static_cast<unsigned long long>(v)); };
  std::vector<std::string> parts;
  if (s.duplicate_faces != 0) parts.push_back("removed " + n(s.duplicate_faces) + " duplicate face(s)");
  if (s.rewelded) parts.push_back("re-welded cracks at " + numfmt::shortest_plain(0.01) + " mm");
  // The edge and vertex counts, taken before the split, are mentioned only when it made copies.
  if (s.duplicated_vertices != 0) {
    parts.push_back("split " + n(s.nonmanifold_edges) + " non-manifold edge(s) and " + n(s.pinched_vertices) +
                    " pinched vertex(es) by duplicating " + n(s.duplicated_vertices) + " vertices");
  }
  if (s.flipped_faces != 0)
    parts.push_back("flipped " + n(s.flipped_faces) + " inconsistently wound face(s)");
  if (s.holes_filled != 0) parts.push_back("filled " + n(s.holes_filled) + " hole(s)");
  if (s.holes_left != 0) parts.push_back("left " + n(s.holes_left) + " hole(s) too large or tangled to fill");
  if (parts.empty()) return "nothing to fix";
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += ", " + parts[i];
  return out;
}

}  // namespace corvantile::core
