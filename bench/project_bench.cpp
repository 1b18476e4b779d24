// Saving and loading a project archive (10^4 nodes and 50 MB of assets, and
// smaller node counts to see the growth), and reading a command file of
// 10^3 and 10^4 commands.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "doc/command.h"
#include "doc/project.h"

namespace {

using namespace corvantile;

// The kind cycles with i % 4 through import, sketch, box and cut extrude, so 10000 nodes hold 2500
// of each. The caller passes id = i + 1; id goes into the name and the asset path, i picks the
// kind and the position.
doc::Node node_of(std::uint64_t id, std::uint64_t i) {
  doc::Node n;
  n.id = id;
  n.name = "node " + std::to_string(id);
  switch (i % 4) {
    case 0: {
      doc::kind::Import k;
      // The modulus matches the 50 assets that project_of writes, so each path resolves. Imports
      // fall on i = 0, 4, 8, thus on ids 1, 5, 9, and id 53 comes back to file3: many nodes share
      // one asset.
      k.asset = "assets/file" + std::to_string(id % 50) + ".stl";
      k.file = "file.stl";
      k.input = doc::InputKind::Stl;
      k.view = doc::NodeView::Solidify;
      n.kind = k;
      break;
    }
    case 1: {
      doc::kind::Sketch k;
      for (std::uint32_t e = 1; e <= 4; ++e)
        k.entities.push_back({e, doc::shape::Line{{0.5 * e, 1.25}, {10.0 / e, -3.5}}});
      // One past the highest entity id used above (4), so that a new entity would not collide.
      k.next_entity = 5;
      n.kind = k;
      break;
    }
    case 2:
      n.kind = doc::kind::Feature{doc::feature::Primitive{doc::prim::Box{{10, 20, 30.5}}}};
      break;
    default:
      n.kind = doc::kind::Feature{
          doc::feature::Extrude{5, false, 0, doc::CombineMode::Cut, doc::Point2{1, 2}, {}}};
  }
  n.transform.translate = {1.5 * static_cast<double>(i), 0.1, -2};
  return n;
}

// Nodes get the ids 1 to `nodes`, which leaves nodes + 1 as the next free one. The 50 assets are
// added whatever the size asked for: with asset_bytes = 0 they are 50 empty entries.
doc::ProjectModel project_of(std::int64_t nodes, std::size_t asset_bytes) {
  doc::ProjectModel p;
  p.name = "bench";
  p.next_id = static_cast<std::uint64_t>(nodes) + 1;
  for (std::int64_t i = 0; i < nodes; ++i)
    p.nodes.push_back(node_of(static_cast<std::uint64_t>(i) + 1, static_cast<std::uint64_t>(i)));
  // A fixed seed gives the same asset bytes on every run, so timings and archive sizes can be
  // compared.
  std::mt19937 rng(11);
  const std::size_t per_file = asset_bytes / 50;
  for (int f = 0; f < 50; ++f) {
    std::string data(per_file, '\0');
    // One byte in three takes one of 16 values and the other two stay zero: 4 random bits in every
    // 24, data that is repetitive but not constant.
    for (std::size_t k = 0; k < data.size(); k += 3) data[k] = static_cast<char>(rng() % 16);
    p.assets["assets/file" + std::to_string(f) + ".stl"] =
        std::make_shared<const std::string>(std::move(data));
  }
  return p;
}

void BM_ProjectSave(benchmark::State& state) {
  // The second argument counts units of 2^20 bytes: 50 becomes 52428800, which project_of splits
  // into files of 1048576 bytes. The model is built once, ahead of the timed loop.
  const doc::ProjectModel p = project_of(state.range(0), static_cast<std::size_t>(state.range(1)) << 20);
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = project::project_archive(p);
    if (!bytes) state.SkipWithError(bytes.error().c_str());
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["archive_MB"] = static_cast<double>(size) / (1 << 20);
}
// The first two runs differ only in node count, the last two only in asset size, so each cost can
// be read off by itself.
BENCHMARK(BM_ProjectSave)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 50})
    ->Unit(benchmark::kMillisecond);

void BM_ProjectLoad(benchmark::State& state) {
  // Building and packing the project happens here, before the loop, so that only reading is timed.
  const std::string archive =
      *project::project_archive(project_of(state.range(0), static_cast<std::size_t>(state.range(1)) << 20));
  for (auto _ : state) {
    auto p = project::read_project(archive);
    if (!p) state.SkipWithError(doc::display_doc_error(p.error()).c_str());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ProjectLoad)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 50})
    ->Unit(benchmark::kMillisecond);

// The commands cycle through five forms, with objects and arrays mixed. Their ids repeat and need
// not name real nodes, because the text is only parsed here, not applied.
std::string command_file(std::int64_t n) {
  std::string text = "[\n";
  for (std::int64_t i = 0; i < n; ++i) {
    // The comma goes before each command but the first, since JSON allows none after the last.
    if (i > 0) text += ",\n";
    switch (i % 5) {
      case 0:
        text +=
            R"({"op": "sketch_add", "id": 3, "shapes": [{"type": "circle", "center": [1.5, 2], "radius": 5},)"
            R"( ["polyline", [[0, 0], [1, 0], [1, 1]], true]]})";
        break;
      case 1:
        text += R"({"op": "set", "id": 2, "path": "options.sketch.scale", "value": 2.5})";
        break;
      case 2:
        text +=
            R"(["transform_by", [1, 2, 3], {"rotate": {"axis": [0, 0, 1], "degrees": 90, "pivot": [0, 0, 0]}}])";
        break;
      case 3:
        text +=
            R"({"op": "add_feature", "feature": "fillet", "radius": 1, "children": [4], "edges": [{"node": 7,)"
            R"( "index": 12, "signature": {"curve": "line", "dir": [1, 0, 0], "mid_rel": [0.5, 0, 1],)"
            R"( "length_mm": 20, "face_normals": [[0, -1, 0], [0, 0, 1]]}}]})";
        break;
      default:
        text +=
            R"({"op": "add_node", "node": {"id": 90, "name": "g", "kind": "group", "transform": {"scale": 2}}})";
    }
  }
  return text + "\n]\n";
}

void BM_ParseCommands(benchmark::State& state) {
  const std::string text = command_file(state.range(0));
  for (auto _ : state) {
    auto commands = command::parse_commands(text);
    if (!commands) state.SkipWithError(doc::display_doc_error(commands.error()).c_str());
    benchmark::DoNotOptimize(commands);
  }
  // Reported as throughput, the four sizes compare directly: a steady rate means that the time
  // grows in line with the text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseCommands)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond);

// As `apply` reads a command file: with the notes of the keys no reader
// takes (none here), each command read under a key trace.
void BM_ParseCommandsNoting(benchmark::State& state) {
  const std::string text = command_file(state.range(0));
  for (auto _ : state) {
    // A new list for each pass, so the check below sees only the notes of this parse.
    std::vector<command::CommandNote> notes;
    auto commands = command::parse_commands(text, &notes);
    if (!commands || !notes.empty()) state.SkipWithError("the commands don't read without notes");
    benchmark::DoNotOptimize(commands);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
// Both counts also appear in BM_ParseCommands, so the difference between matching runs is the cost
// of collecting notes.
BENCHMARK(BM_ParseCommandsNoting)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
