#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/geom/vec3.h"
#include "core/model/trimesh.h"

// Segmentation of faceted cylinder bands: among the planar faces of one
// body, the bands of four-sided facets that are the faceted side of a
// cylinder (a hole, a boss, a fillet), each with the cylinder fitted to it.
namespace corvantile::segment {

using geom3d::Vec3;
using mesh::PlanarFace;

// A smooth neighbour of a quad: the quad across the edge in slot `slot` of
// this quad's outer loop (from loop[slot] to loop[(slot + 1) mod 4]), and
// the unit direction of that edge (zero for an edge shorter than 1e-15).
struct FaceNeighbour {
  std::uint64_t face = 0;
  std::uint64_t slot = 0;
  Vec3 dir;
  friend bool operator==(const FaceNeighbour&, const FaceNeighbour&) = default;
};

// The directed edges of every loop of every face: (a, b) to the face whose
// loop runs from a to b (the later face where two claim one edge).
class EdgeMap {
 public:
  void reserve(std::size_t n) { map_.reserve(n); }
  void set(std::uint32_t a, std::uint32_t b, std::uint64_t face) { map_[key(a, b)] = face; }
  std::optional<std::uint64_t> find(std::uint32_t a, std::uint32_t b) const {
    const auto it = map_.find(key(a, b));
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  bool empty() const { return map_.empty(); }

 private:
  static std::uint64_t key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }
  std::unordered_map<std::uint64_t, std::uint64_t> map_;
};

// Per face its smooth neighbours in ascending slot (empty for faces that
// are not quads), and the directed-edge map.
struct FaceAdjacency {
  std::vector<std::vector<FaceNeighbour>> neighbours;
  EdgeMap edges;
};

// One recognised band: its faces in strip order, a point on the axis (in
// the plane through the origin square to it), the unit axis, the radius,
// and whether the facets face away from the axis (a boss, a shaft) rather
// than towards it (a hole).
struct CylinderFit {
  std::vector<std::uint64_t> faces;
  Vec3 point;
  Vec3 axis;
  double radius = 0.0;
  bool outward = false;
};

// No limit on how far a fitted cylinder bulges from its facets.
inline constexpr double kNoChordLimit = std::numeric_limits<double>::infinity();

// A face is a quad when it has one loop of four vertices.
bool is_quad(const PlanarFace& face);

// The entries of face f's neighbour list whose face is in `sorted` (face
// indices in ascending order), in list order.
std::vector<FaceNeighbour> neighbours_within(const std::vector<std::vector<FaceNeighbour>>& neighbours,
                                             std::uint64_t f, std::span<const std::uint64_t> sorted);

// The directed-edge map of the faces and the neighbour table of their
// quads: neighbours across an edge that bends by 0.3° to 30° and lies
// within half a degree of square to both normals. A progress tick per face
// in each of the two passes; a cancel leaves the rest unfilled.
FaceAdjacency face_adjacency(const std::vector<Vec3>& vertices, const std::vector<PlanarFace>& faces);

// The bands of the body, fitted: each connected group of linked quads is
// fitted whole or, failing that, the faces of it that lie on one circle
// (found by 64 seeded random tries) are fitted piece by piece; a band that
// shares a vertex with an earlier one is dropped, and so is one that
// reaches an open edge of the mesh. `tolerance` (mm) bounds the circle
// consensus and the fit, `chordal` (mm) how far a fitted cylinder may bulge
// from its facets (see `surfaces::fit_region_axis`). Cancelled through the
// progress reporter, it returns the bands found before the stop.
std::vector<CylinderFit> segment_mesh(const std::vector<Vec3>& vertices, const std::vector<PlanarFace>& faces,
                                      double tolerance, double chordal = kNoChordLimit);

}  // namespace corvantile::segment
