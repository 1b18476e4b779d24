#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geom/path.h"
#include "core/geom/point.h"
#include "core/geom/polyline.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/report.h"

// The DXF writer: a finished sketch as an ASCII DXF drawing (R2000 with
// handles, owners and subclass markers, or R12), and the entity records and
// text primitives it is built from. Everything is written into memory.
namespace corvantile::dxf {

using geom2d::Point2;

// Only tests call it: the writers' `append_number` as a string, to pin it.
// The number text of the DXF and SVG writers: magnitudes below 5e-8 are 0;
// otherwise fixed notation with seven decimals, correctly rounded (ties to
// even), trailing zeros removed but one digit kept after the point
// (10 → "10.0", 1/3 → "0.3333333", -4e-8 → "0.0").
std::string format_number(double x);
// The same, appended.
void append_number(std::string& out, double x);

// A text as a valid table name (layer, block) of the version: white space
// trimmed; R2000 replaces the characters "*,/:;<=>?\`| and control
// characters by '_'; R12 upper-cases ASCII letters, keeps A–Z, 0–9, '$',
// '-' and '_', replaces everything else by '_' and keeps 31 characters.
std::string symbol_name(std::string_view text, options::DxfVersion version);

// The layer value of the writer's layer list: bit 0 says the layer has a
// colour, bits 8–31 hold red + 256·green + 65536·blue.
constexpr std::uint32_t colored_layer(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return 1u | ((static_cast<std::uint32_t>(red) | static_cast<std::uint32_t>(green) << 8 |
                static_cast<std::uint32_t>(blue) << 16)
               << 8);
}

struct LayerEntry {
  std::string name;
  std::uint32_t value = 0;
};

// The writer's state while it writes entities.
struct DxfWriter {
  // Every entity record written so far.
  std::string entities;
  // The layer table in order of registration.
  std::vector<LayerEntry> layers;
  // Name of the block that wraps every entity, when there is one.
  std::optional<std::string> block_name;
  // Entity heads written (VERTEX and SEQEND records not counted).
  std::uint64_t entity_count = 0;
  // Index into `layers` of the layer entities go on.
  std::size_t current_layer = 0;
  // Chord tolerance (mm) of curves that R12 flattens.
  double flatten_tolerance = 0.05;
  std::uint32_t next_handle = 0x100;
  options::DxfVersion version = options::DxfVersion::R2000;
  // Where each layer name stands in `layers`.
  std::map<std::string, std::size_t, std::less<>> layer_index;
};

// Registers the layer (its name made a table name, an empty one "0") when it
// is new and makes it current. A layer registered before keeps its value.
void use_layer(DxfWriter& w, std::string_view name, std::uint32_t value);

// The head of one entity, counted: type, handle and owner (R2000 only),
// layer, subclass marker (R2000 only).
void entity_header(DxfWriter& w, std::string_view type, std::string_view subclass);

// LWPOLYLINE in R2000; POLYLINE with VERTEX records and a SEQEND in R12.
// A vertex's bulge, tan(sweep / 4) with counter-clockwise positive, belongs
// to the segment that starts at it.
void write_polyline(DxfWriter& w, std::span<const polyline::BulgeVertex> vertices, bool closed);
void write_point_polyline(DxfWriter& w, std::span<const Point2> points, bool closed);

// One cubic Bézier piece.
struct CubicPiece {
  Point2 p0;
  Point2 c1;
  Point2 c2;
  Point2 p3;
};

// A chain of cubic pieces: one clamped cubic SPLINE in R2000, a polyline
// flattened at the writer's tolerance in R12. An empty chain writes nothing.
void write_spline(DxfWriter& w, std::span<const CubicPiece> pieces, bool closed);

void write_line(DxfWriter& w, Point2 a, Point2 b);
// An ARC running counter-clockwise from 50 to 51, whatever the arc's
// direction.
void write_arc(DxfWriter& w, const geom2d::ArcSeg& arc);
void write_circle(DxfWriter& w, Point2 center, double radius);
// A full ELLIPSE (R2000 only).
void write_ellipse(DxfWriter& w, Point2 center, Point2 major, double ratio);

// An angle in radians as the degrees in [0, 360) that ARC records hold.
double arc_degrees(double radians);

// An elliptical arc as cubic pieces of at most a quarter turn each: the
// ellipse centre + major·cos t + ratio·(-major.y, major.x)·sin t from
// parameter `from` to `to` (either direction). A span that is not a finite
// number gives one piece.
struct EllipseCubics {
  Point2 start;
  std::vector<geom2d::PathSeg> segs;
};
EllipseCubics ellipse_to_cubics(Point2 center, Point2 major, double ratio, double from, double to);

// The sketch as a DXF file: `name` is the `name` option as given, the report
// a copy of the sketch's with `output_entities` set, the arcs and ellipses
// the writer recognised added to `arcs_recognized`, and the writer's notes
// appended. Fails only with Cancelled, when the calling thread's progress
// reporter asked to stop before every path was written: a partial drawing is
// never handed back.
core::CoreResult<core::ConversionOutput> write_dxf(const geom2d::VectorSketch& sketch,
                                                   const options::VectorOptions& options);

}  // namespace corvantile::dxf
