/*
 * Routes one parsed `project` action to the function that carries it out. The entry point first
 * sets up Ctrl-C handling and font folders for the action's project path, then tries export,
 * measure and analyze, and leaves the rest to the editing code. Analysis runs behind the bridge,
 * and its outcome is turned here into stream output, an exit status or a command-line error.
 */
#include "cli/projects.h"

#include <variant>

#include "bridge/analyze.h"
#include "cli/entry.h"
#include "cli/progress_line.h"
#include "cli/streams.h"
#include "cli/telemetry.h"
#include "doc/font_folders.h"

namespace corvantile::projects {

namespace {

using cli_error::Error;

cli_error::Result<void> analyze_project(const args::action::Analyze& a, const args::Common& common) {
  auto outcome = bridge::analyze_project(a.project, a.ids, {common.json, common.quiet, common.precision});
  if (!outcome) {
    bridge::AnalyzeFailure& f = outcome.error();
    if (f.kind == bridge::AnalyzeFailure::Kind::Read)
      return std::unexpected(cli_error::reading_error(f.path, f.io));
    if (f.kind == bridge::AnalyzeFailure::Kind::Node)
      return std::unexpected(telemetry::cli_error_from_doc(std::move(f.node_error)));
    return std::unexpected(Error::message(std::move(f.message)));
  }
  // Failed shapes first, on standard error, in every mode; then the report.
  streams::err(outcome->err);
  streams::out(outcome->out);
  // Comes after both streams are written, because a nonzero status ends the process here instead
  // of returning to the caller.
  if (outcome->exit_status != 0) entry::exit_after_flush(outcome->exit_status);
  return {};
}

}  // namespace

cli_error::Result<void> run_project_command(args::ProjectAction action, const args::Common& common) {
  const Path& project = std::visit([](const auto& a) -> const Path& { return a.project; }, action);
  progress_line::install_ctrl_c_exit(cli_error::display_path(project));
  font_folders::allow_project(project);
  if (const auto* a = std::get_if<args::action::Export>(&action)) return export_project(*a, common);
  if (const auto* a = std::get_if<args::action::Measure>(&action)) return measure_project(*a, common);
  if (const auto* a = std::get_if<args::action::Analyze>(&action)) return analyze_project(*a, common);
  // run_project_edit returns an empty optional only for export, measure and analyze, which have
  // all returned above, so there is a result to dereference.
  return *run_project_edit(action, common);
}

}  // namespace corvantile::projects
