// Trimming one entity of a sketch of 10^3 entities: every other entity is a
// cutter, so the work grows with the sketch. Two sketches: a grid of lines
// (the trimmed line crossed 500 times) and a row of circles crossed by lines.
#include <benchmark/benchmark.h>

#include <vector>

#include "doc/command_apply.h"
#include "doc/trim.h"

namespace {

using namespace corvantile;

std::vector<doc::Entity> grid(std::uint32_t n) {
  std::vector<doc::Entity> es;
  for (std::uint32_t i = 0; i < n / 2; ++i) {
    const double c = i + 0.5;
    es.push_back({2 * i + 1, doc::shape::Line{{c, -1.0}, {c, n / 2.0 + 1.0}}});
    es.push_back({2 * i + 2, doc::shape::Line{{-1.0, c}, {n / 2.0 + 1.0, c}}});
  }
  return es;
}

std::vector<doc::Entity> circles(std::uint32_t n) {
  std::vector<doc::Entity> es;
  for (std::uint32_t i = 0; i < n / 2; ++i) {
    es.push_back({2 * i + 1, doc::shape::Circle{{3.0 * i, 0.0}, 2.0}});
    es.push_back({2 * i + 2, doc::shape::Line{{3.0 * i + 1.0, -5.0}, {3.0 * i + 1.0, 5.0}}});
  }
  return es;
}

void BM_TrimLineInGrid(benchmark::State& state) {
  const auto es = grid(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto r = trim::trim_entity(es, 2, {10.25, 0.5});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TrimLineInGrid)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_TrimCircleInRow(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto es = circles(n);
  const std::uint32_t i = n / 4;  // a circle in the middle of the row
  for (auto _ : state) {
    auto r = trim::trim_entity(es, 2 * i + 1, {3.0 * i, 2.0});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TrimCircleInRow)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The whole command on a project: the trim, then the sketch's commit (two
// `set`s that write the node as JSON, read it back and check every entity)
// and the history step.
void BM_TrimCommandInGrid(benchmark::State& state) {
  command::ProjectModel p = command::new_project("bench");
  doc::Node n;
  n.id = 1;
  n.name = "grid";
  doc::kind::Sketch k;
  k.entities = grid(static_cast<std::uint32_t>(state.range(0)));
  k.next_entity = static_cast<std::uint32_t>(state.range(0)) + 1;
  n.kind = k;
  p.nodes.push_back(n);
  p.next_id = 2;
  const command::Command trim_cmd{command::op::SketchTrim{1, 2, {10.25, 0.5}}};
  for (auto _ : state) {
    state.PauseTiming();
    command::ProjectModel work = p;
    state.ResumeTiming();
    auto r = command::apply(work, trim_cmd);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TrimCommandInGrid)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
