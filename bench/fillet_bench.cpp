// Fillets of the engine beside OpenCASCADE's on the same solids: one edge
// of a box, a box's top loop (four mitres), a cylinder's rim, all twelve
// edges of a box (eight ball corners), and the hundred top rim arcs of a
// plate with 25 holes.
#include <benchmark/benchmark.h>

#include <BRepFilletAPI_MakeFillet.hxx>
#include <cmath>
#include <vector>

#include "fixtures.h"

namespace {

namespace ft = corvantile::fillet_test;
using corvantile::geom3d::Vec3;

struct Case {
  TopoDS_Shape solid;
  std::vector<Vec3> picks;
};

Case one_edge() {
  return {ft::box(0, 0, 0, 10, 10, 10), {{5, 0, 10}}};
}
Case top_loop() {
  return {ft::box(0, 0, 0, 10, 10, 10), {{5, 0, 10}, {10, 5, 10}, {5, 10, 10}, {0, 5, 10}}};
}
Case all_edges() {
  return {ft::box(0, 0, 0, 10, 10, 10),
          {{5, 0, 10},
           {10, 5, 10},
           {5, 10, 10},
           {0, 5, 10},
           {5, 0, 0},
           {10, 5, 0},
           {5, 10, 0},
           {0, 5, 0},
           {0, 0, 5},
           {10, 0, 5},
           {10, 10, 5},
           {0, 10, 5}}};
}
Case rim() {
  const double s = 5 * std::sqrt(0.5);
  return {ft::cylinder(0, 0, 0, 5, 10, 4), {{s, s, 10}, {-s, s, 10}, {-s, -s, 10}, {s, -s, 10}}};
}

Case holes() {
  return {ft::holed_plate(5), ft::top_rim_picks(5)};
}

// The engine on the kernel's own solid (the conversions from and to
// OpenCASCADE are not timed).
void engine(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  const corvantile::brep_core::KSolid solid = ft::kernel_solid(c.solid);
  bool exact = true;
  for (auto _ : state) {
    auto r = corvantile::edge_select::fillet_edges_generic(solid, c.picks.data(), c.picks.size(), 1.0, false);
    exact = exact && r.has_value();
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(exact ? "exact" : "error answered");
}

// OpenCASCADE's fillet of the same edges, built (no volume taken).
void occt(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  const std::vector<TopoDS_Edge> edges = ft::picked_edges(c.solid, c.picks);
  for (auto _ : state) {
    BRepFilletAPI_MakeFillet fillet(c.solid);
    for (const TopoDS_Edge& e : edges) fillet.Add(1.0, e);
    fillet.Build();
    benchmark::DoNotOptimize(fillet.IsDone());
  }
}

BENCHMARK_CAPTURE(engine, one_edge, one_edge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(occt, one_edge, one_edge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine, top_loop, top_loop)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(occt, top_loop, top_loop)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine, rim, rim)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(occt, rim, rim)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine, hundred_rim_edges, holes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(occt, hundred_rim_edges, holes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine, all_edges, all_edges)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(occt, all_edges, all_edges)->Unit(benchmark::kMillisecond);

}  // namespace
