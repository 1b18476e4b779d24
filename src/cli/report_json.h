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
#include "core/model/input_analysis.h"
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

// What `analyze` reports of one input (the core library's record).
using VectorInputSummary = core::VectorAnalysis;
using InputAnalysis = core::InputAnalysis;

json::Value serialize_mesh_object(const core::MeshObjectReport& row);
json::Value serialize_analysis(const InputAnalysis& analysis);

// A path as a JSON text; an error ("path contains invalid UTF-8
// characters") when it is not valid UTF-8.
cli_error::Result<json::Value> path_value(const std::filesystem::path& p);
// The path as text, bytes that are not UTF-8 shown as U+FFFD: for reports of
// files already written, which must come out whatever the names.
json::Value lossy_path_value(const std::filesystem::path& p);

// The pretty form (two-space indentation) followed by a line feed.
std::string pretty_line(const json::Value& v);

}  // namespace corvantile::report_json
