// STEP import: the file named by CORVANTILE_BENCH_STEP read into a triangle
// soup, and read, welded and written as binary STL (what a STEP → STL
// conversion does). scripts/bench-step-import.sh makes a part of about 10^5
// triangles and runs this side by side with the modelling library's own
// command interpreter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/mesh/mesh.h"
#include "core/mesh/mesh_write.h"
#include "core/mesh_input/mesh_input.h"
#include "core/step/step_read.h"

namespace {

using namespace corvantile;

const std::string& bench_file() {
  static const std::string text = [] {
    const char* path = std::getenv("CORVANTILE_BENCH_STEP");
    if (path == nullptr) return std::string();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return text;
}

void BM_ReadStepMesh(benchmark::State& state) {
  const std::string& text = bench_file();
  if (text.empty()) {
    state.SkipWithError("set CORVANTILE_BENCH_STEP to a STEP file");
    return;
  }
  std::size_t triangles = 0, second = 0;
  for (auto _ : state) {
    auto r = step_read::read_step_mesh(text, 0.05, 0.001);
    if (!r) {
      state.SkipWithError("the file could not be read");
      return;
    }
    triangles = r->triangles.size();
    second = r->second_reader_shells;
    benchmark::DoNotOptimize(r->triangles.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["second_reader_shells"] = static_cast<double>(second);
}
BENCHMARK(BM_ReadStepMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepToBinaryStl(benchmark::State& state) {
  const std::string& text = bench_file();
  if (text.empty()) {
    state.SkipWithError("set CORVANTILE_BENCH_STEP to a STEP file");
    return;
  }
  const options::MeshOptions options;
  for (auto _ : state) {
    auto loaded = mesh::load_mesh(text, core::InputFormat::Step, options);
    if (!loaded) {
      state.SkipWithError("the file could not be read");
      return;
    }
    std::vector<model::MeshPart> parts;
    for (mesh::MeshObject& o : loaded->objects) {
      model::MeshPart part;
      part.name = o.name;
      part.vertices = std::move(o.mesh.vertices);
      part.triangles = std::move(o.mesh.triangles);
      parts.push_back(std::move(part));
    }
    auto bytes = mesh_write::write_mesh(core::MeshFormat::Stl, "part", parts, {});
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_StepToBinaryStl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
