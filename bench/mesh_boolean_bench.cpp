// Mesh booleans on closed triangle meshes: union and difference of two
// offset spheres of about 10^4, 10^5 and 10^6 triangles, operands built
// beforehand, boolean plus export timed.
//
// With MESH_BOOLEAN_STL_A and MESH_BOOLEAN_STL_B naming binary STL files
// (bench/mesh_boolean_compare.sh writes them), two more cases time the
// whole job on those files: read, import with its checks, boolean, export,
// and write MESH_BOOLEAN_STL_OUT when set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engines/mesh_boolean/mesh_boolean.h"

namespace mb = corvantile::mesh_boolean;

namespace {

// Segment counts giving 2·s·(s/2 − 1) ≈ 10^4, 10^5 and 10^6 triangles.
void sphere_sizes(benchmark::internal::Benchmark* b) {
  for (int s : {101, 317, 1001}) b->Arg(s);
}

void BM_SphereBoolean(benchmark::State& state, mb::BooleanOp op) {
  const int segments = static_cast<int>(state.range(0));
  const mb::Solid a = mb::sphere(10, segments);
  const mb::Solid b = mb::transform(mb::sphere(10, segments), {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 3, 2});
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto result = mb::boolean(a, b, op);
    if (!result) {
      state.SkipWithError(result.error().text().c_str());
      return;
    }
    auto record = mb::export_mesh(*result);
    triangles = record.tri_verts.size() / 3;
    benchmark::DoNotOptimize(record);
  }
  state.counters["operand_triangles"] = static_cast<double>(a.triangle_count());
  state.counters["result_triangles"] = static_cast<double>(triangles);
}

void BM_SphereUnion(benchmark::State& state) {
  BM_SphereBoolean(state, mb::BooleanOp::Union);
}
void BM_SphereDifference(benchmark::State& state) {
  BM_SphereBoolean(state, mb::BooleanOp::Subtract);
}
BENCHMARK(BM_SphereUnion)->Apply(sphere_sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SphereDifference)->Apply(sphere_sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

// Building the operands: the sphere, then placing it (exact coordinates).
void BM_Sphere(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mb::sphere(10, static_cast<int>(state.range(0))));
}
void BM_Translate(benchmark::State& state) {
  const mb::Solid s = mb::sphere(10, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(mb::transform(s, {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 3, 2}));
}
void BM_Export(benchmark::State& state) {
  const mb::Solid s =
      mb::transform(mb::sphere(10, static_cast<int>(state.range(0))), {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 3, 2});
  for (auto _ : state) benchmark::DoNotOptimize(mb::export_mesh(s));
}
BENCHMARK(BM_Sphere)->Apply(sphere_sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Translate)->Apply(sphere_sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Export)->Apply(sphere_sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

// Importing a sphere's record with every check of a mesh from outside: the
// vertex merge, the closed-manifold test of the triangles, faces without
// area, self-intersection and orientation.
void BM_Import(benchmark::State& state) {
  const mb::MeshRecord record = mb::export_mesh(mb::sphere(10, static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto solid = mb::import_mesh(record);
    if (!solid) {
      state.SkipWithError(solid.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(solid);
  }
}
BENCHMARK(BM_Import)->Apply(sphere_sizes)->Unit(benchmark::kMillisecond)->Iterations(1);

// Binary STL: an 80-byte header, a triangle count, then 50 bytes per
// triangle (normal, three corners as floats, attribute). Corners are not
// shared; the import merges equal ones.
mb::MeshRecord read_binary_stl(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mb::MeshRecord r;
  if (bytes.size() < 84) return r;
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  if (bytes.size() < 84 + std::size_t{50} * count) return r;
  r.vert_props.reserve(std::size_t{9} * count);
  r.tri_verts.reserve(std::size_t{3} * count);
  for (std::uint32_t t = 0; t < count; ++t) {
    const char* p = bytes.data() + 84 + std::size_t{50} * t + 12;
    for (int k = 0; k < 9; ++k) {
      float f = 0;
      std::memcpy(&f, p + 4 * k, 4);
      r.vert_props.push_back(f);
    }
    for (std::uint64_t k = 0; k < 3; ++k) r.tri_verts.push_back(std::uint64_t{3} * t + k);
  }
  return r;
}

void write_binary_stl(const mb::MeshRecord& r, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const std::string header(80, ' ');
  out.write(header.data(), 80);
  const std::uint32_t count = static_cast<std::uint32_t>(r.tri_verts.size() / 3);
  out.write(reinterpret_cast<const char*>(&count), 4);
  for (std::size_t t = 0; t < r.tri_verts.size(); t += 3) {
    float v[12] = {};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        v[3 + 3 * k + c] = static_cast<float>(r.vert_props[3 * r.tri_verts[t + k] + c]);
    out.write(reinterpret_cast<const char*>(v), sizeof v);
    out.write("\0\0", 2);
  }
}

void BM_StlFiles(benchmark::State& state, mb::BooleanOp op) {
  const char* out = std::getenv("MESH_BOOLEAN_STL_OUT");
  for (auto _ : state) {
    auto a = mb::import_mesh(read_binary_stl(std::getenv("MESH_BOOLEAN_STL_A")));
    auto b = mb::import_mesh(read_binary_stl(std::getenv("MESH_BOOLEAN_STL_B")));
    if (!a || !b) {
      state.SkipWithError((a ? b.error() : a.error()).text().c_str());
      return;
    }
    auto result = mb::boolean(*a, *b, op);
    if (!result) {
      state.SkipWithError(result.error().text().c_str());
      return;
    }
    const auto record = mb::export_mesh(*result);
    if (out != nullptr) write_binary_stl(record, out);
    state.counters["result_triangles"] = static_cast<double>(record.tri_verts.size() / 3);
  }
}

[[maybe_unused]] const int kFileCases = [] {
  if (std::getenv("MESH_BOOLEAN_STL_A") != nullptr && std::getenv("MESH_BOOLEAN_STL_B") != nullptr) {
    benchmark::RegisterBenchmark("BM_StlFilesUnion", BM_StlFiles, mb::BooleanOp::Union)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_StlFilesDifference", BM_StlFiles, mb::BooleanOp::Subtract)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return 0;
}();

}  // namespace
