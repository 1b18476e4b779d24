// The command line's own costs around a conversion: the progress callback
// that long loops call every 4096th step, writing an output file through its
// temporary file, and the JSON report of one input.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "cli/progress_line.h"
#include "cli/report_json.h"
#include "core/progress.h"
#include "core/util/atomic_file.h"

namespace {

using namespace corvantile;

// 2^24 steps of a loop that checks progress at every step, as the pipelines
// do; the callback runs at every 4096th.
void run_ticks(benchmark::State& state, bool enabled) {
  auto line = std::make_shared<progress_line::ProgressLine>();
  line->name = "input.svg";
  line->start = progress_line::Clock::now() + std::chrono::hours(1);  // never due: nothing is drawn
  line->enabled = enabled;
  progress::ProgressScope scope = progress::install_reporter(progress_line::make_callback(line));
  progress::progress_stage("clean", 0.0);
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < (1u << 24); ++i) {
      if (progress::progress_tick(i)) state.SkipWithError("stopped");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 24));
}

void BM_ProgressTicksNotATerminal(benchmark::State& state) {
  run_ticks(state, false);
}
BENCHMARK(BM_ProgressTicksNotATerminal)->Unit(benchmark::kMillisecond);

void BM_ProgressTicksOnATerminal(benchmark::State& state) {
  run_ticks(state, true);
}
BENCHMARK(BM_ProgressTicksOnATerminal)->Unit(benchmark::kMillisecond);

void BM_WriteOutputFile(benchmark::State& state) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvantile-bench-write";
  std::filesystem::create_directories(dir);
  std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (atomic_file::write_file(dir / "out.step", bytes, true)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteOutputFile)->Arg(1 << 16)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_ReportJson(benchmark::State& state) {
  core::VectorReport r;
  r.bounds_mm = {0.125, -3.5, 1000.0, 1e-7};
  for (int i = 0; i < 200; ++i)
    core::push_warning(r.notes, "open path #" + std::to_string(i) + " was left open");
  for (auto _ : state)
    benchmark::DoNotOptimize(report_json::pretty_line(report_json::serialize_vector_report(r)));
}
BENCHMARK(BM_ReportJson);

}  // namespace
