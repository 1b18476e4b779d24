// Flattening throughput: 10^6 segments per iteration (1000 paths of 1000
// segments), by segment mix.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/geom/flatten.h"

namespace {

using namespace corvantile::geom2d;

// Times the flattening of curved paths into points, by kind of segment. make_paths builds the same
// paths for a given mix each time, from a fixed seed and before the timing starts. BM_Flatten
// writes each path into one reused buffer, while BM_FlattenAllocating takes a new result per path,
// so on the mixed paths their difference shows the cost of allocation.
enum Mix { kLines, kArcs, kCubics, kMixed };

// Deterministic paths: a wandering polyline whose segments are lines, small
// arcs (radius 2 to 20 mm, up to a quarter turn) or gentle cubics.
std::vector<Path2D> make_paths(Mix mix, int paths, int segs) {
  std::vector<Path2D> out;
  out.reserve(static_cast<std::size_t>(paths));
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int p = 0; p < paths; ++p) {
    Path2D path;
    path.start = {next() * 100, next() * 100};
    Point2 cur = path.start;
    path.segs.reserve(static_cast<std::size_t>(segs));
    for (int s = 0; s < segs; ++s) {
      // The first three Mix values double as segment kinds, so their order has to match the
      // branches below; a mixed path cycles through them, and s = 4 gives an arc.
      const int kind = mix == kMixed ? s % 3 : static_cast<int>(mix);
      if (kind == 0) {
        cur = {cur.x + next() * 4 - 2, cur.y + next() * 4 - 2};
        path.segs.emplace_back(LineSeg{cur});
      } else if (kind == 1) {
        const double r = 2 + next() * 18;
        const double a0 = next() * 2 * std::numbers::pi;
        const double a1 = a0 + next() * std::numbers::pi / 2;
        // Places the centre so that the arc at angle a0 passes through the current point: with r =
        // 10, a0 = 0 and the point (5, 5), the centre is (-5, 5).
        const Point2 c{cur.x - r * std::cos(a0), cur.y - r * std::sin(a0)};
        const ArcSeg arc{c, r, a0, a1, true};
        path.segs.emplace_back(arc);
        cur = arc_point(arc, a1);
      } else {
        const Point2 to{cur.x + next() * 10 - 5, cur.y + next() * 10 - 5};
        path.segs.emplace_back(
            CubicSeg{{cur.x + next() * 4, cur.y + next() * 4}, {to.x - next() * 4, to.y + next() * 4}, to});
        cur = to;
      }
    }
    out.push_back(std::move(path));
  }
  return out;
}

void BM_Flatten(benchmark::State& state) {
  const auto mix = static_cast<Mix>(state.range(0));
  const std::vector<Path2D> paths = make_paths(mix, 1000, 1000);
  FlatPath flat;
  std::size_t points = 0;
  for (auto _ : state) {
    // Starts again from zero in each iteration, so the counter reports the points of one pass, not
    // their sum over the run.
    points = 0;
    for (const Path2D& p : paths) {
      flatten_path_into(p, 0.05, flat);
      points += flat.points.size();
      benchmark::DoNotOptimize(flat.points.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_Flatten)->Arg(kLines)->Arg(kArcs)->Arg(kCubics)->Arg(kMixed)->Unit(benchmark::kMillisecond);

// The same mix through the allocating form, one result per path.
void BM_FlattenAllocating(benchmark::State& state) {
  const std::vector<Path2D> paths = make_paths(kMixed, 1000, 1000);
  for (auto _ : state) {
    for (const Path2D& p : paths) {
      FlatPath f = flatten_path(p, 0.05);
      benchmark::DoNotOptimize(f.points.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(BM_FlattenAllocating)->Unit(benchmark::kMillisecond);

}  // namespace
