// The modelling kernel's exact paths: each primitive and revolution built by
// sweeps and accepted by its checks (outward orientation at 0.1 mm, the
// closed-solid test and the volume at 0.05 mm), the measuring tessellation
// alone, and the measurement a boolean's checks take from the exact
// geometry instead; and the tessellation of a plate's face with a grid of
// round holes.
#include <benchmark/benchmark.h>

#include <vector>

#include "kernel/brep.h"
#include "kernel/cases/primitive.h"
#include "kernel/feature/revolve.h"
#include "kernel/lib/body.h"
#include "kernel/lib/checks.h"

namespace {

using namespace corvantile;

const std::vector<std::pair<const char*, kernel::PrimitiveShape>>& shapes() {
  static const std::vector<std::pair<const char*, kernel::PrimitiveShape>> all{
      {"box", kernel::BoxShape{{20, 30, 40}}},   {"cylinder", kernel::CylinderShape{10, 20}},
      {"sphere", kernel::SphereShape{10}},       {"cone", kernel::ConeShape{10, 0, 20}},
      {"frustum", kernel::ConeShape{10, 5, 20}}, {"torus", kernel::TorusShape{10, 2}},
  };
  return all;
}

std::vector<kernel::ProfileLoop> washer_profile() {
  auto rect = [](double x0, double y0, double x1, double y1) {
    return kernel::Profile{{x0, y0},
                           {kernel::LineSeg{{x1, y0}}, kernel::LineSeg{{x1, y1}}, kernel::LineSeg{{x0, y1}},
                            kernel::LineSeg{{x0, y0}}}};
  };
  // A rounded outline (two arcs) with a square hole, 10 mm from the axis.
  const kernel::Profile round{{12, 0}, {kernel::ArcSeg{{10, 2}, {8, 0}}, kernel::ArcSeg{{10, -2}, {12, 0}}}};
  return {kernel::ProfileLoop{round, {rect(9.5, -0.5, 10.5, 0.5)}}};
}

void BM_ExactPrimitive(benchmark::State& state) {
  const auto& [name, shape] = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  for (auto _ : state) {
    auto r = cases::build_primitive(shape, 0.05);
    if (!r || r->kind != lib::BuildKind::exact) state.SkipWithError("not exact");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ExactPrimitive)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_MeasuringTessellation(benchmark::State& state) {
  const auto& [name, shape] = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  const lib::Body body(*cases::exact_primitive(shape));
  std::size_t triangles = 0;
  for (auto _ : state) {
    const lib::BodyMesh m = lib::tessellate_body(body, lib::kMeasureTolerance);
    triangles = m.triangles.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_MeasuringTessellation)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// A boolean's checks measure a fresh result: from its exact geometry
// (measure_exactly keeps nothing with the solid, so each iteration
// integrates afresh), or, for a face on a spline, on its measuring
// tessellation, made for a solid built and turned outward untimed each
// iteration (a solid keeps its tessellation).
void BM_ExactMeasure(benchmark::State& state) {
  const auto& [name, shape] = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  const lib::Body body(brep::orient_outward(*cases::exact_primitive(shape)));
  for (auto _ : state) {
    const auto m = lib::measure_exactly(body);
    if (!m || !m->closed) state.SkipWithError("not measured");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ExactMeasure)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_FreshMeasure(benchmark::State& state) {
  const auto& [name, shape] = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  for (auto _ : state) {
    state.PauseTiming();
    const lib::Body body(brep::orient_outward(*cases::exact_primitive(shape)));
    state.ResumeTiming();
    const lib::Measure m = lib::measure_body(body);
    if (!m.closed) state.SkipWithError("not closed");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_FreshMeasure)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_Revolve(benchmark::State& state) {
  const auto loops = washer_profile();
  const double angle = static_cast<double>(state.range(0));
  for (auto _ : state) {
    auto r = feature::revolve_profile(loops, kernel::PlaneFrame{}, {0, 0}, {0, 1}, angle, 0.05);
    if (!r || r->kind != lib::BuildKind::exact) state.SkipWithError("not exact");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Revolve)->Arg(90)->Arg(360)->Unit(benchmark::kMillisecond);

void BM_FacetedPrimitive(benchmark::State& state) {
  const auto& [name, shape] = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  for (auto _ : state) {
    auto r = cases::faceted_primitive(shape, 0.05);
    if (!r) state.SkipWithError("refused");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FacetedPrimitive)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// A 200 × 200 mm planar face with an n × n grid of r 4 mm holes (each hole
// two half circles), as a plate minus n × n cylinders has two of, meshed at
// 0.05 mm on a fresh copy each iteration.
brep::Shape holed_face(int n) {
  auto wire_of = [](const std::vector<brep::Vec3>& corners) {
    std::vector<brep::Shape> edges;
    for (std::size_t i = 0; i < corners.size(); ++i)
      edges.push_back(*brep::line_edge(brep::make_vertex(corners[i]),
                                       brep::make_vertex(corners[(i + 1) % corners.size()])));
    return *brep::make_wire(edges);
  };
  std::vector<brep::Shape> wires{wire_of({{-100, -100, 0}, {100, -100, 0}, {100, 100, 0}, {-100, 100, 0}})};
  const double pitch = 200.0 / n;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = -100 + pitch * (i + 0.5);
      const double y = -100 + pitch * (j + 0.5);
      const brep::Shape a = brep::make_vertex({x + 4, y, 0});
      const brep::Shape b = brep::make_vertex({x - 4, y, 0});
      wires.push_back(
          *brep::make_wire({*brep::arc_edge(a, {x, y + 4, 0}, b), *brep::arc_edge(b, {x, y - 4, 0}, a)}));
    }
  }
  return *brep::planar_face(wires);
}

void BM_HoledFaceTessellation(benchmark::State& state) {
  const brep::Shape face = holed_face(static_cast<int>(state.range(0)));
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto m = brep::tessellate_face(face, lib::kMeasureTolerance);
    if (!m) state.SkipWithError("no mesh");
    triangles = m ? m->triangles.size() : 0;
    benchmark::DoNotOptimize(m);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_HoledFaceTessellation)->Arg(8)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
