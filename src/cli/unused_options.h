#pragma once

// The shared output options (-o, --out-dir, --overwrite, --dry-run, --name,
// --recursive, --preview, --precision, --stdout) are accepted after every
// command, but not every command can do what they ask: `licenses` writes no
// file for -o, `analyze` draws no --preview picture, `apply` saves no copy
// into --out-dir. Such an option is refused before the command runs, with a
// usage error that names it, instead of being dropped while the command
// reports success. --json and --quiet are never refused.
//
// Where a command is meant to pass over an option, it is left alone:
// `validate` forces --dry-run and --quiet and never draws a --preview
// picture; `section` and the silhouette of `project` draw none either; the
// editing actions of `project` save to PROJECT or -o whatever --out-dir or
// --stdout say.

#include "cli/args/records.h"
#include "cli/cli_error.h"

namespace corvantile::unused_options {

// Nothing when every shared option given on the command line is one the
// command uses; else the usage error (kind "invalidOption") naming the first
// one that it doesn't, in the order of the options' declaration.
cli_error::Result<void> refuse_unused_options(const args::Cli& cli);

}  // namespace corvantile::unused_options
