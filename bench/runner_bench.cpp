// `project analyze` of a project of 20 imports (five each of SVG, DXF, STL
// and STEP, every file its own asset): open, run every node, analyse its
// input and measure its solid, through one runner handle.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/analyze.h"
#include "project_fixture.h"

namespace {

using namespace corvantile;

void BM_AnalyzeProject20Imports(benchmark::State& state) {
  const auto path = bench::write_project("corvantile_runner_bench.corvantile");
  bridge::AnalyzeOptions o;
  o.json = true;
  for (auto _ : state) {
    auto r = bridge::analyze_project(path, {}, o);
    if (!r || r->shapes.size() != 20 || r->exit_status == 1) {
      state.SkipWithError("the analysis failed");
      break;
    }
    benchmark::DoNotOptimize(r->out);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_AnalyzeProject20Imports)->Unit(benchmark::kMillisecond);

}  // namespace
