// A project of 10^5 nodes side by side (planes): opened from its archive and
// its shown solids chosen, as `project measure` and `project export` do
// before they build anything; and its tree walks on their own.
#include <benchmark/benchmark.h>

#include <string>

#include "doc/command_apply.h"
#include "doc/command_tree.h"
#include "doc/export.h"
#include "doc/project.h"

namespace {

using namespace corvantile;

doc::ProjectModel planes(std::uint64_t count) {
  doc::ProjectModel p = command::new_project("flat");
  for (std::uint64_t id = 1; id <= count; ++id) {
    doc::Node n;
    n.id = id;
    n.name = "plane " + std::to_string(id);
    n.kind = doc::kind::Plane{};
    p.nodes.push_back(std::move(n));
  }
  p.next_id = count + 1;
  return p;
}

void BM_OpenAndChooseFlatNodes(benchmark::State& state) {
  const std::string archive = *project::project_archive(planes(static_cast<std::uint64_t>(state.range(0))));
  for (auto _ : state) {
    auto p = project::read_project(archive);
    if (!p) state.SkipWithError(doc::display_doc_error(p.error()).c_str());
    const auto chosen = exporting::exported_nodes(*p, false);
    benchmark::DoNotOptimize(chosen.data());
    benchmark::DoNotOptimize(command::nodes_in_tree_order(p->nodes).size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_OpenAndChooseFlatNodes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ChooseFlatNodes(benchmark::State& state) {
  const doc::ProjectModel p = planes(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    const auto chosen = exporting::exported_nodes(p, false);
    benchmark::DoNotOptimize(chosen.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_ChooseFlatNodes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
