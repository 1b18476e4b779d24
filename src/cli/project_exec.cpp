// The `project` actions of the program most people run. Exporting, measuring
// and analysing build solids with the modelling kernel, whose libraries take
// longer to load than most commands take to run, so this program is linked
// without them: such an action replaces the process with
// `corvantile-project`, the same program linked with the kernel, found
// beside this one and given the same command line. Nothing has been printed
// or sent by then, so the action runs exactly as it would have here (its
// allocator set for huge pages, hugepages::ChildEnvironment). The actions
// that only edit or read the document run here.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "cli/entry.h"
#include "cli/progress_line.h"
#include "cli/projects.h"
#include "core/util/hugepages.h"
#include "core/util/plugin.h"

namespace corvantile::projects {

cli_error::Result<void> run_project_command(args::ProjectAction action, const args::Common& common) {
  // (The program that takes over below installs its own.)
  progress_line::install_ctrl_c_exit(
      cli_error::display_path(std::visit([](const auto& a) -> const Path& { return a.project; }, action)));
  if (auto done = run_project_edit(action, common)) return std::move(*done);
  const std::string program = plugin::beside_program(kProjectProgram);
  std::vector<std::string> words = entry::command_words();
  std::vector<char*> argv;
  argv.reserve(words.size() + 2);
  std::string name(kProjectProgram);
  argv.push_back(name.data());
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  hugepages::ChildEnvironment environment;
  std::fflush(stdout);
  std::fflush(stderr);
  ::execve(program.c_str(), argv.data(), environment.get());
  const std::error_code why(errno, std::generic_category());
  return std::unexpected(cli_error::reading_error(program, why));
}

}  // namespace corvantile::projects
