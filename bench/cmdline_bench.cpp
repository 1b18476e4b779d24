// The start-up cost of the command line: the definition is built up to four
// times per run (parse, error rendering, option keys, completions).

#include <benchmark/benchmark.h>

#include "cli/args/definition.h"
#include "cli/args/option_keys.h"
#include "cli/args/records.h"
#include "cli/cmdline/completion.h"
#include "cli/cmdline/help.h"
#include "cli/cmdline/parse.h"

namespace {

using namespace corvantile;

// One command line, without a program name, shared by the parse and option-key benchmarks. It
// repeats --select and gives --offset a value that starts with a dash, as an option does.
const std::vector<std::string> kWords = {"sketch",   "--select", "a",          "--select", "b",
                                         "--offset", "-0.4",     "--layer-by", "colour",   "--mirror",
                                         "-o",       "out.dxf",  "--json",     "a.svg"};

// Building the command tree and destroying it both fall inside the timed loop.
void BM_BuildDefinition(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(args::build_cli_command());
}
BENCHMARK(BM_BuildDefinition);

void BM_ParseAndFill(benchmark::State& state) {
  // Built once ahead of the loop, so the time covers parsing and filling the records but not the
  // definition.
  cmdline::Command root = args::build_cli_command();
  for (auto _ : state) {
    std::expected<cmdline::Matches, cmdline::ParseError> m = cmdline::parse(root, kWords);
    // Dereferencing m needs a successful parse, so kWords must stay valid when the definition's
    // options change.
    benchmark::DoNotOptimize(args::cli_from_matches(*m));
  }
}
BENCHMARK(BM_ParseAndFill);

void BM_ChangedOptionKeys(benchmark::State& state) {
  // No definition is passed in, so whatever the call builds for itself counts.
  for (auto _ : state) benchmark::DoNotOptimize(args::changed_option_keys(kWords));
}
BENCHMARK(BM_ChangedOptionKeys);

void BM_RenderRootHelp(benchmark::State& state) {
  cmdline::Command root = args::build_cli_command();
  for (auto _ : state) benchmark::DoNotOptimize(cmdline::render_help(root, {}));
}
BENCHMARK(BM_RenderRootHelp);

void BM_GenerateZshCompletions(benchmark::State& state) {
  cmdline::Command root = args::build_cli_command();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cmdline::generate_completions(cmdline::Shell::Zsh, root, "corvantile"));
  }
}
BENCHMARK(BM_GenerateZshCompletions);

}  // namespace
