#pragma once

// The `project` actions. `new`, `add`, `add-font` and `remove-font` edit a
// project in memory through the document commands and save it once at the
// end (nothing is written when any step fails); `export` writes what the
// project shows, `measure` and `info` report on it and `analyze` runs each
// shown shape. Lines of the editing actions and of `export` go to standard
// error, the reports of `measure`, `info` and `analyze` to standard output.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "doc/project.h"

namespace corvantile::projects {

using Path = std::filesystem::path;

// The program that runs the actions that build solids: this one linked with
// the modelling kernel, beside the program most people run, which hands
// those actions to it (project_exec.cpp).
inline constexpr std::string_view kProjectProgram = "corvantile-project";

// Runs one action to its end. `export` and `analyze` may end the process
// with exit status 2 themselves when a result needs attention.
cli_error::Result<void> run_project_command(args::ProjectAction action, const args::Common& common);

// Runs `new`, `add`, `add-font`, `remove-font` or `info` to its end, with
// the document alone; nothing for the actions that build solids (`export`,
// `measure`, `analyze`).
std::optional<cli_error::Result<void>> run_project_edit(const args::ProjectAction& action,
                                                        const args::Common& common);

// `project info`: with `json` the project.json text and one more line feed;
// else the text report. Standard output only.
cli_error::Result<void> print_info(const Path& project, bool json);

// The text report of `project info` for an open project.
std::string info_text(const doc::ProjectModel& project);

// The arms of the driver with files or reports of their own.
cli_error::Result<void> export_project(const args::action::Export& action, const args::Common& common);
cli_error::Result<void> measure_project(const args::action::Measure& action, const args::Common& common);

// A --plate value: WIDTHxDEPTH ("x", "X" or "×" between two positive
// finite numbers, white space around each allowed); else "--plate {value}:
// give WIDTHxDEPTH in mm, like 256x256" (invalidOption).
cli_error::Result<std::pair<double, double>> parse_plate(std::string_view value);

// A measured value as `project measure` prints it: rounded to `decimals`
// places, halves away from zero, then the shortest plain decimal (12, 0.3).
std::string measure_number(double v, unsigned decimals);

// The JSON text the `--options` of `add` stands for: the text itself when
// it begins with "{" after white space, else the content of the file it
// names.
cli_error::Result<std::string> options_text(const std::string& options);

// The error of a bad --options value: "--options: {error}", invalidOption.
cli_error::Error options_error(std::string_view error);

}  // namespace corvantile::projects
