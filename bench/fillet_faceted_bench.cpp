// Fillets and chamfers cut from meshes on bodies of about 10^5 triangles: a
// straight box edge and the faceted rim of a cylinder (720 sides), each
// with a finely faceted sphere on top, beside the parts of one cut alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engines/mesh_boolean/mesh_boolean.h"
#include "kernel/edit/edge_index.h"
#include "kernel/lib/body.h"
#include "kernel/lib/checks.h"
#include "kernel/lib/edge_cutter.h"
#include "kernel_ops/edit/fillet.h"

namespace {

using namespace corvantile;

// A finely faceted sphere of radius 10 (about 10^5 triangles) sunk into the
// middle of the top face of `base`, whose top is at z = 40 over (20, 20).
lib::Body bumped(const mesh_boolean::Solid& base) {
  const auto ball =
      mesh_boolean::transform(mesh_boolean::sphere(10, 447), {1, 0, 0, 0, 1, 0, 0, 0, 1, 20, 20, 40});
  auto joined = mesh_boolean::boolean(base, ball, mesh_boolean::BooleanOp::Union);
  return lib::Body{lib::from_boolean_solid(*joined)};
}

// A 40 mm box with the sphere on top.
const lib::Body& bumpy_box() {
  static const lib::Body body = bumped(mesh_boolean::cube(40, 40, 40));
  return body;
}

// A cylinder of radius 20 and 720 sides about (20, 20), 40 high, with the
// sphere on top.
const lib::Body& bumpy_cylinder() {
  static const lib::Body body = [] {
    auto cylinder = mesh_boolean::revolve({{{0, 0}, {20, 0}, {20, 40}, {0, 40}}}, 360, 720);
    return bumped(mesh_boolean::transform(*cylinder, {1, 0, 0, 0, 1, 0, 0, 0, 1, 20, 20, 0}));
  }();
  return body;
}

void report(benchmark::State& state, const lib::Body& body) {
  state.counters["triangles"] = static_cast<double>(std::get<lib::BodyMesh>(body).triangles.size());
}

void BM_FacetedFilletBoxEdge(benchmark::State& state) {
  const lib::Body& body = bumpy_box();
  for (auto _ : state) {
    auto r = edit::faceted_fillet(body, {{20, 0, 40}}, 2, state.range(0) != 0, 0.05);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  report(state, body);
  state.SetLabel(state.range(0) != 0 ? "chamfer" : "fillet");
}
BENCHMARK(BM_FacetedFilletBoxEdge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FacetedFilletRim(benchmark::State& state) {
  const lib::Body& body = bumpy_cylinder();
  for (auto _ : state) {
    auto r = edit::faceted_fillet(body, {{20, 40, 40}}, 2, false, 0.05);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  report(state, body);
}
BENCHMARK(BM_FacetedFilletRim)->Unit(benchmark::kMillisecond)->Iterations(3);

// The parts of one cut on the box.
void BM_EdgeIndex(benchmark::State& state) {
  const lib::Body& body = bumpy_box();
  for (auto _ : state) benchmark::DoNotOptimize(edit::index_body_edges(body));
  report(state, body);
}
BENCHMARK(BM_EdgeIndex)->Unit(benchmark::kMillisecond);

void BM_ResolvePick(benchmark::State& state) {
  const lib::Body& body = bumpy_box();
  for (auto _ : state) benchmark::DoNotOptimize(edit::resolve_pick(body, {20, 0, 40}));
  report(state, body);
}
BENCHMARK(BM_ResolvePick)->Unit(benchmark::kMillisecond);

void BM_ConvexityTest(benchmark::State& state) {
  const auto& mesh = std::get<lib::BodyMesh>(bumpy_box());
  for (auto _ : state)
    benchmark::DoNotOptimize(edit::convex_edge(mesh, {20, 0, 40}, {0, 0, 1}, {0, -1, 0}, 2));
}
BENCHMARK(BM_ConvexityTest)->Unit(benchmark::kMillisecond);

void BM_CutterSubtraction(benchmark::State& state) {
  const lib::Body& body = bumpy_box();
  lib::EdgeCut cut;
  cut.kind = lib::CutKind::line;
  cut.a = {0, 0, 40};
  cut.b = {40, 0, 40};
  cut.normal1 = {0, 0, 1};
  cut.normal2 = {0, -1, 0};
  const auto cutter = lib::edge_cutter(cut, 2, false, 0.05);
  for (auto _ : state) {
    auto a = lib::to_boolean_solid(std::get<lib::BodyMesh>(body));
    auto b = lib::to_boolean_solid(*cutter);
    benchmark::DoNotOptimize(mesh_boolean::boolean(*a, *b, mesh_boolean::BooleanOp::Subtract));
  }
}
BENCHMARK(BM_CutterSubtraction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Volume(benchmark::State& state) {
  const lib::Body& body = bumpy_box();
  for (auto _ : state) benchmark::DoNotOptimize(lib::body_volume(body));
}
BENCHMARK(BM_Volume)->Unit(benchmark::kMillisecond);

}  // namespace
