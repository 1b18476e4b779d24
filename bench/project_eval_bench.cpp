// Evaluating a feature tree: a plate with a 10 × 10 grid of bosses, each
// boss a box with its four upright edges filleted, united with the plate.
// Made by patterns: one filleted boss, a pattern of it along y, a pattern
// of that along x, and one union with the plate. Made as 100 features: one
// union feature over the plate and 100 fillet features of their own boxes
// (202 nodes). Cold: a new cache, every feature built through the kernel.
// Warm: the same cache again, only the keys built and compared. Also the
// key of a chain of nested features, which stays linear in the depth. And
// the inputs of one subtraction of n × n cylinders from a plate, made and
// placed on all the pool's threads or on one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/util/pool.h"
#include "doc/edge_refs.h"
#include "doc/eval.h"
#include "doc/eval_kernel.h"

namespace {

using namespace corvantile;

doc::Node feature_node(std::uint64_t id, doc::Feature f, std::optional<std::uint64_t> parent) {
  doc::Node n;
  n.id = id;
  n.name = "f" + std::to_string(id);
  n.parent = parent;
  n.kind = doc::kind::Feature{std::move(f)};
  return n;
}

doc::Feature box(double x, double y, double z) {
  return doc::feature::Primitive{doc::prim::Box{{x, y, z}}};
}

// References to the four upright edges of a 6 mm box, as picked on it.
std::vector<doc::EdgeRef> upright_edges() {
  auto body = eval::real_kernel().build_primitive(kernel::BoxShape{{6, 6, 6}}, 0.05);
  const edit::EdgeIndex index = eval::real_kernel().index_body_edges(body->body);
  const auto sigs = refs::edge_signatures(index);
  std::vector<doc::EdgeRef> out;
  for (std::size_t i = 0; i < index.size(); ++i)
    if (std::abs(index[i].mid.z - 3) < 1e-6) out.push_back({1, static_cast<std::uint32_t>(i), sigs[i]});
  return out;
}

// Bosses stand this far apart.
constexpr double kPitch = 10.0;

// Node 1 unites the plate (node 2), sized for n × n bosses, with what is
// added after it.
doc::Document plate(int n) {
  doc::Document d;
  d.name = "plate";
  const double side = kPitch * n + 10.0;
  d.nodes.push_back(feature_node(1, doc::feature::Boolean{doc::BooleanOp::Union}, std::nullopt));
  d.nodes.push_back(feature_node(2, box(side, side, 5), 1));
  return d;
}

// Node 1 unites the plate (node 2) with n × n filleted bosses standing on it.
doc::Document boss_plate(int n) {
  doc::Document d = plate(n);
  const double pitch = kPitch;
  const std::vector<doc::EdgeRef> edges = upright_edges();
  std::uint64_t id = 3;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      doc::Node fillet = feature_node(id, doc::feature::Fillet{edges, 1.0}, 1);
      fillet.transform.translate = {pitch * (i - (n - 1) / 2.0), pitch * (j - (n - 1) / 2.0), 4.0};
      d.nodes.push_back(fillet);
      d.nodes.push_back(feature_node(id + 1, box(6, 6, 6), id));
      id += 2;
    }
  d.next_id = id;
  return d;
}

// Node 1 unites the plate (node 2) with a pattern along x (node 3) of a
// pattern along y (node 4) of one filleted boss (node 5 on box 6): n × n
// bosses from four features.
doc::Document pattern_plate(int n) {
  doc::Document d = plate(n);
  const double pitch = kPitch;
  const double first = -pitch * (n - 1) / 2.0;
  const auto count = static_cast<std::uint32_t>(n);
  d.nodes.push_back(feature_node(3, doc::feature::Pattern{doc::pattern::Linear{{1, 0, 0}, count, pitch}}, 1));
  d.nodes.push_back(feature_node(4, doc::feature::Pattern{doc::pattern::Linear{{0, 1, 0}, count, pitch}}, 3));
  doc::Node fillet = feature_node(5, doc::feature::Fillet{upright_edges(), 1.0}, 4);
  fillet.transform.translate = {first, first, 4.0};
  d.nodes.push_back(fillet);
  d.nodes.push_back(feature_node(6, box(6, 6, 6), 5));
  d.next_id = 7;
  return d;
}

// Each iteration evaluates the node with a cache of its own.
void evaluate_cold(benchmark::State& state, const doc::Document& d, const doc::Node& node) {
  for (auto _ : state) {
    cache::DocCache cache;
    auto r = eval::evaluate_feature(cache, d, node, 0.05);
    if (!r) state.SkipWithError(eval::display_doc_error(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The second argument picks the node evaluated: 0 the whole plate, 2 the
// patterns of bosses alone (without the union with the plate).
void BM_EvaluatePatternPlateCold(benchmark::State& state) {
  const doc::Document d = pattern_plate(static_cast<int>(state.range(0)));
  const doc::Node& node = d.nodes[static_cast<std::size_t>(state.range(1))];
  evaluate_cold(state, d, node);
}
BENCHMARK(BM_EvaluatePatternPlateCold)
    ->Args({3, 0})
    ->Args({10, 0})
    ->Args({10, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_EvaluateBossPlateCold(benchmark::State& state) {
  const doc::Document d = boss_plate(static_cast<int>(state.range(0)));
  evaluate_cold(state, d, d.nodes[0]);
  state.counters["features"] = static_cast<double>(d.nodes.size());
}
BENCHMARK(BM_EvaluateBossPlateCold)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EvaluateBossPlateWarm(benchmark::State& state) {
  const doc::Document d = boss_plate(static_cast<int>(state.range(0)));
  cache::DocCache cache;
  if (!eval::evaluate_feature(cache, d, d.nodes[0], 0.05)) state.SkipWithError("the plate does not build");
  for (auto _ : state) benchmark::DoNotOptimize(eval::evaluate_feature(cache, d, d.nodes[0], 0.05));
}
BENCHMARK(BM_EvaluateBossPlateWarm)->Arg(10)->Unit(benchmark::kMicrosecond);

// Keys of a chain of nested patterns over a box, built and looked up: the
// bodies are cached, so only the key work is left.
void BM_NestedChainKeys(benchmark::State& state) {
  const auto levels = static_cast<std::uint64_t>(state.range(0));
  doc::Document d;
  for (std::uint64_t i = 1; i <= levels; ++i)
    d.nodes.push_back(feature_node(i, doc::feature::Pattern{doc::pattern::Linear{{1, 0, 0}, 2, 0.5}},
                                   i > 1 ? std::optional<std::uint64_t>(i - 1) : std::nullopt));
  d.nodes.push_back(feature_node(levels + 1, box(1, 1, 1), levels));
  cache::DocCache cache;
  // Every level holds the same small body: a combine that keeps the first
  // copy, so the chain is cheap to build once.
  eval::Kernel k = eval::real_kernel();
  k.combine_bodies = [](const std::vector<lib::Body>& b) -> eval::Made { return lib::BuiltBody{b.front()}; };
  const eval::KernelOverride use(k);
  if (!eval::evaluate_feature(cache, d, d.nodes[0], 0.05)) state.SkipWithError("the chain does not build");
  for (auto _ : state) benchmark::DoNotOptimize(eval::evaluate_feature(cache, d, d.nodes[0], 0.05));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NestedChainKeys)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(256)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

// Node 1 subtracts n × n cylinders of radius 4 through a 10 mm plate
// (node 2), on a pitch of 200 / n mm.
doc::Document holed_plate(int n) {
  doc::Document d;
  d.name = "holed plate";
  d.nodes.push_back(feature_node(1, doc::feature::Boolean{doc::BooleanOp::Subtract}, std::nullopt));
  d.nodes.push_back(feature_node(2, box(200, 200, 10), 1));
  const double pitch = 200.0 / n;
  std::uint64_t id = 3;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      doc::Node hole = feature_node(id++, doc::feature::Primitive{doc::prim::Cylinder{4.0, 20.0}}, 1);
      hole.transform.translate = {-100 + pitch * (i + 0.5), -100 + pitch * (j + 0.5), -5.0};
      d.nodes.push_back(hole);
    }
  d.next_id = id;
  return d;
}

// The subtraction's inputs alone: the chain hands back the plate, so what is
// timed is building the cylinders, placing them and taking them in order.
// The second argument is the pool's thread limit, 0 for none.
void BM_EvaluateHoledPlateInputs(benchmark::State& state) {
  const doc::Document d = holed_plate(static_cast<int>(state.range(0)));
  eval::Kernel k = eval::real_kernel();
  k.exact_boolean_chain = [](const std::vector<lib::Body>& b,
                             doc::BooleanOp) -> solid_error::Result<lib::Body> { return b.front(); };
  const eval::KernelOverride use(k);
  std::optional<pool::ThreadLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  evaluate_cold(state, d, d.nodes[0]);
}
BENCHMARK(BM_EvaluateHoledPlateInputs)
    ->Args({5, 0})
    ->Args({5, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
