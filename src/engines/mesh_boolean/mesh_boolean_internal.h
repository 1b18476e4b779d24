#pragma once

// What the two files of the library (mesh_boolean*.cpp, the only ones that
// include CGAL) share: the kernel and mesh types, the solid's insides, the
// soup record, the grid of cells and the check that makes a solid of a soup.
// Each file includes it before any of CGAL's algorithms, for the
// specialisation of the boxes below.
#include <CGAL/Box_intersection_d/Box_with_info_d.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

// Where a box of one mesh's faces and a box of the other's edges start at
// the same coordinate, the corefinement's search orders them by their
// addresses, and the order it finds pairs in decides the order of the points
// it makes and how it triangulates a face cut through points on one circle.
// The two lists of boxes lie wherever the allocator put them; numbered as
// they are made instead (the faces' first), the boxes give one result on
// every run.
namespace CGAL::Box_intersection_d {
template <>
class Box_with_info_d<double, 3, CGAL::SM_Halfedge_index, ID_FROM_BOX_ADDRESS>
    : public Box_with_info_d<double, 3, CGAL::SM_Halfedge_index, ID_EXPLICIT> {
 public:
  using Box_with_info_d<double, 3, CGAL::SM_Halfedge_index, ID_EXPLICIT>::Box_with_info_d;
};
}  // namespace CGAL::Box_intersection_d

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/mesh_boolean/mesh_boolean.h"

namespace corvantile::mesh_boolean {

namespace PMP = CGAL::Polygon_mesh_processing;

// Exact constructions: every intersection point is held as an exact
// rational until export. The inexact kernel is kept selectable for
// measurements only.
#ifdef CORVANTILE_MESH_BOOLEAN_INEXACT
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
#else
using Kernel = CGAL::Exact_predicates_exact_constructions_kernel;
#endif
using FT = Kernel::FT;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
using Loops = std::vector<std::vector<std::array<double, 2>>>;

struct Solid::Impl {
  Mesh mesh;
};

// Why an exact result is refused.
inline constexpr const char* kNotManifold =
    "the exact result isn't a manifold surface (the bodies touch along an edge, for example)";
inline constexpr const char* kNotClosed = "the exact result has open edges";

inline std::unexpected<SolidError> refused(std::string_view stage, std::string detail) {
  return std::unexpected(SolidError::refused(std::string(stage), std::move(detail)));
}

// The nearest double of an exact coordinate. A coordinate that is still a
// plain double (its interval is a point) needs no exact evaluation.
inline double round_coordinate(const FT& v) {
#ifdef CORVANTILE_MESH_BOOLEAN_INEXACT
  return v;
#else
  const auto& approx = v.approx();
  if (approx.inf() == approx.sup()) return approx.inf();
  return CGAL::to_double(v.exact());
#endif
}

// A triangle soup: x, y, z per vertex and three vertex numbers per triangle.
struct Soup {
  std::vector<double> xyz;
  std::vector<std::uint64_t> tris;

  std::uint64_t add_vertex(double x, double y, double z) {
    xyz.insert(xyz.end(), {x, y, z});
    return xyz.size() / 3 - 1;
  }
  void add_triangle(std::uint64_t a, std::uint64_t b, std::uint64_t c) { tris.insert(tris.end(), {a, b, c}); }
};

double signed_volume(const Mesh& mesh);

enum class Checks { kTrusted, kFull };

// Points of plain doubles for predicates only: the inexact-constructions
// kernel decides every predicate exactly on double coordinates, without the
// bookkeeping of lazy exact numbers.
using FastKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using FastPoint = FastKernel::Point_3;
using VI = Mesh::Vertex_index;
using FI = Mesh::Face_index;
using HI = Mesh::Halfedge_index;

using FastMap = Mesh::Property_map<VI, FastPoint>;

// A grid of cells over a box. A coordinate's cell is clamped to the grid
// and keeps the order of coordinates, so two boxes that share a point share
// a cell, and a point of a box lies in a cell of the box's range.
class Cells {
 public:
  // Cells at least `cell` wide, as few more as keep their number at most
  // `most`; false (and no grid) where the box has no finite extent.
  bool fit(const CGAL::Bbox_3& over, double cell, std::uint64_t most) {
    hull_ = over;
    const std::array<double, 3> span{over.xmax() - over.xmin(), over.ymax() - over.ymin(),
                                     over.zmax() - over.zmin()};
    const double widest = std::max({span[0], span[1], span[2]});
    if (!(widest > 0) || !std::isfinite(widest) || !std::isfinite(cell)) return false;
    cell = std::max(cell, widest / 4096);
    for (;;) {
      std::uint64_t count = 1;
      for (int a = 0; a < 3; ++a) {
        n_[a] = static_cast<std::uint64_t>(span[a] / cell) + 1;
        count *= n_[a];
      }
      if (count <= most) break;
      cell *= 1.25;
    }
    scale_ = 1.0 / cell;
    return true;
  }

  std::uint64_t count() const { return n_[0] * n_[1] * n_[2]; }
  std::uint64_t key(std::uint64_t i, std::uint64_t j, std::uint64_t k) const {
    return (i * n_[1] + j) * n_[2] + k;
  }
  std::uint64_t index(double x, int a) const {
    const double t = (x - hull_.min(a)) * scale_;
    return t > 0 ? static_cast<std::uint64_t>(std::min(t, static_cast<double>(n_[a] - 1))) : 0;
  }
  // The cells of a box: the lowest and the highest along each axis.
  std::array<std::uint64_t, 6> range(const CGAL::Bbox_3& b) const {
    return {index(b.xmin(), 0), index(b.ymin(), 1), index(b.zmin(), 2),
            index(b.xmax(), 0), index(b.ymax(), 1), index(b.zmax(), 2)};
  }
  static std::uint64_t size(const std::array<std::uint64_t, 6>& r) {
    return (r[3] - r[0] + 1) * (r[4] - r[1] + 1) * (r[5] - r[2] + 1);
  }
  // Calls visit(key) for each cell of the range until it answers true;
  // whether one did.
  template <class Visit>
  bool any_of(const std::array<std::uint64_t, 6>& r, Visit&& visit) const {
    for (std::uint64_t i = r[0]; i <= r[3]; ++i)
      for (std::uint64_t j = r[1]; j <= r[4]; ++j)
        for (std::uint64_t k = r[2]; k <= r[5]; ++k)
          if (visit(key(i, j, k))) return true;
    return false;
  }

 private:
  CGAL::Bbox_3 hull_;
  std::array<std::uint64_t, 3> n_{};
  double scale_ = 0;
};

// The soup as a solid: equal vertices merged, degenerate triangles dropped,
// then closedness, self-intersection and orientation checked. Trusted soups
// (our own primitives) skip the self-intersection test and keep their
// orientation. The tests of the geometry run on the points as plain
// doubles (what they are on import): every predicate stays exact, without
// the bookkeeping of lazy exact numbers. A soup that is not a solid is
// Refused at `stage`.
std::expected<Mesh, SolidError> mesh_from_soup(std::string_view stage, Soup soup, Checks checks);

}  // namespace corvantile::mesh_boolean
