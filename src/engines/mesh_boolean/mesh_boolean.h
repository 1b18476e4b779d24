#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/boolean_op.h"
#include "core/model/solid_error.h"

// Closed triangle-mesh solids and their booleans.
//
// A `Solid` is a closed, outward-oriented triangle mesh held in exact
// arithmetic; booleans are computed exactly, and each result is rounded to
// doubles before it is handed out, mended where the rounding made faces
// without area or faces crossing each other (see boolean()). An empty solid
// (no triangles) is a valid value: the result of subtracting a body from
// itself, for example.
//
// Every function is a pure function of its arguments; solids share nothing,
// so any thread may work on its own solids.
namespace corvantile::mesh_boolean {

using solid_error::SolidError;

// A triangle mesh as flat lists. Every vertex has `props_per_vertex`
// doubles, the first three x, y, z; triangles are three vertex numbers each,
// counter-clockwise seen from outside.
struct MeshRecord {
  std::uint32_t props_per_vertex = 3;
  std::vector<double> vert_props;
  std::vector<std::uint64_t> tri_verts;
};

class Solid {
 public:
  Solid();  // empty
  ~Solid();
  Solid(Solid&&) noexcept;
  Solid& operator=(Solid&&) noexcept;
  Solid(const Solid&) = delete;
  Solid& operator=(const Solid&) = delete;

  // A separate solid with the same mesh.
  [[nodiscard]] Solid copy() const;
  [[nodiscard]] bool is_empty() const;
  [[nodiscard]] std::size_t triangle_count() const;
  [[nodiscard]] std::size_t vertex_count() const;
  // Enclosed volume, computed exactly and rounded once.
  [[nodiscard]] double volume() const;

  struct Impl;
  explicit Solid(std::unique_ptr<Impl> impl);
  [[nodiscard]] const Impl& impl() const { return *impl_; }
  [[nodiscard]] Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The mesh as a solid. Degenerate triangles (repeated or collinear corners)
// are dropped first; the rest must be a closed, consistently oriented,
// non-self-intersecting surface, else the error (Refused at stage "import")
// says which it is not. An inside-out mesh is turned outward. An empty record
// gives the empty solid.
std::expected<Solid, SolidError> import_mesh(const MeshRecord& record);
// The same on a record the caller gives up (its lists are taken over, which
// saves a copy of a large mesh); the record is left empty.
std::expected<Solid, SolidError> import_mesh(MeshRecord&& record);

// Vertices and triangles of the solid, x, y, z per vertex, counter-clockwise
// seen from outside.
MeshRecord export_mesh(const Solid& solid);

using ::corvantile::BooleanOp;

// The stage of a result that rounding to doubles could not keep.
inline constexpr std::string_view kRoundingStage = "boolean: rounding";

// Union, first minus second, or intersection. The result is closed or
// empty; when the exact result is not a closed manifold solid (two bodies
// touching along an edge, for example) the answer is an error: Failed at
// "boolean: corefine" when the corefinement gives up, Rejected at
// "boolean: result" when its mesh is not closed. Parts of the result that
// touch at a point get a vertex each there. The result's points are the
// exact ones rounded to doubles; where that leaves a face without area (or
// the exact result has one, its corners in line to the precision of
// doubles) or makes faces cross, the face is flipped away (a sliver, or a
// face whose flip moves a negligible volume) or loses an edge shorter than
// 1e-9 (points that close together are merged into one), or, for a face
// without area no flip takes away, its shortest edge where that moves a
// negligible volume (flips and collapses together at most 1e-10 of the
// result's volume). The result is again free of self-intersections and of
// faces without area except where slivers thinner than double spacing lie
// stacked through each other. Where the mended result's volume is not the
// exact result's (to a millionth, and the snap length over its area), the
// answer is an error, Rejected at kRoundingStage.
std::expected<Solid, SolidError> boolean(const Solid& a, const Solid& b, BooleanOp op);
// The same on operands the caller gives up: their meshes are cut in place
// instead of copied, which halves the memory a boolean of large meshes
// needs. Both are left empty.
std::expected<Solid, SolidError> boolean(Solid&& a, Solid&& b, BooleanOp op);

// Box spanning 0..x, 0..y, 0..z. Sizes must be positive.
Solid cube(double x, double y, double z);

// Sphere of radius r about the origin: `segments` steps around the z axis
// (at least 3) and half as many (at least 2) from pole to pole.
Solid sphere(double r, int segments);

// Closed (r, h) loops, outer counter-clockwise and holes clockwise, swept
// about +z: (r, h) goes to (r cos φ, r sin φ, h) for φ from 0 to angle_deg
// (0 < angle ≤ 360) in n equal steps, partial turns included; a partial
// turn is closed by the profile at both ends. Points on the axis (r = 0)
// are allowed; r < 0 is not.
std::expected<Solid, SolidError> revolve(const std::vector<std::vector<std::array<double, 2>>>& loops,
                                         double angle_deg, int n);

// Closed (x, y) loops, outer counter-clockwise and holes clockwise, as the
// solid between z = 0 and z = h (h > 0).
std::expected<Solid, SolidError> extrude(const std::vector<std::vector<std::array<double, 2>>>& loops,
                                         double h);

// p → x·c[0..2] + y·c[3..5] + z·c[6..8] + c[9..11]: the images of the three
// axes, then the translation, computed in double arithmetic. A map with a
// negative determinant keeps the result outward; a singular map or one
// with a coordinate that is not finite gives the empty solid.
Solid transform(const Solid& solid, const std::array<double, 12>& columns);

// Reflection in the plane through the origin with the given normal (any
// non-zero length), oriented outward; computed like transform(), so a
// mirror in a coordinate plane is exact. A zero normal gives the empty
// solid.
Solid mirror(const Solid& solid, std::array<double, 3> normal);

}  // namespace corvantile::mesh_boolean
