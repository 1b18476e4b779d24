// Booleans of bodies (exact attempt, acceptance measure, faceted fallback)
// beside OpenCASCADE's booleans on the same solids, and combining a grid of
// bodies.
#include <benchmark/benchmark.h>

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <vector>

#include "fixtures.h"
#include "kernel/brep_occt.h"
#include "kernel/lib/checks.h"
#include "kernel_ops/edit/combine.h"
#include "kernel_ops/lib/boolean.h"

namespace {

namespace kt = corvantile::kernel_ops_test;
namespace lib = corvantile::lib;
namespace edit = corvantile::edit;
using lib::BooleanOp;

struct Operands {
  BooleanOp op;
  lib::Body a;
  lib::Body b;
};

Operands box_minus_cylinder() {
  return {BooleanOp::Subtract, kt::exact_box({0, 0, 0}, {20, 20, 10}),
          kt::exact_cylinder({10, 10, -5}, 4, 20)};
}
Operands sphere_union_cylinder() {
  return {BooleanOp::Union, kt::exact_sphere({0, 0, 5}, 6), kt::exact_cylinder({2, 1, -10}, 2.5, 30)};
}
Operands corner_cubes() {
  return {BooleanOp::Union, kt::exact_box({0, 0, 0}, {10, 10, 10}), kt::exact_box({5, 5, 5}, {10, 10, 10})};
}
lib::Body plate() {
  return kt::exact_box({0, 0, 0}, {100, 100, 10});
}
std::vector<lib::Body> hundred_pins() {
  std::vector<lib::Body> pins;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) pins.push_back(kt::exact_cylinder({5.0 + 10 * i, 5.0 + 10 * j, -5}, 2, 20));
  return pins;
}

TopoDS_Shape occt_boolean(BooleanOp op, const lib::Body& a, const lib::Body& b) {
  const TopoDS_Shape& sa = corvantile::brep::platform_shape(kt::solid_of(a));
  const TopoDS_Shape& sb = corvantile::brep::platform_shape(kt::solid_of(b));
  switch (op) {
    case BooleanOp::Union:
      return BRepAlgoAPI_Fuse(sa, sb).Shape();
    case BooleanOp::Subtract:
      return BRepAlgoAPI_Cut(sa, sb).Shape();
    case BooleanOp::Intersect:
      break;
  }
  return BRepAlgoAPI_Common(sa, sb).Shape();
}

// The whole boolean of bodies.
template <Operands (*Make)()>
void BM_ApplyBoolean(benchmark::State& state) {
  const Operands o = Make();
  bool exact = false;
  for (auto _ : state) {
    auto r = lib::apply_boolean(o.a, o.b, o.op);
    exact = r && r->kind == lib::BuildKind::exact;
    benchmark::DoNotOptimize(r);
  }
  state.counters["exact"] = exact ? 1 : 0;
}
// Its parts: the engine alone, the acceptance measure of an exact result
// (closed test and three volumes), the faceted path alone.
template <Operands (*Make)()>
void BM_Engine(benchmark::State& state) {
  const Operands o = Make();
  for (auto _ : state)
    benchmark::DoNotOptimize(lib::engine_boolean(o.op, kt::solid_of(o.a), kt::solid_of(o.b)));
}
// A solid keeps what it was measured to: a new solid of the same faces,
// for measuring again.
lib::Body fresh(const lib::Body& b) {
  return corvantile::brep::flip_faces(corvantile::brep::flip_faces(kt::solid_of(b)));
}
template <Operands (*Make)()>
void BM_Measure(benchmark::State& state) {
  const Operands o = Make();
  auto r = lib::engine_boolean(o.op, kt::solid_of(o.a), kt::solid_of(o.b));
  if (!r) {
    state.SkipWithError("no exact result");
    return;
  }
  const lib::Body body = std::move(*r);
  for (auto _ : state) {
    state.PauseTiming();
    const lib::Body result = fresh(body);
    const lib::Body a = fresh(o.a);
    const lib::Body b = fresh(o.b);
    state.ResumeTiming();
    benchmark::DoNotOptimize(lib::measure_body(result));
    benchmark::DoNotOptimize(lib::body_volume(a));
    benchmark::DoNotOptimize(lib::body_volume(b));
  }
}
template <Operands (*Make)()>
void BM_Faceted(benchmark::State& state) {
  const Operands o = Make();
  for (auto _ : state) benchmark::DoNotOptimize(lib::faceted_boolean(o.a, o.b, o.op));
}
template <Operands (*Make)()>
void BM_Occt(benchmark::State& state) {
  const Operands o = Make();
  for (auto _ : state) benchmark::DoNotOptimize(occt_boolean(o.op, o.a, o.b));
}

#define CASE(fn, label)                                                                                   \
  BENCHMARK(BM_ApplyBoolean<fn>)->Name("apply_boolean/" label)->Unit(benchmark::kMillisecond);            \
  BENCHMARK(BM_Engine<fn>)->Name("apply_boolean/" label "/engine")->Unit(benchmark::kMillisecond);        \
  BENCHMARK(BM_Measure<fn>)->Name("apply_boolean/" label "/measure")->Unit(benchmark::kMillisecond);      \
  BENCHMARK(BM_Faceted<fn>)->Name("apply_boolean/" label "/faceted path")->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_Occt<fn>)->Name("occt/" label)->Unit(benchmark::kMillisecond)

CASE(box_minus_cylinder, "box-cylinder");
CASE(sphere_union_cylinder, "sphere+cylinder");
CASE(corner_cubes, "cube+cube");

// A 100 × 100 × 10 plate with 100 holes: one boolean per hole in turn.
void BM_HolesOneByOne(benchmark::State& state) {
  const auto pins = hundred_pins();
  int exact = 0;
  for (auto _ : state) {
    exact = 0;
    lib::Body part = plate();
    for (const auto& p : pins) {
      auto r = lib::apply_boolean(part, p, BooleanOp::Subtract);
      if (!r) break;
      exact += r->kind == lib::BuildKind::exact ? 1 : 0;
      part = std::move(r->body);
    }
    benchmark::DoNotOptimize(part);
  }
  state.counters["exact holes"] = exact;
}
void BM_OcctHolesOneByOne(benchmark::State& state) {
  const auto pins = hundred_pins();
  for (auto _ : state) {
    TopoDS_Shape part = corvantile::brep::platform_shape(kt::solid_of(plate()));
    for (const auto& p : pins)
      part = BRepAlgoAPI_Cut(part, corvantile::brep::platform_shape(kt::solid_of(p))).Shape();
    benchmark::DoNotOptimize(part);
  }
}
// All hundred at once: the pins lie apart, so combining them makes one exact
// solid of 100 shells without a boolean; then one subtraction.
void BM_HolesCombined(benchmark::State& state) {
  const lib::Body a = plate();
  const auto pins = edit::combine_bodies(hundred_pins());
  bool exact = false;
  for (auto _ : state) {
    auto r = lib::apply_boolean(a, pins->body, BooleanOp::Subtract);
    exact = r && r->kind == lib::BuildKind::exact;
    benchmark::DoNotOptimize(r);
  }
  state.counters["exact"] = exact ? 1 : 0;
}
void BM_OcctHolesCombined(benchmark::State& state) {
  const lib::Body a = plate();
  const auto pins = edit::combine_bodies(hundred_pins());
  for (auto _ : state) benchmark::DoNotOptimize(occt_boolean(BooleanOp::Subtract, a, pins->body));
}
// The exact volume of one step of a chain of cuts: a plate with n × n
// holes less one more between them, integrated over every face (second
// argument 0) or over the faces the cut made or changed, the others' parts
// taken from the plate (1).
void BM_StepVolume(benchmark::State& state) {
  const lib::Body first = kt::holed_plate(static_cast<int>(state.range(0)));
  (void)lib::volume_exactly(first);
  auto r = lib::engine_boolean(BooleanOp::Subtract, kt::solid_of(first),
                               kt::solid_of(kt::exact_cylinder({20, 20, -5}, 2, 20)));
  if (!r) {
    state.SkipWithError("no exact result");
    return;
  }
  const lib::Body step = std::move(*r);
  for (auto _ : state) {
    state.PauseTiming();
    const lib::Body result = fresh(step);
    state.ResumeTiming();
    benchmark::DoNotOptimize(state.range(1) != 0 ? lib::measure_exactly(result, first)
                                                 : lib::measure_exactly(result));
  }
}
BENCHMARK(BM_StepVolume)
    ->Name("measure_exactly/holed-plate-step")
    ->ArgsProduct({{5, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_HolesOneByOne)
    ->Name("apply_boolean/plate-100-holes-one-by-one")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OcctHolesOneByOne)
    ->Name("occt/plate-100-holes-one-by-one")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_HolesCombined)
    ->Name("apply_boolean/plate-100-holes-combined")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OcctHolesCombined)
    ->Name("occt/plate-100-holes-combined")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The STEP text of a 200 × 200 × 10 plate less an n × n grid of r 4 through
// holes cut in one subtraction: each side of the plate is one face bounded by
// every hole's circle, met by the writer with most of its edges; each hole's
// four quarters are joined into one face first.
void BM_StepTextHoledPlate(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const double pitch = 200.0 / n;
  std::vector<lib::Body> pins;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      pins.push_back(kt::exact_cylinder({-100 + pitch * (i + 0.5), -100 + pitch * (j + 0.5), -5}, 4, 20));
  const auto tools = edit::combine_bodies(pins);
  if (!tools) {
    state.SkipWithError("the pins don't combine");
    return;
  }
  const auto r =
      lib::apply_boolean(kt::exact_box({-100, -100, 0}, {200, 200, 10}), tools->body, BooleanOp::Subtract);
  if (!r || r->kind != lib::BuildKind::exact) {
    state.SkipWithError("no exact holed plate");
    return;
  }
  const corvantile::brep::Solid& solid = kt::solid_of(r->body);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = corvantile::brep::step_text(solid);
    if (!text) {
      state.SkipWithError("no STEP text");
      return;
    }
    bytes = text->text.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StepTextHoledPlate)
    ->Name("step_text/holed-plate")
    ->Arg(5)
    ->Arg(8)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);

// A 20 × 20 grid of 10 mm cubes at a 9 mm pitch (neighbours overlap by 1 mm):
// 399 unions in list order.
void BM_CombineGrid(benchmark::State& state) {
  std::vector<lib::Body> grid;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) grid.push_back(kt::exact_box({9.0 * i, 9.0 * j, 0}, {10, 10, 10}));
  bool exact = false;
  double volume = 0;
  for (auto _ : state) {
    auto r = edit::combine_bodies(grid);
    exact = r && r->kind == lib::BuildKind::exact;
    volume = r ? lib::body_volume(r->body) : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["exact"] = exact ? 1 : 0;
  state.counters["volume"] = volume;
}
BENCHMARK(BM_CombineGrid)->Name("combine_bodies/grid-20x20")->Unit(benchmark::kMillisecond)->Iterations(1);

// The same 399 unions in the same order with OpenCASCADE's fuse.
void BM_OcctCombineGrid(benchmark::State& state) {
  std::vector<TopoDS_Shape> grid;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j)
      grid.push_back(
          corvantile::brep::platform_shape(kt::solid_of(kt::exact_box({9.0 * i, 9.0 * j, 0}, {10, 10, 10}))));
  for (auto _ : state) {
    TopoDS_Shape running = grid.front();
    for (std::size_t k = 1; k < grid.size(); ++k) running = BRepAlgoAPI_Fuse(running, grid[k]).Shape();
    benchmark::DoNotOptimize(running);
  }
}
BENCHMARK(BM_OcctCombineGrid)->Name("occt/grid-20x20")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
