// `project export` of a project of 20 imports (five each of SVG, DXF, STL
// and STEP): the archive read and the export built in memory, as STEP and as
// a 3MF laid out on build plates; every run with a new cache, as each
// command run has.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "doc/export.h"
#include "project_fixture.h"

namespace {

using namespace corvantile;

void export_20(benchmark::State& state, doc::ExportFormat format, bool arrange) {
  const auto path = bench::write_project("corvantile_export_bench.corvantile");
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  std::size_t written = 0;
  for (auto _ : state) {
    auto project = project::read_project(bytes);
    if (!project) {
      state.SkipWithError("the project did not read");
      break;
    }
    project->export_settings.format = format;
    if (arrange) project->export_settings.options = {{"print", {{"arrange", true}}}};
    cache::DocCache cache;
    auto result = exporting::export_project(*project, cache);
    if (!result || result->files.empty()) {
      state.SkipWithError("the export failed");
      break;
    }
    written = result->files.front().data.size();
    benchmark::DoNotOptimize(result->files);
  }
  state.counters["bytes"] = static_cast<double>(written);
}

void BM_ExportProject20ImportsStep(benchmark::State& state) {
  export_20(state, doc::ExportFormat::Step, false);
}
BENCHMARK(BM_ExportProject20ImportsStep)->Unit(benchmark::kMillisecond);

void BM_ExportProject20Imports3mfArranged(benchmark::State& state) {
  export_20(state, doc::ExportFormat::ThreeMf, true);
}
BENCHMARK(BM_ExportProject20Imports3mfArranged)->Unit(benchmark::kMillisecond);

}  // namespace
