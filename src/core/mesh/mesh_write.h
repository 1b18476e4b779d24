#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "core/model/export_records.h"
#include "core/options/options.h"
#include "core/report.h"

// The mesh writers: every mesh output format encoded in memory (binary and
// ASCII STL, OBJ, PLY here; glTF, GLB and 3MF in their own modules). Export
// requests, STEP among them, are encoded through solid/export_file.h.
//
// Encoding fails only in two ways: a file whose 32-bit counts or indices
// cannot hold the mesh is refused (`Unsupported`), and a stop request from
// the progress reporter ends the writers that honour it with `Cancelled`
// (no partial file is ever handed back).
namespace corvantile::mesh_write {

using Bytes = std::vector<std::uint8_t>;

// How parts are laid out on build plates (the `print` option group, whose
// defaults are the plates every writer uses unless told otherwise); only the
// 3MF writer reads `arrange`, only the plate layout the sizes.
using PlateOptions = options::PrintOptions;

// Encodes the mesh-shaped bodies (others are skipped) as parts of a mesh
// file (any format but STEP; `export_bodies` in solid/export_file.h takes
// every format).
core::CoreResult<Bytes> export_mesh_bodies(core::MeshFormat format, std::string_view product_name,
                                           const std::vector<model::ExportBody>& bodies,
                                           const PlateOptions& plate);

// One mesh file of the parts, by format (any but STEP).
core::CoreResult<Bytes> write_mesh(core::MeshFormat format, std::string_view product_name,
                                   const std::vector<model::MeshPart>& parts, const PlateOptions& plate);

// The same over borrowed parts.
core::CoreResult<Bytes> write_mesh(core::MeshFormat format, std::string_view product_name,
                                   const std::vector<const model::MeshPart*>& parts,
                                   const PlateOptions& plate);

// An OBJ or 3MF coordinate: six decimals, correctly rounded, trailing zeros
// and point removed, "-0" written "0" (12.5, 100, 0.123457); NaN, inf, -inf.
std::string format_coordinate(double v);

// Every carriage return and line feed replaced by a space.
std::string flatten_line_breaks(std::string_view text);

// The refusal of a file whose 32-bit fields cannot hold `count` items
// (triangles, vertices); none when they can.
std::optional<core::CoreError> check_u32_count(std::string_view format, std::uint64_t count,
                                               std::string_view what);

// ---- 3MF, glTF and GLB --------------------------------------------------------

// Every 3MF part name, title and attribute text goes through this: the five
// XML special characters become entities (&amp; &lt; &gt; &quot; &apos;),
// the ampersand first; nothing else changes.
std::string xml_escape(std::string_view text);

// One part's place on the build plates: the plate (from 0), where the centre
// of its x-y footprint goes (z 0), and the shift added to its vertices so
// that they are centred on the origin in x and y and stand on z = 0.
struct PlatePlacement {
  std::uint64_t plate = 0;
  geom3d::Vec3 translation;
  geom3d::Vec3 shift;
};

// Every part set down on build plates: one placement per part, the parts that
// fit no plate (positions into the part list, each then given a plate of its
// own after the others), and the number of plates (at least 1).
struct PlateLayout {
  std::vector<PlatePlacement> placements;
  std::vector<std::uint64_t> oversize;
  std::uint64_t plates = 1;
};

// Shelf packing by footprint depth, largest first, each plate's content
// centred on it, plates in a grid 1.2 plate sizes apart. Reads the plate
// width, depth and spacing. Never fails.
PlateLayout layout_plate(const std::vector<const model::MeshPart*>& parts, const PlateOptions& plate);

// The plate settings document of an arranged 3MF: objects with their names
// and extruder, plates with their instances. Parts the model leaves out (no
// triangle with three different corners) are left out here too.
std::string plate_settings_xml(const std::vector<const model::MeshPart*>& parts, const PlateLayout& layout);

// The 3MF model document: one object (id position + 2) and build item per
// part, coloured parts as base materials (group 1); with placements, the
// vertices shifted and the items placed. A part with no triangle of three
// different corners is left out (the core schema needs at least three
// vertices and one triangle, and distinct corners). Honours a stop request
// (`Cancelled`).
core::CoreResult<std::string> model_xml(std::string_view title,
                                        const std::vector<const model::MeshPart*>& parts,
                                        const std::vector<PlatePlacement>* placements);

// 3MF (plain, or laid out on build plates when `plate.arrange`, with the
// plate settings entry).
core::CoreResult<Bytes> write_3mf(std::string_view product_name,
                                  const std::vector<const model::MeshPart*>& parts,
                                  const PlateOptions& plate);

// glTF (indented JSON, the buffer as a base64 data URI) or GLB.
core::CoreResult<Bytes> write_gltf(std::string_view product_name,
                                   const std::vector<const model::MeshPart*>& parts, bool binary);

}  // namespace corvantile::mesh_write
