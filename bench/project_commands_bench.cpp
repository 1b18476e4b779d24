// Applying commands to a project: 10^4 commands (renames, moves, transforms,
// a node added and deleted in one batch, motions) on a project of 10^3 nodes, each
// through the applier with its undo records, tree order and history entry; and
// 10^4 commands that build a project from nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "doc/command_apply.h"

namespace {

using namespace corvantile;

// 100 groups of 9 sketches or boxes each, with a plane between groups.
doc::ProjectModel project_of(std::uint64_t groups) {
  doc::ProjectModel p = command::new_project("bench");
  std::uint64_t id = 1;
  for (std::uint64_t g = 0; g < groups; ++g) {
    doc::Node group;
    group.id = id++;
    group.name = "group " + std::to_string(g);
    group.kind = doc::kind::Group{};
    const std::uint64_t gid = group.id;
    p.nodes.push_back(std::move(group));
    for (int c = 0; c < 9; ++c) {
      doc::Node n;
      n.id = id++;
      n.name = "node " + std::to_string(n.id);
      n.parent = gid;
      if (c % 2 == 0) {
        doc::kind::Sketch k;
        for (std::uint32_t e = 1; e <= 4; ++e)
          k.entities.push_back({e, doc::shape::Line{{0.5 * e, 1.25}, {10.0 / e, -3.5}}});
        k.next_entity = 5;
        n.kind = std::move(k);
      } else {
        n.kind = doc::kind::Feature{doc::feature::Primitive{doc::prim::Box{{10, 20, 30.5}}}};
      }
      p.nodes.push_back(std::move(n));
    }
  }
  p.next_id = id;
  return p;
}

command::Command mixed_command(std::uint64_t i, std::uint64_t node_count) {
  using namespace command;
  const std::uint64_t target = 2 + (i * 7919) % (node_count - 1);
  switch (i % 5) {
    case 0:
      return Command{op::Set{target, "name", doc::Json("renamed " + std::to_string(i))}};
    case 1: {
      doc::Json t = doc::Json::object();
      t["translate"] = doc::Json::array({double(i % 17), 1.5, 0.0});
      t["rotate"] = doc::Json::array({0.0, 0.0, double(i % 90)});
      t["scale"] = 1.0;
      return Command{op::Set{target, "transform", t}};
    }
    case 2:
      return Command{op::Move{target, std::nullopt, i % 50}};
    case 3: {
      // A node added under a group and deleted again: the size stays put.
      op::AddPlane plane;
      plane.id = 1'000'000 + i;
      plane.parent = 1 + 10 * (i % 100);
      return Command{op::Batch{{Command{plane}, Command{op::Delete{*plane.id}}}}};
    }
    default:
      return Command{op::TransformBy{{target}, by::Translate{{1.0, 2.0, 0.0}}}};
  }
}

void BM_ApplyCommands(benchmark::State& state) {
  const std::uint64_t commands = static_cast<std::uint64_t>(state.range(0));
  const doc::ProjectModel start = project_of(100);
  std::vector<command::Command> list;
  for (std::uint64_t i = 0; i < commands; ++i) list.push_back(mixed_command(i, start.nodes.size()));
  for (auto _ : state) {
    state.PauseTiming();
    doc::ProjectModel p = start;
    state.ResumeTiming();
    for (const command::Command& c : list) {
      auto r = command::apply(p, c);
      if (!r) state.SkipWithError(doc::display_doc_error(r.error()).c_str());
    }
    benchmark::DoNotOptimize(p.nodes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands));
}
BENCHMARK(BM_ApplyCommands)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A project that grows with every command, as a command file builds one:
// sketches, boxes, renames and groups from an empty project. A failed
// command costs what it did, not the size of the project.
void BM_ApplyGrowing(benchmark::State& state) {
  using namespace command;
  const std::uint64_t commands = static_cast<std::uint64_t>(state.range(0));
  std::vector<Command> list;
  for (std::uint64_t i = 0; i < commands; ++i) {
    const std::uint64_t id = i + 1;
    switch (i % 4) {
      case 0: {
        op::AddSketch s;
        s.id = id;
        list.push_back(Command{s});
        break;
      }
      case 1:
        list.push_back(Command{
            op::AddNode{[&] {
                          doc::Node n;
                          n.id = id;
                          n.name = "box";
                          n.kind = doc::kind::Feature{doc::feature::Primitive{doc::prim::Box{{10, 20, 30}}}};
                          return n;
                        }(),
                        std::nullopt}});
        break;
      case 2:
        list.push_back(Command{op::Set{id - 1, "name", doc::Json("renamed " + std::to_string(i))}});
        list.push_back(Command{op::Delete{1'000'000'000}});  // fails: undone, nothing kept
        list.push_back(Command{op::AddPlane{id, std::nullopt, std::nullopt, std::nullopt}});
        break;
      default:
        list.push_back(Command{op::Group{id, std::nullopt, {id - 1, id - 2}}});
        break;
    }
  }
  for (auto _ : state) {
    doc::ProjectModel p = new_project("grown");
    std::size_t failed = 0;
    for (const Command& c : list) failed += apply(p, c) ? 0 : 1;
    if (failed != commands / 4) state.SkipWithError("an unexpected command failed");
    benchmark::DoNotOptimize(p.nodes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_ApplyGrowing)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Renaming a project, as one edit of `apply` does: every change of the
// project's settings checks its export options. Argument 0: a project
// without options of its own; 1: one holding an option.
void BM_SetProjectName(benchmark::State& state) {
  using namespace command;
  doc::ProjectModel p = new_project("bench");
  if (state.range(0) != 0) p.export_settings.options = doc::Json::parse(R"({"extrude": {"depth": 2}})");
  const Command rename[2] = {Command{op::SetProject{"name", doc::Json("first")}},
                             Command{op::SetProject{"name", doc::Json("second")}}};
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = apply(p, rename[i++ % 2]);
    if (!r) state.SkipWithError(doc::display_doc_error(r.error()).c_str());
    benchmark::DoNotOptimize(p.name.data());
  }
}
BENCHMARK(BM_SetProjectName)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
