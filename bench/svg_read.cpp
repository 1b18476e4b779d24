// Reading a generated SVG of about 5 MB of paths into the render tree, and
// stroking the outlines of its paths.
#include "core/svg/svg_read.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/svg/path_stroke.h"

namespace {

// The fixed seed gives the same document on each run, so timings stay comparable. Size is tested
// only between groups, so the text can pass target by up to one group and the closing tag.
std::string make_svg(std::size_t target) {
  std::mt19937 rng(7);
  // Values run from 0 to 999.99. to_string writes six decimals and the cut keeps six characters,
  // so 5.25 becomes 5.2500 and 999.99 stays whole.
  auto num = [&] { return std::to_string(rng() % 100000 / 100.0).substr(0, 6); };
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000mm\" height=\"1000mm\" viewBox=\"0 0 1000 "
      "1000\">\n"
      "<style>.st0{fill:#ED1C24}.st1{fill:none;stroke:#000;stroke-width:0.5}.st2{fill:#00A0E9;stroke:#222}</"
      "style>\n";
  int n = 0;
  while (s.size() < target) {
    s += "<g id=\"g" + std::to_string(n) + "\" transform=\"translate(" + num() + " " + num() + ")\">\n";
    // n runs on across groups, so group ids go g0, g50, g100 and the classes keep cycling through
    // st0, st1 and st2.
    for (int i = 0; i < 50; ++i, ++n) {
      s += "<path class=\"st" + std::to_string(n % 3) + "\" d=\"M" + num() + "," + num();
      for (int k = 0; k < 8; ++k) {
        s += (k % 2 ? "c" : "l") + num() + "," + num();
        // A relative cubic needs three points: the line above wrote one, this adds two. Even k is
        // a line with one point.
        if (k % 2) s += " " + num() + "," + num() + " " + num() + "," + num();
      }
      s += "z\"/>\n";
    }
    s += "<rect x=\"" + num() + "\" y=\"" + num() + "\" width=\"10\" height=\"5\" rx=\"1\"/>\n</g>\n";
  }
  s += "</svg>\n";
  return s;
}

const std::string& svg() {
  static const std::string doc = make_svg(5 << 20);
  return doc;
}

void BM_ReadSvgPaths(benchmark::State& state) {
  const std::string& doc = svg();
  for (auto _ : state) {
    auto r = corvantile::svg_read::read_svg(doc, {});
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReadSvgPaths)->Unit(benchmark::kMillisecond);

void BM_StrokeOutlines(benchmark::State& state) {
  auto tree = corvantile::svg_read::read_svg(svg(), {});
  if (!tree) {
    state.SkipWithError(tree.error().c_str());
    return;
  }
  // These point into tree, which must stay alive and unchanged through the timed loop.
  std::vector<const corvantile::svg_tree::Path*> paths;
  for (const auto& g : tree->root.children) {
    // std::get throws if a root child is not a Group, so this relies on the generated shapes all
    // sitting inside top-level groups.
    for (const auto& n : std::get<corvantile::svg_tree::Group>(g.item).children) {
      if (const auto* p = std::get_if<corvantile::svg_tree::Path>(&n.item)) paths.push_back(p);
    }
  }
  std::size_t segments = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows one pass however many iterations run.
    segments = 0;
    for (const auto* p : paths) {
      auto out = corvantile::path_stroke::stroke_path(
          p->data, {2.0, 4.0, corvantile::svg_tree::LineCap::Round, corvantile::svg_tree::LineJoin::Miter});
      if (out) segments += out->verbs.size();
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["paths"] = static_cast<double>(paths.size());
  state.counters["outline_verbs"] = static_cast<double>(segments);
}
BENCHMARK(BM_StrokeOutlines)->Unit(benchmark::kMillisecond);

}  // namespace
