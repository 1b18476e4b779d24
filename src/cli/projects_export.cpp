// `project export`: the project written as its export settings say, with
// this run's overrides (a node subset, a target preset, the format, the
// 3MF build-plate layout, the mesh tolerance, splitting and the name). The
// overrides change the project in memory only; the project file is never
// written.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <span>

#include "cli/args/definition.h"
#include "cli/conversion_run.h"
#include "cli/driver.h"
#include "cli/output.h"
#include "cli/project_file.h"
#include "cli/projects.h"
#include "cli/report_json.h"
#include "cli/report_print.h"
#include "cli/streams.h"
#include "cli/telemetry.h"
#include "core/formats.h"
#include "core/util/ascii.h"
#include "core/util/json.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"
#include "doc/command_tree.h"
#include "doc/export.h"
#include "doc/options_merge.h"

namespace corvantile::projects {

namespace {

using cli_error::Error;

// One row of the target table. The options are kept as JSON text so that the table can be
// constexpr; apply_overrides parses them when a row is chosen.
struct Preset {
  args::ExportTarget target;
  doc::ExportFormat format;
  std::string_view options;  // JSON object replacing the project's export options
};

// Each target that can reach preset_for needs a row here, and each options text must be valid
// JSON, since neither the lookup nor the parse is checked for failure.
constexpr Preset kPresets[] = {
    {args::ExportTarget::Generic, doc::ExportFormat::Step, "{}"},
    {args::ExportTarget::Shapr3d, doc::ExportFormat::Step, R"({"mesh_to_solid": {"prismatic": true}})"},
    {args::ExportTarget::Fusion, doc::ExportFormat::Step, R"({"mesh_to_solid": {"prismatic": true}})"},
    {args::ExportTarget::Onshape, doc::ExportFormat::Step, "{}"},
    {args::ExportTarget::Freecad, doc::ExportFormat::Step, R"({"sketch": {"join_profiles": false}})"},
    {args::ExportTarget::Solidworks, doc::ExportFormat::Step,
     R"({"mesh_to_solid": {"prismatic": true}, "sketch": {"join_profiles": false}})"},
    {args::ExportTarget::Bambu, doc::ExportFormat::ThreeMf, R"({"print": {"arrange": true}})"},
};

const Preset& preset_for(args::ExportTarget target) {
  return *std::ranges::find(kPresets, target, &Preset::target);
}

// The format -o names by its extension; none for any other extension.
std::optional<doc::ExportFormat> format_of_output(const Path& output) {
  // An output name without an extension gives none as well, so the format chosen earlier by the
  // preset or the project stays in force.
  const std::optional<std::string> ext = output::path_extension(output);
  if (!ext) return std::nullopt;
  return core::output_format_from_extension(*ext);
}

// Hides every node outside the ids' subtrees and their ancestors; the
// export is named after the first id's node unless the project names it.
cli_error::Result<void> keep_only(doc::ProjectModel& project, const std::vector<std::uint64_t>& ids) {
  // With ids {5}, where node 5 has parent 2, child 7 and sibling 6, this ends up as {2, 5, 7}, and
  // node 6 is hidden. Ancestors are kept along with the subtree, but their other children are not.
  std::set<std::uint64_t> kept;
  for (std::uint64_t id : ids) {
    if (command::find_node(project.nodes, id) == nullptr)
      return std::unexpected(telemetry::cli_error_from_doc(doc::DocError::no_such_node(id)));
    for (std::uint64_t below : command::subtree_ids(project.nodes, id)) kept.insert(below);
    // Ancestors, as far as the links go; a loop of parents ends the climb.
    const doc::Node* node = command::find_node(project.nodes, id);
    // A parent id that names no node is still inserted but matches nothing in the hiding loop; the
    // lookup then gives null and the climb stops.
    for (std::size_t steps = 0; node && node->parent && steps < project.nodes.size(); ++steps) {
      kept.insert(*node->parent);
      node = command::find_node(project.nodes, *node->parent);
    }
  }
  // Needs at least one id, which export_project checks before calling. The loop above has already
  // returned an error for an unknown id, so this lookup finds a node.
  const doc::Node* first = command::find_node(project.nodes, ids.front());
  for (doc::Node& node : project.nodes) {
    // Visibility is only ever taken away: a node that the project already hides stays hidden even
    // when its id was asked for.
    if (!kept.contains(node.id)) node.visible = false;
  }
  if (!project.export_settings.name) project.export_settings.name = first->name;
  return {};
}

// The command line's overrides of the project's export settings, in order:
// preset, format, the Bambu refusal, plate layout, mesh tolerance, split and
// name.
cli_error::Result<void> apply_overrides(doc::ExportSettings& ex, const args::action::Export& a,
                                        const args::Common& common) {
  // The preset goes first because it replaces the options whole; the plate and tolerance patches
  // merged below would be lost if it came after them.
  if (a.target) {
    const Preset& preset = preset_for(*a.target);
    ex.format = preset.format;
    ex.options = *json::parse(preset.options);
  }
  // An explicit --format wins over the extension of -o, and either wins over the preset. With a
  // preset for STEP and -o part.3mf, the export is 3MF but keeps the preset's options.
  std::optional<doc::ExportFormat> format;
  if (a.format) {
    format = *a.format;
  } else if (common.output) {
    format = format_of_output(*common.output);
  }
  if (format) ex.format = *format;
  if (a.bambu)
    return std::unexpected(cli_error::unsupported_error("--bambu opens Bambu Studio on macOS only"));

  if (a.arrange || a.plate || a.spacing) {
    // Tests the format after all overrides, so a 3MF preset or a project already set to 3MF passes
    // without --format, while a 3MF preset combined with --format step is refused.
    if (ex.format != doc::ExportFormat::ThreeMf)
      return std::unexpected(cli_error::invalid_option_error(
          "--arrange, --plate and --spacing lay out a 3MF: add --format 3mf (or -o NAME.3mf)"));
    json::Value patch = json::Value::object();
    if (a.arrange) patch["arrange"] = true;
    if (a.plate) {
      cli_error::Result<std::pair<double, double>> plate = parse_plate(*a.plate);
      if (!plate) return std::unexpected(std::move(plate.error()));
      patch["plate_width"] = plate->first;
      patch["plate_depth"] = plate->second;
    }
    if (a.spacing) {
      // Written as a negated comparison so that NaN is refused too; infinity passes the comparison
      // and is caught by isfinite.
      if (!(*a.spacing >= 0.0) || !std::isfinite(*a.spacing))
        return std::unexpected(cli_error::invalid_option_error("--spacing is zero or more mm"));
      patch["spacing"] = *a.spacing;
    }
    // Only the given settings go into the patch: --plate 256x200 alone merges {"print":
    // {"plate_width": 256, "plate_depth": 200}}, leaving arrange and spacing out of it.
    options::merge_json(ex.options, json::Value{{"print", std::move(patch)}});
  }
  if (a.mesh_tolerance) {
    const double v = *a.mesh_tolerance;
    // Both limits are accepted, and NaN fails the comparisons and is refused like any value out of
    // range.
    if (!(v >= 0.001 && v <= 5.0))
      return std::unexpected(cli_error::invalid_option_error(
          fmt::format("--mesh-tolerance {}: give {} to {} mm", numfmt::shortest_plain(v),
                      numfmt::shortest_plain(0.001), numfmt::shortest_plain(5.0))));
    options::merge_json(ex.options, json::Value{{"print", {{"mesh_tolerance", v}}}});
  }
  // The flag can only turn splitting on; without it the project's own setting stands.
  if (a.split) ex.split = true;
  // Runs after keep_only, so --name replaces both the project's export name and one taken from the
  // first id's node.
  if (common.name) ex.name = *common.name;
  return {};
}

// Each output carries its own report beside the one for the whole export. An output without a
// target file, as with --stdout, has null for its path.
json::Value json_report(const args::action::Export& a, const args::Common& common, doc::ExportFormat format,
                        const std::vector<output::OutputItem>& items, const exporting::ExportResult& result) {
  json::Value outputs = json::Value::array();
  for (const output::OutputItem& item : items) {
    outputs.push_back({{"name", item.output->name},
                       {"output", item.target.file ? json::Value(cli_error::display_path(*item.target.file))
                                                   : json::Value(nullptr)},
                       {"report", report_json::serialize_vector_report(item.output->report)}});
  }
  return {{"dry_run", common.dry_run},
          {"format", core::format_row(format).name},
          {"outputs", std::move(outputs)},
          {"project", cli_error::display_path(a.project)},
          {"report", report_json::serialize_vector_report(result.report)}};
}

}  // namespace

// Opens the project, applies the overrides in memory, builds all the files, then writes and
// reports them. Any error before the write returns with nothing written.
cli_error::Result<void> export_project(const args::action::Export& a, const args::Common& common) {
  cli_error::Result<doc::ProjectModel> project = project_file::open_project_file(a.project);
  if (!project) return std::unexpected(std::move(project.error()));
  const std::span<const Path> inputs(&a.project, 1);
  // Known before the export's work: -o naming the project itself.
  if (common.output && !common.stdout_) {
    if (auto r = driver::refuse_input_target(*common.output, inputs); !r) return r;
  }
  // Without ids the project's own visibility settings decide what is exported.
  if (!a.ids.empty()) {
    if (auto kept = keep_only(*project, a.ids); !kept) return kept;
  }
  // A reference into the project, so the overrides are seen by the export below, and the JSON
  // report names the format actually used.
  doc::ExportSettings& ex = project->export_settings;
  if (auto applied = apply_overrides(ex, a, common); !applied) return applied;

  cache::DocCache cache;
  doc::DocResult<exporting::ExportResult> result = exporting::export_project(*project, cache);
  if (!result) return std::unexpected(telemetry::cli_error_from_doc(std::move(result.error())));

  const std::size_t n = result->files.size();
  // One path or one stream can hold only one file, and the number of files is known only once the
  // export has run.
  if (n >= 2 && (common.output || common.stdout_))
    return std::unexpected(Error::message(
        fmt::format("this export writes {} files; use --out-dir instead of --output or --stdout", n)));
  // For a project given as a bare file name the parent path is empty, and joining it with a file
  // name leaves a path relative to the current directory.
  const Path folder = common.out_dir ? *common.out_dir : a.project.parent_path();
  std::vector<output::ExportOutput> outputs;
  // The reserve is required: items keep pointers to elements of outputs, and a reallocation while
  // the loop appends would leave them dangling.
  outputs.reserve(n);
  std::vector<output::OutputItem> items;
  items.reserve(n);
  for (exporting::ExportFile& file : result->files) {
    output::OutputTarget target;
    if (!common.stdout_) {
      target.file = common.output ? *common.output : folder / file.file_name;
      // Repeats the earlier check for names the export produced itself, which could match the
      // project file when written beside it.
      if (auto r = driver::refuse_input_target(*target.file, inputs); !r) return r;
    }
    // Moves the contents out of result->files, so from here on only the result's overall report
    // and warnings may be read.
    outputs.push_back({std::move(file.name), std::move(file.data), std::move(file.report)});
    items.push_back({&outputs.back(), std::move(target)});
  }
  if (auto written = output::write_outputs(items, common.overwrite, common.dry_run); !written) return written;

  const std::string project_text = cli_error::display_path(a.project);
  if (common.json) {
    // The report goes to standard error in each mode, which keeps it apart from exported data sent
    // to standard output.
    streams::err(json::write(json_report(a, common, ex.format, items, *result), json::Layout::Pretty) + "\n");
  } else if (common.quiet) {
    report_print::print_flagged_notes(a.project, result->report.notes);
  } else {
    std::string text;
    for (const output::OutputItem& item : items) {
      // Output sent to standard output has no path to show, so it gets no arrow line, only the
      // summary below.
      if (!item.target.file) continue;
      text += fmt::format("{} → {}{}\n", project_text, cli_error::display_path(*item.target.file),
                          output::dry_run_suffix(*item.target.file, common.overwrite, common.dry_run));
    }
    text += core::summarize_vector_report(result->report, common.precision ? *common.precision : 2);
    streams::err(text);
  }
  // Comes last, so that a run with warnings has written its files and printed its report before it
  // ends with status 2.
  if (result->warnings) conversion_run::hint_and_exit(common, 2);
  return {};
}

}  // namespace corvantile::projects
