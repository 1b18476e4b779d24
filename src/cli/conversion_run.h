#pragma once

// The shared path of every conversion command: builds the input list
// (directories expanded with --recursive), refuses what cannot work before
// anything is converted, runs the driver on each input under a progress line
// with Ctrl-C, reports each failure and goes on, and ends with the usage
// events and the exit status (0 clean, 2 warnings, 1 failures, 130
// interrupted).

#include <filesystem>
#include <string>
#include <vector>

#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "cli/conversion_job.h"

namespace corvantile::conversion_run {

using Path = std::filesystem::path;

// Expands directories and applies the refusals; the list of inputs or the
// run's error. Writes "{path}: no supported files found" for an expanded
// directory without inputs.
cli_error::Result<std::vector<Path>> input_list(const std::vector<Path>& given,
                                                const conversion_job::ConversionJob& job,
                                                const args::Common& common);

// Runs the conversion. Returns success for status 0 or an error (status 1
// through the caller); statuses 1, 2 and 130 after the inputs ran end the
// process here.
cli_error::Result<void> run_conversion(const std::vector<Path>& files,
                                       const conversion_job::ConversionJob& job, const args::Common& common,
                                       const args::VectorArgs& vector, const args::MeshArgs& mesh,
                                       std::vector<std::string> options_changed);

// Ends a run whose results need attention with `status` (through the exit
// helper, which sends the usage events); unless --json or --quiet, first the
// line that points to the troubleshooting pages.
[[noreturn]] void hint_and_exit(const args::Common& common, int status);

}  // namespace corvantile::conversion_run
