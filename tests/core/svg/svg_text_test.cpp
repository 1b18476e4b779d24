/*
 * Checks how text elements become chunks, spans and outline paths, using the DejaVu fonts
 * installed on the machine. with_fonts() hands a shared font database to the reader, first_text()
 * finds the text in the resulting tree, and the tests measure its path data in user units with y
 * growing downwards. For one test the reference comes from the font file itself: an embedded
 * Python script decodes the tables and prints JSON, so the comparison does not rest on the C++
 * font code.
 */
#include "core/svg/svg_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/run_binary.h"
#include "svg_test_util.h"

namespace corvantile::svg_test {
namespace {

// Both the font database and the Python script read from this folder, so the layout and its
// reference see the same font files. The tests that draw text need the fonts installed here.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu";

// Reads glyph ids, advances, contour counts and bounding boxes straight from
// a TrueType file's cmap, hmtx and glyf tables.
constexpr const char* kTtfGlyphs = R"PY(
import struct, sys, json
data = open(sys.argv[1],'rb').read()
num = struct.unpack('>H', data[4:6])[0]
tables = {}
for i in range(num):
    tag, cs, off, ln = struct.unpack('>4sIII', data[12+16*i:28+16*i])
    tables[tag.decode()] = (off, ln)
def tbl(t):
    o, l = tables[t]
    return data[o:o+l]
head = tbl('head')
upem = struct.unpack('>H', head[18:20])[0]
loca_fmt = struct.unpack('>h', head[50:52])[0]
nhm = struct.unpack('>H', tbl('hhea')[34:36])[0]
hmtx = tbl('hmtx')
cmap = tbl('cmap')
sub = None
for i in range(struct.unpack('>H', cmap[2:4])[0]):
    pid, eid, off = struct.unpack('>HHI', cmap[4+8*i:12+8*i])
    if pid == 3 and eid == 1:
        sub = cmap[off:]
segx2 = struct.unpack('>H', sub[6:8])[0]
seg = segx2 // 2
ends = struct.unpack('>%dH' % seg, sub[14:14+segx2])
starts = struct.unpack('>%dH' % seg, sub[16+segx2:16+2*segx2])
deltas = struct.unpack('>%dh' % seg, sub[16+2*segx2:16+3*segx2])
ro_off = 16 + 3*segx2
ros = struct.unpack('>%dH' % seg, sub[ro_off:ro_off+segx2])
def gid(c):
    for i in range(seg):
        if starts[i] <= c <= ends[i]:
            if ros[i] == 0:
                return (c + deltas[i]) & 0xFFFF
            addr = ro_off + 2*i + ros[i] + 2*(c - starts[i])
            g = struct.unpack('>H', sub[addr:addr+2])[0]
            return (g + deltas[i]) & 0xFFFF if g else 0
    return 0
loca = tbl('loca')
glyf = tbl('glyf')
def loc(g):
    if loca_fmt == 0:
        return struct.unpack('>H', loca[2*g:2*g+2])[0] * 2
    return struct.unpack('>I', loca[4*g:4*g+4])[0]
out = []
for ch in sys.argv[2]:
    g = gid(ord(ch))
    h = min(g, nhm - 1)
    adv = struct.unpack('>H', hmtx[4*h:4*h+2])[0]
    o, e = loc(g), loc(g + 1)
    nc, xmin, ymin, xmax, ymax = struct.unpack('>hhhhh', glyf[o:o+10]) if e > o else (0, 0, 0, 0, 0)
    out.append({"gid": g, "advance": adv, "contours": nc, "bbox": [xmin, ymin, xmax, ymax]})
print(json.dumps({"upem": upem, "glyphs": out}))
)PY";

// The static is initialised on the first call and then shared, so the folder is scanned once per
// process. The lambda fills a mutable database and gives it out as const, which keeps one test
// from changing what another sees.
std::shared_ptr<const font_db::FontDb> dejavu() {
  static const auto db = [] {
    auto d = std::make_shared<font_db::FontDb>();
    d->load_folder(kDejaVu, font_db::FontDb::Links::Any);
    return std::shared_ptr<const font_db::FontDb>(std::move(d));
  }();
  return db;
}

svg_read::ReadOptions with_fonts() {
  svg_read::ReadOptions o;
  o.fonts = dejavu();
  return o;
}

// Searches depth first in document order and returns a pointer into the tree, or null when there
// is no text. The tree has to stay alive while the result is used.
const svg_tree::Text* first_text(const svg_tree::Group& g) {
  for (const auto& n : g.children) {
    if (const auto* t = std::get_if<svg_tree::Text>(&n.item)) return t;
    if (const auto* sub = std::get_if<svg_tree::Group>(&n.item)) {
      if (const auto* t = first_text(*sub)) return t;
    }
  }
  return nullptr;
}

// Bounding boxes of the control points of each subpath.
std::vector<svg_tree::Rect> subpath_boxes(const svg_tree::PathData& d) {
  std::vector<svg_tree::Rect> out;
  std::size_t pi = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (auto v : d.verbs) {
    const int n = svg_tree::verb_points(v);
    for (int k = 0; k < n; ++k) {
      const auto p = d.points[pi + static_cast<std::size_t>(k)];
      if (v == svg_tree::Verb::Move) {
        // A box is finished when the next Move arrives. At the very first Move nothing has been
        // gathered: out is empty and x1 equals x0, so no box is pushed.
        if (!out.empty() || x1 > x0) out.push_back({x0, y0, x1 - x0, y1 - y0});
        x0 = x1 = p.x;
        y0 = y1 = p.y;
      }
      x0 = std::min<double>(x0, p.x), x1 = std::max<double>(x1, p.x);
      y0 = std::min<double>(y0, p.y), y1 = std::max<double>(y1, p.y);
    }
    pi += static_cast<std::size_t>(n);
  }
  // No Move follows the last subpath, so its box is pushed here. For empty path data this gives
  // one box of zero size.
  out.push_back({x0, y0, x1 - x0, y1 - y0});
  return out;
}

// With 2048 units per em, a size of 20.48 makes one font unit 0.01 user units. The H, 1540 units
// wide, therefore moves the pen from 10 to 25.4 for the next letter. The pen follows the advances
// alone, so any kerning between these letters would break the expected positions.
TEST(SvgText, HelloInDejaVuSansMatchesTheFontTables) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100">
<text id="t" x="10" y="50" font-family="DejaVu Sans" font-size="20.48" fill="black">Hello</text></svg>)svg",
                         with_fonts());
  const svg_tree::Text* text = first_text(tree.root);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->chunks.size(), 1u);
  ASSERT_EQ(text->chunks[0].spans.size(), 1u);
  EXPECT_EQ(text->chunks[0].spans[0].text, "Hello");
  EXPECT_EQ(text->chunks[0].spans[0].font_families, std::vector<std::string>{"DejaVu Sans"});
  EXPECT_EQ(text->outlines.id, "t");
  ASSERT_EQ(text->outlines.children.size(), 1u);  // one span in one face: one path
  const auto& path = std::get<svg_tree::Path>(text->outlines.children[0].item);
  ASSERT_TRUE(path.fill);
  EXPECT_TRUE(path.visible);

  // Exit status and stderr are checked before parsing, so a missing font or Python error shows up
  // as such and not as a JSON failure.
  const auto r = testing::run_python(kTtfGlyphs, {std::string(kDejaVu) + "/DejaVuSans.ttf", "Hello"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto ref = nlohmann::json::parse(r.out);
  const double scale = 20.48 / ref["upem"].get<double>();
  // Glyph by glyph: as many contours as the font's glyph has, in order,
  // placed at the pen position and flipped (y down).
  const auto boxes = subpath_boxes(path.data);
  // Holds one polygon per subpath in the same order as the boxes, so the index sub serves both.
  const auto polys = polygons(path.data);
  std::size_t sub = 0;
  double pen = 10.0;
  for (const auto& g : ref["glyphs"]) {
    const int contours = g["contours"].get<int>();
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    double outer = 0.0;
    // c restarts with each glyph while sub runs on through the whole path, which ties the font's
    // contours to the subpaths in order.
    for (int c = 0; c < contours; ++c, ++sub) {
      ASSERT_LT(sub, boxes.size());
      const auto& b = boxes[sub];
      x0 = std::min(x0, b.x), y0 = std::min(y0, b.y);
      x1 = std::max(x1, b.x + b.width), y1 = std::max(y1, b.y + b.height);
      // The first contour is the outline, further ones are holes turning
      // the other way.
      const double a = signed_area(polys[sub]);
      if (c == 0) {
        outer = a;
      } else {
        // Opposite turning directions give areas of opposite sign, hence a negative product.
        EXPECT_LT(a * outer, 0.0) << "contour " << c << " of glyph " << g["gid"];
      }
    }
    const auto& bb = g["bbox"];
    EXPECT_NEAR(x0, pen + bb[0].get<double>() * scale, 1e-3);
    EXPECT_NEAR(x1, pen + bb[2].get<double>() * scale, 1e-3);
    // The flip swaps the limits: the font's ymax gives the top edge. For the l, 1556 units tall,
    // that is 50 - 15.56 = 34.44.
    EXPECT_NEAR(y0, 50 - bb[3].get<double>() * scale, 1e-3);
    EXPECT_NEAR(y1, 50 - bb[1].get<double>() * scale, 1e-3);
    pen += g["advance"].get<double>() * scale;
  }
  // Catches subpaths left over after the last glyph; too few are caught inside the loop.
  EXPECT_EQ(sub, boxes.size());
}

// The x of each glyph run's first outline point, for placement checks.
std::vector<double> run_starts(const svg_tree::Text& t) {
  std::vector<double> xs;
  for (const auto& n : t.outlines.children) {
    const auto& p = std::get<svg_tree::Path>(n.item);
    // This is the left edge of the run's bounds, so it includes the left bearing of the first
    // glyph and not just the pen position.
    xs.push_back(svg_tree::path_bounds(p.data, {})->x);
  }
  return xs;
}

// Measures the drawn extent from the leftmost to the rightmost edge over the paths, not the
// advance width; bearings at the two ends are left out. attrs goes into the start tag as written.
// Text that draws nothing has width 0.
double text_width(const std::string& body, const std::string& attrs = "") {
  const auto tree =
      read("<svg xmlns='http://www.w3.org/2000/svg'><text font-family='DejaVu Sans' font-size='20' " + attrs +
               ">" + body + "</text></svg>",
           with_fonts());
  const auto* t = first_text(tree.root);
  if (!t || t->outlines.children.empty()) return 0.0;
  double x0 = 1e300, x1 = -1e300;
  for (const auto& n : t->outlines.children) {
    const auto b = svg_tree::path_bounds(std::get<svg_tree::Path>(n.item).data, {});
    x0 = std::min(x0, b->x);
    x1 = std::max(x1, b->x + b->width);
  }
  return x1 - x0;
}

TEST(SvgText, AnchorsShiftEachChunk) {
  auto left_edge = [](const char* anchor) {
    const auto tree = read(std::string("<svg xmlns='http://www.w3.org/2000/svg'><text x='100' y='50' "
                                       "font-family='DejaVu Sans' font-size='20' text-anchor='") +
                               anchor + "'>HH</text></svg>",
                           with_fonts());
    return run_starts(*first_text(tree.root)).at(0);
  };
  // H: advance 1540, left bearing 201 (units per em 2048).
  const double s = 20.0 / 2048;
  // Anchoring works on advance widths, not on drawn edges. HH is 2 * 1540 units or 30.08 wide, and
  // the bearing is 1.96, so the left edge falls at 101.96 for start, 86.92 for middle and 71.88
  // for end.
  EXPECT_NEAR(left_edge("start"), 100 + 201 * s, 1e-3);
  EXPECT_NEAR(left_edge("middle"), 100 - 1540 * s + 201 * s, 1e-3);
  EXPECT_NEAR(left_edge("end"), 100 - 2 * 1540 * s + 201 * s, 1e-3);
}

TEST(SvgText, PositionsSpansAndWhiteSpace) {
  // The argument lands in the tag of the first tspan, so the same document can be read with and
  // without the shift.
  auto doc = [](const char* dx_dy) {
    return read(std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<text x="10 40" y="20" font-family="DejaVu Sans" font-size="10">
   AB <tspan )svg") +
                    dx_dy + R"svg( font-weight="bold">C</tspan>
   <tspan x="100" y="60" style="font: italic 700 12px 'DejaVu Serif', serif">D   E</tspan>
</text></svg>)svg",
                with_fonts());
  };
  const auto tree = doc(R"(dx="5" dy="-3")");
  const auto* t = first_text(tree.root);
  ASSERT_TRUE(t);
  // Chunks start where a character has an absolute x or y: A, B, D.
  ASSERT_EQ(t->chunks.size(), 3u);
  EXPECT_EQ(t->chunks[0].x, 10.0);
  EXPECT_EQ(t->chunks[1].x, 40.0);
  // The x list has two entries but y has one, so B starts a chunk by its x alone and has no
  // absolute y of its own.
  EXPECT_FALSE(t->chunks[1].y);
  EXPECT_EQ(t->chunks[2].x, 100.0);
  EXPECT_EQ(t->chunks[2].y, 60.0);
  // Runs of white space collapse to one blank, across elements.
  ASSERT_EQ(t->chunks[1].spans.size(), 3u);
  EXPECT_EQ(t->chunks[1].spans[0].text, "B ");
  EXPECT_EQ(t->chunks[1].spans[1].text, "C");
  EXPECT_EQ(t->chunks[1].spans[1].font_weight, 700);
  // The white space between the two tspans belongs to the text element and not to the bold span,
  // so it forms a third span.
  EXPECT_EQ(t->chunks[1].spans[2].text, " ");
  // The shorthand, and the end of the element trimmed.
  ASSERT_EQ(t->chunks[2].spans.size(), 1u);
  EXPECT_EQ(t->chunks[2].spans[0].text, "D E");
  EXPECT_EQ(t->chunks[2].spans[0].font_families, (std::vector<std::string>{"DejaVu Serif", "serif"}));
  EXPECT_EQ(t->chunks[2].spans[0].font_size, 12.0);
  EXPECT_EQ(t->chunks[2].spans[0].font_weight, 700);
  EXPECT_EQ(t->chunks[2].spans[0].font_style, svg_tree::FontStyle::Italic);
  // One path per run of one span in one face: "AB", "C", "D E".
  ASSERT_EQ(t->outlines.children.size(), 3u);
  // dx and dy move C from where it would stand.
  const auto plain = doc("");
  // Path 1 is the C in both documents, and the rest of the text is the same, so the difference
  // between the bounds is dx and dy alone. The negative dy moves it up.
  const auto& moved = std::get<svg_tree::Path>(t->outlines.children.at(1).item);
  const auto& still = std::get<svg_tree::Path>(first_text(plain.root)->outlines.children.at(1).item);
  const auto bm = svg_tree::path_bounds(moved.data, {});
  const auto bs = svg_tree::path_bounds(still.data, {});
  EXPECT_NEAR(bm->x - bs->x, 5.0, 1e-4);
  EXPECT_NEAR(bm->y - bs->y, -3.0, 1e-4);
}

TEST(SvgText, SpacingWeightAndPreservedSpace) {
  const double plain = text_width("HH");
  // Spacing follows each letter, but what comes after the last H adds no drawn width: two letters
  // grow by 3, not 6.
  EXPECT_NEAR(text_width("HH", "letter-spacing='3'"), plain + 3, 1e-3);
  EXPECT_NEAR(text_width("H H", "word-spacing='7'"), text_width("H H") + 7, 1e-3);
  EXPECT_GT(text_width("HH", "font-weight='bold'"), plain);
  // Preserved space keeps every blank (leading ones included).
  EXPECT_NEAR(text_width("H  H", "xml:space='preserve'") - text_width("H H"), 20.0 * 651 / 2048, 1e-3);
  EXPECT_EQ(text_width(" \n\t "), 0.0);
}

TEST(SvgText, MissingFamiliesAndGlyphsFallBack) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<text id="a" font-family="No Such Font" font-size="10">x</text>
<text id="b" font-family="DejaVu Serif" font-size="10">a&#x2135;</text>
</svg>)svg",
                         with_fonts());
  std::vector<const svg_tree::Text*> texts;
  // std::get throws on any other kind of node, so the document must keep both texts as direct
  // children of the root and add no other elements there.
  for (const auto& n : tree.root.children) texts.push_back(&std::get<svg_tree::Text>(n.item));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->outlines.children.size(), 1u);  // set in the default family
  // The span keeps the family that was asked for, even though another face supplied the glyph.
  EXPECT_EQ(texts[0]->chunks[0].spans[0].font_families, std::vector<std::string>{"No Such Font"});
  // DejaVu Serif has no alef symbol: it comes from another face, as a run of its own.
  EXPECT_EQ(texts[1]->outlines.children.size(), 2u);

  // Calls the layout directly, without the reader, to see which family was used. The first name in
  // the list is not installed, so the choice passes to the second and not to the default given
  // here.
  svg_text::Layout layout(dejavu(), "sans-serif");
  svg_text::Input in;
  svg_text::Span span;
  span.font.font_families = {"Missing", "DejaVu Sans Mono"};
  span.fill = svg_tree::Fill{};
  in.spans.push_back(span);
  in.chars.push_back({U'M', 0, 0.0, 0.0, 0, 0, 0});
  const auto out = layout.layout(in);
  EXPECT_EQ(out.used_families, std::vector<std::string>{"DejaVu Sans Mono"});
}

TEST(SvgText, WithoutFontsTextKeepsItsChunksButDrawsNothing) {
  // Read with default options, so no font database is set. The text content must survive in the
  // chunks even though there are no outlines.
  const auto tree =
      read(R"svg(<svg xmlns="http://www.w3.org/2000/svg"><text x="5" y="5">Hi</text></svg>)svg");
  const auto* t = first_text(tree.root);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->outlines.children.empty());
  ASSERT_EQ(t->chunks.size(), 1u);
  EXPECT_EQ(t->chunks[0].spans[0].text, "Hi");
  EXPECT_TRUE(t->chunks[0].spans[0].font_families.empty());
}

TEST(SvgText, RotatedAndTransformedGlyphs) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<text x="0" y="0" font-family="DejaVu Sans" font-size="20" rotate="90" transform="translate(50 50)">l</text></svg>)svg",
                         with_fonts());
  const auto* t = first_text(tree.root);
  ASSERT_TRUE(t);
  const auto& p = std::get<svg_tree::Path>(t->outlines.children.at(0).item);
  // The transform attribute stays beside the path as a matrix, whereas the rotation is already
  // worked into the outline points. That is why the bounds below are taken from the raw data and
  // do not contain the 50.
  EXPECT_EQ(p.abs_transform, geom2d::affine2_translate(50, 50));
  // 'l' stands 1556 units tall; turned a quarter it lies along +x (SVG's
  // rotate turns clockwise on screen).
  const auto b = svg_tree::path_bounds(p.data, {});
  // A quarter turn takes (x, y) to (-y, x), so a stem rising from the baseline, with negative y,
  // runs towards positive x. Its height becomes the width, 15.2, and its foot stays at 0.
  EXPECT_NEAR(b->width, 1556 * 20.0 / 2048, 1e-3);
  EXPECT_NEAR(b->x, 0.0, 1e-3);
}

}  // namespace
}  // namespace corvantile::svg_test
