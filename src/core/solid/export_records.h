#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/formats.h"
#include "core/geom/vec3.h"
#include "core/report.h"

// The records that carry finished bodies from the steps that build them to
// the STEP and mesh writers. Only the shapes themselves live here so far;
// solid building and the writers add their requests and operations.
namespace corvantile::step {

using geom3d::Box3;
using geom3d::Vec3;

enum class FaceKind : std::uint8_t { Plane = 0, Cylinder = 1 };
enum class EdgeKind : std::uint8_t { Line = 0, Circle = 1 };

// One edge of a face loop. `centre`, `axis` and `radius` matter only for
// circles; `sense` is true when a circle runs counter-clockwise about `axis`
// from `start` to `end`.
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

// One face of a solid shell: a plane (point on it, normal) or a cylinder
// (point on its axis, axis direction, radius); the first loop is the outer
// bound, every further loop a hole. `sense` is true when the face's outward
// side agrees with the surface's own normal.
struct Face {
  FaceKind kind = FaceKind::Plane;
  Vec3 point;
  Vec3 direction;
  double radius = 0.0;
  std::vector<std::vector<Edge>> loops;
  bool sense = true;
  friend bool operator==(const Face&, const Face&) = default;
};

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A triangle mesh as the mesh writers take it.
struct MeshPart {
  std::string name;
  std::vector<Vec3> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::optional<Rgb> colour;
};

// A boundary-representation solid: its closed outer shell and one closed
// shell per cavity.
struct SolidShape {
  std::vector<Face> faces;
  std::vector<std::vector<Face>> voids;
};

// Pre-written STEP entities of an exact body: (source number, entity text)
// in ascending number, the numbers of its solids, and the bounding box of
// its tessellation (absent when that had no vertex).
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

// A solid that only the STEP writer writes: its outer shell, its cavities
// and its colour.
struct ExportSolid {
  std::string name;
  std::vector<Face> outer;
  std::vector<std::vector<Face>> voids;
  std::optional<Rgb> colour;
};

// One output file to encode.
struct ExportRequest {
  std::string product_name;
  std::vector<ExportBody> bodies;
  // Written by the STEP writer only.
  std::vector<ExportSolid> solids;
  // Filled by whoever builds the request; handed back with the bytes.
  core::VectorReport report;
  // Clear in a dry run: nothing is encoded.
  bool write = true;
  core::MeshFormat format = core::MeshFormat::Step;
  // The decimate ratio of the options (1 keeps every triangle).
  double decimate = 1.0;
};

}  // namespace corvantile::step
