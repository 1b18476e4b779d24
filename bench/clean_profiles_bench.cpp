// The profile clean-up, stage by stage and whole, on drawings of 10^3 to
// 10^5 paths. Per-path times that stay flat across the sizes show that a
// stage scales linearly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/geom/crossings.h"
#include "core/geom/curve_fit.h"
#include "core/geom/gaps.h"
#include "core/geom/join.h"
#include "core/geom/offset_profiles.h"
#include "core/geom/simplify.h"
#include "core/vector/clean_profiles.h"

namespace {

using namespace corvantile;
using namespace corvantile::geom2d;

constexpr double kPi = std::numbers::pi;
constexpr double kKappa = 0.5522847498307936;

struct Rng {
  std::uint64_t state = 12345;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// A drawing as a laser-cut file gives it: on a grid of 10 mm cells, one
// shape per cell, cycling through a noisy closed polyline of 24 points, a
// circle, a rounded shape of four cubics, a rectangle drawn as two open
// pieces whose ends nearly meet, a bow-tie, and every twentieth cell a
// duplicate of the shape before it.
std::vector<Path2D> make_drawing(std::size_t n) {
  Rng rng;
  std::vector<Path2D> out;
  out.reserve(n);
  const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  for (std::size_t i = 0; out.size() < n; ++i) {
    const double x = 10.0 * static_cast<double>(i % side);
    const double y = 10.0 * static_cast<double>(i / side);
    Path2D p;
    p.id = "p" + std::to_string(i);
    if (i % 20 == 19 && !out.empty()) {
      out.push_back(out.back());
      continue;
    }
    switch (i % 5) {
      case 0: {
        p.start = {x + 8, y + 5};
        for (int k = 1; k <= 24; ++k) {
          const double a = 2 * kPi * k / 24;
          const double r = 3 + 0.004 * rng.next();
          p.segs.emplace_back(LineSeg{{x + 5 + r * std::cos(a), y + 5 + r * std::sin(a)}});
        }
        p.closed = true;
        break;
      }
      case 1:
        p.start = {x + 8, y + 5};
        p.segs.emplace_back(ArcSeg{{x + 5, y + 5}, 3, 0, 0, true});
        p.closed = true;
        break;
      case 2: {
        const double r = 3, k = r * kKappa;
        const Point2 c{x + 5, y + 5};
        p.start = {c.x + r, c.y};
        p.segs.emplace_back(CubicSeg{{c.x + r, c.y + k}, {c.x + k, c.y + r}, {c.x, c.y + r}});
        p.segs.emplace_back(CubicSeg{{c.x - k, c.y + r}, {c.x - r, c.y + k}, {c.x - r, c.y}});
        p.segs.emplace_back(CubicSeg{{c.x - r, c.y - k}, {c.x - k, c.y - r}, {c.x, c.y - r}});
        p.segs.emplace_back(CubicSeg{{c.x + k, c.y - r}, {c.x + r, c.y - k}, {c.x + r, c.y + 0.003}});
        break;
      }
      case 3: {
        p.start = {x + 1, y + 1};
        p.segs.emplace_back(LineSeg{{x + 9, y + 1}});
        p.segs.emplace_back(LineSeg{{x + 9, y + 9}});
        out.push_back(p);
        if (out.size() == n) continue;
        Path2D q;
        q.id = p.id + "b";
        q.start = {x + 9, y + 9.004};
        q.segs.emplace_back(LineSeg{{x + 1, y + 9}});
        q.segs.emplace_back(LineSeg{{x + 1, y + 1.004}});
        out.push_back(std::move(q));
        continue;
      }
      default:
        p.start = {x + 1, y + 1};
        p.segs.emplace_back(LineSeg{{x + 9, y + 9}});
        p.segs.emplace_back(LineSeg{{x + 9, y + 1}});
        p.segs.emplace_back(LineSeg{{x + 1, y + 9}});
        p.segs.emplace_back(LineSeg{{x + 1, y + 1}});
        p.closed = true;
        break;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::size_t size_arg(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

// Runs `stage` on a fresh copy of the paths in every iteration; making the
// copy and freeing the result are not timed. Reports paths per second.
template <class Stage>
void run_on_copies(benchmark::State& state, const std::vector<Path2D>& base, Stage&& stage) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Path2D> paths = base;
    state.ResumeTiming();
    auto result = stage(std::move(paths));
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    { [[maybe_unused]] const auto sink = std::move(result); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_CleanStage(benchmark::State& state) {
  run_on_copies(state, make_drawing(size_arg(state)), [](std::vector<Path2D> paths) {
    std::uint64_t removed = 0;
    for (Path2D& p : paths) removed += remove_micro_segments(p, 0.01) + simplify_path(p, 0.01);
    return removed;
  });
}

void BM_SnapStage(benchmark::State& state) {
  run_on_copies(state, make_drawing(size_arg(state)),
                [](std::vector<Path2D> paths) { return close_and_join_paths(std::move(paths), 0.01); });
}

void BM_GapClosing(benchmark::State& state) {
  run_on_copies(state, make_drawing(size_arg(state)),
                [](std::vector<Path2D> paths) { return gaps::close_gaps(std::move(paths), 0.5); });
}

void BM_CrossingsStage(benchmark::State& state) {
  run_on_copies(state, make_drawing(size_arg(state)), [](std::vector<Path2D> paths) {
    std::size_t loops = 0;
    crossings::PairBudget budget;
    for (const Path2D& p : paths) {
      if (!p.closed) continue;
      if (const auto r = crossings::resolve_crossings(p, 0.05, 0.01, budget)) loops += r->size();
    }
    return loops;
  });
}

void BM_ArcsStage(benchmark::State& state) {
  run_on_copies(state, make_drawing(size_arg(state)), [](std::vector<Path2D> paths) {
    core::VectorReport report;
    for (Path2D& p : paths) p.segs = cubics_to_arcs(p, 0.01, report);
    return report.arcs_recognized;
  });
}

// Dedupe (with crossings and arcs, which always run) through the pipeline.
void BM_DedupeThroughPipeline(benchmark::State& state) {
  options::VectorOptions o;
  o.simplify = false;
  o.close_paths = false;
  run_on_copies(state, make_drawing(size_arg(state)), [&o](std::vector<Path2D> paths) {
    return clean_profiles({std::move(paths), {}, {}}, o);
  });
}

void BM_WholePipeline(benchmark::State& state) {
  run_on_copies(state, make_drawing(size_arg(state)), [](std::vector<Path2D> paths) {
    return clean_profiles({std::move(paths), {}, {}}, {});
  });
}

// The closed profiles of the drawing (the open pieces joined), as the union
// stage gets them.
std::vector<Path2D> closed_profiles(std::size_t n) {
  JoinResult j = close_and_join_paths(make_drawing(n), 0.01);
  std::erase_if(j.paths, [](const Path2D& p) { return !p.closed; });
  return j.paths;
}

// Circles of radius 1.5 mm on a 2 mm grid: every circle overlaps its
// neighbours, and the union is one outline with many small holes.
std::vector<Path2D> overlapping_circles(std::size_t n) {
  std::vector<Path2D> out;
  const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  for (std::size_t i = 0; i < n; ++i) {
    const Point2 c{2.0 * static_cast<double>(i % side), 2.0 * static_cast<double>(i / side)};
    Path2D p;
    p.start = {c.x + 1.5, c.y};
    p.segs.emplace_back(ArcSeg{c, 1.5, 0, 0, true});
    p.closed = true;
    out.push_back(std::move(p));
  }
  return out;
}

auto union_of(double d) {
  return [d](std::vector<Path2D> paths) {
    return plines::offset_profiles(std::move(paths), d == 0.0, d, 0.05, 0.01);
  };
}

void BM_UnionStage(benchmark::State& state) {
  run_on_copies(state, closed_profiles(size_arg(state)), union_of(0.0));
}

void BM_OffsetStage(benchmark::State& state) {
  run_on_copies(state, closed_profiles(size_arg(state)), union_of(0.5));
}

void BM_UnionOverlappingCircles(benchmark::State& state) {
  run_on_copies(state, overlapping_circles(size_arg(state)), union_of(0.0));
}

void BM_OffsetOverlappingCircles(benchmark::State& state) {
  run_on_copies(state, overlapping_circles(size_arg(state)), union_of(0.2));
}

#define SIZES RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_CleanStage)->SIZES;
BENCHMARK(BM_SnapStage)->SIZES;
BENCHMARK(BM_GapClosing)->SIZES;
BENCHMARK(BM_CrossingsStage)->SIZES;
BENCHMARK(BM_ArcsStage)->SIZES;
BENCHMARK(BM_DedupeThroughPipeline)->SIZES;
BENCHMARK(BM_WholePipeline)->SIZES;
BENCHMARK(BM_UnionStage)->SIZES;
BENCHMARK(BM_OffsetStage)->SIZES;
BENCHMARK(BM_UnionOverlappingCircles)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OffsetOverlappingCircles)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond);

}  // namespace
