#pragma once

// The command-line definition of corvantile: the root command, its fifteen
// subcommands, the eight `project` actions and the shared option groups.
// Every builder takes a command by value and returns it with its additions;
// none keeps state, so two definitions built in one run are equal.

#include <string_view>

#include "cli/cmdline/command.h"

namespace corvantile::args {

inline constexpr std::string_view kDocsSite = "https://docs.corvantile.app";
inline constexpr std::string_view kProductSite = "https://corvantile.app";
inline constexpr std::string_view kPrivacyPolicyUrl = "https://corvantile.app/privacy";

// The whole definition, new on every call.
cmdline::Command build_cli_command();

// The definition, built once and kept for the life of the process, which
// ends without taking it apart.
const cmdline::Command& cli_definition();

// Appends the fifteen subcommands to the root, in display order.
cmdline::Command add_subcommands(cmdline::Command cmd);

// Appends the eight `project` actions.
cmdline::Command build_project_command(cmdline::Command cmd);

// The shared option groups: each appends its argument group and its options.
cmdline::Command augment_vector_args(cmdline::Command cmd);
cmdline::Command augment_analyze_args(cmdline::Command cmd);  // also sets a description
cmdline::Command augment_mesh_args(cmdline::Command cmd);
cmdline::Command augment_common_args(cmdline::Command cmd);
cmdline::Command augment_picture_args(cmdline::Command cmd);  // also sets a description
cmdline::Command augment_sketch_args(cmdline::Command cmd);   // also sets a description

}  // namespace corvantile::args
