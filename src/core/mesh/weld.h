#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/mesh/mesh_edges.h"
#include "core/model/trimesh.h"

// Welding of triangle corners on a grid, the area test of welded triangles
// and the undirected edge census, shared by the mesh loader, repair,
// statistics and the STEP reader.
namespace corvantile::mesh {

// The tolerance every weld uses: `t` when it is above 1e-9, else 1e-9 (also
// for a value that is not a number).
double floor_tolerance(double t);

// One weld run: corners that fall into one cell of a grid of side `t` become
// one vertex, numbered in the order the cells are first met and placed at
// the first point met in the cell. Cells are rounded, never searched: points
// closer than t in neighbouring cells stay apart.
//
// The map is an open-addressing table of (hash tag, vertex index) slots; a
// candidate is confirmed by recomputing the cell of the vertex it names, so
// the table needs no copy of the cell keys.
class WeldGrid {
 public:
  struct Cell {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  // `tolerance` is used as given (floor it with `floor_tolerance` first);
  // `expected_vertices` sizes the table and the vertex list up front.
  explicit WeldGrid(double tolerance, std::size_t expected_vertices = 0);

  double tolerance() const { return t_; }
  const std::vector<Vec3>& vertices() const { return vertices_; }
  // Hands the vertex list over and releases the table; the grid takes no
  // further lookups.
  std::vector<Vec3> take_vertices();

  // Per axis: the coordinate divided by t, rounded half away from zero, as a
  // signed 64-bit integer (NaN gives 0, values beyond the range saturate).
  Cell cell_of(Vec3 p) const;
  static std::uint64_t hash_of(const Cell& c);
  // A hint that the slot of `hash` is about to be read.
  void prefetch(std::uint64_t hash) const;
  // The vertex of cell `c` (whose hash is `hash`), appending `p` as a new
  // vertex when the cell is new.
  std::uint32_t find_or_add(Vec3 p, const Cell& c, std::uint64_t hash);

 private:
  // Appends p as a new vertex whose cell takes the empty slot i.
  std::uint32_t add(Vec3 p, std::uint64_t tag, std::uint64_t slot);
  void grow();
  void insert_new(std::uint64_t hash, std::uint32_t index);

  double t_;
  std::vector<std::uint64_t> slots_;
  std::uint64_t mask_ = 0;
  std::size_t grow_at_ = 0;
  std::vector<Vec3> vertices_;
};

// Only tests call it: one point welded at a time, to test the grid's cells.
// The vertex that stands for the point, appending a new one when its cell is
// new.
std::uint32_t weld_lookup(WeldGrid& grid, Vec3 p);

// Whether the triangle stays after a weld with tolerance t: the length of
// (B − A) × (C − A), twice its area, is strictly greater than t².
bool triangle_has_area(const std::vector<Vec3>& vertices, double t, const Tri& tri);

// The whole soup welded with the floored tolerance, triangles with two
// corners in one cell dropped, then triangles without area taken out
// without opening the mesh (`sliver::remove_without_area`; the vertex list
// is not compacted). A triangle with a corner that is not a
// finite number is dropped before it reaches the grid, so it cannot pull
// other corners into its cell. Reports the stage "weld"; a cancelled run
// returns what was welded before the stop.
TriMesh weld_vertices(std::span<const SoupTri> soup, double t);

// Edges used by exactly one triangle and by more than two.
struct EdgeCounts {
  std::uint64_t open = 0;
  std::uint64_t nonmanifold = 0;
  friend bool operator==(const EdgeCounts&, const EdgeCounts&) = default;
};

// The undirected edge census of a triangle list. A progress tick per
// triangle; a stopped run counts the triangles seen before the stop.
EdgeCounts count_edge_uses(std::span<const Tri> triangles);
// The census of the triangles an edge table holds.
EdgeCounts count_edge_uses(const mesh_edges::EdgeTable& table);

// ---- for the mesh loader ---------------------------------------------------

// How a run of `weld_triangles` ended.
struct WeldRun {
  enum class Stop : std::uint8_t { Done, Cancelled, NotFinite } stop = Stop::Done;
  // The triangle at which the run stopped (its count when Done).
  std::size_t at = 0;
};

// Welds `n` triangles, the corners of triangle i given by `source(i, tri)`,
// into `grid`, appending each triangle whose three vertices differ to `out`.
// Reports the stage "weld" at every 4096th triangle while the thread's
// reporter is active. A triangle with a corner that is not finite stops the
// run (`skip_not_finite` false) or is left out (true).
template <typename Source>
WeldRun weld_triangles(WeldGrid& grid, std::size_t n, Source&& source, std::vector<Tri>& out,
                       bool skip_not_finite);

}  // namespace corvantile::mesh

#include "core/mesh/weld_impl.h"
