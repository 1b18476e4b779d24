// Parsing a generated SVG-like document of about 5 MB into the tree and
// through the streaming callbacks.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/io/xml.h"

namespace {

// Groups are added whole until target is reached, from a fixed seed, so each run parses the same
// mix of attributes, path data, text and indentation.
std::string make_svg(std::size_t target) {
  std::mt19937 rng(42);
  auto num = [&] { return std::to_string(rng() % 100000 / 100.0).substr(0, 6); };
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\"\n"
      "     width=\"210mm\" height=\"297mm\" viewBox=\"0 0 210 297\">\n";
  int n = 0;
  while (s.size() < target) {
    // n counts paths, not groups, so it moves on by 40 between layers: layer0, layer40, layer80.
    // Ids and labels stay unique.
    s += "  <g id=\"layer" + std::to_string(n) + "\" inkscape:groupmode=\"layer\" inkscape:label=\"Layer " +
         std::to_string(n) + "\" transform=\"translate(" + num() + "," + num() + ")\">\n";
    for (int i = 0; i < 40; ++i, ++n) {
      s += "    <path id=\"path" + std::to_string(n) +
           "\" style=\"fill:#1a2b3c;fill-rule:evenodd;stroke:#000000;stroke-width:0.26\" d=\"M " + num() +
           "," + num();
      // Each absolute cubic takes three points, so a path carries 74 numbers: two for the start
      // and six for each of the 12 curves.
      for (int k = 0; k < 12; ++k)
        s += " C " + num() + "," + num() + " " + num() + "," + num() + " " + num() + "," + num();
      s += " Z\"/>\n";
    }
    s += "    <rect x=\"" + num() + "\" y=\"" + num() + "\" width=\"10\" height=\"5\"/>\n";
    // The entity makes the parser decode text, not just pass it through. n has already moved past
    // this group's paths, so the first label reads 40.
    s += "    <text x=\"1\" y=\"2\"><tspan>Label &amp; " + std::to_string(n) + "</tspan></text>\n  </g>\n";
  }
  s += "</svg>\n";
  return s;
}

// Built on the first call and then shared, so the tree and streaming benchmarks parse identical
// bytes and their throughputs can be compared.
const std::string& svg() {
  static const std::string doc = make_svg(5 << 20);
  return doc;
}

void BM_XmlTree(benchmark::State& state) {
  const std::string& doc = svg();
  for (auto _ : state) {
    // The result lives inside the loop, so freeing the previous tree is part of the measured time.
    auto r = corvantile::xml::parse(doc);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_XmlTree)->Unit(benchmark::kMillisecond);

// Keeps only totals and stores none of the names, attributes or text it is handed. Text lengths
// are added up, so the total holds even if text arrives in several pieces.
struct Count final : corvantile::xml::Handler {
  std::size_t elements = 0, attributes = 0, text_bytes = 0;
  bool start_element(const corvantile::xml::Name&, std::span<const corvantile::xml::Attribute> a) override {
    ++elements;
    attributes += a.size();
    return true;
  }
  bool end_element(const corvantile::xml::Name&) override { return true; }
  bool text(std::string_view t) override {
    text_bytes += t.size();
    return true;
  }
};

void BM_XmlStream(benchmark::State& state) {
  const std::string& doc = svg();
  for (auto _ : state) {
    // A fresh handler per pass keeps the totals from adding up across iterations.
    Count c;
    auto r = corvantile::xml::parse(doc, c, {.keep_whitespace_text = false});
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(c.elements);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_XmlStream)->Unit(benchmark::kMillisecond);

}  // namespace
