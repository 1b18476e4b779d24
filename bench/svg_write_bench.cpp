// SVG writing: 10^5 closed profiles (squares, each second one holding a
// circular hole) on five layers, nested per layer and written as SVG.
#include <benchmark/benchmark.h>

#include <numbers>

#include "core/vector/svg_write.h"

namespace {

using namespace corvantile;
using geom2d::ArcSeg;
using geom2d::LineSeg;
using geom2d::Path2D;

constexpr double kPi = std::numbers::pi;

// Profiles come in pairs sharing a cell: even i is the square, odd i the circle inside it. For i =
// 601 the cell is 300, so x = 0, y = 30 and the layer is L0. An odd count leaves the last square
// without a hole.
geom2d::VectorSketch make_sketch(int count) {
  geom2d::VectorSketch s;
  s.paths.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int cell = i / 2;
    // Rows hold 300 cells at a pitch of 30; with sides of 20, neighbouring squares stay 10 apart
    // and never overlap.
    const double x = (cell % 300) * 30.0, y = (cell / 300) * 30.0;
    Path2D p;
    p.closed = true;
    p.layer = "L" + std::to_string(cell % 5);
    if (i % 2 == 0) {
      p.start = {x, y};
      p.segs = {LineSeg{{x + 20, y}}, LineSeg{{x + 20, y + 20}}, LineSeg{{x, y + 20}}, LineSeg{{x, y}}};
    } else {
      p.start = {x + 15, y + 10};
      // Two half circles of radius 5 around the square's centre: the first ends at (x + 5, y +
      // 10), the second returns to the start.
      p.segs = {ArcSeg{{x + 10, y + 10}, 5, 0, kPi, false}, ArcSeg{{x + 10, y + 10}, 5, kPi, 0, false}};
    }
    s.paths.push_back(std::move(p));
  }
  s.bounds = geom2d::paths_bounds(s.paths);
  return s;
}

void BM_WriteSvg(benchmark::State& state) {
  const geom2d::VectorSketch sketch = make_sketch(static_cast<int>(state.range(0)));
  const options::VectorOptions options;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const core::ConversionOutput out = svg_write::write_svg(sketch, options);
    bytes = out.data.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteSvg)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
