// Converting a binary STL into each mesh format: read and weld, the loaded
// objects as parts, then the writer, as a mesh-to-mesh conversion does.
//
// The STL is the file named by CORVANTILE_BENCH_STL when it exists; without
// it a closed torus of 10^6 triangles is made, and written to that path when
// the variable names one, so that other programs can convert the very same
// file (bench/convert_vs_assimp.sh does). With a path, every repetition reads
// the file from disk, and writes its output to the file CORVANTILE_BENCH_OUT
// names (when set), as a conversion at the command line would; without them
// both stay in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>

#include "core/mesh/mesh.h"
#include "core/mesh/mesh_write.h"
#include "core/mesh_input/mesh_input.h"

namespace {

using namespace corvantile;

std::string make_torus_stl(std::size_t rings, std::size_t sides) {
  std::vector<geom3d::Vec3> v;
  for (std::size_t i = 0; i < rings; ++i) {
    const double u = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(rings);
    for (std::size_t j = 0; j < sides; ++j) {
      const double w = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(sides);
      const double r = 50 + 15 * std::cos(w);
      v.push_back({r * std::cos(u), r * std::sin(u), 15 * std::sin(w)});
    }
  }
  const auto at = [&](std::size_t i, std::size_t j) { return v[(i % rings) * sides + (j % sides)]; };
  std::vector<mesh::SoupTri> soup;
  for (std::size_t i = 0; i < rings; ++i) {
    for (std::size_t j = 0; j < sides; ++j) {
      soup.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      soup.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  std::string out(84 + 50 * soup.size(), '\0');
  const auto n = static_cast<std::uint32_t>(soup.size());
  std::memcpy(out.data() + 80, &n, 4);
  for (std::size_t k = 0; k < soup.size(); ++k) {
    char* r = out.data() + 84 + 50 * k + 12;
    for (const geom3d::Vec3& p : soup[k]) {
      for (const double c : {p.x, p.y, p.z}) {
        const auto f = static_cast<float>(c);
        std::memcpy(r, &f, 4);
        r += 4;
      }
    }
  }
  return out;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The benchmark file's path (made first when it does not exist), or null.
const char* input_path() {
  static const char* path = [] {
    const char* p = std::getenv("CORVANTILE_BENCH_STL");
    if (p != nullptr && !std::ifstream(p)) {
      // Flushed to the disk before any timing, so that its write-back does
      // not run during the first benchmark.
      const std::string made = make_torus_stl(1000, 500);
      if (std::FILE* f = std::fopen(p, "wb")) {
        std::fwrite(made.data(), 1, made.size(), f);
        std::fflush(f);
        ::fsync(::fileno(f));
        std::fclose(f);
      }
    }
    return p;
  }();
  return path;
}

const std::string& memory_input() {
  static const std::string bytes = make_torus_stl(1000, 500);
  return bytes;
}

void BM_Convert(benchmark::State& state) {
  const auto format = static_cast<core::MeshFormat>(state.range(0));
  const char* path = input_path();
  const char* out_path = std::getenv("CORVANTILE_BENCH_OUT");
  std::size_t size = 0;
  std::size_t triangles = 0;
  for (auto _ : state) {
    const std::string from_disk = path != nullptr ? read_file(path) : std::string();
    const std::string& bytes = path != nullptr ? from_disk : memory_input();
    auto loaded = mesh::load_mesh(bytes, core::InputFormat::Stl, {});
    std::vector<model::MeshPart> parts;
    for (mesh::MeshObject& o : loaded->objects) {
      triangles = o.mesh.triangles.size();
      parts.push_back({o.name, std::move(o.mesh.vertices), std::move(o.mesh.triangles), o.colour});
    }
    auto out = mesh_write::write_mesh(format, "torus", parts, {});
    size = out->size();
    if (out_path != nullptr) {
      std::ofstream(out_path, std::ios::binary)
          .write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(triangles));
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_Convert)
    ->ArgName("format")
    ->DenseRange(static_cast<int>(core::MeshFormat::Stl), static_cast<int>(core::MeshFormat::Glb))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
