#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/geom/vec3.h"
#include "engines/mesh_boolean/mesh_boolean.h"
#include "kernel/brep.h"

// Bodies of the modelling kernel: held exactly as a B-rep solid or as a
// closed triangle mesh, with their tessellation, the vertex weld and the
// conversions to and from the mesh-boolean library's solids.
namespace corvantile::lib {

using geom3d::Vec3;

// A triangle mesh owned by value. Every index is below the number of
// positions; seen from outside, triangles run counter-clockwise. Positions no
// triangle uses may be present and are carried along.
struct BodyMesh {
  std::vector<Vec3> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  friend bool operator==(const BodyMesh&, const BodyMesh&) = default;
};

// A body: a B-rep solid or a mesh. Copying a body is its clone: a mesh's
// lists are copied; a solid gets new shell and face lists whose faces share
// their vertices, edges and surfaces with the source and keep their flags.
using Body = std::variant<brep::Solid, BodyMesh>;

// How a feature's result was built.
enum class BuildKind : std::uint8_t { exact = 0, faceted = 1 };

struct BuiltBody {
  Body body;
  BuildKind kind = BuildKind::exact;
  // What a faceted result says of the faces it came from, where the usual
  // "its curved faces are faceted" doesn't hold; empty for that.
  std::string faceted_faces = {};
};

inline Body clone(const Body& body) {
  return body;
}

// The body as a welded triangle mesh at the chordal tolerance (mm). A mesh
// body comes back as an exact copy of its lists. A solid is tessellated face
// by face, each shell's faces in order (faces with a clear flag inverted, a
// face the kernel could not mesh left out), its triangles first, then its
// quadrilaterals, then its other polygons fanned, and welded. Never fails.
BodyMesh tessellate_body(const Body& body, double tolerance);
// The same for a solid, without wrapping it in a body.
BodyMesh tessellate_solid(const brep::Solid& solid, double tolerance);

// Positions that fall into one cell of the 1e-6 mm grid (coordinates times
// 1e6 rounded half away from zero, saturated) merged into the first of them,
// in order of first appearance; triangles whose corners merged dropped, the
// rest kept in order. Nothing else is cleaned.
BodyMesh weld_mesh(const BodyMesh& mesh);

// The positions of `tessellate_body(body, tolerance)`, without its
// triangles: a mesh body's own, a solid's welded from the kernel's
// positions of its tessellation (brep::tessellation_positions), which skip
// the triangulation of its planar faces. For what reads the positions alone.
std::vector<Vec3> tessellation_positions(const Body& body, double tolerance);

// The welded mesh imported into the mesh-boolean library, or its refusal.
std::expected<mesh_boolean::Solid, solid_error::SolidError> to_boolean_solid(const BodyMesh& mesh);

// The library's solid as a mesh, not welded again.
BodyMesh from_boolean_solid(const mesh_boolean::Solid& solid);

// Appends `part` (inverted when `flag` is clear) to `mesh`, shifting its
// indices by the positions already present.
void append_polygons(brep::PolyMesh& mesh, const brep::PolyMesh& part, bool flag);

// Triangles of the merged mesh by fanning: every triangle, then every
// quadrilateral, then every other polygon; no weld.
BodyMesh fan_polygons(const brep::PolyMesh& mesh);

}  // namespace corvantile::lib
