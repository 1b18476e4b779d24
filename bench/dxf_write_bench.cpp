// DXF writing: a sketch of 10^5 paths (squares, circles of two arcs,
// rounded slots of lines and arcs, cubic blobs and ellipses of four cubics,
// in equal shares) written as R2000 and as R12.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "core/vector/dxf.h"

namespace {

using namespace corvantile;
using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;

// Times the DXF writer on one sketch held in memory, once per target version. make_sketch lays
// closed paths on a grid and cycles through five shapes; BM_WriteDxf builds the sketch before the
// timing starts and writes it whole in each iteration. The size of the last output feeds the
// throughput figures.
constexpr double kPi = std::numbers::pi;

geom2d::VectorSketch make_sketch(int count) {
  geom2d::VectorSketch s;
  s.paths.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Integer division starts a new row after 300 paths: path 301 lands at (40, 40). As 300 is a
    // multiple of five, each column repeats a single shape.
    const double x = (i % 300) * 40.0, y = (i / 300) * 40.0;
    Path2D p;
    p.closed = true;
    p.layer = "L" + std::to_string(i % 5);
    switch (i % 5) {
      case 0:
        p.start = {x, y};
        p.segs = {LineSeg{{x + 20, y}}, LineSeg{{x + 20, y + 20}}, LineSeg{{x, y + 20}}, LineSeg{{x, y}}};
        break;
      case 1:
        p.start = {x + 10, y};
        p.segs = {ArcSeg{{x, y}, 10, 0, kPi, true}, ArcSeg{{x, y}, 10, kPi, 2 * kPi, true}};
        break;
      case 2:
        p.start = {x, y};
        // Each arc has to start where the line before it ends: this one turns from -90 to 90
        // degrees about (x + 20, y + 5), so it leads from (x + 20, y) to (x + 20, y + 10).
        p.segs = {LineSeg{{x + 20, y}}, ArcSeg{{x + 20, y + 5}, 5, -kPi / 2, kPi / 2, true},
                  LineSeg{{x, y + 10}}, ArcSeg{{x, y + 5}, 5, kPi / 2, 3 * kPi / 2, true}};
        break;
      case 3:
        p.start = {x, y};
        p.segs = {CubicSeg{{x + 10, y - 10}, {x + 20, y + 10}, {x + 30, y}},
                  CubicSeg{{x + 35, y + 10}, {x + 20, y + 25}, {x + 10, y + 15}},
                  CubicSeg{{x, y + 15}, {x - 5, y + 5}, {x, y}}};
        break;
      default: {
        const dxf::EllipseCubics e = dxf::ellipse_to_cubics({x + 10, y + 10}, {9, 2}, 0.5, 0, 2 * kPi);
        p.start = e.start;
        p.segs = e.segs;
        break;
      }
    }
    s.paths.push_back(std::move(p));
  }
  // Comes after the loop because the bounds are taken from the finished list of paths.
  s.bounds = geom2d::paths_bounds(s.paths);
  return s;
}

void BM_WriteDxf(benchmark::State& state) {
  const geom2d::VectorSketch sketch = make_sketch(static_cast<int>(state.range(0)));
  options::VectorOptions options;
  options.dxf_version = state.range(1) == 2000 ? options::DxfVersion::R2000 : options::DxfVersion::R12;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = dxf::write_dxf(sketch, options);
    if (!out) state.SkipWithError("write failed");
    bytes = out->data.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteDxf)->Args({100000, 2000})->Args({100000, 12})->Unit(benchmark::kMillisecond);

}  // namespace
