#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/geom/affine2.h"
#include "core/geom/path.h"
#include "core/geom/point.h"
#include "core/model/sketch.h"
#include "core/options/options.h"

// The ASCII DXF reader: group-code pairs, the HEADER, BLOCKS and ENTITIES
// sections, and the mapping of entities to planar paths.
namespace corvantile::dxf_read {

using geom2d::Point2;

// Reads an ASCII DXF drawing into the raw paths of the vector side, in
// millimetres, with one information note on the drawing (release, entity
// count, units) and one warning per kind of entity it does not convert.
// Reads `units`, `scale`, `mirror`, `flatten_tolerance`, `layer`, `select`
// and `exclude` of the options. Fails with DxfParse (binary DXF, a line
// where a group code belongs that is none, no pair at all, a coordinate
// that is not a finite number, block inserts that expand beyond bounds) or
// NothingSelected.
core::CoreResult<geom2d::RawSketch> read_dxf(std::string_view bytes, const options::VectorOptions& options);

// ---- pairs ------------------------------------------------------------------

// One group: its code and its value without surrounding white space. The
// value points into the text the pairs were split from.
struct DxfPair {
  std::int32_t code = 0;
  std::string_view value;
};

// Splits decoded text into pairs: a code line (blank lines skipped) and the
// value line after it; a last code line without a value is dropped. Fails
// with DxfParse "expected a group code, found '{}'" on a code line that is
// no 32-bit integer.
core::CoreResult<std::vector<DxfPair>> split_pairs(std::string_view text);

// A value read as a decimal floating-point number (optional sign, digits
// with an optional fraction, optional exponent; nothing else). Values too
// large for a double read as infinities.
std::optional<double> parse_number(std::string_view value);

// The first pair with the code read as a number, or `fallback` when there
// is none or it is no number (later pairs of the code are not looked at).
double find_number(std::span<const DxfPair> pairs, std::int32_t code, double fallback);
// Every value of the code that reads as a number, in order.
std::vector<double> all_numbers(std::span<const DxfPair> pairs, std::int32_t code);
// The index of the first pair with code 0 at or after `start`, or the size.
std::size_t entity_end(std::span<const DxfPair> pairs, std::size_t start);

// ---- entities ---------------------------------------------------------------

// The map from an entity's object coordinate system (extrusion direction
// `normal`, elevation `z`) to the drawing's XY plane; the identity for the
// usual normal (0, 0, 1), a mirror in x for (0, 0, -1).
geom2d::Affine2 ocs_to_xy(double nx, double ny, double nz, double z);

struct DxfVertex {
  double x = 0.0;
  double y = 0.0;
  double bulge = 0.0;
};

struct DxfLine {
  Point2 start;
  Point2 end;
};
struct DxfCircle {
  double radius = 0.0;
  Point2 center;
};
struct DxfArc {
  double radius = 0.0;
  double start_deg = 0.0;
  double end_deg = 360.0;
  Point2 center;
};
// Centre and major axis are world coordinates; the extrusion direction
// decides on which side the minor axis lies.
struct DxfEllipse {
  double ratio = 1.0;
  double start = 0.0;
  double end = 0.0;
  Point2 center;
  Point2 major;
  double major_z = 0.0;
  double nx = 0.0, ny = 0.0, nz = 1.0;
};
struct DxfPolyline {
  bool closed = false;
  // LWPOLYLINE or POLYLINE, for messages.
  bool lightweight = true;
  std::vector<DxfVertex> vertices;
};
struct DxfSpline {
  bool closed = false;
  std::uint64_t degree = 3;
  std::vector<double> knots;
  std::vector<Point2> control;
  // One per control point for a rational spline.
  std::vector<double> weights;
  // Points the curve passes through, used when there are no control points.
  std::vector<Point2> fit;
  std::optional<Point2> start_tangent;
  std::optional<Point2> end_tangent;
};
// An insert places its block once, or as an array (a MINSERT): `columns`
// × `rows` copies, `column_spacing` and `row_spacing` apart along the
// insert's rotated axes, unscaled.
struct DxfInsert {
  Point2 at;
  double x_scale = 1.0;
  double y_scale = 1.0;
  double rotation_deg = 0.0;
  std::string block;
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;
  double column_spacing = 0.0;
  double row_spacing = 0.0;
};

struct DxfEntity {
  std::string layer;
  // Object coordinates to the XY plane (circles, arcs, polylines, inserts).
  geom2d::Affine2 ocs;
  std::variant<DxfLine, DxfCircle, DxfArc, DxfEllipse, DxfPolyline, DxfSpline, DxfInsert> kind;
};

// The entity's type name as DXF writes it.
std::string_view type_name(const DxfEntity& e);

struct DxfBlock {
  Point2 base;
  std::vector<DxfEntity> entities;
};
using BlockTable = std::map<std::string, DxfBlock, std::less<>>;
// Entity type name (as in the file) → entities of the type not converted.
using SkipCounts = std::map<std::string, std::uint64_t, std::less<>>;

// Reads the entity whose type pair stands at `index`, appends it or counts
// its type as not converted, and returns the index where the next entity
// begins (at most the size of the list). A POLYLINE takes its VERTEX
// records and its SEQEND along.
std::size_t dispatch_dxf_entity(std::span<const DxfPair> pairs, std::size_t index,
                                std::vector<DxfEntity>& entities, SkipCounts& skipped);

// ---- mapping ----------------------------------------------------------------

// Where entities are placed while mapping; depth 0 is the drawing itself.
struct DxfPlacement {
  geom2d::Affine2 transform;
  std::uint32_t depth = 0;
};

// Inserts nest at most this deep; deeper ones add nothing.
inline constexpr std::uint32_t kMaxInsertDepth = 16;
// At most this many entities, and this many vertices (each polyline's
// vertices, each spline's points as sampling will make them), are placed
// through block inserts in one mapping. Every entity placed becomes a path
// record with its own segment list, several times the memory of a vertex, so
// entities have the lower bound. At these bounds a drawing of a few
// kilobytes whose blocks insert themselves is read, cleaned up and written
// in a few seconds and under 200 MB.
inline constexpr std::uint64_t kMaxExpandedEntities = 250'000;
inline constexpr std::uint64_t kMaxExpandedVertices = 1'000'000;

struct MapContext {
  const BlockTable* blocks = nullptr;
  // Chord tolerance of sampled splines, in the units the placement maps to.
  double flatten_tolerance = 0.05;
  // What the inserts met that placed nothing: inserts of blocks the table
  // doesn't hold, and inserts whose blocks lie deeper than the nesting bound.
  std::uint64_t missing_blocks = 0;
  std::uint64_t too_deep = 0;
};

// Appends the paths of the entities in order, an insert's block at its
// place (an array insert's copies row by row). Fails with DxfParse, before
// anything is mapped, when inserts would place more than
// `kMaxExpandedEntities` entities or `kMaxExpandedVertices` vertices (those
// that blocks nested past the bound stand for count too, unless a block
// inserts itself), and when a path gets a coordinate that is not a finite
// number; with Cancelled once a stop is asked for through the thread's
// progress reporter.
core::CoreResult<void> map_dxf_entities(std::span<const DxfEntity> entities, MapContext& context,
                                        const DxfPlacement& placement, std::vector<geom2d::Path2D>& out);

}  // namespace corvantile::dxf_read
