// `split --surface-body` of a mesh of many loose open shells, the whole
// input's work as the command line does it (read, load, prepare, one STEP
// file per shell checked against the others and written): its cost grows
// with the number of shells, not with their square.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "cli/conversion_job.h"
#include "cli/driver.h"
#include "support/open_shells.h"

namespace {

using namespace corvantile;

void BM_SplitLooseShells(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvantile-bench-split";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "parts");
  const std::filesystem::path input = dir / "loose.obj";
  std::ofstream(input) << testing::open_shells_obj(static_cast<int>(state.range(0)));

  conversion_job::ConversionJob job;
  job.subject = "split";
  job.mode = conversion_job::ConversionMode::Split;
  args::Common common;
  common.out_dir = dir / "parts";
  common.overwrite = true;
  common.quiet = true;
  args::MeshArgs mesh;
  mesh.surface_body = true;
  for (auto _ : state) {
    driver::RunTargets targets;
    driver::InputOutcome outcome = driver::convert_input(job, input, common, {}, mesh, targets);
    if (!outcome) state.SkipWithError("split failed");
  }
  state.SetComplexityN(state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SplitLooseShells)
    ->RangeMultiplier(2)
    ->Range(500, 4000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
