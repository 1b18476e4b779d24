// Writing and reading a 50 MB archive in memory (a 3MF-like model part plus
// binary assets), writing the archive of a fresh project (what `apply` and
// `project new` save; the first one in a process also pays for whatever the
// writer loads), and gzip framing of a 5 MB text.
#include "core/io/zip_io.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/io/deflate.h"

namespace {

// names[i] belongs to data[i], so both vectors must grow together. bytes is the uncompressed size
// of data alone, without the names.
struct Payload {
  std::vector<std::string> names, data;
  std::size_t bytes = 0;
};

// Built once, on the first call, and kept until the process ends. The model takes a little over 40
// MiB and the ten assets 1 MiB each, about 52.4 million bytes.
const Payload& payload() {
  static const Payload p = [] {
    Payload out;
    std::mt19937 rng(7);
    std::string model = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\">\n";
    while (model.size() < (40u << 20)) {
      model += "     <vertex x=\"" + std::to_string(rng() % 100000 / 1000.0) + "\" y=\"" +
               std::to_string(rng() % 100000 / 1000.0) + "\" z=\"" + std::to_string(rng() % 1000 / 100.0) +
               "\"/>\n";
    }
    out.names.push_back("3D/3dmodel.model");
    out.data.push_back(std::move(model));
    for (int i = 0; i < 10; ++i) {
      std::string bin(1 << 20, '\0');
      for (std::size_t k = 0; k < bin.size(); k += 4) {  // half noise, half zeros: partly compressible
        // One byte in eight gets a random value, at offsets 0, 8, 16 and so on; the other seven
        // stay zero. That is 131072 random bytes in each asset.
        if (k % 8 == 0) bin[k] = static_cast<char>(rng());
      }
      out.names.push_back("assets/part" + std::to_string(i) + ".bin");
      out.data.push_back(std::move(bin));
    }
    for (const auto& d : out.data) out.bytes += d.size();
    return out;
  }();
  return p;
}

// The strings behind the entries belong to the static payload, so they outlive any list returned
// here.
std::vector<corvantile::zip_io::NewEntry> entries() {
  const Payload& p = payload();
  std::vector<corvantile::zip_io::NewEntry> e;
  for (std::size_t i = 0; i < p.names.size(); ++i) e.push_back({p.names[i], p.data[i]});
  return e;
}

void BM_ZipWrite(benchmark::State& state) {
  // Prepared before the loop, so generating the payload is not timed.
  const auto e = entries();
  std::size_t size = 0;
  for (auto _ : state) {
    auto zip = corvantile::zip_io::write_archive(e);
    if (!zip) state.SkipWithError(zip.error().c_str());
    size = zip->size();
    benchmark::DoNotOptimize(zip);
  }
  // Throughput counts uncompressed input, the same base as in BM_ZipRead; the compressed size
  // shows up only in archive_MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().bytes));
  state.counters["archive_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_ZipWrite)->Unit(benchmark::kMillisecond);

// With a single entry of little more than a hundred bytes, the cost is mostly the fixed work per
// archive, hence the report in microseconds.
void BM_ZipWriteSmallProject(benchmark::State& state) {
  const std::string json =
      "{\n  \"format\": \"corvantile-project\",\n  \"version\": 1,\n  \"name\": \"renamed\",\n"
      "  \"units\": \"mm\",\n  \"nodes\": [],\n  \"export\": {}\n}\n";
  const std::vector<corvantile::zip_io::NewEntry> e = {{"project.json", json}};
  for (auto _ : state) {
    auto zip = corvantile::zip_io::write_archive(e);
    if (!zip) state.SkipWithError(zip.error().c_str());
    benchmark::DoNotOptimize(zip);
  }
}
BENCHMARK(BM_ZipWriteSmallProject)->Unit(benchmark::kMicrosecond);

void BM_ZipRead(benchmark::State& state) {
  // The archive is written once, untimed, and outlives each Archive opened on it below.
  const std::string zip = corvantile::zip_io::write_archive(entries()).value();
  for (auto _ : state) {
    auto a = corvantile::zip_io::Archive::open(zip);
    if (!a) state.SkipWithError(a.error().c_str());
    // Opening and reading every entry both fall inside the timed loop, so the figure covers a full
    // unpacking.
    for (std::size_t i = 0; i < a->entries().size(); ++i) {
      auto data = a->read(i);
      if (!data) state.SkipWithError(data.error().message.c_str());
      benchmark::DoNotOptimize(data);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().bytes));
}
BENCHMARK(BM_ZipRead)->Unit(benchmark::kMillisecond);

void BM_GzipMember(benchmark::State& state) {
  // Entry 0 is the model text, because payload() pushes it first; changing that order would make
  // this compress an asset instead. The 5 MiB slice is copied before timing starts.
  const std::string text = payload().data[0].substr(0, 5 << 20);
  for (auto _ : state) {
    auto gz = corvantile::deflate::gzip_member(text);
    benchmark::DoNotOptimize(gz);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GzipMember)->Unit(benchmark::kMillisecond);

}  // namespace
