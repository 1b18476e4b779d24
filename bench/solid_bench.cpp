// Mesh to STEP solid in memory, the steps after loading: preparation
// (watertight and orientation checks, nesting), the coplanar merge and the
// STEP text, on a UV sphere (curved: few facets merge) and on a box whose
// faces are fine grids (nearly all merge), at 10^4, 10^5 and 10^6 triangles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <numbers>

#include "core/mesh/mesh.h"
#include "core/mesh/mesh_write.h"
#include "core/mesh/prepare.h"
#include "core/solid/solid.h"
#include "core/step/export_file.h"

namespace {

using namespace corvantile;

// 2 · segments · (rings − 1) triangles, radius 50.
mesh::TriMesh sphere(int rings, int segments) {
  mesh::TriMesh m;
  // Vertex order is the north pole at index 0, then rings 1 to rings - 1 of `segments` points
  // each, then the south pole. The index arithmetic in `at` depends on it.
  m.vertices.push_back({0, 0, 50});
  for (int i = 1; i < rings; ++i) {
    const double th = std::numbers::pi * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double ph = 2 * std::numbers::pi * j / segments;
      m.vertices.push_back(
          {50 * std::sin(th) * std::cos(ph), 50 * std::sin(th) * std::sin(ph), 50 * std::cos(th)});
    }
  }
  m.vertices.push_back({0, 0, -50});
  const auto south = static_cast<std::uint32_t>(m.vertices.size() - 1);
  // The modulo closes the seam: with 100 segments, at(1, 100) is at(1, 0), index 1. Sharing that
  // vertex instead of repeating it keeps the surface watertight.
  const auto at = [&](int i, int j) {
    return static_cast<std::uint32_t>(1 + (i - 1) * segments + j % segments);
  };
  for (int j = 0; j < segments; ++j) m.triangles.push_back({0, at(1, j), at(1, j + 1)});
  for (int i = 1; i < rings - 1; ++i) {
    for (int j = 0; j < segments; ++j) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  // The ring points are taken in the reverse order of the north cap's, so these triangles face
  // outwards too.
  for (int j = 0; j < segments; ++j) m.triangles.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
  return m;
}

// A 100 × 60 × 40 box, each face an n × n grid: 12 n² triangles.
mesh::TriMesh grid_box(int n) {
  mesh::TriMesh m;
  // Keyed by whole grid steps, so faces that meet at an edge or corner find the same vertex
  // without comparing rounded coordinates.
  std::map<std::array<long long, 3>, std::uint32_t> index;
  const double size[3] = {100, 60, 40};
  const auto vertex = [&](const std::array<long long, 3>& key) {
    // The size is read before the push below, so a new key gets the index its vertex is about to
    // take.
    auto [it, fresh] = index.try_emplace(key, static_cast<std::uint32_t>(m.vertices.size()));
    if (fresh) {
      m.vertices.push_back({size[0] * static_cast<double>(key[0]) / n,
                            size[1] * static_cast<double>(key[1]) / n,
                            size[2] * static_cast<double>(key[2]) / n});
    }
    return it->second;
  };
  for (int axis = 0; axis < 3; ++axis) {
    // u and w follow axis in cyclic order, so a, b, c turns counter-clockwise when seen from the
    // positive end of axis. That faces outwards on the high side; the low side swaps two corners
    // of each triangle to face the other way.
    const int u = (axis + 1) % 3;
    const int w = (axis + 2) % 3;
    for (int high = 0; high < 2; ++high) {
      const auto at = [&](int i, int j) {
        std::array<long long, 3> key{};
        key[axis] = high * n;
        key[u] = i;
        key[w] = j;
        return vertex(key);
      };
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
          if (high) {
            m.triangles.push_back({a, b, c});
            m.triangles.push_back({a, c, d});
          } else {
            m.triangles.push_back({a, c, b});
            m.triangles.push_back({a, d, c});
          }
        }
      }
    }
  }
  return m;
}

// Makes each mesh once and hands out a reference into the cache, which later insertions leave
// valid.
const mesh::TriMesh& shape(bool box, int power) {
  static std::map<std::pair<bool, int>, mesh::TriMesh> cache;
  auto it = cache.find({box, power});
  if (it != cache.end()) return it->second;
  mesh::TriMesh m;
  if (box) {
    // By 12 n², 29 gives 10,092 triangles, 91 gives 99,372 and 289 gives 1,002,252. A power other
    // than 4 or 5 gets the largest mesh.
    m = grid_box(power == 4 ? 29 : power == 5 ? 91 : 289);
  } else {
    // By 2 · segments · (rings - 1) these are exactly 10,000, 100,000 and 1,000,000 triangles.
    m = power == 4 ? sphere(51, 100) : power == 5 ? sphere(201, 250) : sphere(501, 1000);
  }
  return cache.emplace(std::make_pair(box, power), std::move(m)).first->second;
}

void to_step(benchmark::State& state, bool box) {
  const mesh::TriMesh& m = shape(box, static_cast<int>(state.range(0)));
  const options::MeshOptions options;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Preparation takes its input by move, so every pass needs a fresh copy of the cached mesh;
    // the copying is kept out of the time.
    state.PauseTiming();
    mesh::LoadedMesh loaded;
    mesh::MeshObject object;
    object.id = "1";
    object.input_triangles = m.triangles.size();
    object.mesh = m;
    loaded.objects.push_back(std::move(object));
    state.ResumeTiming();
    auto prepared = mesh::prepare_mesh(std::move(loaded), options);
    if (!prepared) {
      state.SkipWithError("preparation failed");
      return;
    }
    // Each stage takes over the one before: the prepared bodies and report move into the request,
    // which then moves into the export. A failure at any stage ends the benchmark.
    auto request =
        solid::build_solid_export(std::move(prepared->bodies), std::move(prepared->report), options, true);
    if (!request) {
      state.SkipWithError("building failed");
      return;
    }
    auto out = mesh_write::export_job(std::move(*request));
    if (!out) {
      state.SkipWithError("writing failed");
      return;
    }
    bytes = out->data.size();
    benchmark::DoNotOptimize(out->data.data());
  }
  state.counters["triangles"] = static_cast<double>(m.triangles.size());
  state.counters["step_bytes"] = static_cast<double>(bytes);
}

void BM_SphereToStep(benchmark::State& state) {
  to_step(state, false);
}
void BM_GridBoxToStep(benchmark::State& state) {
  to_step(state, true);
}

// The argument is the power of ten handed to `shape`, so 4 to 6 covers the three sizes.
BENCHMARK(BM_SphereToStep)->DenseRange(4, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridBoxToStep)->DenseRange(4, 6)->Unit(benchmark::kMillisecond);

}  // namespace
