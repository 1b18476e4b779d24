/*
 * Turns the words of a command line into one call of the code that serves the command. run_command
 * parses the words, fills the argument records, turns away a mistyped command name and unused
 * options, and then visits the command variant. Conversion commands become a ConversionJob, made
 * by job_for and completed in their own branch, and go through run_files to the shared run; the
 * others call their own module or print directly. The order of the early steps matters: the
 * changed option keys are read before the records are filled, and the usage event is queued only
 * after parsing and the spelling check have passed.
 */
#include "cli/dispatch.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <variant>

#include "cli/apply_command.h"
#include "cli/arg_options.h"
#include "cli/args/definition.h"
#include "cli/args/option_keys.h"
#include "cli/cmdline/completion.h"
#include "cli/cmdline/help.h"
#include "cli/cmdline/parse.h"
#include "cli/conversion_job.h"
#include "cli/conversion_run.h"
#include "cli/entry.h"
#include "cli/output.h"
#include "cli/projects.h"
#include "cli/streams.h"
#include "cli/telemetry.h"
#include "cli/text_command.h"
#include "cli/unused_options.h"
#include "core/util/overloaded.h"
#include "core/util/spelling.h"
#include "core/util/utf8.h"

namespace corvantile::dispatch {

namespace {

using cli_error::Error;
using conversion_job::ConversionJob;
using conversion_job::ConversionMode;

cli_error::Result<void> run_files(const std::vector<std::filesystem::path>& files, ConversionJob job,
                                  const args::Common& common, const args::VectorArgs& vector,
                                  const args::MeshArgs& mesh, std::vector<std::string> keys) {
  return conversion_run::run_conversion(files, job, common, vector, mesh, std::move(keys));
}

ConversionJob job_for(std::string subject, ConversionMode mode, std::optional<args::OutputFormat> own,
                      std::optional<args::OutputFormat> top) {
  ConversionJob job;
  job.subject = std::move(subject);
  job.mode = mode;
  // The command's own format wins over the top-level one. With neither, job.format stays empty and
  // the choice is left to the format check of the conversion.
  job.format = own ? own : top;
  return job;
}

cli_error::Result<void> run_telemetry(args::TelemetryAction action) {
  telemetry::TelemetrySettings settings = telemetry::read_settings();
  if (action == args::TelemetryAction::Status) {
    // The effective state and the stored setting are reported apart because they can differ: with
    // the setting on and another reason to opt out, the first line says off with that reason and
    // the second still says on.
    std::optional<telemetry::OptOutReason> reason = telemetry::opted_out(settings.enabled);
    std::string text = reason ? "telemetry: off (" + std::string(telemetry::reason_text(*reason)) + ")\n"
                              : std::string("telemetry: on\n");
    text += "setting: " + std::string(settings.enabled ? "on" : "off") + " (" +
            telemetry::settings_path_text() + ")\n";
    text += "privacy policy: " + std::string(args::kPrivacyPolicyUrl) + "\n";
    streams::out(text);
    return {};
  }
  const bool on = action == args::TelemetryAction::On;
  settings.enabled = on;
  // A result that tests true is the failure here; the confirmation below is then not printed.
  if (telemetry::write_settings(settings))
    return std::unexpected(Error::message("couldn't save the setting to " + telemetry::settings_path_text()));
  std::string text =
      "telemetry " + std::string(on ? "on" : "off") + " (saved in " + telemetry::settings_path_text() + ")\n";
  if (on) {
    // Asked with true, the value just saved, so a reason that comes back has another cause than
    // the setting. The user learns that turning it on has no effect here.
    if (std::optional<telemetry::OptOutReason> reason = telemetry::opted_out(true))
      text += "but it stays off here: " + std::string(telemetry::reason_text(*reason)) + "\n";
  }
  streams::err(text);
  return {};
}

// The first input of a bare list of files, or of `project` without an
// action, when it is no file but a slip of a command's or a project action's
// name ("solidfy", "meassure"): the command line is refused as the parser
// refuses one, before anything is read or written. A word holding a '/'
// names a path and is left alone, and so is anything that exists by that
// name, a file named like a command included.
std::optional<cmdline::ParseError> mistyped_command(const cmdline::Command& root, const args::Cli& cli) {
  // files points at the list to check and level says where it stood: empty for a bare list,
  // "project" for `project` without an action. Any other command, and a project action, returns at
  // once.
  const std::vector<std::filesystem::path>* files = &cli.files;
  std::vector<std::string> level;
  if (cli.command) {
    const auto* project = std::get_if<args::cmd::Project>(&*cli.command);
    if (project == nullptr || project->action) return std::nullopt;
    files = &project->files;
    level = {"project"};
  }
  if (files->empty()) return std::nullopt;
  const std::filesystem::path& first = files->front();
  const std::string word = utf8::lossy(first.native());
  if (word.find('/') != std::string::npos) return std::nullopt;
  std::error_code ec;  // set for a missing file too
  // symlink_status doesn't follow a link, so a dangling link counts as existing. Only a plain
  // not_found goes on to the spelling check; a lookup that fails in another way, such as for lack
  // of permission, leaves the word to the normal run.
  if (std::filesystem::symlink_status(first, ec).type() != std::filesystem::file_type::not_found)
    return std::nullopt;
  // The commands of the level the word stood at, then the project actions.
  std::vector<std::string> shown;
  // Runs parallel to shown: the index that nearest finds in names picks the suggestion from shown.
  // The views don't point into shown, whose strings may move as it grows.
  std::vector<std::string_view> names;
  if (level.empty()) {
    for (const cmdline::Command& sub : root.subcommands) {
      shown.push_back(sub.name);
      names.push_back(sub.name);
    }
  }
  // Project actions are candidates at both levels and are shown with `project` in front, so that
  // the suggestion can be typed as it stands even when the word was the first on the command line.
  for (std::string_view action : args::kProjectActionNames) {
    shown.push_back("project " + std::string(action));
    names.push_back(action);
  }
  // At most two edits, and fewer where slip_allowance gives less for the word's length. "solidfy"
  // is one missing letter away from "solidify".
  const std::size_t edits = std::min<std::size_t>(2, spelling::slip_allowance(word.size()));
  const std::optional<std::size_t> near = spelling::nearest(word, names, edits);
  if (!near) return std::nullopt;
  cmdline::ParseError e =
      cmdline::ParseError::make(cmdline::ErrorKind::InvalidSubcommand,
                                "unknown command `" + word + "`; did you mean `" + shown[*near] + "`?");
  e.path = std::move(level);
  return e;
}

}  // namespace

std::string event_command_name(const args::Cli& cli) {
  if (!cli.command) return "convert";
  // `project` with files and no action falls through to the plain command name.
  if (const auto* p = std::get_if<args::cmd::Project>(&*cli.command); p && p->action)
    return "project-" + std::string(args::project_action_name(*p->action));
  return std::string(args::command_name(*cli.command));
}

cli_error::Result<void> run_command(std::span<const std::string> words) {
  const cmdline::Command& root = args::cli_definition();
  std::expected<cmdline::Matches, cmdline::ParseError> parsed = cmdline::parse(root, words);
  // exit_now must not return, because the lines below dereference parsed; the same holds for
  // filled after its own check.
  if (!parsed) entry::exit_now(cmdline::report(root, parsed.error()));
  // Read before filling the records, which takes values out of the matches.
  std::vector<std::string> keys = args::changed_option_keys(root, *parsed);
  args::FillResult<args::Cli> filled = args::cli_from_matches(*parsed);
  if (!filled) entry::exit_now(cmdline::report(root, filled.error()));
  const args::Cli& cli = *filled;
  // Checked before the event is queued, so a refused slip leaves no cli_command_run event, just
  // like a line the parser refuses.
  if (std::optional<cmdline::ParseError> slip = mistyped_command(root, cli))
    entry::exit_now(cmdline::report(root, *slip));

  json::Value props = json::Value::object();
  props["command"] = event_command_name(cli);
  // Queued before the check for unused options, so a run that check refuses still has its event.
  telemetry::queue_event("cli_command_run", std::move(props));
  telemetry::set_json_output(cli.common.json);
  if (auto used = unused_options::refuse_unused_options(cli); !used) return used;

  // Default groups for commands that take no vector or no mesh options. They are passed on by
  // reference and live until the run returns.
  const args::VectorArgs no_vector;
  const args::MeshArgs no_mesh;

  if (!cli.command) {
    if (cli.files.empty())
      return std::unexpected(cli_error::invalid_option_error("no input files; run `corvantile --help`"));
    return run_files(cli.files, job_for("convert", ConversionMode::Convert, std::nullopt, cli.format),
                     cli.common, no_vector, no_mesh, std::move(keys));
  }

  // Just one branch runs, so each may move keys out. There is no catch-all, so a new command needs
  // a branch here before this compiles. The branches must also agree on their return type, which
  // is why those returning `{}` or an unexpected value spell it out.
  return std::visit(
      Overloaded{
          [&](const args::cmd::Convert& c) {
            return run_files(c.files, job_for("convert", ConversionMode::Convert, c.format, cli.format),
                             c.common, no_vector, no_mesh, std::move(keys));
          },
          [&](const args::cmd::Sketch& c) {
            return run_files(c.files, job_for("sketch", ConversionMode::Convert, c.format, cli.format),
                             c.common, c.vector, no_mesh, std::move(keys));
          },
          [&](const args::cmd::Solidify& c) {
            // list is tested first, so `solidify` with both list and split only analyzes and
            // writes no parts.
            ConversionMode mode = c.mesh.list    ? ConversionMode::Analyze
                                  : c.mesh.split ? ConversionMode::Split
                                                 : ConversionMode::Convert;
            return run_files(c.files, job_for("solidify", mode, c.format, cli.format), c.common, no_vector,
                             c.mesh, std::move(keys));
          },
          [&](const args::cmd::Split& c) {
            return run_files(c.files, job_for("split", ConversionMode::Split, c.format, cli.format), c.common,
                             no_vector, c.mesh, std::move(keys));
          },
          [&](const args::cmd::Analyze& c) -> cli_error::Result<void> {
            // The input's kind isn't known until it is read, so one set of options is turned into
            // a group for vector art (first) and one for meshes (second). An error here ends the
            // command before any input is opened.
            auto groups = arg_options::analyze_args_to_groups(c.analyze);
            if (!groups) return std::unexpected(std::move(groups.error()));
            return run_files(c.files, job_for("analyze", ConversionMode::Analyze, std::nullopt, cli.format),
                             c.common, groups->first, groups->second, std::move(keys));
          },
          [&](const args::cmd::Validate& c) -> cli_error::Result<void> {
            auto groups = arg_options::analyze_args_to_groups(c.analyze);
            if (!groups) return std::unexpected(std::move(groups.error()));
            // The record is const, so a copy carries the two forced flags: dry_run holds back the
            // writing and quiet the messages around it.
            args::Common common = c.common;
            common.dry_run = true;
            common.quiet = true;
            return run_files(c.files, job_for("validate", ConversionMode::Validate, std::nullopt, cli.format),
                             common, groups->first, groups->second, std::move(keys));
          },
          [&](const args::cmd::Extrude& c) {
            ConversionJob job = job_for("extrude", ConversionMode::Extrude, c.format, cli.format);
            job.depth = c.depth;
            return run_files(c.files, job, c.common, c.vector, no_mesh, std::move(keys));
          },
          [&](const args::cmd::Text& c) { return text_command::run_text(c, cli.format); },
          [&](const args::cmd::Section& c) {
            ConversionJob job = job_for("section", ConversionMode::Section, c.format, cli.format);
            job.sketch.tolerance = c.sketch.tolerance;
            job.sketch.dxf_version = c.sketch.dxf_version;
            job.sketch.at = c.at;
            job.sketch.axis = c.axis;
            return run_files(c.files, job, c.common, no_vector, c.mesh, std::move(keys));
          },
          [&](const args::cmd::Project& c) -> cli_error::Result<void> {
            // An action never reaches the conversion run; only files without one are turned into
            // outlines. sketch.at stays unset, since only the section mode reads it.
            if (c.action) return projects::run_project_command(*c.action, c.common);
            ConversionJob job = job_for("project", ConversionMode::Silhouette, c.format, cli.format);
            job.sketch.tolerance = c.sketch.tolerance;
            job.sketch.dxf_version = c.sketch.dxf_version;
            job.sketch.axis = c.axis;
            return run_files(c.files, job, c.common, no_vector, c.mesh, std::move(keys));
          },
          [&](const args::cmd::Apply& c) { return apply_command::run_apply(c, cli.common); },
          [&](const args::cmd::Preview& c) -> cli_error::Result<void> {
            auto groups = arg_options::analyze_args_to_groups(c.analyze);
            if (!groups) return std::unexpected(std::move(groups.error()));
            // Neither format is passed on, not even the top-level one: the driver picks SVG or PNG
            // from the png flag or the output's extension.
            ConversionJob job = job_for("preview", ConversionMode::Preview, std::nullopt, std::nullopt);
            job.picture.width = c.picture.width;
            job.picture.view = c.picture.view;
            job.picture.background = c.picture.background;
            job.picture.size_units = c.picture.size_units;
            job.picture.edges = c.picture.edges;
            // The command line has switches that turn parts off and the job has switches that turn
            // them on, so these four are negated; with none given, all four parts are shown.
            job.picture.show_size = !c.picture.no_size;
            job.picture.show_summary = !c.picture.no_summary;
            job.picture.show_legend = !c.picture.no_legend;
            job.picture.show_axes = !c.picture.no_axes;
            job.picture.png = c.png;
            job.picture.open = c.open;
            return run_files(c.files, job, c.common, groups->first, groups->second, std::move(keys));
          },
          [&](const args::cmd::Licenses&) -> cli_error::Result<void> {
            streams::out(licenses_text());
            return {};
          },
          [&](const args::cmd::Completions& c) -> cli_error::Result<void> {
            // Made from the same definition the parser uses, so the completions follow the options
            // it accepts.
            streams::out(cmdline::generate_completions(c.shell, root, "corvantile"));
            return {};
          },
          [&](const args::cmd::Telemetry& c) { return run_telemetry(c.action); },
      },
      *cli.command);
}

}  // namespace corvantile::dispatch
