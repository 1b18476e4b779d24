// DXF reading: a drawing of 10^5 entities (lines, arcs, circles, bulge
// polylines of eight vertices and cubic splines, in equal shares), read into
// raw paths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "core/vector/dxf_read.h"

namespace {

using namespace corvantile;

// Builds the text of a DXF drawing in memory and times how fast the reader turns it into paths.
// The two overloads here each append one group, the code on one line and its value on the next,
// and make_drawing strings such groups into the entities section. The timed loop parses that same
// text again in each iteration, so building it doesn't count in the figures.
void pair(std::string& out, int code, double v) {
  out += std::to_string(code);
  out += '\n';
  out += std::to_string(v);
  out += '\n';
}

// Writes the value as it stands, for names and whole numbers: "8" stays 8, where the double
// overload would write 8.000000.
void pair(std::string& out, int code, std::string_view v) {
  out += std::to_string(code);
  out += '\n';
  out += v;
  out += '\n';
}

std::string make_drawing(int entities) {
  std::string out = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n";
  out += "0\nSECTION\n2\nENTITIES\n";
  std::uint64_t state = 777;
  const auto next = [&state] {
    // The unsigned product wraps modulo 2^64; the top 53 bits over 2^53 give a value from 0 up to
    // but excluding 1. The fixed seed makes the drawing repeatable.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < entities; ++i) {
    const double x = next() * 1000, y = next() * 1000;
    const std::string layer = "L" + std::to_string(i % 7);
    switch (i % 5) {
      case 0:
        pair(out, 0, "LINE");
        pair(out, 8, layer);
        pair(out, 10, x);
        pair(out, 20, y);
        pair(out, 11, x + next() * 10);
        pair(out, 21, y + next() * 10);
        break;
      case 1:
        pair(out, 0, "ARC");
        pair(out, 8, layer);
        pair(out, 10, x);
        pair(out, 20, y);
        pair(out, 40, 1 + next() * 10);
        pair(out, 50, next() * 360);
        pair(out, 51, next() * 360);
        break;
      case 2:
        pair(out, 0, "CIRCLE");
        pair(out, 8, layer);
        pair(out, 10, x);
        pair(out, 20, y);
        pair(out, 40, 1 + next() * 10);
        break;
      case 3:
        pair(out, 0, "LWPOLYLINE");
        pair(out, 8, layer);
        pair(out, 90, "8");
        pair(out, 70, "1");
        for (int k = 0; k < 8; ++k) {
          pair(out, 10, x + 5 * std::cos(k * 0.785));
          pair(out, 20, y + 5 * std::sin(k * 0.785));
          // A bulge bends the side that starts at its vertex, so straight and curved sides
          // alternate; 0.2 is the tangent of a quarter of the arc's angle, about 45 degrees in
          // all.
          if (k % 2 == 1) pair(out, 42, 0.2);
        }
        break;
      default:
        pair(out, 0, "SPLINE");
        pair(out, 8, layer);
        pair(out, 70, "8");
        pair(out, 71, "3");
        // Four control points of degree 3 need 4 + 3 + 1 = 8 knots.
        for (const char* k : {"0", "0", "0", "0", "1", "1", "1", "1"}) pair(out, 40, k);
        for (int k = 0; k < 4; ++k) {
          pair(out, 10, x + k * 3);
          pair(out, 20, y + (k % 2) * 4);
          pair(out, 30, "0.0");
        }
        break;
    }
  }
  out += "0\nENDSEC\n0\nEOF\n";
  return out;
}

void BM_ReadDxf(benchmark::State& state) {
  const std::string text = make_drawing(static_cast<int>(state.range(0)));
  const options::VectorOptions options;
  std::size_t paths = 0;
  for (auto _ : state) {
    auto r = dxf_read::read_dxf(text, options);
    if (!r) state.SkipWithError("read failed");
    paths = r->paths.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["paths"] = static_cast<double>(paths);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadDxf)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
