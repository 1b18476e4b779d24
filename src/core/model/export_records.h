#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/formats.h"
#include "core/geom/geom3d.h"
#include "core/geom/vec3.h"
#include "core/model/colour.h"
#include "core/model/trimesh.h"
#include "core/report.h"

// The records that carry finished bodies from the steps that build them to
// the STEP and mesh writers. Lengths are millimetres; coordinates are
// absolute positions in the output (origin moves come first).
namespace corvantile::model {

using geom3d::Affine3;
using geom3d::Box3;
using geom3d::Vec3;

enum class FaceKind : std::uint8_t { Plane = 0, Cylinder = 1 };
enum class EdgeKind : std::uint8_t { Line = 0, Circle = 1 };

// One edge of a face loop, from `start` to `end` in the loop's direction of
// travel. `centre`, `axis` (written as given, not normalised) and `radius`
// matter only for circles; `sense` is true when a circle runs
// counter-clockwise about `axis` from `start` to `end` (lines carry true).
// A circle whose start equals its end is a full circle.
struct Edge {
  EdgeKind kind = EdgeKind::Line;
  Vec3 centre;
  Vec3 axis;
  double radius = 0.0;
  Vec3 start;
  Vec3 end;
  bool sense = true;
  friend bool operator==(const Edge&, const Edge&) = default;
};

// One face of a solid shell: a plane (a point on it, its normal) or a
// cylinder (a point on its axis, the axis direction, the radius). The first
// loop is the outer bound, every further loop a hole; a loop's edges join
// end to start. `sense` is true when the face's outward side agrees with
// the surface's own normal (a plane's direction; away from a cylinder's
// axis), false for a cylindrical hole.
struct Face {
  FaceKind kind = FaceKind::Plane;
  Vec3 point;
  Vec3 direction;
  double radius = 0.0;
  std::vector<std::vector<Edge>> loops;
  bool sense = true;
  friend bool operator==(const Face&, const Face&) = default;
};

// A triangle mesh as the mesh writers take it; the STEP writer reads only
// its vertices and triangles (name and colour come from the body).
struct MeshPart {
  std::string name;
  std::vector<Vec3> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::optional<Rgb> colour;
};

// A boundary-representation solid: its closed outer shell and one closed
// shell per cavity, in cavity order. The writer takes them as closed shells
// without checking.
struct SolidShape {
  std::vector<Face> faces;
  std::vector<std::vector<Face>> voids;
};

// Pre-written STEP entities of an exact body: (source number, entity text
// after its label and before its semicolon) in ascending source number,
// the source numbers of its solids, and the bounding box of its
// tessellation (absent when that had no vertex; not read by the writer).
struct EntityShape {
  std::optional<Box3> bounds;
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  std::vector<std::uint64_t> solids;
};

using ExportShape = std::variant<SolidShape, MeshPart, EntityShape>;

// One body of an output file: its shape, and the name and colour the STEP
// writer gives it (a mesh shape carries its own for the mesh writers).
struct ExportBody {
  ExportShape shape;
  std::string name;
  std::optional<Rgb> colour;
};

// One closed shell given by its mesh and the planar faces of that mesh (the
// faces' loops index the mesh's vertices).
struct PlanarShell {
  mesh::TriMesh mesh;
  std::vector<mesh::PlanarFace> faces;
};

// A solid whose face records are never built: the STEP writer writes its
// shells straight from the meshes and planar faces.
struct PlanarSolid {
  std::string name;
  PlanarShell shell;
  std::vector<PlanarShell> voids;
  std::optional<Rgb> colour;
};

// One output file to write.
struct ExportRequest {
  // The product name (a copy of the mesh option `name`).
  std::string name;
  std::vector<ExportBody> bodies;
  // Written after `bodies`, by the STEP writer only.
  std::vector<PlanarSolid> pending;
  // The run's report; the writers hand it back with their outcome.
  core::VectorReport report;
  // The decimate ratio of the options (1 keeps every triangle); it chooses
  // the advice of the very-large-file warning.
  double decimate = 1.0;
  // Clear for a report-only run: no bytes, and `bodies` and `pending` stay
  // empty.
  bool write = true;
  core::MeshFormat format = core::MeshFormat::Step;
};

// The bounding box of an exported shape: the stored box of pre-written
// entities; the vertices of a mesh; the edge start points of a solid's outer
// faces (voids lie inside), and where a circular edge bulges past its ends,
// its furthest points along each axis. Coordinates that are not numbers are
// ignored; absent when no point was visited.
std::optional<Box3> output_bounds(const ExportShape& shape);

// The box of the points, coordinates that are not numbers ignored; absent
// when no point was visited.
std::optional<Box3> points_bounds(std::span<const Vec3> points);

// The faces a shape writes: a solid's outer and void faces, a mesh's
// triangles, the "ADVANCED_FACE" lines of pre-written entities.
std::uint64_t face_count(const ExportShape& shape);

// The face moved by a placement: points map as points, the normal or axis as
// a direction, radii scale by s. A circle edge's axis is normalised and
// turned to the canonical side (the first of z, y, x beyond 1e-9 positive),
// and its sense flips when that turned it around, so the circle keeps its
// direction of travel.
Face transform_output(const Affine3& a, const Face& face);

// One plane face per planar face, in order: the point is the first vertex of
// the first loop, the direction the face's normal as given, each loop a
// closed chain of line edges between consecutive vertices (a loop of one
// vertex gives one edge from the vertex to itself), sense true, radius 0.
// Every face must have a first loop with a vertex, and every index must be
// below the vertex count.
std::vector<Face> faces_from_planar(const std::vector<Vec3>& vertices,
                                    const std::vector<mesh::PlanarFace>& faces);

}  // namespace corvantile::model
