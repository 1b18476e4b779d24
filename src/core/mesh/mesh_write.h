#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "core/report.h"
#include "core/solid/export_records.h"

// The one door through which solid and mesh output files are encoded in
// memory: STEP through the STEP writer, every mesh format through the mesh
// writers (binary and ASCII STL, OBJ, PLY here; glTF, GLB and 3MF in their
// own modules).
//
// Encoding fails only in two ways: a file whose 32-bit counts or indices
// cannot hold the mesh is refused (`Unsupported`), and a stop request from
// the progress reporter ends the writers that honour it with `Cancelled`
// (no partial file is ever handed back).
namespace corvantile::mesh_write {

using Bytes = std::vector<std::uint8_t>;

// How parts are laid out on build plates; only the 3MF writer reads
// `arrange`, only the plate layout the sizes.
struct PlateOptions {
  double plate_width = 256.0;  // mm
  double plate_depth = 256.0;  // mm
  double spacing = 5.0;        // mm
  double tolerance = 0.05;     // mm
  bool arrange = false;
};

// The encoded file of a request with the request's name and report.
using ExportOutput = core::ConversionOutput;

// Encodes the request (nothing when its write flag is clear): STEP with its
// bodies and pending solids, a mesh format with the default plate options.
core::CoreResult<ExportOutput> export_job(step::ExportRequest request);

// Encodes bodies: STEP, or the mesh-shaped bodies (others are skipped) as
// parts of a mesh file.
core::CoreResult<Bytes> export_bodies(core::MeshFormat format, std::string_view product_name,
                                      const std::vector<step::ExportBody>& bodies, const PlateOptions& plate);

// The STEP file of bodies and planar solids, built in memory (it never
// fails; the result type matches the other writers).
core::CoreResult<Bytes> write_step_bytes(std::string_view product_name,
                                         const std::vector<step::ExportBody>& bodies,
                                         const std::vector<step::PlanarSolid>& solids);

// One mesh file of the parts, by format (any but STEP).
core::CoreResult<Bytes> write_mesh(core::MeshFormat format, std::string_view product_name,
                                   const std::vector<step::MeshPart>& parts, const PlateOptions& plate);

// The same over borrowed parts.
core::CoreResult<Bytes> write_mesh(core::MeshFormat format, std::string_view product_name,
                                   const std::vector<const step::MeshPart*>& parts,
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

// ---- STEP arm pieces --------------------------------------------------------

// The 27 fixed lines that open every STEP file written here, through the
// line "#20=…", each ended by a line feed. `name_text` is the product name
// as it stands in a STEP string (`step::encode_string`); `refs` lists the
// representation items ("#101,#205").
std::string step_header(std::string_view name_text, std::string_view refs);

// ---- arms of other modules ---------------------------------------------------

// 3MF (plain, or laid out on build plates when `plate.arrange`), glTF and
// GLB.
core::CoreResult<Bytes> write_3mf(std::string_view product_name,
                                  const std::vector<const step::MeshPart*>& parts, const PlateOptions& plate);
core::CoreResult<Bytes> write_gltf(std::string_view product_name,
                                   const std::vector<const step::MeshPart*>& parts, bool binary);


}  // namespace corvantile::mesh_write
