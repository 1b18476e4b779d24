#pragma once

// The five completion script writers, each over the same model.

#include <string>

#include "cli/cmdline/completion_model.h"

namespace corvantile::cmdline {

std::string bash_script(const CompletionModel& m);
std::string zsh_script(const CompletionModel& m);
std::string fish_script(const CompletionModel& m);
std::string elvish_script(const CompletionModel& m);
std::string powershell_script(const CompletionModel& m);

}  // namespace corvantile::cmdline
