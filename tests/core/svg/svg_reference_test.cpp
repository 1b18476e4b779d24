// The reader against an independent one: python3-svgelements parses the same
// files; the filled area (per element, |net signed area| of its subpaths)
// and the bounding box of everything painted must agree within 0.1 %.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/io/deflate.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "svg_test_util.h"

namespace corvantile::svg_test {
namespace {

// Takes the path of an SVG file and prints one JSON object with area, bbox, width and height.
// Elements with neither fill nor stroke are skipped; one that is only stroked widens the box but
// adds no area. Curves become 64 chords per segment, fine enough for the 0.1 % tolerance: a
// semicircle loses about 0.04 %. Signed subpath areas are summed before abs, so a 4x4 hole wound
// against its 10x10 square gives 100 - 16 = 84, but 116 if wound the same way. Overlapping
// elements count twice, because abs is taken per element.
constexpr const char* kMeasure = R"PY(
import sys, json
from svgelements import SVG, Shape, Path, Move, Line, Close
svg = SVG.parse(sys.argv[1], reify=True, ppi=96)
total = 0.0
box = None
N = 64
for e in svg.elements():
    if not isinstance(e, Shape):
        continue
    filled = e.fill is not None and e.fill.value is not None
    stroked = e.stroke is not None and e.stroke.value is not None and (e.stroke_width or 0) > 0
    if not filled and not stroked:
        continue
    p = Path(e)
    p.reify()
    if len(p) == 0:
        continue
    b = p.bbox()
    if b is not None:
        box = b if box is None else (min(box[0], b[0]), min(box[1], b[1]), max(box[2], b[2]), max(box[3], b[3]))
    if not filled:
        continue
    net = 0.0
    for sp in p.as_subpaths():
        pts = []
        for seg in sp:
            if isinstance(seg, Move):
                pts.append(seg.end)
            elif isinstance(seg, (Line, Close)):
                if seg.end is not None:
                    pts.append(seg.end)
            else:
                for k in range(1, N + 1):
                    pts.append(seg.point(k / N))
        a = 0.0
        for i in range(len(pts)):
            x0, y0 = pts[i]
            x1, y1 = pts[(i + 1) % len(pts)]
            a += x0 * y1 - x1 * y0
        net += a / 2
    total += abs(net)
print(json.dumps({"area": total, "bbox": box, "width": float(svg.width), "height": float(svg.height)}))
)PY";

// The common result of both measuring functions, so the tests can compare field by field.
// Everything stays zero until something is measured, and the tests rely on a zero area to notice a
// failed reference run.
struct Measure {
  double area = 0.0;
  // Order is min x, min y, max x, max y, the same as the tuple the script prints. Indexes 0 and 1
  // are therefore merged with min, 2 and 3 with max.
  double bbox[4] = {0, 0, 0, 0};
  double width = 0.0;
  double height = 0.0;
};

// Walks the paths of the tree once and mirrors the script's sums. Bounds and area both take
// abs_transform, because the path data alone lacks the transforms of the path and its ancestors. A
// change to what counts here needs the same change in kMeasure, or the two sides measure different
// things.
Measure measure_tree(const svg_tree::RenderTree& tree) {
  Measure m;
  bool any = false;
  for (const svg_tree::Path* p : paths_of(tree)) {
    if (!p->visible) continue;
    // A path without bounds leaves the box alone but still reaches the area sum below.
    if (auto r = svg_tree::path_bounds(p->data, p->abs_transform)) {
      const double b[4] = {r->x, r->y, r->x + r->width, r->y + r->height};
      // The first box is copied rather than merged. Merging with the initial zeros would pin the
      // minimum at 0, so a drawing that starts at 10,10 would report 0,0.
      for (int k = 0; k < 4; ++k)
        m.bbox[k] = !any ? b[k] : (k < 2 ? std::min(m.bbox[k], b[k]) : std::max(m.bbox[k], b[k]));
      any = true;
    }
    // A path that is only stroked has already widened the box but adds no area, as in the script.
    if (p->fill) m.area += net_area(p->data, p->abs_transform);
  }
  m.width = tree.width;
  m.height = tree.height;
  return m;
}

// Writes the text to a temporary file, runs kMeasure on it and reads the JSON back. The text needs
// at least one painted element that has a box: otherwise the script prints null for bbox and
// reading its numbers throws.
Measure measure_reference(const std::string& svg_text) {
  testing::TempDir dir;
  const auto file = dir.write("in.svg", svg_text);
  const auto r = testing::run_python(kMeasure, {file.string()});
  Measure m;
  EXPECT_EQ(r.status, 0) << r.err;
  // EXPECT_EQ records the failure but does not leave the function, so this return keeps the parser
  // away from output that may not be JSON. The caller gets an all-zero Measure.
  if (r.status != 0) return m;
  const auto j = nlohmann::json::parse(r.out);
  m.area = j["area"].get<double>();
  for (int k = 0; k < 4; ++k) m.bbox[k] = j["bbox"][static_cast<std::size_t>(k)].get<double>();
  m.width = j["width"].get<double>();
  m.height = j["height"].get<double>();
  return m;
}

// The caller passes the scale, so the tolerance need not depend on the value itself. With a scale
// of 200, a difference of up to 0.2 passes.
void expect_close(double ours, double theirs, double scale, const char* what) {
  EXPECT_NEAR(ours, theirs, 1e-3 * scale) << what;
}

// The name labels failures and the text is fed to both readers. The table is also indexed by
// position in CompressedSvgReadsAsItsText, so new entries belong at the end.
struct Fixture {
  const char* name;
  const char* svg;
};

// Each fixture shows one family of rules.
const Fixture kFixtures[] = {
    {"style sheets: type, class and id rules, style attributes",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
<style>
  polygon { fill: green }
  .a { fill: red }
  .none { fill: none; stroke: black }
  #big { fill: blue }
</style>
<rect x="10" y="10" width="20" height="10" class="a"/>
<rect x="40" y="10" width="20" height="10" class="none"/>
<rect id="big" x="70" y="10" width="60" height="30"/>
<rect x="140" y="10" width="20" height="10" class="a" style="fill: none; stroke: red"/>
<g fill="none"><circle class="a" cx="30" cy="70" r="15"/></g>
<polygon points="100,60 150,60 125,95"/>
</svg>)svg"},
    {"inheritance and presentation attributes",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
<g fill="none" stroke="black">
  <rect x="10" y="10" width="20" height="20"/>
  <g fill="red"><circle cx="60" cy="20" r="10"/><ellipse cx="100" cy="20" rx="15" ry="5" fill="inherit"/></g>
  <polygon points="120,10 150,10 135,40"/>
</g>
<g style="fill: blue"><polyline points="10,50 40,50 40,80 10,80" /><line x1="0" y1="95" x2="190" y2="99"/></g>
</svg>)svg"},
    {"use, defs and symbol",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="300" height="200" viewBox="0 0 300 200">
<defs>
  <path id="sq" d="M0 0 h10 v10 h-10 z"/>
  <g id="pair"><use xlink:href="#sq"/><use href="#sq" x="20"/></g>
  <symbol id="sym"><circle cx="5" cy="5" r="5"/><rect x="10" width="20" height="10"/></symbol>
</defs>
<use xlink:href="#pair" x="10" y="10" transform="scale(2)"/>
<use xlink:href="#sym" x="100" y="20"/>
<use xlink:href="#sym" x="150" y="20" transform="scale(1.5)"/>
<use xlink:href="#sq" x="250" y="150" transform="rotate(45 255 155)"/>
</svg>)svg"},
    {"transforms", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300">
<g transform="translate(50 50) scale(1.5, 0.5)">
  <rect x="0" y="0" width="40" height="40" transform="rotate(30)"/>
  <g transform="skewX(20)"><rect x="60" y="0" width="30" height="60"/></g>
</g>
<path d="M200 200 l40 0 l0 40 z" transform="matrix(0.8 0.3 -0.2 1.1 10 -20)"/>
<circle cx="100" cy="220" r="30" transform="rotate(-15, 100, 220) translate(100 220) scale(1.2 0.8) translate(-100,-220)"/>
<polygon points="10,260 60,260 60,290" transform="skewY(10) rotate(-5)"/>
</svg>)svg"},
    {"path data with arcs", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
<path d="M 20 50 A 30 20 0 0 1 80 50 A 30 20 0 1 1 20 50 Z"/>
<path d="M100,100 a40,25 30 1,0 60,10 z"/>
<path d="m200 40 a 5 5 0 0 0 40 0 a20 20 0 0 1 -40 0z"/>
<path d="M20 150 H 80 V 190 Q 50 170 20 190 T -10 150 z"/>
<path d="M120 150 C 130 120 170 120 180 150 S 230 180 240 150 L240 190 H120z"/>
<path d="M250,20 A0,10 0 0 1 290,20 L 270 60 z"/>
</svg>)svg"},
    {"rounded rectangles and shapes", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
<rect x="10" y="10" width="80" height="50" rx="10"/>
<rect x="110" y="10" width="80" height="50" rx="15" ry="30"/>
<rect x="210" y="10" width="60" height="50" ry="100"/>
<ellipse cx="60" cy="130" rx="50" ry="25"/>
<circle cx="170" cy="130" r="35"/>
<polygon points="220 100 290 120 260 190 230 170"/>
</svg>)svg"},
    {"nested viewports",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300" viewBox="0 0 200 150">
<svg x="10" y="10" width="80" height="40" viewBox="0 0 10 10"><rect x="0" y="0" width="10" height="10"/></svg>
<svg x="100" y="10" width="80" height="40" viewBox="0 0 10 10" preserveAspectRatio="xMaxYMid meet"><circle cx="5" cy="5" r="4"/></svg>
<svg x="10" y="70" width="80" height="40" viewBox="0 0 10 10" preserveAspectRatio="none"><rect x="1" y="1" width="8" height="8"/></svg>
<svg x="100" y="70" width="60" height="60" viewBox="0 0 30 30"><rect x="10" y="10" width="50%" height="25%"/></svg>
</svg>)svg"},
    {"clip paths keep the geometry unclipped",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">
<defs><clipPath id="c"><circle cx="50" cy="50" r="30"/></clipPath></defs>
<g clip-path="url(#c)"><rect x="0" y="0" width="100" height="100"/></g>
<rect x="120" y="20" width="60" height="60" clip-path="url(#c)"/>
</svg>)svg"},
    {"Illustrator-style file with entity-declared namespaces", R"svg(<?xml version="1.0" encoding="utf-8"?>
<!-- Generator: Adobe Illustrator 24.0.0, SVG Export Plug-In . SVG Version: 6.00 Build 0)  -->
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
	<!ENTITY ns_extend "http://ns.adobe.com/Extensibility/1.0/">
	<!ENTITY ns_ai "http://ns.adobe.com/AdobeIllustrator/10.0/">
	<!ENTITY ns_graphs "http://ns.adobe.com/Graphs/1.0/">
	<!ENTITY ns_vars "http://ns.adobe.com/Variables/1.0/">
	<!ENTITY ns_svg "http://www.w3.org/2000/svg">
	<!ENTITY ns_xlink "http://www.w3.org/1999/xlink">
]>
<svg version="1.1" xmlns:x="&ns_extend;" xmlns:i="&ns_ai;" xmlns:graph="&ns_graphs;"
	 xmlns="&ns_svg;" xmlns:xlink="&ns_xlink;" x="0px" y="0px" width="144px" height="72px"
	 viewBox="0 0 144 72" style="enable-background:new 0 0 144 72;" xml:space="preserve">
<style type="text/css">
	.st0{fill:#ED1C24;}
	.st1{fill:none;stroke:#000000;stroke-miterlimit:10;}
</style>
<switch>
	<foreignObject requiredExtensions="&ns_ai;" x="0" y="0" width="1" height="1">
		<i:pgfRef  xlink:href="#adobe_illustrator_pgf"></i:pgfRef>
	</foreignObject>
	<g i:extraneous="self">
		<rect x="12" y="12" class="st0" width="48" height="24"/>
		<circle class="st0" cx="100" cy="36" r="20"/>
		<path class="st1" d="M10,60 L130,60"/>
	</g>
</switch>
<i:pgf  id="adobe_illustrator_pgf"><![CDATA[ eJzs vQ ]]></i:pgf>
</svg>)svg"},
};

TEST(SvgReference, AreaAndBoundsAgreeWithSvgelements) {
  for (const Fixture& f : kFixtures) {
    // Adds the fixture name to every failure in this round, including those raised inside the
    // helper functions.
    SCOPED_TRACE(f.name);
    const svg_tree::RenderTree tree = read(f.svg);
    const Measure ours = measure_tree(tree);
    const Measure ref = measure_reference(f.svg);
    // Stops on a failed reference run, and keeps the area tolerance, a fraction of this value,
    // above zero. ASSERT leaves the whole test, so later fixtures are not run.
    ASSERT_GT(ref.area, 0.0);
    expect_close(ours.area, ref.area, ref.area, "area");
    // Box edges are judged against the longer side of the box, since an edge may lie at 0 and
    // would then have no tolerance of its own. The clip path fixture spans 0 to 180 by 0 to 100,
    // so each edge may differ by 0.18.
    const double scale = std::max(ref.bbox[2] - ref.bbox[0], ref.bbox[3] - ref.bbox[1]);
    for (int k = 0; k < 4; ++k) expect_close(ours.bbox[k], ref.bbox[k], scale, "bbox");
    expect_close(ours.width, ref.width, ref.width, "width");
    expect_close(ours.height, ref.height, ref.height, "height");
  }
}

TEST(SvgReference, CompressedSvgReadsAsItsText) {
  // Index 2 is the "use, defs and symbol" fixture; reordering the table changes what is tested
  // here.
  const std::string text = kFixtures[2].svg;
  auto gz = deflate::gzip_member(text);
  ASSERT_TRUE(gz);
  const Measure plain = measure_tree(read(text));
  const Measure packed = measure_tree(read(*gz));
  // Exact equality is intended: unpacking must give back the same bytes, so the same arithmetic
  // runs on both sides.
  EXPECT_EQ(plain.area, packed.area);
  // The reference gets the plain text, so its result does not depend on the gzip code.
  const Measure ref = measure_reference(text);
  // By hand, the fixture's area is 800 for the doubled pair, 278.54 for the symbol, 626.71 for its
  // 1.5 times copy and 100 for the rotated square, about 1805.25 in all. The tolerance is thus
  // about 1.8.
  expect_close(packed.area, ref.area, ref.area, "area");
}

}  // namespace
}  // namespace corvantile::svg_test
