#include "cli/entry.h"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "cli/args/definition.h"
#include "cli/args/records.h"
#include "cli/cmdline/completion.h"
#include "cli/cmdline/help.h"
#include "cli/cmdline/parse.h"

namespace corvantile::entry {

namespace {

// What the user asked for, for the message about commands not built yet.
std::string requested(const args::Cli& cli) {
  if (!cli.command) return "converting files";
  std::string name = "`corvantile " + std::string(args::command_name(*cli.command));
  if (const auto* p = std::get_if<args::cmd::Project>(&*cli.command); p && p->action) {
    name += " " + std::string(args::project_action_name(*p->action));
  }
  return name + "`";
}

}  // namespace

int run_main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  cmdline::Command root = args::build_cli_command();
  std::expected<cmdline::Matches, cmdline::ParseError> parsed = cmdline::parse(root, words);
  if (!parsed) return cmdline::report(root, parsed.error());
  args::FillResult<args::Cli> cli = args::cli_from_matches(*parsed);
  if (!cli) return cmdline::report(args::build_cli_command(), cli.error());

  if (cli->command) {
    if (const auto* c = std::get_if<args::cmd::Completions>(&*cli->command)) {
      std::string script = cmdline::generate_completions(c->shell, args::build_cli_command(), "corvantile");
      bool ok = std::fwrite(script.data(), 1, script.size(), stdout) == script.size();
      ok = std::fflush(stdout) == 0 && ok;
      return ok ? 0 : 1;
    }
  }
  std::string message = "Error: " + requested(*cli) + " is not available in this build yet\n";
  std::fputs(message.c_str(), stderr);
  return 1;
}

}  // namespace corvantile::entry
