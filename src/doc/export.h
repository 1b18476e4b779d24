#pragma once

// Project export: the shown sketches of a project as one vector file (DXF,
// SVG, SVGZ) or one per node, or its shown solids as one STEP or mesh file
// or one per body. Everything is built in memory; the caller writes the
// files and prints the report. The project is only read, and nodes are
// evaluated through the run's cache.
//
// (`export` is a keyword, so the module's namespace is `exporting`.)

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/geom3d.h"
#include "core/model/export_records.h"
#include "core/options/options.h"
#include "core/report.h"
#include "doc/cache.h"
#include "doc/doc_error.h"
#include "doc/project.h"

namespace corvantile::exporting {

// One output file: the name to write it under (stem, dot, extension; no
// folder), the object name, the whole file and its report.
struct ExportFile {
  std::string file_name;
  std::string name;
  std::vector<std::uint8_t> data;
  core::VectorReport report;
};

// The files in output order, the overall report, and whether any note of
// the overall report or of a file's report is a warning.
struct ExportResult {
  std::vector<ExportFile> files;
  core::VectorReport report;
  bool warnings = false;
};

// A node whose evaluation failed, with its error, kept in node order.
struct LeftOut {
  std::string name;
  doc::DocError error;
};

// The project exported as its export settings say. Fails only when an
// option set cannot be merged, a parent link is broken, or nothing at all
// could be exported; a node that fails to evaluate is left out with a
// warning.
doc::DocResult<ExportResult> export_project(const doc::ProjectModel& project, cache::DocCache& cache);

// The nodes the sketch road (`sketch` set) or the solid road exports: shown
// (the node and every ancestor visible), not inside a feature, of a kind and
// view that suit the road; in tree order, groups left out.
std::vector<const doc::Node*> exported_nodes(const doc::Document& project, bool sketch);

// The node's option set for the export: its own (import, text, sketch) or
// the defaults, the export settings' options merged over it, the output
// formats set from the export format.
doc::DocResult<options::OptionsJson> node_export_options(const doc::Document& project, const doc::Node& node);

// Where the node's own coordinates stand in the project: its transform, then
// each ancestor's, up to the top. `NoSuchNode` for a parent link to nothing.
doc::DocResult<geom3d::Affine3> world_placement(std::span<const doc::Node> nodes, const doc::Node& node);

// Unsupported "{name} has no solid": what the node's evaluation gave holds
// no point (measuring and exporting refuse it alike).
doc::DocError no_solid(const doc::Node& node);

// The box of all bodies (min x, y, z, max x, y, z), or empty when none has
// one.
std::vector<double> bodies_bounds(const std::vector<model::ExportBody>& bodies);

// Adds the node's counters to the combined report and appends its notes as
// "{node}: {note}"; the bounds are not touched.
void merge_report(core::VectorReport& combined, std::string_view node_name, const core::VectorReport& report);

// "{stem}.{ext}", or "{stem}-{n}.{ext}" with the smallest n from 2 on that
// is not taken yet; names count as taken whatever their letter case, so that
// no two files of one export land on one file of a case-blind file system.
// The chosen name is added to `used`.
std::string unique_file_name(std::set<std::string>& used, std::string_view stem, std::string_view extension);

// The result of the files with the left-out and tilt warnings.
ExportResult finish_export(std::vector<ExportFile> files, const std::vector<LeftOut>& left_outs,
                           const std::vector<std::string>& tilt_messages, bool single);

// The error of an export that gave no file.
doc::DocError nothing_to_export(doc::ExportFormat format, bool sketch, const std::vector<LeftOut>& left_outs);

// The mesh options as memo keys take them: origin kept and output STEP, so
// that a prepared mesh serves every origin mode and output format.
options::MeshOptions mesh_key_options(const options::MeshOptions& options);

// The format's file extension and its name in messages (upper case).
std::string_view format_extension(doc::ExportFormat format);
std::string format_message_name(doc::ExportFormat format);

}  // namespace corvantile::exporting
