// Extrusion, sections, silhouettes and previews at sizes users meet: a
// drawing of 10^4 closed paths extruded as exact STEP faces and as a closed
// STL mesh; a torus of 10^6 triangles cut at 1, 10 and 100 heights and
// projected along its axis; the ear clipper on a plate with many holes;
// PNG pictures of the drawing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bench_meshes.h"
#include "core/extrude/earcut.h"
#include "core/extrude/extrude.h"
#include "core/preview/picture.h"
#include "core/preview/preview_file.h"
#include "core/section/section.h"

namespace {

using namespace corvantile;
using geom2d::ArcSeg;
using geom2d::LineSeg;
using geom2d::Path2D;

// 5000 rounded squares, each with a round hole: 10^4 closed paths on a
// 100 × 50 grid, 10 mm apart.
geom2d::VectorSketch drawing() {
  geom2d::VectorSketch s;
  // A quarter turn in radians, the unit of the arc angles below.
  const double q = std::numbers::pi / 2;
  for (int i = 0; i < 100; ++i) {
    for (int j = 0; j < 50; ++j) {
      const double x = 10.0 * i;
      const double y = 10.0 * j;
      Path2D outer;
      outer.start = {x + 1, y};
      // Counter-clockwise outline in which each segment starts where the last one ended. The first
      // arc, centre (x + 7, y + 1), radius 1, from -q to 0, runs from (x + 7, y) to (x + 8, y +
      // 1), where the next line begins. The last arc ends at angle 3q, which is (x + 1, y), the
      // start point again.
      outer.segs = {LineSeg{{x + 7, y}},     ArcSeg{{x + 7, y + 1}, 1, -q, 0, true},
                    LineSeg{{x + 8, y + 7}}, ArcSeg{{x + 7, y + 7}, 1, 0, q, true},
                    LineSeg{{x + 1, y + 8}}, ArcSeg{{x + 1, y + 7}, 1, q, 2 * q, true},
                    LineSeg{{x, y + 1}},     ArcSeg{{x + 1, y + 1}, 1, 2 * q, 3 * q, true}};
      outer.closed = true;
      outer.layer = "0";
      Path2D hole;
      hole.start = {x + 6, y + 4};
      // Equal start and end angles make a full circle. The start point is the centre plus the
      // radius of 2 at angle 0, and the direction flag is opposite to the outline's.
      hole.segs = {ArcSeg{{x + 4, y + 4}, 2, 0, 0, false}};
      hole.closed = true;
      hole.layer = "0";
      s.paths.push_back(outer);
      s.paths.push_back(hole);
    }
  }
  // Written by hand, so it must follow the grid: the last square starts at (990, 490) and is 8
  // wide and high.
  s.bounds = {0, 0, 998, 498};
  return s;
}

void BM_Extrude(benchmark::State& state) {
  const geom2d::VectorSketch s = drawing();
  options::ExtrudeOptions o;
  o.depth = 2;
  // The argument is the enum's numeric value, so renumbering MeshFormat would change what a run
  // measures while its label stayed the same.
  o.format = static_cast<core::MeshFormat>(state.range(0));
  for (auto _ : state) {
    auto r = extrude::extrude_profiles(s, o, 0.05, true);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(state.range(0) == 0 ? "exact faces" : "STL mesh");
  state.counters["paths"] = static_cast<double>(s.paths.size());
}
BENCHMARK(BM_Extrude)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Same drawing, depth and numeric arguments as the STL run of BM_Extrude, so the two times can be
// set side by side.
void BM_ExtrudeAndWriteStl(benchmark::State& state) {
  const geom2d::VectorSketch s = drawing();
  options::ExtrudeOptions o;
  o.depth = 2;
  o.format = core::MeshFormat::Stl;
  for (auto _ : state) {
    auto r = extrude::extrude_and_export(s, o, 0.05, true);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ExtrudeAndWriteStl)->Unit(benchmark::kMillisecond);

using bench_meshes::torus;

// Built once on first use and shared by the section and silhouette benchmarks, both of which fetch
// it before their timed loop.
const std::vector<mesh::TriMesh>& big_torus() {
  static const std::vector<mesh::TriMesh> m{torus(1000, 500)};
  return m;
}

void BM_Sections(benchmark::State& state) {
  const auto& meshes = big_torus();
  options::SectionOptions s;
  // Drops any heights the options start with, so that exactly n are cut.
  s.at.clear();
  const auto n = static_cast<std::size_t>(state.range(0));
  // Spaces n heights evenly from -14.5, leaving out the upper end 14.5: 1 gives just -14.5, 10
  // gives steps of 2.9 up to 11.6.
  for (std::size_t k = 0; k < n; ++k)
    s.at.push_back(-14.5 + 29.0 * static_cast<double>(k) / static_cast<double>(n));
  for (auto _ : state) {
    auto r = section::section_meshes(meshes, {}, 0.001, s, {});
    benchmark::DoNotOptimize(r);
  }
  state.counters["triangles"] = static_cast<double>(meshes[0].triangles.size());
}
BENCHMARK(BM_Sections)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_Silhouette(benchmark::State& state) {
  const auto& meshes = big_torus();
  for (auto _ : state) {
    auto r = section::silhouette_meshes(meshes, {}, options::SectionAxis::Z, {});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Silhouette)->Unit(benchmark::kMillisecond);

// A plate of 1 + 40 × 40 holes of 64 points each.
void BM_Earcut(benchmark::State& state) {
  std::vector<double> coords{0, 0, 400, 0, 400, 400, 0, 400};
  std::vector<std::uint32_t> holes;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 40; ++j) {
      // coords is a flat list of x, y pairs, so half its size is the index of the hole's first
      // point: 4 for the first hole, after the plate's corners, then 68. It must be taken before
      // the hole's points are added.
      holes.push_back(static_cast<std::uint32_t>(coords.size() / 2));
      for (int k = 0; k < 64; ++k) {
        // The minus sign runs the holes clockwise, against the counter-clockwise plate outline.
        const double a = -2 * std::numbers::pi * k / 64;
        coords.push_back(5 + 10 * i + 3 * std::cos(a));
        coords.push_back(5 + 10 * j + 3 * std::sin(a));
      }
    }
  }
  for (auto _ : state) {
    auto t = earcut::triangulate(coords, holes);
    benchmark::DoNotOptimize(t);
  }
  state.counters["points"] = static_cast<double>(coords.size() / 2);
}
BENCHMARK(BM_Earcut)->Unit(benchmark::kMillisecond);

void BM_PreviewPng(benchmark::State& state) {
  // Rendered once, before the loop, so only turning the SVG into a PNG is timed.
  const std::string svg = preview::render_vector_picture(drawing(), {});
  for (auto _ : state) {
    auto png = preview::rasterize_png(svg, static_cast<std::uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(png);
  }
  state.counters["svg_bytes"] = static_cast<double>(svg.size());
}
BENCHMARK(BM_PreviewPng)->Arg(1200)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
