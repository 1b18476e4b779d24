#include "engines/mesh_boolean/mesh_boolean.h"

// The other translation unit that includes CGAL: triangle soups made solids,
// checked for closure, orientation and crossings.
#include "engines/mesh_boolean/mesh_boolean_internal.h"

// CGAL's algorithms, after the boxes' specialisation.
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/boost/graph/helpers.h>
#include <CGAL/box_intersection_d.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

#include "core/util/pool.h"

namespace corvantile::mesh_boolean {

namespace {

// Vertices with exactly equal coordinates become one (the lowest number
// wins); the result maps every vertex to its representative.
std::vector<std::size_t> merge_equal_vertices(const std::vector<double>& xyz) {
  const std::size_t n = xyz.size() / 3;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto key = [&](std::size_t i) { return std::tuple(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<std::size_t> rep(n);
  for (std::size_t k = 0; k < n;) {
    std::size_t end = k + 1;
    while (end < n && key(order[end]) == key(order[k])) ++end;
    for (std::size_t j = k; j < end; ++j) rep[order[j]] = order[k];  // stable: order[k] is the lowest
    k = end;
  }
  return rep;
}

// A mesh whose self-intersection test found no crossing, kept compactly:
// its corners' coordinates sorted, and its triangles as three numbers into
// them, ascending within each triangle and sorted.
struct CleanMesh {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

std::array<double, 3> coordinates(const FastPoint& p) {
  return {p.x(), p.y(), p.z()};
}

// The clean mesh's number of each vertex's point, or UINT32_MAX where it has
// no such point.
std::vector<std::uint32_t> clean_numbers(const CleanMesh& clean, const Mesh& mesh, const FastMap& at) {
  std::vector<std::uint32_t> number(mesh.num_vertices(), UINT32_MAX);
  for (VI v : mesh.vertices()) {
    const auto c = coordinates(at[v]);
    const auto it = std::lower_bound(clean.points.begin(), clean.points.end(), c);
    if (it != clean.points.end() && *it == c)
      number[v.idx()] = static_cast<std::uint32_t>(it - clean.points.begin());
  }
  return number;
}

std::array<std::uint32_t, 3> sorted_triangle(const Mesh& mesh, FI f,
                                             const std::vector<std::uint32_t>& number) {
  const HI h = mesh.halfedge(f);
  std::array<std::uint32_t, 3> t{number[mesh.source(h).idx()], number[mesh.target(h).idx()],
                                 number[mesh.target(mesh.next(h)).idx()]};
  std::sort(t.begin(), t.end());
  return t;
}

std::shared_ptr<const CleanMesh> clean_mesh(const Mesh& mesh, const FastMap& at) {
  auto clean = std::make_shared<CleanMesh>();
  // The vertices in the order of their points: each gets the number of its
  // point as the points are listed.
  std::vector<std::pair<std::array<double, 3>, std::uint32_t>> sorted;
  sorted.reserve(mesh.number_of_vertices());
  for (VI v : mesh.vertices()) sorted.emplace_back(coordinates(at[v]), static_cast<std::uint32_t>(v.idx()));
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint32_t> number(mesh.num_vertices(), UINT32_MAX);
  for (const auto& [c, v] : sorted) {
    if (clean->points.empty() || clean->points.back() != c) clean->points.push_back(c);
    number[v] = static_cast<std::uint32_t>(clean->points.size() - 1);
  }
  sorted = {};
  clean->triangles.reserve(mesh.number_of_faces());
  for (FI f : mesh.faces()) clean->triangles.push_back(sorted_triangle(mesh, f, number));
  std::sort(clean->triangles.begin(), clean->triangles.end());
  return clean;
}

// The triangles of the last meshes whose test found no crossing. A mesh
// that a boolean made from one of them keeps most of its triangles: two of
// those cross now exactly when they crossed then (the test asks predicates
// of their corners alone, and the corners they shared then they share now),
// so only the pairs with a triangle new to that mesh are tested. Kept for
// the process; the lock guards the list only, the meshes are never changed.
struct CleanTriangles {
  static constexpr std::size_t kMeshes = 4;
  std::mutex mutex;
  std::vector<std::shared_ptr<const CleanMesh>> meshes;  // newest last
};

CleanTriangles& clean_triangles() {
  static CleanTriangles memo;
  return memo;
}

// The library's exact test of whether two faces of the mesh cross, asked of
// the points `at` (faces sharing an edge or a corner count only where they
// overlap beyond it).
auto face_pair_test(const Mesh& mesh, const FastMap& at) {
  const FastKernel gt;
  return [&mesh, &at, segment = gt.construct_segment_3_object(), triangle = gt.construct_triangle_3_object(),
          meet = gt.do_intersect_3_object()](FI a, FI b) {
    return PMP::internal::do_faces_intersect<FastKernel>(mesh.halfedge(a), mesh.halfedge(b), mesh, at,
                                                         segment, triangle, meet);
  };
}

// Whether two faces of the mesh cross (meet anywhere but at the edges and
// corners they share), by the exact test of the library's self-intersection
// test, over every pair of faces whose boxes meet. The pairs are found in a
// grid: each face is filed in the cells its box overlaps, and a pair is
// tested in the one cell that holds the lowest corner of the overlap of
// their boxes. The cells are shared out among the pool's threads. A face
// without area counts as crossing, as it does for the library's test.
bool faces_cross(const Mesh& mesh, const FastMap& at) {
  std::vector<FI> faces;
  std::vector<CGAL::Bbox_3> boxes;
  faces.reserve(mesh.number_of_faces());
  boxes.reserve(mesh.number_of_faces());
  CGAL::Bbox_3 hull;
  for (FI f : mesh.faces()) {
    const HI h = mesh.halfedge(f);
    const FastPoint &p = at[mesh.source(h)], &q = at[mesh.target(h)], &r = at[mesh.target(mesh.next(h))];
    if (CGAL::collinear(p, q, r)) return true;
    faces.push_back(f);
    boxes.push_back(p.bbox() + q.bbox() + r.bbox());
    hull += boxes.back();
  }
  if (faces.size() < 2) return false;
  // A face is filed in at most kMostCells cells (below); the filings are
  // counted in 32 bits.
  constexpr std::uint64_t kMostCells = 64;
  // Where no grid serves, the library's test of the whole mesh.
  auto whole_mesh_test = [&] {
    return PMP::does_self_intersect(mesh, CGAL::parameters::vertex_point_map(at).geom_traits(FastKernel()));
  };
  if (faces.size() > UINT32_MAX / kMostCells) return whole_mesh_test();
  // Cells about twice as wide as a face's box on average, at most four per
  // face.
  double mean = 0;
  for (const auto& b : boxes)
    mean += std::max({b.xmax() - b.xmin(), b.ymax() - b.ymin(), b.zmax() - b.zmin()});
  mean /= static_cast<double>(boxes.size());
  Cells grid;
  if (!grid.fit(hull, 2 * mean, std::max<std::uint64_t>(1024, 4 * std::uint64_t{faces.size()})))
    return whole_mesh_test();
  const std::uint64_t cells = grid.count();
  // A face whose box overlaps more than kMostCells cells (a long face among
  // short ones) is not filed: it is tested with every face whose box meets
  // its own, apart from the grid.
  std::vector<std::uint32_t> large;
  auto each_cell = [&](const CGAL::Bbox_3& b, auto&& visit) {
    const auto r = grid.range(b);
    if (Cells::size(r) > kMostCells) return false;
    grid.any_of(r, [&](std::uint64_t c) {
      visit(c);
      return false;
    });
    return true;
  };
  // The faces of each cell, cell by cell: cell c's from filed[first[c]] up
  // to filed[first[c + 1]]. Each count goes two places up, so that filing
  // moves every start to the next cell's.
  std::vector<std::uint32_t> first(cells + 2, 0);
  for (std::size_t f = 0; f < boxes.size(); ++f)
    if (!each_cell(boxes[f], [&](std::uint64_t c) { ++first[c + 2]; }))
      large.push_back(static_cast<std::uint32_t>(f));
  std::partial_sum(first.begin(), first.end(), first.begin());
  std::vector<std::uint32_t> filed(first.back());
  for (std::size_t f = 0; f < boxes.size(); ++f)
    each_cell(boxes[f], [&](std::uint64_t c) { filed[first[c + 1]++] = static_cast<std::uint32_t>(f); });
  const auto test = face_pair_test(mesh, at);
  auto cross = [&](std::uint32_t x, std::uint32_t y) { return test(faces[x], faces[y]); };
  if (!large.empty()) {
    using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, std::uint32_t>;
    std::vector<Box> wide, all;
    wide.reserve(large.size());
    for (std::uint32_t f : large) wide.emplace_back(boxes[f], f);
    all.reserve(boxes.size());
    for (std::size_t f = 0; f < boxes.size(); ++f) all.emplace_back(boxes[f], static_cast<std::uint32_t>(f));
    struct Found {};
    try {
      CGAL::box_intersection_d(wide.begin(), wide.end(), all.begin(), all.end(),
                               [&](const Box& a, const Box& b) {
                                 if (a.info() != b.info() && cross(a.info(), b.info())) throw Found{};
                               });
    } catch (const Found&) {
      return true;
    }
  }
  // Runs of cells with about as many filings each.
  constexpr std::size_t kRuns = 64;
  std::array<std::uint64_t, kRuns + 1> bounds{};
  for (std::size_t r = 1; r < kRuns; ++r) {
    const std::size_t target = filed.size() * r / kRuns;
    bounds[r] = static_cast<std::uint64_t>(
        std::lower_bound(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(cells), target) -
        first.begin());
    bounds[r] = std::max(bounds[r], bounds[r - 1]);
  }
  bounds[kRuns] = cells;
  std::atomic<bool> found{false};
  pool::run_items(kRuns, [&](std::size_t r) {
    for (std::uint64_t c = bounds[r]; c < bounds[r + 1] && !found.load(std::memory_order_relaxed); ++c) {
      const std::size_t begin = first[c], end = first[c + 1];
      for (std::size_t x = begin; x + 1 < end; ++x) {
        const CGAL::Bbox_3& a = boxes[filed[x]];
        for (std::size_t y = x + 1; y < end; ++y) {
          const CGAL::Bbox_3& b = boxes[filed[y]];
          if (!CGAL::do_overlap(a, b)) continue;
          const std::uint64_t lowest = grid.key(grid.index(std::max(a.xmin(), b.xmin()), 0),
                                                grid.index(std::max(a.ymin(), b.ymin()), 1),
                                                grid.index(std::max(a.zmin(), b.zmin()), 2));
          if (lowest != c) continue;
          if (cross(filed[x], filed[y])) {
            found = true;
            return;
          }
        }
      }
    }
  });
  return found.load();
}

// Whether the closed mesh meets itself anywhere but at the edges and
// corners it shares, decided exactly on the points `at` (plain doubles):
// the test asks only predicates of those coordinates.
bool self_intersects(const Mesh& mesh, const FastMap& at) {
  std::vector<std::shared_ptr<const CleanMesh>> known;
  {
    CleanTriangles& memo = clean_triangles();
    std::lock_guard lock(memo.mutex);
    known = memo.meshes;
  }
  // The triangles new to the clean mesh that holds most of these.
  std::vector<FI> fresh;
  bool found = false;
  for (const auto& clean : known) {
    if (clean->points.size() >= UINT32_MAX) continue;
    const auto number = clean_numbers(*clean, mesh, at);
    std::vector<FI> unseen;
    for (FI f : mesh.faces()) {
      const auto t = sorted_triangle(mesh, f, number);
      if (t[2] == UINT32_MAX || !std::binary_search(clean->triangles.begin(), clean->triangles.end(), t))
        unseen.push_back(f);
    }
    if (!found || unseen.size() < fresh.size()) fresh = std::move(unseen);
    found = true;
  }
  bool crossing = false;
  std::shared_ptr<const CleanMesh> clean;
  if (!found || 2 * fresh.size() > mesh.number_of_faces()) {
    // The compact copy to remember is made beside the test (both only read
    // the mesh), and dropped if the test finds a crossing.
    pool::run_items(2, [&](std::size_t k) {
      if (k == 0)
        crossing = faces_cross(mesh, at);
      else
        clean = clean_mesh(mesh, at);
    });
  } else if (!fresh.empty()) {
    // Every pair with a new triangle whose boxes meet, each tested once by
    // the same exact test as the whole mesh's (faces sharing an edge or a
    // corner count only where they overlap beyond it).
    using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, FI,
                                                          CGAL::Box_intersection_d::ID_FROM_BOX_ADDRESS>;
    auto box_of = [&](FI f) {
      const HI h = mesh.halfedge(f);
      return Box(at[mesh.source(h)].bbox() + at[mesh.target(h)].bbox() + at[mesh.target(mesh.next(h))].bbox(),
                 f);
    };
    std::vector<bool> is_fresh(mesh.num_faces(), false);
    std::vector<Box> fresh_boxes;
    fresh_boxes.reserve(fresh.size());
    for (FI f : fresh) {
      is_fresh[f.idx()] = true;
      fresh_boxes.push_back(box_of(f));
    }
    std::vector<Box> all;
    all.reserve(mesh.number_of_faces());
    for (FI f : mesh.faces()) all.push_back(box_of(f));
    const auto cross = face_pair_test(mesh, at);
    struct Found {};
    try {
      CGAL::box_intersection_d(fresh_boxes.begin(), fresh_boxes.end(), all.begin(), all.end(),
                               [&](const Box& a, const Box& b) {
                                 const FI fa = a.info();
                                 const FI fb = b.info();
                                 if (fa == fb || (is_fresh[fb.idx()] && fb < fa)) return;
                                 if (cross(fa, fb)) throw Found{};
                               });
    } catch (const Found&) {
      crossing = true;
    }
  }
  // A mesh made only of clean triangles is clean: nothing new to remember.
  if (!crossing && !(found && fresh.empty())) {
    if (!clean) clean = clean_mesh(mesh, at);
    CleanTriangles& memo = clean_triangles();
    std::lock_guard lock(memo.mutex);
    if (memo.meshes.size() == CleanTriangles::kMeshes) memo.meshes.erase(memo.meshes.begin());
    memo.meshes.push_back(std::move(clean));
  }
  return crossing;
}

// What keeps triangles (three distinct vertex numbers each) from being a
// closed, consistently oriented manifold surface: an edge run twice the same
// way (a third triangle on an edge, or two triangles of opposite
// orientation) or a vertex whose triangles form more than one fan ("sheets"),
// else an edge run one way only ("open"). Filing every edge under its lower
// end answers for a million triangles in a few hundredths of a second.
enum class SoupFault { kNone, kSheets, kOpen };

// `Index` holds a vertex number and twice a corner number.
template <class Index>
SoupFault soup_fault_with(const std::vector<std::array<std::size_t, 3>>& tris, std::size_t vertices) {
  // Directed edge of corner c = 3t + k: from tris[t][k] to tris[t][(k + 1) % 3].
  const std::size_t n = 3 * tris.size();
  auto from = [&](std::size_t c) { return tris[c / 3][c % 3]; };
  auto to = [&](std::size_t c) { return tris[c / 3][(c % 3 + 1) % 3]; };
  // The edges by their lower end: the higher end, and the corner times two,
  // plus one where the edge runs from the higher end to the lower.
  struct Entry {
    Index other;
    Index corner_way;
  };
  std::vector<Index> first(vertices + 1, 0);
  for (std::size_t c = 0; c < n; ++c) ++first[std::min(from(c), to(c)) + 1];
  std::partial_sum(first.begin(), first.end(), first.begin());
  std::vector<Entry> entries(n);
  {
    std::vector<Index> next(first.begin(), first.end() - 1);
    for (std::size_t c = 0; c < n; ++c) {
      const std::size_t a = from(c), b = to(c);
      const std::size_t low = std::min(a, b);
      entries[next[low]++] = {static_cast<Index>(std::max(a, b)),
                              static_cast<Index>(2 * c + (a > b ? 1 : 0))};
    }
  }
  // An edge is two entries of opposite ways; the corner of the one is the
  // twin of the other's.
  std::vector<Index> twin(n);
  bool open = false;
  for (std::size_t v = 0; v < vertices; ++v) {
    const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(first[v]);
    const auto end = entries.begin() + static_cast<std::ptrdiff_t>(first[v + 1]);
    std::sort(begin, end, [](const Entry& x, const Entry& y) {
      return x.other != y.other ? x.other < y.other : x.corner_way < y.corner_way;
    });
    for (auto it = begin; it != end;) {
      auto last = it + 1;
      while (last != end && last->other == it->other) ++last;
      if (last - it == 1) {
        open = true;
      } else if (last - it > 2 || (it->corner_way & 1) == ((it + 1)->corner_way & 1)) {
        return SoupFault::kSheets;
      } else {
        twin[it->corner_way / 2] = (it + 1)->corner_way / 2;
        twin[(it + 1)->corner_way / 2] = it->corner_way / 2;
      }
      it = last;
    }
  }
  // Round each vertex from corner to corner: the corner after the twin of a
  // corner's edge is the next corner at the same vertex. On a closed
  // surface every vertex's corners make one cycle; a second cycle is a
  // second fan through the vertex. (An open surface's fans end at its
  // borders; it is refused as open anyway.)
  if (open) return SoupFault::kOpen;
  entries = {};
  std::vector<std::uint8_t> seen_corner(n, 0);
  std::vector<std::uint8_t> seen_vertex(vertices, 0);
  for (std::size_t c = 0; c < n; ++c) {
    if (seen_corner[c]) continue;
    const std::size_t v = from(c);
    if (seen_vertex[v]) return SoupFault::kSheets;
    seen_vertex[v] = 1;
    for (std::size_t k = c; !seen_corner[k];) {
      seen_corner[k] = 1;
      const std::size_t t = twin[k];
      k = 3 * (t / 3) + (t % 3 + 1) % 3;
    }
  }
  return SoupFault::kNone;
}

// `vertices` is above every vertex number of the triangles.
SoupFault soup_fault(const std::vector<std::array<std::size_t, 3>>& tris, std::size_t vertices) {
  if (vertices < UINT32_MAX && tris.size() < UINT32_MAX / 6)
    return soup_fault_with<std::uint32_t>(tris, vertices);
  return soup_fault_with<std::uint64_t>(tris, vertices);
}

}  // namespace

std::expected<Mesh, SolidError> mesh_from_soup(std::string_view stage, Soup soup, Checks checks) {
  std::vector<Point> points;
  std::vector<std::array<std::size_t, 3>> polygons;
  {
    const auto rep = merge_equal_vertices(soup.xyz);
    std::vector<std::size_t> new_index(rep.size(), SIZE_MAX);
    for (std::size_t i = 0; i < rep.size(); ++i) {
      if (rep[i] != i) continue;
      new_index[i] = points.size();
      points.emplace_back(soup.xyz[3 * i], soup.xyz[3 * i + 1], soup.xyz[3 * i + 2]);
    }
    polygons.reserve(soup.tris.size() / 3);
    for (std::size_t t = 0; t + 2 < soup.tris.size(); t += 3) {
      const std::size_t a = new_index[rep[soup.tris[t]]];
      const std::size_t b = new_index[rep[soup.tris[t + 1]]];
      const std::size_t c = new_index[rep[soup.tris[t + 2]]];
      if (a == b || b == c || a == c) continue;
      polygons.push_back({a, b, c});
    }
  }
  soup = {};
  if (polygons.empty()) return Mesh{};
  switch (soup_fault(polygons, points.size())) {
    case SoupFault::kSheets:
      return refused(stage,
                     "the mesh has an edge or a vertex shared by more than one surface sheet, "
                     "or triangles of opposite orientation meet");
    case SoupFault::kOpen:
      return refused(stage, "the mesh has open edges");
    case SoupFault::kNone:
      break;
  }
  Mesh mesh;
  PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
  points = {};
  polygons = {};
  auto fast = mesh.add_property_map<VI, FastPoint>("v:corvantile_fast").first;
  auto fill_fast = [&] {
    for (VI v : mesh.vertices()) {
      const Point& p = mesh.point(v);
      fast[v] = FastPoint(round_coordinate(p.x()), round_coordinate(p.y()), round_coordinate(p.z()));
    }
  };
  fill_fast();
  const auto on_doubles = CGAL::parameters::vertex_point_map(fast).geom_traits(FastKernel());

  // Triangles with three collinear corners: collapse or flip them away
  // (which keeps the surface closed).
  bool degenerate = false;
  for (auto f : mesh.faces()) {
    if (PMP::is_degenerate_triangle_face(f, mesh, on_doubles)) {
      degenerate = true;
      break;
    }
  }
  if (degenerate) {
    PMP::remove_degenerate_faces(mesh);
    mesh.collect_garbage();
    if (mesh.is_empty()) return refused(stage, "the mesh encloses no volume");
    fill_fast();
    if (!CGAL::is_closed(mesh)) return refused(stage, "the mesh has open edges");
  }
  if (checks == Checks::kFull) {
    if (degenerate ? PMP::does_self_intersect<CGAL::Parallel_if_available_tag>(mesh, on_doubles)
                   : self_intersects(mesh, fast))
      return refused(stage, "the mesh intersects itself");
    PMP::orient_to_bound_a_volume(mesh, on_doubles);
  }
  mesh.remove_property_map(fast);
  if (!(signed_volume(mesh) > 0)) return refused(stage, "the mesh encloses no volume");
  return mesh;
}

}  // namespace corvantile::mesh_boolean
