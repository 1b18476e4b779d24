#pragma once

// The command dispatcher: parses the command line, queues the
// cli_command_run usage event, works out which conversion settings the user
// changed and runs the command. Conversion commands share the conversion
// run; `text`, `apply`, `project`, `licenses`, `completions` and `telemetry`
// have their own routes.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/args/records.h"
#include "cli/cli_error.h"

namespace corvantile::dispatch {

// Runs the command line (the words after the program name). A command line
// the parser refuses, and help and version requests, end the process here
// (status 2, or 0) without usage events.
cli_error::Result<void> run_command(std::span<const std::string> words);

// The name of the command in the cli_command_run event: the subcommand,
// "convert" without one, "project-{action}" for project actions.
std::string event_command_name(const args::Cli& cli);

// The acknowledgements printed by `licenses`.
std::string_view licenses_text();

}  // namespace corvantile::dispatch
