// Editing at scale: commands that move or copy every node of a project of N
// nodes (duplicate, group, ungroup and move_layers of N planes), each
// through the applier with its undo records, tree order and history entry;
// and sketch edits into a large sketch and into a new one, whose history
// keeps the sketch's state before each edit. Each should cost what it
// changes: the tree commands O(N) (a doubling of N at most about doubles the
// time), a sketch edit the entities it adds. The BM_File… benchmarks run the
// same edits the whole way `apply` runs them: the archive read, the command
// file parsed, the commands applied, the archive written; BM_FileLoadAndSave
// is that way with a one-field edit, the cost of the project's size alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "doc/command_apply.h"
#include "doc/project.h"

namespace {

using namespace corvantile;

doc::Node plane(std::uint64_t id, std::optional<std::uint64_t> parent) {
  doc::Node n;
  n.id = id;
  n.name = "plane " + std::to_string(id);
  n.parent = parent;
  n.kind = doc::kind::Plane{};
  return n;
}

// A group (id 1) holding n planes, or n top-level planes and an empty group
// after them (id n + 1).
doc::ProjectModel planes(std::uint64_t n, bool grouped) {
  doc::ProjectModel p = command::new_project("bench");
  if (grouped) {
    doc::Node g = plane(1, std::nullopt);
    g.kind = doc::kind::Group{};
    p.nodes.push_back(std::move(g));
    for (std::uint64_t id = 2; id <= n + 1; ++id) p.nodes.push_back(plane(id, 1));
  } else {
    for (std::uint64_t id = 1; id <= n; ++id) p.nodes.push_back(plane(id, std::nullopt));
    doc::Node g = plane(n + 1, std::nullopt);
    g.kind = doc::kind::Group{};
    p.nodes.push_back(std::move(g));
  }
  p.next_id = n + 2;
  return p;
}

std::vector<std::uint64_t> ids_to(std::uint64_t n) {
  std::vector<std::uint64_t> out(n);
  for (std::uint64_t i = 0; i < n; ++i) out[i] = i + 1;
  return out;
}

void run(benchmark::State& state, const doc::ProjectModel& start, const command::Command& c) {
  for (auto _ : state) {
    state.PauseTiming();
    doc::ProjectModel p = start;
    state.ResumeTiming();
    auto r = command::apply_and_record(p, c);
    if (!r) state.SkipWithError(doc::display_doc_error(r.error()).c_str());
    benchmark::DoNotOptimize(p.nodes.data());
    state.PauseTiming();
    p = {};  // freed outside the timing
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

void BM_Duplicate(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  run(state, planes(n, true), command::Command{command::op::Duplicate{1, std::nullopt}});
}

void BM_Group(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  run(state, planes(n, false), command::Command{command::op::Group{std::nullopt, std::nullopt, ids_to(n)}});
}

void BM_Ungroup(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  run(state, planes(n, true), command::Command{command::op::Ungroup{1}});
}

// Into the group after them, at its front: both steps of the command.
void BM_MoveLayers(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  run(state, planes(n, false), command::Command{command::op::MoveLayers{ids_to(n), n + 1, 0}});
}

// A single move, a single duplicate and a delete of the whole group, which
// stay flat.
void BM_SingleEdits(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const doc::ProjectModel start = planes(n, true);
  using namespace command;
  const Command edits{op::Batch{{Command{op::Move{n / 2, std::nullopt, 0}},
                                 Command{op::Duplicate{n / 3, std::nullopt}}, Command{op::Delete{1}}}}};
  run(state, start, edits);
}

constexpr std::int64_t kSizes[] = {5'000, 10'000, 20'000, 40'000, 99'998};

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_Duplicate)->Apply(sizes);
BENCHMARK(BM_Group)->Apply(sizes);
BENCHMARK(BM_Ungroup)->Apply(sizes);
BENCHMARK(BM_MoveLayers)->Apply(sizes);
BENCHMARK(BM_SingleEdits)->Apply(sizes);

doc::Shape line(std::uint64_t i) {
  const double x = static_cast<double>(i % 1000), y = static_cast<double>(i / 1000);
  return doc::shape::Line{{x, y}, {x + 0.5, y + 0.25}};
}

// A project of one sketch (node 1) of `lines` lines.
doc::ProjectModel sketch_project(std::uint64_t lines) {
  doc::ProjectModel start = command::new_project("bench");
  doc::Node n = plane(1, std::nullopt);
  doc::kind::Sketch k;
  for (std::uint32_t e = 1; e <= lines; ++e) k.entities.push_back({e, line(e)});
  k.next_entity = static_cast<std::uint32_t>(lines + 1);
  n.kind = std::move(k);
  start.nodes.push_back(std::move(n));
  start.next_id = 2;
  return start;
}

// `count` one-line sketch_add commands into a sketch of `lines` lines.
void sketch_adds(benchmark::State& state, std::uint64_t lines, std::uint64_t count) {
  const doc::ProjectModel start = sketch_project(lines);
  std::vector<command::Command> adds;
  for (std::uint64_t i = 0; i < count; ++i)
    adds.push_back(command::Command{command::op::SketchAdd{1, {line(i)}}});
  for (auto _ : state) {
    state.PauseTiming();
    doc::ProjectModel p = start;
    state.ResumeTiming();
    for (const command::Command& c : adds) {
      auto r = command::apply_and_record(p, c);
      if (!r) state.SkipWithError(doc::display_doc_error(r.error()).c_str());
    }
    benchmark::DoNotOptimize(p.nodes.data());
    state.PauseTiming();
    p = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

// 40 edits into a sketch of 100,000 lines.
void BM_SketchAddInto(benchmark::State& state) {
  sketch_adds(state, static_cast<std::uint64_t>(state.range(0)), 40);
}
BENCHMARK(BM_SketchAddInto)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// 500 to 2,000 edits into a new sketch.
void BM_SketchAddNew(benchmark::State& state) {
  sketch_adds(state, 0, static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_SketchAddNew)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the whole apply path -----------------------------------------------------

// A command file of these commands, one a line.
std::string command_file(const std::vector<std::string>& commands) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < commands.size(); ++i)
    out += commands[i] + (i + 1 < commands.size() ? ",\n" : "\n");
  return out + "]\n";
}

// "[1, 2, …, n]".
std::string id_array(std::uint64_t n) {
  std::string out = "[";
  for (std::uint64_t i = 1; i <= n; ++i) out += std::to_string(i) + (i < n ? ", " : "");
  return out + "]";
}

void run_file(benchmark::State& state, const doc::ProjectModel& start, const std::string& commands,
              std::int64_t items) {
  const auto archive = project::project_archive(start);
  if (!archive) {
    state.SkipWithError(archive.error().c_str());
    return;
  }
  for (auto _ : state) {
    doc::DocResult<doc::ProjectModel> p = project::read_project(*archive);
    doc::DocResult<std::vector<command::Command>> list = command::parse_commands(commands);
    if (!p || !list) {
      state.SkipWithError("the project or the commands don't read");
      break;
    }
    for (const command::Command& c : *list) {
      auto r = command::apply_and_record(*p, c);
      if (!r) state.SkipWithError(doc::display_doc_error(r.error()).c_str());
    }
    auto saved = project::project_archive(*p);
    benchmark::DoNotOptimize(saved);
    state.PauseTiming();
    p = doc::ProjectModel{};  // freed outside the timing
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * items);
}

void BM_FileLoadAndSave(benchmark::State& state) {
  run_file(state, planes(static_cast<std::uint64_t>(state.range(0)), true),
           command_file({R"({"op": "set_project", "path": "name", "value": "renamed"})"}), state.range(0));
}

void BM_FileDuplicate(benchmark::State& state) {
  run_file(state, planes(static_cast<std::uint64_t>(state.range(0)), true),
           command_file({R"({"op": "duplicate", "id": 1})"}), state.range(0));
}

void BM_FileGroup(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  run_file(state, planes(n, false), command_file({R"({"op": "group", "children": )" + id_array(n) + "}"}),
           state.range(0));
}

void BM_FileUngroup(benchmark::State& state) {
  run_file(state, planes(static_cast<std::uint64_t>(state.range(0)), true),
           command_file({R"({"op": "ungroup", "id": 1})"}), state.range(0));
}

void BM_FileMoveLayers(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  run_file(state, planes(n, false),
           command_file({R"({"op": "move_layers", "ids": )" + id_array(n) + R"(, "parent": )" +
                         std::to_string(n + 1) + R"(, "index": 0})"}),
           state.range(0));
}

BENCHMARK(BM_FileLoadAndSave)->Apply(sizes);
BENCHMARK(BM_FileDuplicate)->Apply(sizes);
BENCHMARK(BM_FileGroup)->Apply(sizes);
BENCHMARK(BM_FileUngroup)->Apply(sizes);
BENCHMARK(BM_FileMoveLayers)->Apply(sizes);

// One-line sketch_add commands into sketch 1 ("add_sketch" first for a new
// one).
std::string sketch_add_file(std::uint64_t count, bool new_sketch) {
  std::vector<std::string> commands;
  if (new_sketch) commands.emplace_back(R"({"op": "add_sketch", "id": 1})");
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t x = i % 1000, y = i / 1000;
    commands.push_back(fmt::format(
        R"({{"op": "sketch_add", "id": 1, "shapes": [{{"type": "line", "a": [{}, {}], "b": [{}.5, {}.25]}}]}})",
        x, y, x, y));
  }
  return command_file(commands);
}

// 40 edits into a sketch of 100,000 lines.
void BM_FileSketchAddInto(benchmark::State& state) {
  run_file(state, sketch_project(static_cast<std::uint64_t>(state.range(0))), sketch_add_file(40, false), 40);
}
BENCHMARK(BM_FileSketchAddInto)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// 500 to 2,000 edits into a new sketch.
void BM_FileSketchAddNew(benchmark::State& state) {
  run_file(state, command::new_project("bench"),
           sketch_add_file(static_cast<std::uint64_t>(state.range(0)), true), state.range(0));
}
BENCHMARK(BM_FileSketchAddNew)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
