/*
 * Pins the SVG text that write_svg produces from sketches, along with its helpers svg_number and
 * path_data. Sketches have y pointing up and SVG has it pointing down, so expected y values are
 * negated and arc directions appear reversed. Most tests compare strings or fragments of them,
 * together with the entity count and notes in the report. The last one hands the files to
 * rsvg-convert, to show that an independent reader accepts them.
 */
#include "core/vector/svg_write.h"

#include <gtest/gtest.h>

#include "core/util/math_constants.h"
#include "support/run_binary.h"
#include "support/sketch_test_util.h"
#include "support/temp_dir.h"

namespace corvantile::svg_write {
namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using geom2d::Point2;
using testing::make_path;
using testing::sketch_of;

// Goes counter-clockwise by default, in y-up coordinates; cw reverses it, which the tests use for
// holes. Both variants end with an explicit segment back to the start, which is why expected path
// data ends in a repeated first point before the Z.
Path2D square(double x0, double y0, double size, std::string layer = "0", bool cw = false) {
  std::vector<geom2d::PathSeg> segs;
  if (cw) {
    segs = {LineSeg{{x0, y0 + size}}, LineSeg{{x0 + size, y0 + size}}, LineSeg{{x0 + size, y0}},
            LineSeg{{x0, y0}}};
  } else {
    segs = {LineSeg{{x0 + size, y0}}, LineSeg{{x0 + size, y0 + size}}, LineSeg{{x0, y0 + size}},
            LineSeg{{x0, y0}}};
  }
  return make_path({x0, y0}, std::move(segs), true, std::move(layer));
}

std::string text_of(const core::ConversionOutput& out) {
  return std::string(out.data.begin(), out.data.end());
}

std::string svg(const geom2d::VectorSketch& s, options::VectorOptions o = {}) {
  return text_of(write_svg(s, o));
}

TEST(SvgWrite, Numbers) {
  // One third shows the cut at seven decimals. The tiny negative value rounds to zero at that
  // precision and must lose its sign too, giving "0" and not "-0".
  const std::pair<double, const char*> cases[] = {
      {10, "10"}, {2.5, "2.5"}, {1.0 / 3, "0.3333333"}, {-0.00000004, "0"}, {0.1, "0.1"},
      {-2, "-2"}, {0, "0"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(svg_number(v), want) << v;
}

TEST(SvgWrite, SquareFile) {
  // The square spans y 0 to 10, so after the flip it lies between -10 and 0, and the viewBox
  // starts at -10.
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" "
      "width=\"10mm\" height=\"10mm\" viewBox=\"0 -10 10 10\">\n"
      "  <g id=\"layer_0\" inkscape:groupmode=\"layer\" inkscape:label=\"0\">\n"
      "    <path d=\"M 0 0 L 10 0 L 10 -10 L 0 -10 L 0 0 Z\" fill=\"#000000\" fill-rule=\"evenodd\" "
      "stroke=\"none\"/>\n"
      "  </g>\n"
      "</svg>\n";
  const core::ConversionOutput out = write_svg(sketch_of({square(0, 0, 10)}), {});
  EXPECT_EQ(text_of(out), want);
  EXPECT_EQ(out.report.output_entities, 1u);
  EXPECT_TRUE(out.report.notes.empty());
  EXPECT_EQ(out.name, "");
}

TEST(SvgWrite, ViewBoxTable) {
  struct Case {
    geom2d::PathBounds bounds;
    std::string root;
  };
  // The page is stretched to take in the origin: bounds of x 10 to 110 and y 20 to 70 give 110 by
  // 70, not 100 by 50. When the origin is already inside, as in the second row, the size is just
  // the extent. Empty bounds get 0.001 instead of zero, since a viewBox of zero width or height
  // turns off rendering.
  const Case cases[] = {
      {{10, 20, 110, 70}, "width=\"110mm\" height=\"70mm\" viewBox=\"0 -70 110 70\""},
      {{-5, -5, 5, 5}, "width=\"10mm\" height=\"10mm\" viewBox=\"-5 -5 10 10\""},
      {{0, 0, 0, 0}, "width=\"0.001mm\" height=\"0.001mm\" viewBox=\"0 0 0.001 0.001\""},
  };
  for (const Case& c : cases) {
    geom2d::VectorSketch s;
    s.bounds = c.bounds;
    const std::string text = svg(s);
    EXPECT_NE(text.find(c.root), std::string::npos) << text;
    EXPECT_EQ(text.find("<g"), std::string::npos);
  }
}

TEST(SvgWrite, ArcsSplitIntoHalfTurns) {
  // Start and end angle are both 0, which here means a full turn. SVG leaves out an arc whose two
  // ends coincide, so the circle has to be written as two halves by way of (-1,0).
  // Counter-clockwise in the sketch becomes sweep flag 0 after the y flip, and the clockwise
  // quarter below becomes 1.
  Path2D circle = make_path({1, 0}, {ArcSeg{{0, 0}, 1, 0, 0, true}}, true);
  Path2D quarter = make_path({0, 1}, {ArcSeg{{0, 0}, 1, kPi / 2, 0, false}});
  std::string d;
  path_data(d, circle, false, 0.05);
  EXPECT_EQ(d, "M 1 0 A 1 1 0 0 0 -1 0 A 1 1 0 0 0 1 0 Z");
  d.clear();
  path_data(d, quarter, false, 0.05);
  EXPECT_EQ(d, "M 0 -1 A 1 1 0 0 1 1 0");
  // The string is deliberately not cleared here: path_data appends to what is there and puts a
  // space between subpaths.
  path_data(d, make_path({0, 0}, {CubicSeg{{1, 2}, {3, 4}, {5, 6}}}), false, 0.05);
  EXPECT_EQ(d, "M 0 -1 A 1 1 0 0 1 1 0 M 0 0 C 1 -2 3 -4 5 -6");
}

TEST(SvgWrite, PolylineModeDoesNotRepeatTheStart) {
  Path2D circle = make_path({1, 0}, {ArcSeg{{0, 0}, 1, 0, 0, true}}, true);
  std::string d;
  path_data(d, circle, true, 0.05);
  EXPECT_TRUE(d.starts_with("M 1 0 L ")) << d;
  EXPECT_TRUE(d.ends_with(" Z")) << d;
  // The flattened circle's last point equals its first. It has to be left out, because Z already
  // draws back to the start.
  EXPECT_EQ(d.find("L 1 0 Z"), std::string::npos) << d;
  EXPECT_EQ(d.find(" A "), std::string::npos);
}

TEST(SvgWrite, LayerIdsAndNotes) {
  // The first three names all reduce to a_b, so later ones get _2 and _3 to keep ids unique. "1st"
  // and the empty name get a layer_ prefix, as an id can't begin with a digit or be empty. The é
  // takes two bytes in UTF-8 but becomes a single underscore, while labels keep the original name.
  const geom2d::VectorSketch s =
      sketch_of({square(0, 0, 1, "a b"), square(2, 0, 1, "a_b"), square(4, 0, 1, "a?b"),
                 square(6, 0, 1, "1st"), square(8, 0, 1, ""), square(10, 0, 1, "é")});
  const core::ConversionOutput out = write_svg(s, {});
  const std::string text = text_of(out);
  for (const char* id : {"id=\"a_b\"", "id=\"a_b_2\"", "id=\"a_b_3\"", "id=\"layer_1st\"", "id=\"layer_\"",
                         "id=\"_\"", "inkscape:label=\"a?b\"", "inkscape:label=\"é\""}) {
    EXPECT_NE(text.find(id), std::string::npos) << id;
  }
  ASSERT_EQ(out.report.notes.size(), 1u);
  EXPECT_EQ(out.report.notes[0].message, "6 layer(s): a b, a_b, a?b, 1st, , é");

  struct Case {
    std::vector<std::string> layers;
    options::LayerSource by;
    std::string note;
  };
  // A single layer earns a note only when layers were asked for by id or colour; two layers earn
  // one even without that.
  const Case cases[] = {
      {{"A", "B"}, options::LayerSource::None, "2 layer(s): A, B"},
      {{"A"}, options::LayerSource::Id, "1 layer(s): A"},
      {{"A"}, options::LayerSource::Color, "1 layer(s): A"},
      {{"A"}, options::LayerSource::None, ""},
  };
  for (const Case& c : cases) {
    std::vector<Path2D> paths;
    for (const std::string& l : c.layers) paths.push_back(square(0, 0, 1, l));
    options::VectorOptions o;
    o.layer_by = c.by;
    const core::ConversionOutput r = write_svg(sketch_of(paths), o);
    if (c.note.empty()) {
      EXPECT_TRUE(r.report.notes.empty());
    } else {
      ASSERT_EQ(r.report.notes.size(), 1u);
      EXPECT_EQ(r.report.notes[0].message, c.note);
      EXPECT_FALSE(r.report.notes[0].warning);
    }
  }
}

TEST(SvgWrite, RegionsStrokesAndColours) {
  // A square with a square hole, an open path and a coloured second layer.
  Path2D open = make_path({0, 0}, {LineSeg{{5, 5}}});
  // The clockwise inner square is a hole and shares one path element with its outer square, while
  // the two open paths get an element each, which makes three. The colour 255, 128, 0 must come
  // out as FF8000.
  const geom2d::VectorSketch s = sketch_of(
      {square(0, 0, 10), square(2, 2, 2, "0", true), open, make_path({0, 0}, {LineSeg{{1, 0}}}, false, "C")},
      {{"C", 255, 128, 0}});
  const core::ConversionOutput out = write_svg(s, {});
  const std::string text = text_of(out);
  EXPECT_EQ(out.report.output_entities, 3u);
  EXPECT_NE(
      text.find("<path d=\"M 0 0 L 10 0 L 10 -10 L 0 -10 L 0 0 Z M 2 -2 L 2 -4 L 4 -4 L 4 -2 L 2 -2 Z\" "
                "fill=\"#000000\" fill-rule=\"evenodd\" stroke=\"none\"/>"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("<path d=\"M 0 0 L 5 -5\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.1\"/>"),
            std::string::npos);
  EXPECT_NE(text.find("stroke=\"#FF8000\""), std::string::npos);
}

TEST(SvgWrite, OverlappingOutlinesAreNotLost) {
  // The second outline spans -2 to 8 both ways, so it crosses the first and neither contains the
  // other. Its start point (5,8) does lie inside the first, so judging by that point alone would
  // take it for a hole. Both must be written as separate entities.
  const geom2d::VectorSketch s = sketch_of(
      {square(0, 0, 10),
       make_path({5, 8},
                 {LineSeg{{-2, 8}}, LineSeg{{-2, -2}}, LineSeg{{8, -2}}, LineSeg{{8, 8}}, LineSeg{{5, 8}}},
                 true)});
  EXPECT_EQ(write_svg(s, {}).report.output_entities, 2u);
}

TEST(SvgWrite, TitleAndLabelsAreEscaped) {
  options::VectorOptions o;
  o.name = "a<b";
  const core::ConversionOutput out = write_svg(sketch_of({square(0, 0, 1, "x\"&\x01y")}), o);
  const std::string text = text_of(out);
  EXPECT_NE(text.find("  <title>a&lt;b</title>\n"), std::string::npos);
  // XML 1.0 has no way to express the control character \x01, not even as a character reference,
  // so it is replaced by U+FFFD, the three bytes before the y.
  EXPECT_NE(text.find("inkscape:label=\"x&quot;&amp;\xEF\xBF\xBDy\""), std::string::npos) << text;
  // Escaping applies to the SVG text only; the name handed back keeps its raw form.
  EXPECT_EQ(out.name, "a<b");
}

TEST(SvgWrite, RsvgRendersWhatWeWrite) {
  testing::TempDir dir;
  // The control characters in this layer name and in the title, and the markup characters in the
  // other layer, would make the file malformed XML if they were written as they are.
  Path2D circle = make_path({1, 0}, {ArcSeg{{0, 0}, 1, 0, 0, true}}, true, "ctl\x02layer");
  const geom2d::VectorSketch s =
      sketch_of({square(0, 0, 10), square(2, 2, 2, "0", true), circle,
                 make_path({0, 0}, {CubicSeg{{1, 2}, {3, 4}, {5, 6}}, LineSeg{{7, 0}}}, false, "é & <x>")});
  options::VectorOptions o;
  o.name = "t\x01";
  for (const bool poly : {false, true}) {
    o.curves = poly ? options::CurveMode::Polyline : options::CurveMode::Auto;
    const std::filesystem::path svg_path = dir.write(poly ? "poly.svg" : "curves.svg", svg(s, o));
    const std::filesystem::path png = dir / (poly ? "poly.png" : "curves.png");
    testing::RunOptions run;
    run.args = {"-o", png.string(), svg_path.string()};
    const testing::RunResult r = testing::run_program("/usr/bin/rsvg-convert", run);
    // This is an EXPECT so that a failure in curve mode doesn't keep the polyline mode from being
    // tried.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(testing::read_file(png).size(), 0u);
  }
}

}  // namespace
}  // namespace corvantile::svg_write
