// A project of 10^4 and 10^5 nodes (tests/doc/scale_fixtures.h, 47 MB of
// project.json at 10^5): opened from its archive (inflated, read, checked),
// its project.json read alone, and saved (project.json written, then the
// archive). bench/project_scale.sh times the same project's `project info`,
// one-command `apply` and `restore` as whole processes.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "doc/project.h"
#include "doc/project_text.h"
#include "scale_fixtures.h"

namespace {

using namespace corvantile;

// Times reading and writing a project of a given node count, both as a packed archive and as bare
// JSON text. The two read benchmarks serialise their project once before the loop and parse that
// same string on each pass, while the two write benchmarks borrow the project and drop the output.
// They share the map here, which builds a size on first request and keeps it for the process, so
// building stays outside the timed loops. Adding another size leaves earlier references valid, as
// std::map never moves its elements.
const doc::ProjectModel& project_of(std::int64_t nodes) {
  static std::map<std::int64_t, doc::ProjectModel> made;
  auto it = made.find(nodes);
  if (it == made.end())
    it = made.emplace(nodes, scale_fixtures::scale_project(static_cast<std::uint64_t>(nodes))).first;
  return it->second;
}

// Ignores the JSON it is handed and answers default settings, so interpreting export settings adds
// nothing to BM_ReadProjectJson's time.
doc::ReadResult<doc::ExportSettings> no_export(const doc::Json&) {
  return doc::ExportSettings{};
}

void BM_OpenProject(benchmark::State& state) {
  const std::string archive = project::project_archive(project_of(state.range(0))).value();
  for (auto _ : state) {
    auto p = project::read_project(archive);
    if (!p) state.SkipWithError(doc::display_doc_error(p.error()).c_str());
    benchmark::DoNotOptimize(p->nodes.data());
    // p leaves scope only after ResumeTiming, so its nodes have to be released here or their
    // destruction would be timed.
    state.PauseTiming();
    p = doc::ProjectModel{};  // freed outside the timing
    state.ResumeTiming();
  }
  // Counts archive bytes as stored, so this rate isn't comparable with the JSON benchmarks, which
  // count project.json text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.size()));
}

void BM_ReadProjectJson(benchmark::State& state) {
  const std::string text = project::write_project_json(project_of(state.range(0)));
  for (auto _ : state) {
    auto p = doc::read_document_text(text, project::kMaxJsonDepth, &no_export);
    if (!p) state.SkipWithError("the text reader declined the stored form");
    benchmark::DoNotOptimize(p->nodes.data());
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteProjectJson(benchmark::State& state) {
  const doc::ProjectModel& p = project_of(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = project::write_project_json(p);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_SaveArchive(benchmark::State& state) {
  const doc::ProjectModel& p = project_of(state.range(0));
  for (auto _ : state) {
    auto archive = project::project_archive(p);
    if (!archive) state.SkipWithError(archive.error().c_str());
    benchmark::DoNotOptimize(archive->data());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_OpenProject)->Apply(sizes);
BENCHMARK(BM_ReadProjectJson)->Apply(sizes);
BENCHMARK(BM_WriteProjectJson)->Apply(sizes);
BENCHMARK(BM_SaveArchive)->Apply(sizes);

}  // namespace
