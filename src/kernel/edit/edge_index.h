#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/lib/body.h"

// The sharp edges of a body, listed so that features acting on edges can
// refer to them: each record holds a polyline, midpoint, length, the outward
// normals of the two faces meeting there and a coarse shape class. A
// record's position in the list is the number an edge reference stores, so
// the order is the same on every run for the same body.
namespace corvantile::edit {

using lib::Vec3;

// The shape of an edge: a straight line, a circular arc, or anything else.
enum class EdgeCurve : std::uint8_t { line = 0, arc = 1, other = 2 };

struct IndexedEdge {
  // At least two points: 25 samples of an exact edge's curve, or the
  // vertices of a mesh chain (a closed chain repeats its first vertex).
  std::vector<Vec3> points;
  Vec3 mid;
  double length = 0.0;
  // The outward unit normals of the faces on either side at `mid`.
  std::array<Vec3, 2> normals{};
  EdgeCurve curve = EdgeCurve::other;
  // Whether the edge sticks out (each face runs off from the edge behind
  // the other's outward normal), as the exact surfaces tell it; none for a
  // mesh's record or where they don't tell.
  std::optional<bool> convex;
};

using EdgeIndex = std::vector<IndexedEdge>;

// The body's sharp edges. Exact bodies: every edge used by exactly two
// faces whose normals at its middle are not within about 5.7° of tangency,
// shell by shell in order of the edges' first use; the normals are the
// exact surfaces', or, where a surface gives none there, the face meshes'
// at 0.05 mm (made only then). Meshes: chains of creases sharper than
// 20° that turn by less than 30° at each vertex, in order of their smallest
// vertex pair. Never fails; a body without sharp edges gives an empty index.
EdgeIndex index_body_edges(const lib::Body& body);

// A side shared by exactly two triangles of a mesh: its vertex pair (v0 <
// v1) and the two triangles (t0 < t1).
struct TwoSidedEdge {
  std::uint32_t v0 = 0, v1 = 0;
  std::uint32_t t0 = 0, t1 = 0;
};
// Every such side, in ascending order of the vertex pairs (sides of one
// triangle or of three and more are left out).
std::vector<TwoSidedEdge> two_sided_edges(const lib::BodyMesh& mesh);
// Each triangle's unit normal ((b − a) × (c − a) normalised; zero when
// degenerate).
std::vector<Vec3> triangle_normals(const lib::BodyMesh& mesh);

// Distance from `p` to the segment s–e, the segment parameter clamped to
// 0..1 and the squared segment length floored at `floor`.
double segment_distance(Vec3 p, Vec3 s, Vec3 e, double floor = 1e-24);

// Shortest distance from `p` to the polyline; +∞ for no point, NaN segment
// distances ignored.
double distance_to_polyline(const std::vector<Vec3>& points, Vec3 p);

struct Circle {
  Vec3 centre;
  double radius = 0.0;
};
// The circle through three points; none when they are (nearly) collinear.
std::optional<Circle> circle_through_points(Vec3 a, Vec3 b, Vec3 c);

// Line, arc or other for a polyline of at least one point.
EdgeCurve classify_edge_curve(const std::vector<Vec3>& points);

// The records of an index filed by the cells of a uniform grid that the box
// of each record's points covers, for the records near a point without a
// look at every record. Refers to the index, which must outlive it.
class EdgeGrid {
 public:
  explicit EdgeGrid(const EdgeIndex& index);
  // The ascending indices of the records whose points' box, grown by
  // `reach` on every side, holds `p`: every record with a point or a
  // segment within `reach` of p, and maybe some farther off. Every record
  // for a reach that is not a finite number.
  [[nodiscard]] std::vector<std::size_t> near(Vec3 p, double reach) const;
  [[nodiscard]] const EdgeIndex& index() const { return *index_; }

 private:
  using Cell = std::array<std::int64_t, 3>;
  [[nodiscard]] Cell cell_of(Vec3 p) const;
  const EdgeIndex* index_;
  std::vector<std::array<double, 6>> boxes_;  // per record: minimum x, y, z, maximum x, y, z
  Vec3 origin_{};
  double size_ = 1.0;  // a cell's side
  std::map<Cell, std::vector<std::size_t>> cells_;
  std::vector<std::size_t> everywhere_;  // records with a point that is not a finite number
};

// The record nearest to `p` by polyline distance (the lower index on a tie)
// and that distance; {0, +∞} for an empty index.
std::pair<std::size_t, double> nearest_edge(const EdgeGrid& grid, Vec3 p);

// The ascending indices of the arc records that make one circle with record
// `n` (which must exist): same centre, radius and plane as record n, joined
// end to end to the group. A record that is not an arc stands alone.
std::vector<std::size_t> arc_edge_group(const EdgeIndex& index, std::size_t n);
std::vector<std::size_t> arc_edge_group(const EdgeGrid& grid, std::size_t n);

// The unit normal of the face-mesh triangle whose sides pass nearest to `p`
// (the first among equals); (0, 0, 1) for an empty mesh.
Vec3 face_normal_near(const lib::BodyMesh& face, Vec3 p);

}  // namespace corvantile::edit
