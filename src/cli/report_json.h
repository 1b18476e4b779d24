#pragma once

// The JSON forms of the command line's report records: the conversion
// report with its notes, the input kind, and the analysis of one input by
// `analyze` (with the summary of a vector-art input and the rows of a mesh).
// Values are built as JSON trees whose objects keep their keys sorted, and
// written by core/util/json (counters as integers, lengths in the shortest
// round-trip form, non-finite numbers as null).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_error.h"
#include "core/formats.h"
#include "core/report.h"
#include "core/util/json.h"

namespace corvantile::report_json {

// "svg", "dxf", "stl", "threemf", "obj", "ply", "gltf" or "step".
std::string_view input_kind_value(core::InputFormat kind);
json::Value serialize_input_kind(core::InputFormat kind);

// [{"level": "warn" | "info", "message": …}, …]
json::Value serialize_notes(const std::vector<core::Note>& notes);

// The ten counters, "bounds_mm" and "notes".
json::Value serialize_vector_report(const core::VectorReport& report);

// One gap between open path ends of a vector-art input.
struct GapRow {
  std::string id;  // the path's id, or its position when it has none
  double gap_mm = 0;
  double x = 0;
  double y = 0;
  bool closes = false;
};

// What a vector-art input holds.
struct VectorInputSummary {
  std::uint64_t elements = 0;
  std::uint64_t closed_profiles = 0;
  std::uint64_t open_paths = 0;
  std::uint64_t text_elements = 0;
  std::vector<std::string> fonts;
  std::uint64_t raster_images = 0;
  std::uint64_t clipped_groups = 0;
  std::vector<GapRow> gaps;
};

// The analysis of one input by `analyze`.
struct InputAnalysis {
  core::InputFormat kind = core::InputFormat::Svg;
  std::vector<double> size_mm;
  bool clean = true;
  core::VectorReport report;
  std::optional<VectorInputSummary> vector;
  std::optional<std::vector<core::MeshObjectReport>> mesh;
};

json::Value serialize_mesh_object(const core::MeshObjectReport& row);
json::Value serialize_analysis(const InputAnalysis& analysis);

// A path as a JSON text; an error ("path contains invalid UTF-8
// characters") when it is not valid UTF-8.
cli_error::Result<json::Value> path_value(const std::filesystem::path& p);

// The pretty form (two-space indentation) followed by a line feed.
std::string pretty_line(const json::Value& v);

}  // namespace corvantile::report_json
