/*
 * Turns short texts into outlines with text_to_sketch and checks what comes back: a typed error
 * with its exact message, or paths, bounds and notes. text_of supplies the text options, while the
 * vector options and font files are mostly left empty, so the machine's own fonts are used and
 * DejaVu Sans has to be among them. The order of the notes matters, since the tests read the font
 * lookup from the front and the setting from the back.
 */
#include "core/vector/text_sketch.h"

#include <gtest/gtest.h>

#include "core/svg/font_db.h"
#include "support/font_fixture.h"

namespace corvantile::vector {
namespace {

options::TextOptions text_of(std::string text, double size = 10.0) {
  options::TextOptions t;
  t.text = std::move(text);
  t.size_mm = size;
  t.font = "DejaVu Sans";
  return t;
}

// The apostrophe stays as it is. Input that already looks like an entity is escaped again, so an
// XML parser gives back the four characters typed.
TEST(TextSketch, XmlEscape) {
  EXPECT_EQ(xml_escape("A&B"), "A&amp;B");
  EXPECT_EQ(xml_escape("a<b>\"c\"'d'"), "a&lt;b&gt;&quot;c&quot;'d'");
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
}

TEST(TextSketch, RefusesEmptyTextThenBadSizes) {
  struct Case {
    std::string text;
    double size;
    const char* message;
  };
  // NaN compares false with everything and infinity is greater than 0, so a plain test for size <=
  // 0 would let both through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first row is wrong twice, blank text and size 0, yet expects the text message: that pins
  // the text check before the size check. The second row shows that the ideographic space U+3000
  // counts as blank.
  const Case cases[] = {
      {"   \n", 0.0, "text is empty"},
      {"\u3000\t", 10.0, "text is empty"},
      {"A", 0.0, "size must be a positive number of mm"},
      {"A", -1.0, "size must be a positive number of mm"},
      {"A", nan, "size must be a positive number of mm"},
      {"A", inf, "size must be a positive number of mm"},
  };
  for (const Case& c : cases) {
    auto r = text_to_sketch(text_of(c.text, c.size), {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, core::CoreErrorKind::InvalidOption);
    EXPECT_EQ(r.error().text, c.message);
  }
}

TEST(TextSketch, LinesStackDownwardsAndAlign) {
  // "I" is one contour: each line gives one path, in line order.
  auto two = text_to_sketch(text_of("I\r\nIII"), {}, {});
  ASSERT_TRUE(two) << core::display_core_error(two.error());
  ASSERT_EQ(two->paths.size(), 4u);
  // y grows upwards, so the first line has the larger y. Both lines hold the same letter, so their
  // lower edges differ by the line step; CR LF taken as two breaks would double it.
  const auto first = geom2d::paths_bounds(std::span(two->paths).first(1));
  const auto second = geom2d::paths_bounds(std::span(two->paths).subspan(1));
  EXPECT_GT(first.min_y, second.max_y);
  // Baselines 10 and 22 mm: the lines stand 12 mm apart.
  EXPECT_NEAR(first.min_y - second.min_y, 12.0, 1e-6);
  // The default origin moves the lower left corner to (0, 0).
  EXPECT_NEAR(two->bounds.min_x, 0.0, 1e-9);
  EXPECT_NEAR(two->bounds.min_y, 0.0, 1e-9);
  struct Case {
    options::TextAlign align;
    double offset;  // of the short line's centre from the long line's centre, in units of half the width
                    // difference
  };
  for (const Case& c : {Case{options::TextAlign::Left, -1.0}, Case{options::TextAlign::Center, 0.0},
                        Case{options::TextAlign::Right, 1.0}}) {
    SCOPED_TRACE(static_cast<int>(c.align));
    auto t = text_of("I\nIII");
    t.align = c.align;
    auto r = text_to_sketch(t, {}, {});
    ASSERT_TRUE(r);
    const auto a = geom2d::paths_bounds(std::span(r->paths).first(1));
    const auto b = geom2d::paths_bounds(std::span(r->paths).subspan(1));
    // With widths 2 and 8 and left edges together, the centres lie at 1 and 4: the difference of
    // -3 is -1 times half the width difference. Right alignment gives +3.
    const double half_diff = ((b.max_x - b.min_x) - (a.max_x - a.min_x)) / 2;
    EXPECT_NEAR((a.min_x + a.max_x) / 2 - (b.min_x + b.max_x) / 2, c.offset * half_diff, 0.2);
  }
}

TEST(TextSketch, NotesEndWithTheSetting) {
  auto r = text_to_sketch(text_of("A&B"), {}, {});
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->report.notes.empty());
  EXPECT_EQ(r->report.notes.back().message, "text set in 'DejaVu Sans' at 10 mm");
  for (const auto& n : r->report.notes) EXPECT_EQ(n.message.find("converted to outlines"), std::string::npos);
  EXPECT_EQ(r->report.notes.front().message, "font 'DejaVu Sans' found");
  // A family nobody has: set in the fallback, with the warning.
  options::TextOptions t = text_of("x");
  t.font = "No \"Such\" Font";
  auto warned = text_to_sketch(t, {}, {});
  ASSERT_TRUE(warned);
  bool warning = false;
  for (const auto& n : warned->report.notes) warning |= n.warning;
  EXPECT_TRUE(warning);
  EXPECT_EQ(warned->report.notes.back().message, "text set in 'No \"Such\" Font' at 10 mm");
}

// Text of a project: the warning names the project's fix, and no note
// claims the text was set in the family it couldn't be set in.
TEST(TextSketch, AProjectsMissingFontGetsTheProjectsFix) {
  options::TextOptions t = text_of("x");
  t.font = "No Such Font";
  auto r = text_to_sketch(t, {}, {}, svg::FontAdvice::ProjectText);
  ASSERT_TRUE(r);
  // The whole vector is compared, so one extra note fails the test: with a missing family the
  // closing "text set in" note must be absent.
  std::vector<core::Note> expected{
      {"font 'No Such Font' is not installed; text was set in a system fallback font instead (set "
       "options.text.font to an installed family, or keep the font in the project with `corvantile project "
       "add-font`)",
       true}};
  EXPECT_EQ(r->report.notes, expected);
  // A family that is there keeps its note.
  auto found = text_to_sketch(text_of("x"), {}, {}, svg::FontAdvice::ProjectText);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->report.notes.back().message, "text set in 'DejaVu Sans' at 10 mm");
}

TEST(TextSketch, FamilyFromTheOptionsOrSansSerif) {
  options::TextOptions t = text_of("o");
  // text_of names a family, which has to go before the one in the vector options can count; with
  // neither given, sans-serif is used.
  t.font.reset();
  options::VectorOptions v;
  v.font = "DejaVu Serif";
  auto serif = text_to_sketch(t, v, {});
  ASSERT_TRUE(serif);
  EXPECT_EQ(serif->report.notes.back().message, "text set in 'DejaVu Serif' at 10 mm");
  auto sans = text_to_sketch(t, {}, {});
  ASSERT_TRUE(sans);
  EXPECT_EQ(sans->report.notes.back().message, "text set in 'sans-serif' at 10 mm");
}

TEST(TextSketch, ControlCharactersDrawNothingButDoNotFail) {
  auto r = text_to_sketch(text_of("I\x0bI\x01"), {}, {});
  ASSERT_TRUE(r) << core::display_core_error(r.error());
  EXPECT_EQ(r->paths.size(), 2u);
}

TEST(TextSketch, FontFilesServeTheirFamilies) {
  const std::vector<svg::FontData> fonts = {
      std::make_shared<const std::string>(testing::font_with_names({{{3, 1, 1033, "Own Test Face"}}}))};
  options::TextOptions t = text_of("MM");
  t.font = "Own Test Face";
  auto r = text_to_sketch(t, {}, fonts);
  ASSERT_TRUE(r);
  ASSERT_GE(r->report.notes.size(), 2u);
  EXPECT_EQ(r->report.notes.front().message, "font 'Own Test Face' found");
  EXPECT_FALSE(r->report.notes.front().warning);
  // The same request without the font file must warn, which shows that the family came from the
  // bytes passed in and not from an installed font.
  auto without = text_to_sketch(t, {}, {});
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->report.notes.front().warning);
}

TEST(TextSketch, TextNoFontCanDrawIsEmpty) {
  // U+10FFFD is a private use character. It isn't blank, so it passes the text check and fails
  // later, when no outline comes out: SvgEmpty and not InvalidOption.
  auto r = text_to_sketch(text_of("\U0010FFFD"), {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::CoreErrorKind::SvgEmpty);
}

}  // namespace
}  // namespace corvantile::vector
