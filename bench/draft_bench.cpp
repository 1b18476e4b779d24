// Drafted extrusion of a glyph sketch (exact attempt with its checks, and
// the faceted path alone), and push/pull and shell on a large faceted body.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "glyph_loops.h"
#include "kernel/feature/draft.h"
#include "kernel/lib/body.h"
#include "kernel_ops/edit/shell.h"
#include "kernel_ops/feature/push_pull.h"

namespace {

using namespace corvantile;

// About 10³ loops: 20 rows of a 50-glyph line.
const std::vector<kernel::ProfileLoop>& sketch() {
  // Built on the first call and kept, so the benchmarks that share it fetch it before their loops
  // and the glyph layout stays out of the timing.
  static const std::vector<kernel::ProfileLoop> loops =
      kernel_test::glyph_loops(U"Grasp the quick brown fox, 0123456789 ABCDEFGHIJKL", 20, 20, 28);
  return loops;
}

void BM_DraftedGlyphsExact(benchmark::State& state) {
  const auto& loops = sketch();
  for (auto _ : state) {
    auto r = draft::extrude_profile(loops, {}, 0, 0.5, 0.5);
    // A result of another kind would time a different path, so it is reported as an error instead
    // of a figure.
    if (!r || r->kind != lib::BuildKind::exact) state.SkipWithError("not exact");
    benchmark::DoNotOptimize(r);
  }
  state.counters["loops"] = static_cast<double>(loops.size());
}

// The drafted extrusion of the first `rows` rows alone: how the time grows
// with the number of loops.
void BM_DraftedGlyphRows(benchmark::State& state) {
  // Made afresh for each row count instead of cutting down the shared sketch; the loops counter
  // below lets the time be set against the number of loops.
  const std::vector<kernel::ProfileLoop> loops = kernel_test::glyph_loops(
      U"Grasp the quick brown fox, 0123456789 ABCDEFGHIJKL", 20, static_cast<int>(state.range(0)), 28);
  for (auto _ : state) {
    auto r = draft::extrude_profile(loops, {}, 0, 0.5, 0.5);
    if (!r || r->kind != lib::BuildKind::exact) state.SkipWithError("not exact");
    benchmark::DoNotOptimize(r);
  }
  state.counters["loops"] = static_cast<double>(loops.size());
}

// The same sketch straight: the prisms and the same acceptance checks.
void BM_StraightGlyphsExact(benchmark::State& state) {
  const auto& loops = sketch();
  for (auto _ : state) {
    // The last argument is the draft, 0 here against 0.5 in the drafted runs; the rest is the
    // same, so the difference in time is the cost of the draft.
    auto r = draft::extrude_profile(loops, {}, 0, 0.5, 0);
    if (!r || r->kind != lib::BuildKind::exact) state.SkipWithError("not exact");
    benchmark::DoNotOptimize(r);
  }
}

void BM_DraftedGlyphsFaceted(benchmark::State& state) {
  const auto& loops = sketch();
  // The tangent of half a degree, about 0.0087, so walls 0.5 high lean sideways by about 0.0044.
  const double taper = std::tan(0.5 * std::numbers::pi / 180);
  for (auto _ : state) {
    // The fallback's own steps: polygons, sections, Simpson volume, mesh.
    const auto t = draft::orient_loops(draft::polygon_loops(draft::orient_loops(loops)));
    auto sections = draft::draft_sections(t, 0, 0.5, taper);
    // Missing sections give a missing volume, so the one test below covers both.
    auto volume = sections ? draft::simpson_volume(t, *sections, taper) : std::nullopt;
    if (!volume) {
      state.SkipWithError("the offsets collapse");
      // SkipWithError does not leave the loop body by itself; without the break, the empty
      // optionals would be dereferenced below.
      break;
    }
    auto r = draft::drafted_mesh(*sections, {}, *volume);
    if (!r) state.SkipWithError("no mesh");
    benchmark::DoNotOptimize(r);
  }
  state.counters["loops"] = static_cast<double>(loops.size());
}

void BM_DraftOffsetGlyphs(benchmark::State& state) {
  // The loops are oriented, turned into arcs and oriented again before timing starts, so the loop
  // measures the offset alone.
  const auto loops = draft::orient_loops(draft::arc_loops(draft::orient_loops(sketch())));
  for (auto _ : state) {
    auto r = draft::offset_loops(loops, 0.02);
    benchmark::DoNotOptimize(r);
  }
}

// A closed faceted sphere of about 10⁵ triangles standing on a flat base:
// latitude rings cut flat at the bottom.
lib::Body faceted_body() {
  // Vertex order is the base centre at 0, then 160 rings of 320, then the pole: 51,202 in all. The
  // triangles are 320 in the base, 159 × 640 between rings and 320 at the pole, 102,400 together.
  lib::BodyMesh m;
  const int rings = 160, segments = 320;
  const double r = 20;
  // Rings from the flat base (z = −10) up to the pole.
  const double z0 = -10;
  // asin(-10 / 20) is -30°, so the rings climb in steps of 0.75° and the last stands at 89.25°.
  // The pole is then a single vertex, not a ring shrunk to a point.
  const double phi0 = std::asin(z0 / r);
  m.positions.push_back({0, 0, z0});
  for (int i = 0; i < rings; ++i) {
    const double phi = phi0 + (std::numbers::pi / 2 - phi0) * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double a = 2 * std::numbers::pi * j / segments;
      m.positions.push_back(
          {r * std::cos(phi) * std::cos(a), r * std::cos(phi) * std::sin(a), r * std::sin(phi)});
    }
  }
  m.positions.push_back({0, 0, r});
  // The 1 skips the base centre. Only j wraps, so at(0, 320) is 1 again, while i must stay below
  // rings.
  const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(1 + i * segments + (j % segments)); };
  // Taken in reverse order around the centre, so the base faces down, matching the normal (0, 0,
  // -1) that the benchmarks below pass for it.
  for (int j = 0; j < segments; ++j) m.triangles.push_back({0, at(0, j + 1), at(0, j)});
  for (int i = 0; i + 1 < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      m.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  }
  const auto top = static_cast<std::uint32_t>(m.positions.size() - 1);
  // The last ring closes on the pole, whose index is read after the final push and so must stay
  // the last vertex.
  for (int j = 0; j < segments; ++j) m.triangles.push_back({at(rings - 1, j), at(rings - 1, j + 1), top});
  return m;
}

void BM_PushPullFaceted(benchmark::State& state) {
  const lib::Body body = faceted_body();
  // Only the sign of the argument counts: it moves the face by 3 or by -3.
  const double d = state.range(0) > 0 ? 3.0 : -3.0;
  for (auto _ : state) {
    // The point and normal pick out the flat base, a fan of 320 triangles, as the face to move.
    auto r = feature::push_pull_face(body, {0, 0, -10}, {0, 0, -1}, d);
    benchmark::DoNotOptimize(r);
  }
  state.counters["triangles"] = static_cast<double>(std::get<lib::BodyMesh>(body).triangles.size());
}

void BM_ShellFaceted(benchmark::State& state) {
  const lib::Body body = faceted_body();
  std::vector<kernel::FacePoint> open;
  // Argument 0 leaves the list empty, so no face is opened; 1 names the flat base as the opening.
  if (state.range(0) > 0) open.push_back({{0, 0, -10}, {0, 0, -1}});
  for (auto _ : state) {
    auto r = edit::shell_body(body, 1.0, open);
    benchmark::DoNotOptimize(r);
  }
  state.counters["triangles"] = static_cast<double>(std::get<lib::BodyMesh>(body).triangles.size());
}

}  // namespace

BENCHMARK(BM_DraftOffsetGlyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DraftedGlyphsFaceted)->Unit(benchmark::kMillisecond);
// One iteration is fixed for the exact runs, so each figure is a single pass and not an average.
BENCHMARK(BM_StraightGlyphsExact)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DraftedGlyphsExact)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DraftedGlyphRows)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PushPullFaceted)->Arg(1)->Arg(-1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellFaceted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
