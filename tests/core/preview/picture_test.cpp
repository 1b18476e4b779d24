/*
 * Checks the SVG pictures drawn from flat sketches and from solid bodies, mostly by the text they
 * contain. Small builders make squares, sketches and options; the renderers turn these into SVG,
 * which is compared whole for one simple case of each kind and searched for telling fragments in
 * the rest. Some results are also parsed as XML or rendered by rsvg-convert, since matching
 * fragments alone would not show that the document is well-formed.
 */
#include "core/preview/picture.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "core/io/xml.h"
#include "picture_support.h"

namespace corvantile {
namespace {

using geom2d::ArcSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using geom2d::VectorSketch;
using options::PictureOptions;

// A square path of its first three sides; `closed` adds the fourth, back to the
// start.
Path2D square_three_sides(double x0, double y0, double side, std::string layer = "0", bool closed = true) {
  Path2D p;
  p.start = {x0, y0};
  p.segs = {LineSeg{{x0 + side, y0}}, LineSeg{{x0 + side, y0 + side}}, LineSeg{{x0, y0 + side}}};
  p.closed = closed;
  p.layer = std::move(layer);
  return p;
}

// The bounds are taken as given and not worked out from the paths, so a case can state a size its
// paths do not have, as the inches case does with a height of 50.8 over a square of 25.4.
VectorSketch sketch_of(std::vector<Path2D> paths, geom2d::PathBounds bounds) {
  VectorSketch s;
  s.paths = std::move(paths);
  s.bounds = bounds;
  return s;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

std::size_t count(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" occurs twice in
  // "aaa".
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

TEST(VectorPicture, OneSquare) {
  const std::string svg =
      preview::render_vector_picture(sketch_of({square_three_sides(0, 0, 10)}, {0, 0, 10, 10}), {});
  // The view adds a margin of 1 on each side, and the y axis is flipped, so the top is -10 - 1 =
  // -11. The height is 10 + 2 plus a caption band of 3, which makes 15, and 800 pixels of width
  // give 800 * 15 / 12 = 1000 of height. The caption has 38 characters: 20 / 38 = 0.5263 is its
  // font size, and 1 + 1.1 * 0.5263 = 1.5789 its baseline.
  EXPECT_EQ(
      svg,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-1 -11 12 15\" width=\"800\" height=\"1000\" "
      "font-family=\"-apple-system, Helvetica, Arial, sans-serif\">\n"
      "<rect x=\"-1\" y=\"-11\" width=\"12\" height=\"15\" fill=\"#FAFAF8\"/>\n"
      "<g transform=\"scale(1,-1)\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n"
      "<path d=\"M0 0 L10 0 L10 10 L0 10 Z\" fill=\"#2F6FB5\" fill-opacity=\"0.25\" fill-rule=\"evenodd\" "
      "stroke=\"#2F6FB5\" stroke-width=\"0.0225\"/>\n"
      "</g>\n"
      "<text x=\"0\" y=\"1.5789\" font-size=\"0.5263\" fill=\"#333\">10.00 × 10.00 mm · 1 closed "
      "profile(s)</text>\n"
      "</svg>\n");
}

TEST(VectorPicture, CaptionAndBand) {
  // Each case lists fragments the SVG must contain and fragments it must not, so a case states
  // just what its options or paths change.
  struct Case {
    const char* name;
    VectorSketch sketch;
    PictureOptions options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // With both size and summary off there is no caption, and the view is 12 high instead of 15.
  PictureOptions bare;
  bare.size = false;
  bare.summary = false;
  PictureOptions inches;
  inches.units = options::SizeUnit::In;
  PictureOptions dark;
  dark.background = options::Background::Dark;
  PictureOptions clear;
  clear.background = options::Background::Transparent;
  Path2D line;
  line.start = {0, 0};
  line.segs = {LineSeg{{10, 0}}};
  // An empty sketch still gets the margin of 1 all round and the band: 2 wide and 2 + 3 = 5 high.
  // In the one-layer case the background rectangle starts at x = -1, so searching for a rectangle
  // at x = 0 does not hit it.
  const std::vector<Case> cases{
      {"no caption, no legend: no band, no text",
       sketch_of({square_three_sides(0, 0, 10)}, {0, 0, 10, 10}),
       bare,
       {"viewBox=\"-1 -11 12 12\""},
       {"<text"}},
      {"open paths in red and in the summary",
       sketch_of({square_three_sides(0, 0, 1), square_three_sides(2, 0, 1), square_three_sides(4, 0, 1),
                  square_three_sides(6, 0, 1, "0", false)},
                 {0, 0, 7, 1}),
       {},
       {"3 closed profile(s) · 1 open (red, won't extrude)", "fill=\"none\" stroke=\"#D62828\" stroke-width"},
       {}},
      {"a horizontal line is 1e-6 high", sketch_of({line}, {0, 0, 10, 0}), {}, {"10.00 × 0.00 mm"}, {}},
      {"inches",
       sketch_of({square_three_sides(0, 0, 25.4)}, {0, 0, 25.4, 50.8}),
       inches,
       {"1.00 × 2.00 in"},
       {}},
      {"dark",
       sketch_of({square_three_sides(0, 0, 10)}, {0, 0, 10, 10}),
       dark,
       {"fill=\"#1E1E1E\"", "fill=\"#DDD\""},
       {}},
      {"transparent",
       sketch_of({square_three_sides(0, 0, 10)}, {0, 0, 10, 10}),
       clear,
       {"fill=\"#333\""},
       {"<rect"}},
      {"no paths",
       sketch_of({}, {0, 0, 0, 0}),
       {},
       {"viewBox=\"-1 -1 2 5\"", ">0.00 × 0.00 mm · 0 closed profile(s)<"},
       {"<path"}},
      {"one layer: no legend even with legend on",
       sketch_of({square_three_sides(0, 0, 10, "a"), square_three_sides(0, 0, 5, "a")}, {0, 0, 10, 10}),
       {},
       {"viewBox=\"-1 -11 12 15\""},
       {"<rect x=\"0\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = preview::render_vector_picture(c.sketch, c.options);
    for (const std::string& p : c.present) EXPECT_TRUE(contains(svg, p)) << p << "\n" << svg;
    for (const std::string& a : c.absent) EXPECT_FALSE(contains(svg, a)) << a << "\n" << svg;
    EXPECT_TRUE(xml::parse(svg).has_value());
  }
}

TEST(VectorPicture, LegendColoursAndNames) {
  std::vector<Path2D> paths;
  // Square i stands at x = i on layer Li, so the coordinates in a path tell which layer its fill
  // belongs to.
  for (int i = 0; i < 9; ++i) paths.push_back(square_three_sides(i, 0, 1, "L" + std::to_string(i)));
  // The name mixes markup characters, quotes, a control character that XML forbids and a byte that
  // is not valid UTF-8.
  paths.push_back(square_three_sides(0, 2, 1, std::string("a&b<c>\"q\"\x01\xff")));
  VectorSketch s = sketch_of(paths, {0, 0, 10, 3});
  // L1 gets a colour of its own, 1, 2, 255, which is written as #0102FF; the other layers have
  // none and fall back to the palette.
  s.layers = {{"L1", 1, 2, 255}};
  const std::string svg = preview::render_vector_picture(s, {});
  // Its own colour; palette by first appearance; the ninth layer wraps.
  EXPECT_TRUE(contains(svg, "fill=\"#0102FF\" fill-opacity=\"0.25\""));
  // L8 is the ninth layer and gets the same blue as the first palette entry, so the palette has
  // eight colours; L2 gets the third.
  EXPECT_TRUE(contains(svg, "<path d=\"M8 0 L9 0 L9 1 L8 1 Z\" fill=\"#2F6FB5\""));
  EXPECT_TRUE(contains(svg, "<path d=\"M2 0 L3 0 L3 1 L2 1 Z\" fill=\"#3C9A5F\""));
  // Escaped, quotes kept, a control character dropped, a broken byte
  // replaced: the document stays well-formed.
  EXPECT_TRUE(contains(svg, ">a&amp;b&lt;c&gt;\"q\"\xEF\xBF\xBD</text>"));
  EXPECT_TRUE(xml::parse(svg).has_value());
  EXPECT_EQ(picture_test::rsvg_render_error(svg), "");
}

TEST(VectorPicture, PathData) {
  Path2D circle;
  circle.start = {5, 0};
  // Equal start and end angles mean a full turn. SVG draws nothing for an arc whose ends coincide,
  // so the circle is written as two half arcs by way of -5 0.
  circle.segs = {ArcSeg{{0, 0}, 5, 0, 0, true}};
  circle.closed = true;
  EXPECT_EQ(preview::path_data(circle), "M5 0 A5 5 0 0 1 -5 0 A5 5 0 0 1 5 0 Z");
  Path2D half;
  half.start = {5, 0};
  // An arc of exactly half a turn keeps the large-arc flag at 0. The path is not closed, so there
  // is no Z although it ends where it began.
  half.segs = {ArcSeg{{0, 0}, 5, 0, std::numbers::pi, true}, geom2d::CubicSeg{{-5, -1}, {5, -1}, {5, 0}}};
  EXPECT_EQ(preview::path_data(half), "M5 0 A5 5 0 0 1 -5 0 C-5 -1 5 -1 5 0");
  Path2D big;
  big.start = {5, 0};
  // Counter-clockwise from 0 to -90 degrees is a turn of 270 degrees, more than half, so the
  // large-arc flag is 1. Clockwise to the same end is 90 degrees, and both flags become 0.
  big.segs = {ArcSeg{{0, 0}, 5, 0, -std::numbers::pi / 2, true}};
  EXPECT_EQ(preview::path_data(big), "M5 0 A5 5 0 1 1 0 -5");
  big.segs = {ArcSeg{{0, 0}, 5, 0, -std::numbers::pi / 2, false}};
  EXPECT_EQ(preview::path_data(big), "M5 0 A5 5 0 0 0 0 -5");
}

TEST(PictureParts, Helpers) {
  const double two[] = {120, 45.5};
  EXPECT_EQ(preview::size_label(options::SizeUnit::Mm, two), "120.00 × 45.50 mm");
  const double three[] = {12, 30, 5};
  EXPECT_EQ(preview::size_label(options::SizeUnit::Mm, three), "12.00 × 30.00 × 5.00 mm");
  // Characters are counted, not bytes: the multiplication sign takes two bytes in UTF-8, so the
  // text is 17 bytes long but 16 characters.
  EXPECT_EQ(preview::char_count("10.00 × 10.00 mm"), 16u);
  EXPECT_EQ(preview::colour_text({10, 171, 255}), "#0AABFF");
  const std::vector<std::string> distinct{"a", "b"};
  // The position among the distinct names picks the colour, so "b" gets the second entry; a name
  // not in the list gets the first.
  EXPECT_EQ(preview::layer_colour({}, distinct, "b"), "#D97A2B");
  EXPECT_EQ(preview::layer_colour({}, distinct, "zz"), "#2F6FB5");
}

PictureOptions mesh_options(options::PictureView view, bool legend = true) {
  PictureOptions o;
  o.view = view;
  o.legend = legend;
  return o;
}

TEST(MeshPicture, CubeFromTheTop) {
  const std::vector<preview::PreviewBody> bodies{picture_test::cube_body({0, 0, 0}, 10)};
  const std::string svg =
      preview::render_mesh_picture(bodies, mesh_options(options::PictureView::Top, false));
  // From above just the top face is drawn, in the palette blue #2F6FB5 darkened to about 0.89 of
  // its value: 47 becomes 42. The axis letters repeat scale(1,-1) to undo the flip of the group
  // around them, or they would be mirrored; their y is negated to match, which gives -1.15 for Y
  // and -0 for X. The Z axis points at the viewer and is left out.
  EXPECT_EQ(
      svg,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-1 -11 12 15\" width=\"800\" height=\"1000\" "
      "font-family=\"-apple-system, Helvetica, Arial, sans-serif\">\n"
      "<rect x=\"-1\" y=\"-11\" width=\"12\" height=\"15\" fill=\"#FAFAF8\"/>\n"
      "<g transform=\"scale(1,-1)\" stroke-linejoin=\"round\">\n"
      "<path d=\"M0 0 L10 0 L10 10 L0 10 Z\" fill=\"#2A63A1\" fill-rule=\"evenodd\" stroke=\"#2A63A1\" "
      "stroke-width=\"0.009\"/>\n"
      "<line x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\" stroke=\"#C33\" stroke-width=\"0.03\" "
      "stroke-linecap=\"round\"/><text x=\"1.15\" y=\"-0\" transform=\"scale(1,-1)\" font-size=\"1.05\" "
      "fill=\"#C33\">X</text>\n"
      "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\" stroke=\"#393\" stroke-width=\"0.03\" "
      "stroke-linecap=\"round\"/><text x=\"0\" y=\"-1.15\" transform=\"scale(1,-1)\" font-size=\"1.05\" "
      "fill=\"#393\">Y</text>\n"
      "</g>\n"
      "<text x=\"0\" y=\"1.6667\" font-size=\"0.6061\" fill=\"#333\">10.00 × 10.00 × 10.00 mm · 1 "
      "body</text>\n"
      "</svg>\n");
  EXPECT_EQ(picture_test::rsvg_render_error(svg), "");
}

TEST(MeshPicture, Views) {
  const std::vector<preview::PreviewBody> bodies{picture_test::cube_body({0, 0, 0}, 10)};
  const std::string iso = preview::render_mesh_picture(bodies, mesh_options(options::PictureView::Iso));
  // The three faces that show in this view each get a different shade of the one body colour.
  for (const char* fill : {"#2A63A1", "#1C446F", "#225083"}) {
    EXPECT_TRUE(contains(iso, std::string("fill=\"") + fill + "\"")) << fill;
  }
  // One line each: the svg tag and background, the opening group, three faces, three axes, the
  // closing group, the caption and the closing tag. The legend option adds no line here.
  EXPECT_EQ(std::count(iso.begin(), iso.end(), '\n'), 2 + 1 + 3 + 3 + 1 + 1 + 1);
  struct Axes {
    options::PictureView view;
    bool x, y, z;
  };
  // Looking along an axis hides that axis and its letter, and one face of the cube remains to be
  // drawn.
  for (const Axes& a : {Axes{options::PictureView::Front, true, false, true},
                        Axes{options::PictureView::Back, true, false, true},
                        Axes{options::PictureView::Left, false, true, true},
                        Axes{options::PictureView::Right, false, true, true},
                        Axes{options::PictureView::Bottom, true, true, false}}) {
    const std::string svg = preview::render_mesh_picture(bodies, mesh_options(a.view));
    EXPECT_EQ(contains(svg, ">X</text>"), a.x);
    EXPECT_EQ(contains(svg, ">Y</text>"), a.y);
    EXPECT_EQ(contains(svg, ">Z</text>"), a.z);
    EXPECT_EQ(count(svg, "<path"), 1u);
  }
}

TEST(MeshPicture, Captions) {
  using preview::PreviewBody;
  // The cubes span 0 to 10 and 20 to 30 in x, so the caption gives 30 for both together, gap
  // included.
  const PreviewBody lid = picture_test::cube_body({0, 0, 0}, 10, "lid");
  const PreviewBody base = picture_test::cube_body({20, 0, 0}, 10, "base");
  const std::vector<PreviewBody> two{lid, base};
  EXPECT_TRUE(contains(preview::render_mesh_picture(two, mesh_options(options::PictureView::Top)),
                       ">30.00 × 10.00 × 10.00 mm · 2 bodies: lid, base</text>"));
  EXPECT_TRUE(contains(preview::render_mesh_picture(two, mesh_options(options::PictureView::Top, false)),
                       ">30.00 × 10.00 × 10.00 mm · 2 bodies</text>"));
  // Names that would shrink the caption below 3/4 of its size are left out.
  PreviewBody long_name = lid;
  // The type shrinks as the text grows. Here 33 characters would become 115, about 0.29 of the
  // size, so the name goes; the two short names above take 35 to 46, about 0.76, and stay.
  long_name.name = std::string(80, 'n');
  EXPECT_TRUE(contains(preview::render_mesh_picture({&long_name, 1}, mesh_options(options::PictureView::Top)),
                       ">10.00 × 10.00 × 10.00 mm · 1 body</text>"));
  EXPECT_TRUE(contains(preview::render_mesh_picture({}, mesh_options(options::PictureView::Iso)),
                       ">0 bodies</text>"));
  PictureOptions bare = mesh_options(options::PictureView::Top, false);
  bare.size = false;
  bare.summary = false;
  const std::string none = preview::render_mesh_picture(two, bare);
  EXPECT_EQ(count(none, "<text"), 2u) << "the axis letters only";
  // The margin is 2.4 here, 8 percent of the width of 30, so the view is 30 + 4.8 wide and,
  // without a caption band, 10 + 4.8 high.
  EXPECT_TRUE(contains(none, "viewBox=\"-2.4 -12.4 34.8 14.8\""));
  // A body without a colour takes the palette entry of its position.
  PreviewBody red = lid;
  red.colour = preview::Rgb{255, 0, 0};
  const std::vector<PreviewBody> coloured{red, base};
  // Shading applies to a body's own colour too, so 255 becomes E4. The second body keeps the
  // second palette entry although the first did not use its own.
  const std::string c = preview::render_mesh_picture(coloured, mesh_options(options::PictureView::Top));
  EXPECT_TRUE(contains(c, "fill=\"#E40000\""));
  EXPECT_TRUE(contains(c, "fill=\"#C26D26\""));
}

TEST(MeshPicture, EdgesHolesAndOrder) {
  preview::PreviewBody plate;
  // The first four corners are the outer ring, counter-clockwise, and the last four the hole,
  // clockwise.
  plate.mesh.vertices = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0},
                         {3, 3, 0}, {3, 7, 0},  {7, 7, 0},   {7, 3, 0}};
  plate.faces = {{{{0, 1, 2, 3}, {4, 5, 6, 7}}, {0, 0, 1}}};
  PictureOptions o = mesh_options(options::PictureView::Top);
  o.edges = true;
  o.background = options::Background::Dark;
  const std::string svg = preview::render_mesh_picture({&plate, 1}, o);
  // Both rings go into one path, because the even-odd fill rule can cut out the hole only when
  // they are filled together.
  EXPECT_TRUE(contains(svg, "d=\"M0 0 L10 0 L10 10 L0 10 ZM3 3 L3 7 L7 7 L7 3 Z\""));
  // With edges on, the outline no longer takes the face's colour but a dark grey that depends on
  // the background.
  EXPECT_TRUE(contains(svg, "stroke=\"#0A0A0A\" stroke-width=\"0.015\""));
  o.background = options::Background::Light;
  EXPECT_TRUE(contains(preview::render_mesh_picture({&plate, 1}, o), "stroke=\"#1F1F1F\""));

  // Painted back to front: the lower cube first; equal depths keep body
  // order.
  const std::vector<preview::PreviewBody> stack{picture_test::cube_body({0, 0, 5}, 1, "high"),
                                                picture_test::cube_body({0, 0, 0}, 1, "low"),
                                                picture_test::cube_body({3, 0, 0}, 1, "beside")};
  // Colours follow list position and so tell the bodies apart: high is blue, low orange and beside
  // green. Their order in the text is the painting order, and low and beside both have their top
  // at 1.
  const std::string top = preview::render_mesh_picture(stack, mesh_options(options::PictureView::Top));
  const auto low = top.find("fill=\"#C26D26\"");
  const auto beside = top.find("fill=\"#358954\"");
  const auto high = top.find("fill=\"#2A63A1\"");
  // A failed find returns the largest size value, so without these checks a missing high cube
  // would pass the last comparison.
  ASSERT_NE(low, std::string::npos);
  ASSERT_NE(beside, std::string::npos);
  ASSERT_NE(high, std::string::npos);
  EXPECT_LT(low, beside);
  EXPECT_LT(beside, high);
}

}  // namespace
}  // namespace corvantile
