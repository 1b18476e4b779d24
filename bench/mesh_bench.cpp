// Mesh throughput on closed tori of 10^5, 10^6 and 10^7 triangles: binary
// and ASCII STL parse with weld, statistics, repair, each writer, and the
// readers of the other formats.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "bench_meshes.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_write.h"
#include "core/mesh/repair.h"
#include "core/mesh/weld.h"
#include "core/mesh_input/mesh_input.h"

namespace {

using namespace corvantile;

using bench_meshes::torus;

// Torus sizes by the power of ten of their triangle count.
mesh::TriMesh torus_of(int power) {
  // The arguments multiply to half the triangle count of their case: 250 · 200 = 50,000 for 10^5.
  switch (power) {
    case 5:
      return torus(250, 200);
    case 6:
      return torus(1000, 500);
    // Takes 7, and also every power other than 5 and 6, so a new size needs its own case.
    default:
      return torus(2500, 2000);
  }
}

// Builds the torus on the first call for a power and keeps it until the process ends. Inserting
// into a std::map leaves references to its other elements valid, so a caller may hold one while
// further sizes are added. Nothing locks the map, so calls must not overlap between threads.
const model::MeshPart& part(int power) {
  static std::map<int, model::MeshPart> cache;
  auto it = cache.find(power);
  if (it == cache.end()) {
    mesh::TriMesh m = torus_of(power);
    // Moving the arrays avoids holding two copies of the largest mesh.
    it = cache.emplace(power, model::MeshPart{"torus", std::move(m.vertices), std::move(m.triangles), {}})
             .first;
  }
  return it->second;
}

// Adds a second cache on top of part(), keyed by power and format, so binary and ASCII STL of one
// size are separate entries.
const std::string& file(int power, core::MeshFormat format) {
  static std::map<std::pair<int, int>, std::string> cache;
  const auto key = std::make_pair(power, static_cast<int>(format));
  auto it = cache.find(key);
  if (it == cache.end()) {
    const auto bytes =
        mesh_write::write_mesh(format, "torus", std::vector<const model::MeshPart*>{&part(power)}, {});
    it = cache.emplace(key, std::string(bytes->begin(), bytes->end())).first;
  }
  return it->second;
}

// The mesh here has been through the STL writer and the loader's weld, unlike the one part()
// returns. The first call for a power may also fill both caches above, so it belongs outside timed
// code.
const mesh::LoadedMesh& loaded(int power) {
  static std::map<int, mesh::LoadedMesh> cache;
  auto it = cache.find(power);
  if (it == cache.end()) {
    it =
        cache.emplace(power, *mesh::load_mesh(file(power, core::MeshFormat::Stl), core::InputFormat::Stl, {}))
            .first;
  }
  return it->second;
}

// Linux gives ru_maxrss in kilobytes, so 204,800 becomes 200. It is the peak of the whole process
// and never falls: it includes the caches and whatever earlier benchmarks needed.
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Call after the timing loop, when the iteration count is final. Items are triangles of the
// generated torus: 20 iterations at 10^5 count as 2 · 10^6.
void finish(benchmark::State& state, int power) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(part(power).triangles.size()));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_LoadBinaryStl(benchmark::State& state) {
  const int power = static_cast<int>(state.range(0));
  // Fetched before the loop, so making and writing the torus stays out of the time.
  const std::string& bytes = file(power, core::MeshFormat::Stl);
  for (auto _ : state) {
    auto m = mesh::load_mesh(bytes, core::InputFormat::Stl, {});
    benchmark::DoNotOptimize(m->objects[0].mesh.triangles.data());
  }
  finish(state, power);
}
BENCHMARK(BM_LoadBinaryStl)->DenseRange(5, 7)->Unit(benchmark::kMillisecond);

// The soup weld alone (as repair's re-weld and the STEP reader use it).
void BM_WeldSoup(benchmark::State& state) {
  const int power = static_cast<int>(state.range(0));
  const model::MeshPart& p = part(power);
  std::vector<mesh::SoupTri> soup;
  soup.reserve(p.triangles.size());
  // Each triangle gets its own copy of its corners, which drops the shared indices and leaves the
  // weld to find equal points again.
  for (const auto& t : p.triangles) soup.push_back({p.vertices[t[0]], p.vertices[t[1]], p.vertices[t[2]]});
  for (auto _ : state) {
    mesh::TriMesh m = mesh::weld_vertices(soup, 0.001);
    benchmark::DoNotOptimize(m.triangles.data());
  }
  finish(state, power);
}
BENCHMARK(BM_WeldSoup)->DenseRange(5, 7)->Unit(benchmark::kMillisecond);

void BM_LoadAsciiStl(benchmark::State& state) {
  const int power = static_cast<int>(state.range(0));
  const std::string& bytes = file(power, core::MeshFormat::StlAscii);
  for (auto _ : state) {
    // The format passed is the same as for binary STL; only the bytes differ.
    auto m = mesh::load_mesh(bytes, core::InputFormat::Stl, {});
    benchmark::DoNotOptimize(m->objects[0].mesh.triangles.data());
  }
  finish(state, power);
}
BENCHMARK(BM_LoadAsciiStl)->DenseRange(5, 6)->Unit(benchmark::kMillisecond);

void BM_Stats(benchmark::State& state) {
  const int power = static_cast<int>(state.range(0));
  const mesh::LoadedMesh& m = loaded(power);
  for (auto _ : state) {
    auto rows = mesh::mesh_stats(m.objects);
    benchmark::DoNotOptimize(rows.data());
  }
  finish(state, power);
}
BENCHMARK(BM_Stats)->DenseRange(5, 7)->Unit(benchmark::kMillisecond);

// What `analyze` does with a binary STL: parse, weld and statistics.
void BM_LoadAndStats(benchmark::State& state) {
  const int power = static_cast<int>(state.range(0));
  const std::string& bytes = file(power, core::MeshFormat::Stl);
  for (auto _ : state) {
    auto m = mesh::load_mesh(bytes, core::InputFormat::Stl, {});
    // Takes the mesh just loaded in this pass, not the cached one that BM_Stats measures.
    auto rows = mesh::mesh_stats(m->objects);
    benchmark::DoNotOptimize(rows.data());
  }
  finish(state, power);
}
BENCHMARK(BM_LoadAndStats)->DenseRange(5, 7)->Unit(benchmark::kMillisecond);

// Repair of a closed mesh with a hole of one triangle: every step runs.
void BM_Repair(benchmark::State& state) {
  const int power = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The pause covers the copy, the cut and, on the first pass, filling the caches. A fresh copy
    // gives every pass the same hole and keeps the cached mesh closed for other benchmarks.
    state.PauseTiming();
    mesh::TriMesh m = loaded(power).objects[0].mesh;
    // Removes the middle triangle, index 50,000 of 100,000, keeping the order of the rest.
    m.triangles.erase(m.triangles.begin() + static_cast<std::ptrdiff_t>(m.triangles.size() / 2));
    state.ResumeTiming();
    const mesh::RepairStats s = repair::repair_mesh(m, 0.001, 128);
    benchmark::DoNotOptimize(s);
  }
  finish(state, power);
}
BENCHMARK(BM_Repair)->DenseRange(5, 7)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
  const auto format = static_cast<core::MeshFormat>(state.range(0));
  const int power = static_cast<int>(state.range(1));
  // Holds a pointer into the cache, so no mesh is copied.
  const std::vector<const model::MeshPart*> parts{&part(power)};
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = mesh_write::write_mesh(format, "torus", parts, {});
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  finish(state, power);
  // Here a megabyte is 10^6 bytes, while peak_rss_MB counts in steps of 1024.
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}
// Argument 0 is the format and argument 1 the power, the order BM_Write reads them in; 7 formats
// by 3 sizes make 21 runs.
BENCHMARK(BM_Write)
    ->ArgsProduct({{static_cast<int>(core::MeshFormat::Stl), static_cast<int>(core::MeshFormat::StlAscii),
                    static_cast<int>(core::MeshFormat::Obj), static_cast<int>(core::MeshFormat::Ply),
                    static_cast<int>(core::MeshFormat::Gltf), static_cast<int>(core::MeshFormat::Glb),
                    static_cast<int>(core::MeshFormat::ThreeMf)},
                   {5, 6, 7}})
    ->Unit(benchmark::kMillisecond);

// Reading and welding each of the other formats, as written above.
void BM_Load(benchmark::State& state) {
  const auto format = static_cast<core::MeshFormat>(state.range(0));
  const int power = static_cast<int>(state.range(1));
  const std::string& bytes = file(power, format);
  // The starting value serves both Gltf and Glb. A format added to the list below without its own
  // line here would be read as glTF.
  core::InputFormat kind = core::InputFormat::Gltf;
  if (format == core::MeshFormat::Obj) kind = core::InputFormat::Obj;
  if (format == core::MeshFormat::Ply) kind = core::InputFormat::Ply;
  if (format == core::MeshFormat::ThreeMf) kind = core::InputFormat::ThreeMf;
  for (auto _ : state) {
    auto m = mesh::load_mesh(bytes, kind, {});
    benchmark::DoNotOptimize(m->objects[0].mesh.triangles.data());
  }
  finish(state, power);
}
BENCHMARK(BM_Load)
    ->ArgsProduct({{static_cast<int>(core::MeshFormat::Obj), static_cast<int>(core::MeshFormat::Ply),
                    static_cast<int>(core::MeshFormat::Gltf), static_cast<int>(core::MeshFormat::Glb),
                    static_cast<int>(core::MeshFormat::ThreeMf)},
                   {5, 6}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
