/*
 * Pins down the parsers for SVG attribute values, from single numbers to path data. Apart from the
 * arc test, the cases stand in tables whose row text goes into SCOPED_TRACE, so a failure names
 * its input. In the tables with optional results an empty one means the text must be refused, and
 * the tests compare has_value() before they look inside. Path data behaves differently: an error
 * ends it early and what was read before stays. The arc test samples its curve with polygons()
 * from the shared helpers.
 */
#include "core/svg/svg_values.h"

#include <gtest/gtest.h>

#include <numbers>

#include "svg_test_util.h"

namespace corvantile::svg_values {
namespace {

using svg_tree::PathData;
using svg_tree::Verb;

TEST(SvgValues, Numbers) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // The whole text has to be one number, with blanks allowed around it. A trailing unit, a bare
  // exponent, hexadecimal, the words nan and inf, and a value too large for a double are refused
  // and do not come back as a partial or infinite result.
  const Case cases[] = {{"1", 1},      {" -2.5 ", -2.5}, {"+.5", 0.5}, {"1e3", 1000}, {"1E-2", 0.01},
                        {"5.", 5},     {"", {}},         {"-", {}},    {".", {}},     {"1e", {}},
                        {"1e400", {}}, {"nan", {}},      {"inf", {}},  {"2px", {}},   {"0x10", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_number(c.text), c.value);
  }
  // Numbers run together as path data writes them.
  auto list = parse_number_list("1.5.5-2e1,3 ,4");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<double>{1.5, 0.5, -20, 3, 4}));
}

TEST(SvgValues, LengthsInUserUnits) {
  struct Case {
    const char* text;
    double px;
  };
  // 96 pixels per inch, a font size of 10 and a percentage base of 200: 2em is 20, 2ex is 10
  // because an ex counts as half an em, and 50% is 100.
  const LengthContext ctx{96.0, 10.0, 200.0};
  // Several rows are one inch in different units. An e can begin an exponent or a unit: 2em must
  // stop before the e, while 1e1mm is 10 mm.
  const Case cases[] = {{"10", 10},   {"10px", 10}, {"25.4mm", 96},           {"2.54cm", 96}, {"1in", 96},
                        {"72pt", 96}, {"6pc", 96},  {"101.6Q", 96},           {"2em", 20},    {"2ex", 10},
                        {"50%", 100}, {"1IN", 96},  {"1e1mm", 10 * 96 / 25.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto l = parse_length(c.text);
    ASSERT_TRUE(l);
    EXPECT_NEAR(to_user_units(*l, ctx), c.px, 1e-9);
  }
  // A unit needs a number directly before it, so a blank between them is refused, as are unknown
  // units and a second exponent.
  for (const char* bad : {"", "mm", "10 mm", "10furlongs", "1e2e3"}) EXPECT_FALSE(parse_length(bad)) << bad;
}

TEST(SvgValues, Colors) {
  struct Case {
    const char* text;
    std::optional<std::array<int, 3>> rgb;
    double alpha;
  };
  // 50% of 255 is 127.5 and rounds up to 128. The last hex pair is alpha, 0x80 giving 128/255.
  // Names ignore case, and an icc-color part after the hex value does not change the result. Alpha
  // is not compared in the rows without a colour.
  const Case cases[] = {
      {"red", {{255, 0, 0}}, 1},
      {"RebeccaPurple", {{0x66, 0x33, 0x99}}, 1},
      {"#0f0", {{0, 255, 0}}, 1},
      {"#00ff0080", {{0, 255, 0}}, 128 / 255.0},
      {"#ED1C24", {{0xED, 0x1C, 0x24}}, 1},
      {"rgb(255, 128, 0)", {{255, 128, 0}}, 1},
      {"rgb(100%, 50%, 0%)", {{255, 128, 0}}, 1},
      {"rgba(0,0,255,0.5)", {{0, 0, 255}}, 0.5},
      {"rgb(0 0 255 / 25%)", {{0, 0, 255}}, 0.25},
      {"hsl(120, 100%, 50%)", {{0, 255, 0}}, 1},
      {"transparent", {{0, 0, 0}}, 0},
      {"#ff0000 icc-color(acmecmyk, 0.11, 0.48, 0.83, 0.00)", {{255, 0, 0}}, 1},
      {"#12", {}, 1},
      {"nocolor", {}, 1},
      {"rgb(1,2)", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_color(c.text);
    ASSERT_EQ(v.has_value(), c.rgb.has_value());
    if (!v) continue;
    EXPECT_EQ(v->color,
              (svg_tree::Color{static_cast<std::uint8_t>((*c.rgb)[0]), static_cast<std::uint8_t>((*c.rgb)[1]),
                               static_cast<std::uint8_t>((*c.rgb)[2])}));
    EXPECT_NEAR(v->alpha, c.alpha, 1e-9);
  }
}

TEST(SvgValues, Transforms) {
  auto near = [](const geom2d::Affine2& a, const geom2d::Affine2& b) {
    return std::abs(a.a - b.a) < 1e-12 && std::abs(a.b - b.b) < 1e-12 && std::abs(a.c - b.c) < 1e-12 &&
           std::abs(a.d - b.d) < 1e-12 && std::abs(a.e - b.e) < 1e-9 && std::abs(a.f - b.f) < 1e-9;
  };
  struct Case {
    const char* text;
    std::optional<geom2d::Affine2> m;
  };
  const double t20 = std::tan(20 * std::numbers::pi / 180);
  // The six numbers are a to f in x' = a*x + c*y + e and y' = b*x + d*y + f. In a list the
  // rightmost function acts first: translate(10,20) scale(2) keeps the offset 10,20, where the
  // other order would double it. Turning about (10,10) takes the origin to (20,0), hence the
  // offset there. A blank list is the identity, but a malformed one gives no value.
  const Case cases[] = {
      {"translate(10)", geom2d::Affine2{1, 0, 0, 1, 10, 0}},
      {"translate(10,20) scale(2)", geom2d::Affine2{2, 0, 0, 2, 10, 20}},
      {"scale(2 3)", geom2d::Affine2{2, 0, 0, 3, 0, 0}},
      {"rotate(90)", geom2d::Affine2{0, 1, -1, 0, 0, 0}},
      {"rotate(90 10 10)", geom2d::Affine2{0, 1, -1, 0, 20, 0}},
      {"matrix(1,2,3,4,5,6)", geom2d::Affine2{1, 2, 3, 4, 5, 6}},
      {"skewX(20)", geom2d::Affine2{1, 0, t20, 1, 0, 0}},
      {"skewY(20)", geom2d::Affine2{1, t20, 0, 1, 0, 0}},
      {"  ", geom2d::Affine2{}},
      {"rotate(1 2)", {}},
      {"translate(1,2", {}},
      {"spin(4)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = parse_transform(c.text);
    ASSERT_EQ(m.has_value(), c.m.has_value());
    if (m) {
      EXPECT_TRUE(near(*m, *c.m));
    }
  }
}

TEST(SvgValues, CssTransformsAndOrigins) {
  auto near = [](const geom2d::Affine2& a, const geom2d::Affine2& b) {
    return std::abs(a.a - b.a) < 1e-12 && std::abs(a.b - b.b) < 1e-12 && std::abs(a.c - b.c) < 1e-12 &&
           std::abs(a.d - b.d) < 1e-12 && std::abs(a.e - b.e) < 1e-9 && std::abs(a.f - b.f) < 1e-9;
  };
  // Percentages of a 200 × 100 box; 1 in = 96 px, 1 em = 10 px.
  const ReferenceBox box{200, 100, 96, 10};
  struct Case {
    const char* text;
    std::optional<geom2d::Affine2> m;
  };
  const double t30 = std::tan(30 * std::numbers::pi / 180);
  // Horizontal percentages refer to the width and vertical ones to the height, so 50% across is
  // 100 and 10% down is 10. A quarter turn is 90deg, 100grad or 0.25turn. An argument of the wrong
  // kind is refused, as are a blank before the bracket and a comma between functions. Unlike in
  // the attribute table above, empty text is no value here.
  const Case cases[] = {
      {"none", geom2d::Affine2{}},
      {"initial", geom2d::Affine2{}},
      {"translate(10px, 20px)", geom2d::Affine2{1, 0, 0, 1, 10, 20}},
      {"translate(10 20)", geom2d::Affine2{1, 0, 0, 1, 10, 20}},  // the attribute's way of writing it
      {"translate(50%, 1in)", geom2d::Affine2{1, 0, 0, 1, 100, 96}},
      {"translateX(2em) translateY(10%)", geom2d::Affine2{1, 0, 0, 1, 20, 10}},
      {"scale(2)", geom2d::Affine2{2, 0, 0, 2, 0, 0}},
      {"scale(50%, 3)", geom2d::Affine2{0.5, 0, 0, 3, 0, 0}},
      {"scaleX(2) scaleY(3)", geom2d::Affine2{2, 0, 0, 3, 0, 0}},
      {"rotate(90deg)", geom2d::Affine2{0, 1, -1, 0, 0, 0}},
      {"rotate(0.25turn)", geom2d::Affine2{0, 1, -1, 0, 0, 0}},
      {"rotate(100grad)", geom2d::Affine2{0, 1, -1, 0, 0, 0}},
      {"ROTATE(1.5707963267948966rad)", geom2d::Affine2{0, 1, -1, 0, 0, 0}},
      {"rotate(90)", geom2d::Affine2{0, 1, -1, 0, 0, 0}},
      {"skew(30deg)", geom2d::Affine2{1, 0, t30, 1, 0, 0}},
      {"skew(0, 30deg)", geom2d::Affine2{1, t30, 0, 1, 0, 0}},
      {"skewX(30deg)", geom2d::Affine2{1, 0, t30, 1, 0, 0}},
      {"matrix(1, 2, 3, 4, 5, 6)", geom2d::Affine2{1, 2, 3, 4, 5, 6}},
      {"translate(10px)rotate(90deg)", geom2d::Affine2{0, 1, -1, 0, 10, 0}},
      {"rotate(90px)", {}},
      {"translate(10deg)", {}},
      {"scale(2px)", {}},
      {"matrix(1, 2, 3, 4, 5px, 6)", {}},
      {"rotate (90deg)", {}},
      {"rotate(90deg), scale(2)", {}},
      {"translate(1px, 2px, 3px)", {}},
      {"rotate3d(0, 0, 1, 90deg)", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = parse_css_transform(c.text, box);
    ASSERT_EQ(m.has_value(), c.m.has_value());
    if (m) {
      EXPECT_TRUE(near(*m, *c.m));
    }
  }

  struct Origin {
    const char* text;
    std::optional<geom2d::Point2> at;
  };
  // With one value the other axis falls to the centre: 30px gives (30,50) and top gives (100,0).
  // Two keywords may come in either order, but beside a length the order is fixed as x then y, so
  // top 10px is refused. A third value must be a length and does not affect the point; a
  // percentage or keyword there is refused.
  const Origin origins[] = {
      {"10 20", geom2d::Point2{10, 20}},
      {"10px 20px 5px", geom2d::Point2{10, 20}},
      {"50% 25%", geom2d::Point2{100, 25}},
      {"center", geom2d::Point2{100, 50}},
      {"left", geom2d::Point2{0, 50}},
      {"right", geom2d::Point2{200, 50}},
      {"top", geom2d::Point2{100, 0}},
      {"bottom", geom2d::Point2{100, 100}},
      {"30px", geom2d::Point2{30, 50}},
      {"right bottom", geom2d::Point2{200, 100}},
      {"bottom right", geom2d::Point2{200, 100}},
      {"top center", geom2d::Point2{100, 0}},
      {"Left 1em", geom2d::Point2{0, 10}},
      {"1in top", geom2d::Point2{96, 0}},
      {"top 10px", {}},
      {"10px left", {}},
      {"left right", {}},
      {"10px 20px 30%", {}},
      {"10px 20px top", {}},
      {"1 2 3 4", {}},
      {"10deg", {}},
      {"", {}},
  };
  for (const Origin& o : origins) {
    SCOPED_TRACE(o.text);
    auto at = parse_transform_origin(o.text, box);
    ASSERT_EQ(at.has_value(), o.at.has_value());
    if (at) {
      EXPECT_NEAR(at->x, o.at->x, 1e-12);
      EXPECT_NEAR(at->y, o.at->y, 1e-12);
    }
  }
}

// Makes failed path tests readable. The letters are indexed by the verb's value, so the string
// must keep the order of the Verb enumerators. Coordinates are rounded to hundredths and cut to
// six characters: 3.14159 becomes 3.1400.
std::string describe(const PathData& d) {
  std::string s;
  std::size_t pi = 0;
  for (Verb v : d.verbs) {
    s += "MLQCZ"[static_cast<int>(v)];
    for (int k = 0; k < svg_tree::verb_points(v); ++k) {
      const auto& p = d.points[pi + static_cast<std::size_t>(k)];
      s += " " + std::to_string(std::lround(p.x * 100) / 100.0).substr(0, 6) + "," +
           std::to_string(std::lround(p.y * 100) / 100.0).substr(0, 6);
    }
    pi += static_cast<std::size_t>(svg_tree::verb_points(v));
    s += ";";
  }
  return s;
}

TEST(SvgValues, PathDataCommands) {
  struct Case {
    const char* d;
    const char* verbs;  // the verb letters
  };
  // In the row with 1010 the arc flags are single digits, so it reads as flag 1, flag 0, then x =
  // 10, the same arc as the row above it. H and V become plain lines, and the shorthands S and T
  // come out as full cubics and quadratics.
  const Case cases[] = {
      {"M0 0 L10 0 10 10 Z", "MLLZ"},
      {"m0,0 10,0 0,10z", "MLLZ"},  // implicit lines after a move, relative
      {"M0 0H10V10h-5v-5z", "MLLLLZ"},
      {"M0 0 Q5 5 10 0 T20 0", "MQQ"},
      {"M0 0 C1 1 2 1 3 0 S5 -1 6 0", "MCC"},
      {"M0 0 L10 0 Z L5 5", "MLZML"},  // drawing after a close starts at the subpath's start
      {"M0 0 L10 0 L", "ML"},          // an error keeps what came before
      {"L10 10", ""},                  // data must start with a move
      {"M0 0 L10 0 foo L 20 20", "ML"},
      {"M0,0a5,5 0 1,0 10,0", "MCC"},  // half turns: two cubics
      {"M0,0a5 5 0 1010 0", "MCC"},    // flags written without separators
      {"M0 0 A0 5 0 0 1 10 0", "ML"},  // a zero radius draws a line
      {"M0 0 A5 5 0 0 1 0 0", "M"},    // equal end points draw nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const PathData d = parse_path_data(c.d);
    std::string letters;
    for (Verb v : d.verbs) letters += "MLQCZ"[static_cast<int>(v)];
    EXPECT_EQ(letters, c.verbs) << describe(d);
  }
  // Reflected control points of S and T.
  const PathData s = parse_path_data("M0 0 C0 10 10 10 10 0 S20 -10 20 0");
  // Points 0 to 3 belong to the move and the first cubic, so 4 is the control point that S
  // supplies: (10,10) mirrored about the end point (10,0).
  EXPECT_EQ(s.points[4], (svg_tree::PathPoint{10, -10}));
  const PathData t = parse_path_data("M0 0 Q5 10 10 0 T20 0");
  // Point 3 is the one supplied by T: (5,10) mirrored about (10,0).
  EXPECT_EQ(t.points[3], (svg_tree::PathPoint{15, -10}));
  // After a close, relative coordinates start from the subpath's start.
  const PathData z = parse_path_data("M10 10 l10 0 z l0 10");
  // The close takes the pen from (20,10) back to (10,10); without that the end would be (20,20).
  EXPECT_EQ(z.points.back(), (svg_tree::PathPoint{10, 20}));
}

TEST(SvgValues, ArcsBecomeCubicsOnTheEllipse) {
  // A half ellipse (rx 20, ry 10) rotated by 30°, from and to points on it.
  const double phi = 30 * std::numbers::pi / 180;
  auto on = [&](double t) {
    const double x = 20 * std::cos(t), y = 10 * std::sin(t);
    return geom2d::Point2{x * std::cos(phi) - y * std::sin(phi) + 50,
                          x * std::sin(phi) + y * std::cos(phi) + 40};
  };
  // The two points are half a turn apart and so lie opposite each other. Their distance is a full
  // diameter, which fixes the centre at (50,40) for either choice of flags.
  const auto a = on(0.3), b = on(0.3 + std::numbers::pi);
  PathData d;
  d.move_to(a.x, a.y);
  append_arc(d, a.x, a.y, 20, 10, 30, false, true, b.x, b.y);
  for (const auto& poly : svg_test::polygons(d)) {
    for (const auto& p : poly) {
      // Back into the ellipse's frame: x²/rx² + y²/ry² = 1.
      const double dx = p.x - 50, dy = p.y - 40;
      const double u = dx * std::cos(phi) + dy * std::sin(phi);
      const double v = -dx * std::sin(phi) + dy * std::cos(phi);
      EXPECT_NEAR(u * u / 400 + v * v / 100, 1.0, 1e-3);
    }
  }
  // Radii too small for the end points are scaled up: a half circle.
  PathData small;
  small.move_to(0, 0);
  // The ends are 10 apart, so the radius of 1 has to grow to 5, and the half circle is then 5
  // high.
  append_arc(small, 0, 0, 1, 1, 0, false, true, 10, 0);
  const auto box = svg_tree::path_bounds(small, {});
  EXPECT_NEAR(box->height, 5.0, 1e-4);
  EXPECT_NEAR(box->y, -5.0, 1e-4);  // the sweep flag turns towards negative y
}

TEST(SvgValues, ViewBoxesAndAspectRatios) {
  // A box of zero width and one with three numbers are refused; a negative origin and mixed
  // separators are fine.
  EXPECT_FALSE(parse_view_box("0 0 0 10"));
  EXPECT_FALSE(parse_view_box("0 0 10"));
  EXPECT_TRUE(parse_view_box("-5,-5 10,10"));
  const svg_tree::Rect vb{0, 0, 10, 20};
  struct Case {
    const char* par;
    geom2d::Affine2 m;
  };
  // A 10 × 20 box in 60 × 40 allows scales of 6 across and 2 down. Meet takes 2, leaving 40 spare
  // across: 20 when centred, 40 at the maximum. Slice takes 6, making the height 120, so YMax
  // shifts by -80. None uses both scales, and an unknown word acts like empty text.
  const Case cases[] = {
      {"", {2, 0, 0, 2, 20, 0}},  // xMidYMid meet into 60 × 40
      {"xMinYMin", {2, 0, 0, 2, 0, 0}},
      {"xMaxYMax meet", {2, 0, 0, 2, 40, 0}},
      {"xMidYMin slice", {6, 0, 0, 6, 0, 0}},
      {"xMidYMax slice", {6, 0, 0, 6, 0, -80}},
      {"none", {6, 0, 0, 2, 0, 0}},
      {"bogus", {2, 0, 0, 2, 20, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.par);
    EXPECT_EQ(view_box_transform(vb, parse_aspect_ratio(c.par), 60, 40), c.m);
  }
}

}  // namespace
}  // namespace corvantile::svg_values
