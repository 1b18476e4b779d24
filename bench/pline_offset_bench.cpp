// Parallel offset of bulge polylines and Clipper overlays.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/geom/pline_offset.h"
#include "core/geom/polyclip.h"
#include "core/geom/polyline.h"

namespace {

using corvantile::polyline::BulgePolyline;
namespace pline_offset = corvantile::pline_offset;
namespace polyclip = corvantile::polyclip;

constexpr double kPi = std::numbers::pi;

BulgePolyline circle(double cx, double cy, double r) {
  return {{{cx + r, cy, 1.0}, {cx - r, cy, 1.0}}, true};
}

// A closed polygon of n vertices around a circle of radius 100 whose radius
// swings by `amp` over `waves` waves.
BulgePolyline wavy(int n, double amp, double waves) {
  BulgePolyline p;
  p.closed = true;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * kPi * k / n;
    const double r = 100.0 + amp * std::sin(waves * a);
    p.vertices.push_back({r * std::cos(a), r * std::sin(a), 0.0});
  }
  return p;
}

void BM_OffsetCircles(benchmark::State& state) {
  std::vector<BulgePolyline> circles;
  for (int i = 0; i < 10000; ++i)
    circles.push_back(circle(i % 100 * 3.0, i / 100 * 3.0, 1.0 + (i % 7) * 0.1));
  const double s = state.range(0) == 0 ? -0.5 : 0.5;
  for (auto _ : state) {
    std::size_t loops = 0;
    for (const auto& c : circles) loops += pline_offset::parallel_offset(c, s).size();
    benchmark::DoNotOptimize(loops);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_OffsetCircles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 10^5 vertices, 20 waves of ±5: offsets that round the wave crests or
// cut off the troughs' loops.
void BM_OffsetWavyPolygon(benchmark::State& state) {
  const BulgePolyline p = wavy(100000, 5.0, 20.0);
  const double s = static_cast<double>(state.range(0));
  std::size_t loops = 0;
  for (auto _ : state) {
    loops = pline_offset::parallel_offset(p, s).size();
    benchmark::DoNotOptimize(loops);
  }
  state.counters["loops"] = static_cast<double>(loops);
}
BENCHMARK(BM_OffsetWavyPolygon)->Arg(-4)->Arg(-1)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// A stress case: 10^5 vertices with 400 ripples of ±2 (wavelength 1.6),
// offset inward by 1: every ripple's offset folds over its neighbours'
// (about 7·10^5 crossings of the raw offset curve).
void BM_OffsetRippledPolygon(benchmark::State& state) {
  const BulgePolyline p = wavy(100000, 2.0, 400.0);
  std::size_t loops = 0;
  for (auto _ : state) {
    loops = pline_offset::parallel_offset(p, 1.0).size();
    benchmark::DoNotOptimize(loops);
  }
  state.counters["loops"] = static_cast<double>(loops);
}
BENCHMARK(BM_OffsetRippledPolygon)->Unit(benchmark::kMillisecond);

void BM_ClipperUnionCircles(benchmark::State& state) {
  std::vector<polyclip::PointLoop> loops;
  const int per_circle = 64;
  for (int i = 0; i < 10000; ++i) {
    const double cx = (i % 100) * 1.5;
    const double cy = (i / 100) * 1.5;
    polyclip::PointLoop l;
    for (int k = 0; k < per_circle; ++k) {
      const double a = 2.0 * kPi * k / per_circle;
      l.push_back({cx + std::cos(a), cy + std::sin(a)});
    }
    loops.push_back(std::move(l));
  }
  for (auto _ : state) {
    auto shapes = polyclip::overlay(loops, {}, polyclip::ClipOp::Union, polyclip::FillRule::NonZero);
    benchmark::DoNotOptimize(shapes);
  }
}
BENCHMARK(BM_ClipperUnionCircles)->Unit(benchmark::kMillisecond);

}  // namespace
