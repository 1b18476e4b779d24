/*
 * Feeds small SVG documents, written out as strings, to the SVG reader and compares the render
 * tree that comes back with expected paths, groups, paints, clips and sizes. Where a document has
 * to read, the tests mostly take the tree straight from read; where it has to be refused, they
 * call svg_read::read_svg and compare the error text of its result. The tree is searched by
 * element id through a few helpers, which flatten it to paths or walk its groups. Each test builds
 * its own documents and options, so the tests share no state and can run in any order. The bounds
 * on depth, elements, text, chords and inflated size are tested with documents on either side of a
 * limit, and a last test damages one rich document thousands of times.
 */
#include "core/svg/svg_read.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/io/deflate.h"
#include "core/util/math_constants.h"
#include "svg_test_util.h"

namespace corvantile::svg_test {
namespace {

using svg_tree::Group;
using svg_tree::NodeKind;
using svg_tree::PaintKind;

// Takes the first match in the order of paths_of, which matters where a use places a second copy
// under the same id. A missing id records a failure but does not stop the test, so a caller that
// dereferences the result unchecked relies on the path being there.
const svg_tree::Path* find_path(const svg_tree::RenderTree& t, std::string_view id) {
  for (const svg_tree::Path* p : paths_of(t)) {
    if (p->id == id) return p;
  }
  ADD_FAILURE() << "no path " << id;
  return nullptr;
}

// Searches depth first and tests a group before its children, so an outer group wins over an inner
// one of the same id. Unlike find_path it returns null without recording a failure; the caller has
// to assert where the group must exist.
const Group* find_group(const Group& g, std::string_view id) {
  if (g.id == id) return &g;
  for (const auto& n : g.children) {
    if (const auto* sub = std::get_if<Group>(&n.item)) {
      if (const Group* r = find_group(*sub, id)) return r;
    }
  }
  return nullptr;
}

// The box is taken after the absolute transform, so expected values include the scale from the
// root's view box to the document size. A path without bounds gives an all-zero box, which fails a
// comparison instead of throwing.
svg_tree::Rect bounds_of(const svg_tree::Path& p) {
  return svg_tree::path_bounds(p.data, p.abs_transform).value_or(svg_tree::Rect{});
}

// Gives the colour as six upper-case hex digits, so expected strings must be upper case too. A
// null path also reads as "none"; when it came from find_path, the failure has been recorded by
// then. The kind of the paint is not looked at, so this suits plain colours.
std::string fill_of(const svg_tree::Path* p) {
  if (!p || !p->fill) return "none";
  const auto& c = p->fill->paint.color;
  // Three components of at most 255 print as six digits, which with the terminator take seven of
  // the eight bytes.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}

// Each rectangle is set up so that one cascade rule decides its fill. The print block and the last
// rule would both repaint plain rectangles if they applied, so r6 staying 008000 shows that they
// are skipped. The import among the rules must not swallow the rule after it, which the fill of
// "later" proves.
TEST(SvgRead, CascadeFollowsSpecificityOrderAndImportance) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<style>
  rect { fill: #008000 }
  .a { fill: #FF0000 }
  g .b { fill: none }
  #c { fill: none }
  .d { fill: none !important }
  g > .e { fill: #0000FF }
  .f + .g { fill: #111111 }
  .f ~ .h { fill: #222222 }
  [data-x="1"] { fill: #333333 }
  :first-child.k { fill: #444444 }
  @media print { rect { fill: #999999 } }
  @import url(other.css);
  .later { fill: #555555 }
  .later { fill: #666666 }
  a:hover rect, rect::before { fill: #777777 }
</style>
<rect id="r1" width="1" height="1" class="a"/>
<g><rect id="r2" width="1" height="1" class="a b"/></g>
<rect id="c" width="1" height="1" class="a"/>
<rect id="r4" width="1" height="1" class="d" style="fill: red"/>
<g><rect id="r5" width="1" height="1" class="e" fill="none"/></g>
<rect id="r6" width="1" height="1"/>
<g><rect id="f" class="f" width="1" height="1"/><rect id="g" class="g" width="1" height="1"/><rect id="h" class="h" width="1" height="1"/></g>
<rect id="x" data-x="1" width="1" height="1"/>
<g><rect id="k1" class="k" width="1" height="1"/><rect id="k2" class="k" width="1" height="1"/></g>
<rect id="later" class="later" width="1" height="1"/>
<rect id="inline" width="1" height="1" style="fill: #888888; fill: #ABCDEF"/>
<rect id="attr" width="1" height="1" fill="#123456"/>
</svg>)svg");
  // r2 matches .a and g .b; the second has an element name on top of its class, so it is more
  // specific and gives none. r4 keeps none because !important in the sheet beats the style
  // attribute. attr ends as 008000, not 123456, since even the weakest rule of a sheet beats a
  // presentation attribute. k2 is a second child, so the first-child rule passes it by.
  const std::pair<const char*, const char*> expected[] = {
      {"r1", "FF0000"}, {"r2", "none"},   {"c", "none"},       {"r4", "none"},       {"r5", "0000FF"},
      {"r6", "008000"}, {"f", "008000"},  {"g", "111111"},     {"h", "222222"},      {"x", "333333"},
      {"k1", "444444"}, {"k2", "008000"}, {"later", "666666"}, {"inline", "ABCDEF"}, {"attr", "008000"},
  };
  // The id is streamed into the message because the rows share one assertion, and the two colours
  // alone would not tell which rectangle failed.
  for (const auto& [id, fill] : expected) EXPECT_EQ(fill_of(find_path(tree, id)), fill) << id;
}

TEST(SvgRead, CraftedSelectorsDoNotBlowUp) {
  // Long descendant chains over deep nesting: matching must give up early
  // instead of trying every combination of ancestors.
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><style>)";
  // Each piece has one comma in its middle and none at its end, so the tail of one piece runs on
  // into the head of the next. Twenty pieces thus make 21 selectors, most of them mixing a chain
  // of siblings with a chain of ancestors.
  for (int i = 0; i < 20; ++i)
    svg += "g g g g g g g g g g g g g g g g g g g g x rect, g ~ g ~ g ~ g ~ g ~ g ~ g rect ";
  svg += "{ fill: red }</style>";
  // 300 levels give the descendant chains many ancestors to choose from while staying below the
  // nesting limit of 512, which would otherwise refuse the document before any selector is
  // matched.
  for (int i = 0; i < 300; ++i) svg += "<g>";
  svg += R"(<rect id="r" width="1" height="1"/>)";
  for (int i = 0; i < 300; ++i) svg += "</g>";
  svg += "</svg>";
  const auto tree = read(svg);
  // Black is the initial fill, so no selector matched: the document has no x element, and each g
  // is an only child, which leaves the sibling chains nothing to match.
  EXPECT_EQ(fill_of(find_path(tree, "r")), "000000");
}

TEST(SvgRead, DeepNestingIsBounded) {
  // Builds depth nested groups g0, g1 and so on around a single rectangle. With uses, 300 more
  // groups follow, each placing one of g0 to g299, so depth has to be at least 300 for the
  // references to resolve.
  auto nested = [](int depth, bool with_uses) {
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg">)";
    for (int i = 0; i < depth; ++i) svg += "<g id=\"g" + std::to_string(i) + "\" transform=\"translate(1)\">";
    svg += R"(<rect id="deep" width="1" height="1"/>)";
    for (int i = 0; i < depth; ++i) svg += "</g>";
    // Uses restart from the top but carry their own depth.
    if (with_uses) {
      for (int i = 0; i < 300; ++i) svg += "<g><use href=\"#g" + std::to_string(i) + "\"/></g>";
    }
    return svg + "</svg>";
  };
  // The root, 510 groups and the rectangle make exactly 512 levels, the deepest nesting that is
  // still accepted.
  EXPECT_EQ(paths_of(read(nested(510, false))).size(), 1u);
  // Each of the 300 referenced groups holds the one rectangle somewhere below it, so each use adds
  // one path to the original: 1 + 300 = 301. The longest way, through g0, is about 404 levels deep
  // and fits.
  EXPECT_EQ(paths_of(read(nested(400, true))).size(), 301u);
  // 990 levels are too deep as written. 510 are accepted on their own, as above, but reached
  // through a use of g0 they lie below the root, a group and the use as well: 3 + 510 + 1 = 514
  // levels.
  for (auto [depth, uses] : {std::pair{990, false}, std::pair{510, true}}) {
    auto r = svg_read::read_svg(nested(depth, uses), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the document nests elements more than 512 levels deep");
  }
}

// The sheet's x and width must be ignored while its stroke and stroke-width take effect, so one
// rule shows both sides. The box stays 10 wide in spite of the stroke of 3, because the bounds are
// those of the outline without its stroke.
TEST(SvgRead, SheetsSetOnlyPresentationProperties) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<style>#p { x: 50; width: 90; stroke: #010203; stroke-width: 3 }</style>
<rect id="p" width="10" height="10"/>
</svg>)svg");
  const auto* p = find_path(tree, "p");
  ASSERT_TRUE(p && p->stroke);
  EXPECT_EQ(p->stroke->width, 3.0);
  EXPECT_EQ(bounds_of(*p).width, 10.0);  // geometry attributes are not properties here
}

// The outer group sets the properties once and each rectangle overrides at most a few, so a value
// found on a path was either inherited or replaced right there. The root is green and the inner
// group blue, which separates inheriting the keyword currentColor from inheriting the colour it
// stood for.
TEST(SvgRead, InheritanceOfPaintAndStrokeProperties) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg" color="#00FF00">
<g fill="currentColor" stroke="#FF0000" stroke-width="2" stroke-linejoin="round" stroke-linecap="square"
   stroke-miterlimit="7" stroke-dasharray="1 2 3" stroke-dashoffset="1.5" fill-rule="evenodd" fill-opacity="0.5"
   stroke-opacity="50%">
  <rect id="a" width="10" height="10"/>
  <g color="#0000FF"><rect id="b" width="10" height="10" stroke="none"/></g>
  <rect id="c" width="10" height="10" stroke-width="0" fill-rule="nonzero"/>
  <rect id="d" width="10" height="10" stroke-dasharray="none"/>
  <rect id="e" width="10" height="10" stroke-dasharray="1 -2"/>
  <rect id="f" width="10" height="10" fill="url(#nothing) #ABCDEF" stroke="url(other.svg#x)"/>
</g>
</svg>)svg");
  const auto* a = find_path(tree, "a");
  ASSERT_TRUE(a && a->fill && a->stroke);
  EXPECT_EQ(fill_of(a), "00FF00");
  EXPECT_EQ(a->fill->rule, svg_tree::FillRule::EvenOdd);
  EXPECT_EQ(a->fill->opacity, 0.5);
  // Written as 50% on the group, where the fill's opacity is written as 0.5; both forms have to
  // give the same number.
  EXPECT_EQ(a->stroke->opacity, 0.5);
  EXPECT_EQ(a->stroke->width, 2.0);
  EXPECT_EQ(a->stroke->join, svg_tree::LineJoin::Round);
  EXPECT_EQ(a->stroke->cap, svg_tree::LineCap::Square);
  EXPECT_EQ(a->stroke->miter_limit, 7.0);
  EXPECT_EQ(a->stroke->dasharray, (std::vector<double>{1, 2, 3, 1, 2, 3}));  // odd counts repeat
  EXPECT_EQ(a->stroke->dash_offset, 1.5);
  const auto* b = find_path(tree, "b");
  EXPECT_EQ(fill_of(b), "0000FF");  // currentColor is the element's own color
  EXPECT_FALSE(b->stroke);
  const auto* c = find_path(tree, "c");
  EXPECT_FALSE(c->stroke);  // zero width strokes nothing
  EXPECT_EQ(c->fill->rule, svg_tree::FillRule::NonZero);
  // An explicit none replaces the inherited pattern, so the path has a solid stroke and not the
  // group's dashes.
  EXPECT_TRUE(find_path(tree, "d")->stroke->dasharray.empty());
  EXPECT_TRUE(find_path(tree, "e")->stroke->dasharray.empty());  // a negative length voids the pattern
  const auto* f = find_path(tree, "f");
  EXPECT_EQ(fill_of(f), "ABCDEF");  // the fallback of a missing paint server
  EXPECT_FALSE(f->stroke);          // external references are never followed
}

// An element that is not shown keeps its path with visible set to false, whether through
// visibility, display on an ancestor or having neither fill nor stroke. A rectangle of zero width
// is different: it draws no outline, so it gives no path at all.
TEST(SvgRead, HiddenElementsStayInTheTreeMarkedHidden) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<g visibility="hidden"><rect id="hidden" width="1" height="1"/><rect id="shown" visibility="visible" width="1" height="1"/></g>
<g style="display:none"><g><rect id="undisplayed" width="1" height="1"/></g></g>
<rect id="nopaint" width="1" height="1" fill="none"/>
<rect id="collapsed" width="1" height="1" visibility="collapse"/>
<g id="transparent" opacity="0"><rect id="inside" width="1" height="1"/></g>
<rect id="faint" width="1" height="1" opacity="50%"/>
<rect id="zero" width="0" height="1"/>
</svg>)svg");
  EXPECT_FALSE(find_path(tree, "hidden")->visible);
  // Visibility is inherited but can be turned back on below a hidden group. Display cannot, which
  // is why the rectangle inside the undisplayed group is hidden without any property of its own.
  EXPECT_TRUE(find_path(tree, "shown")->visible);
  EXPECT_FALSE(find_path(tree, "undisplayed")->visible);
  EXPECT_FALSE(find_path(tree, "nopaint")->visible);
  EXPECT_FALSE(find_path(tree, "collapsed")->visible);
  // An opacity of 0 does not count as hidden. The number stays on the group, and code that wants
  // to know whether something can be seen has to look at the groups above a path too.
  EXPECT_TRUE(find_path(tree, "inside")->visible);
  const Group* g = find_group(tree.root, "transparent");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->opacity, 0.0);
  // An element with its own opacity sits in an unnamed group that carries it.
  bool wrapped = false;
  for (const auto& n : tree.root.children) {
    // The empty id is part of the condition because the wrapping group must not take over the id
    // of the element it wraps; that stays on the path inside.
    if (const auto* w = std::get_if<Group>(&n.item); w && w->id.empty() && w->opacity == 0.5) {
      // If the wrapper had no child, or a child that is not a path, at or std::get would throw,
      // and the test would fail at this point.
      wrapped = std::get<svg_tree::Path>(w->children.at(0).item).id == "faint";
    }
  }
  EXPECT_TRUE(wrapped);
  for (const auto* p : paths_of(tree)) EXPECT_NE(p->id, "zero");
}

// Covers both ways of setting up a new viewport, a symbol placed by a use and a nested svg
// element, and checks the boxes in document pixels. The expected numbers follow from the scale of
// the view box and its alignment.
TEST(SvgRead, UseSymbolAndViewportsPlaceGeometry) {
  const auto tree = read(
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="400" height="300">
<defs>
  <symbol id="sym" viewBox="0 0 10 10"><circle id="dot" cx="5" cy="5" r="5"/></symbol>
  <symbol id="wide" viewBox="0 0 20 10" preserveAspectRatio="xMinYMax meet"><rect id="bar" width="20" height="10"/></symbol>
  <g id="styled" fill="red"><rect id="sq" width="10" height="10"/><rect id="own" fill="#00FF00" width="1" height="1"/></g>
</defs>
<use id="u1" xlink:href="#sym" x="100" y="20" width="40" height="40"/>
<use id="u2" href="#wide" x="150" y="20" width="50" height="50"/>
<use id="u3" href="#sym" x="0" y="200"/>
<svg x="100" y="70" width="60" height="60"><rect id="pct" x="10" y="10" width="50%" height="25%"/></svg>
<svg x="200" y="200" width="0" height="60"><rect id="gone" width="10" height="10"/></svg>
<use id="u4" href="#sq" fill="blue"/>
<use id="u5" href="#own" fill="blue"/>
</svg>)svg");
  struct Case {
    const char* id;
    std::size_t nth;  // which path with this id
    svg_tree::Rect box;
  };
  // For bar, a 20 × 10 view box goes into 50 × 50: the smaller scale, 2.5, gives 50 × 25, and yMax
  // puts it at y = 20 + 50 - 25 = 45. For the second dot the viewport is the document's 400 × 300:
  // the scale is 30, the drawing 300 × 300, and centring it puts x at (400 - 300) / 2 = 50.
  const Case cases[] = {
      {"dot", 0, {100, 20, 40, 40}},    // the symbol's view box onto 40 × 40
      {"bar", 0, {150, 45, 50, 25}},    // meet, aligned to the bottom left
      {"dot", 1, {50, 200, 300, 300}},  // without a size: 100 % of the viewport, centred
      {"pct", 0, {110, 80, 30, 15}},    // percentages of the nested viewport
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<const svg_tree::Path*> found;
    for (const auto* p : paths_of(tree)) {
      // The paths keep drawing order, so nth counts the copies in the order of the use elements
      // that place them: u1 gives dot 0 and u3 gives dot 1.
      if (p->id == c.id) found.push_back(p);
    }
    // Has to come before the element access below, since a missing copy would otherwise be read
    // past the end of the vector.
    ASSERT_GT(found.size(), c.nth);
    const auto b = bounds_of(*found[c.nth]);
    EXPECT_NEAR(b.x, c.box.x, 1e-4);
    EXPECT_NEAR(b.y, c.box.y, 1e-4);
    EXPECT_NEAR(b.width, c.box.width, 1e-4);
    EXPECT_NEAR(b.height, c.box.height, 1e-4);
  }
  // A nested viewport of zero width draws nothing, so its content leaves no path, not even one
  // marked hidden.
  for (const auto* p : paths_of(tree)) EXPECT_NE(p->id, "gone");
  // A use is a group named by the use; what it references inherits from the
  // use, not from where it is defined, and its own properties win.
  const Group* u4 = find_group(tree.root, "u4");
  ASSERT_TRUE(u4);
  // The definition sits in a red group, so red here would mean that the copy inherited from where
  // it was defined. The definitions draw nothing themselves, which makes the copy the first path
  // of that id.
  EXPECT_EQ(fill_of(find_path(tree, "sq")), "0000FF");
  EXPECT_EQ(fill_of(find_path(tree, "own")), "00FF00");
}

TEST(SvgRead, UseCyclesAndFloodsEnd) {
  // Cycles through use and ancestors are cut.
  const auto cyclic = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<g id="a"><rect id="r" width="1" height="1"/><use href="#a" x="5"/></g>
<use id="self" href="#self"/>
<use id="p" href="#q"/><use id="q" href="#p"/>
</svg>)svg");
  // The one path is the rectangle of group a. The use inside that group points at its own
  // ancestor, and the other three uses lead back to themselves or to each other without reaching a
  // shape.
  EXPECT_EQ(paths_of(cyclic).size(), 1u);
  // A use bomb: ten levels of ten references each.
  std::string bomb = R"(<svg xmlns="http://www.w3.org/2000/svg"><defs><rect id="l0" width="1" height="1"/>)";
  for (int level = 1; level <= 10; ++level) {
    bomb += "<g id=\"l" + std::to_string(level) + "\">";
    for (int k = 0; k < 10; ++k) bomb += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
    bomb += "</g>";
  }
  bomb += R"(</defs><use href="#l10"/></svg>)";
  svg_read::ReadOptions options;
  // The ten levels stand for 10^10 rectangles, so the read has to stop at this bound by counting
  // ahead; building the tree up to that size would take neither acceptable time nor memory.
  options.max_elements = 20000;
  auto r = svg_read::read_svg(bomb, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the document expands to more than 20000 elements");
  // Eleven levels stand for 10^11 elements: refused before any is made, at
  // the default bound too.
  const std::size_t last = bomb.find("</defs>");
  // Cuts the document before the end of its definitions, which also drops the use at the end, so
  // that level 11 lands inside the definitions and is placed by a new use.
  std::string deeper = bomb.substr(0, last) + "<g id=\"l11\">";
  for (int k = 0; k < 10; ++k) deeper += "<use href=\"#l10\"/>";
  deeper += R"(</g></defs><use href="#l11"/></svg>)";
  auto eleven = svg_read::read_svg(deeper, {});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "the document expands to more than 2000000 elements");
  // Text counts by its bytes: one text of 100 characters placed 1,000 times
  // through three levels of use stands for 100,000 outlines (without its
  // text the document counts under 5,000 elements).
  std::string text_fan =
      R"(<svg xmlns="http://www.w3.org/2000/svg"><defs><text id="t0">)" + std::string(100, 'W') + "</text>";
  for (int level = 1; level <= 3; ++level) {
    text_fan += "<g id=\"t" + std::to_string(level) + "\">";
    for (int k = 0; k < 10; ++k) text_fan += "<use href=\"#t" + std::to_string(level - 1) + "\"/>";
    text_fan += "</g>";
  }
  text_fan += R"(</defs><use href="#t3"/></svg>)";
  // The options still hold the bound of 20,000 elements, and the default bound on text is exceeded
  // as well. The error text shows that the bound on elements is the one reported when both are
  // broken.
  auto texts = svg_read::read_svg(text_fan, options);
  ASSERT_FALSE(texts);
  EXPECT_EQ(texts.error(), "the document expands to more than 20000 elements");
  // Text has a bound of its own, far below that of elements; like them it
  // counts the definitions too: 211,100 bytes here.
  EXPECT_EQ(svg_read::read_svg(text_fan, {}).error(),
            "the document's text expands to more than 100000 characters");
  // Has to be above the text's 211,100 bytes plus the few thousand elements, since text counts
  // here too; otherwise this bound would refuse the document before the one on text could be
  // tried.
  options.max_elements = 300000;
  // The sum is 100 for the text itself, 1,000, 10,000 and 100,000 for the three levels of
  // definitions, and another 100,000 for the use at the end: 211,100. It fits below 250,000 but
  // not below the 200,000 tried next, although the text placed in the drawing is just 100,000.
  options.max_text_bytes = 250000;
  const auto fits = svg_read::read_svg(text_fan, options);
  // The message is evaluated when the assertion fails, so the error is not asked for after a
  // successful read.
  EXPECT_TRUE(fits) << fits.error();
  options.max_text_bytes = 200000;
  const auto long_text = svg_read::read_svg(text_fan, options);
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error(), "the document's text expands to more than 200000 characters");
}

// Every character the texts of a tree lay out.
std::size_t laid_out_characters(const Group& g) {
  // Adds up the bytes of each span, found through nested groups and the chunks of each text. Bytes
  // equal characters here because the documents that are counted use ASCII text.
  std::size_t n = 0;
  for (const auto& node : g.children) {
    if (const auto* sub = std::get_if<Group>(&node.item)) {
      n += laid_out_characters(*sub);
    } else if (const auto* t = std::get_if<svg_tree::Text>(&node.item)) {
      for (const auto& chunk : t->chunks) {
        for (const auto& span : chunk.spans) n += span.text.size();
      }
    }
  }
  return n;
}

// Text placed through `use` cycles counts at least what the conversion lays
// out, wherever the cycle is entered: the count of `c` made inside `b`, where
// `c`'s uses of `b` are cut, does not hold where the top places `c`, and the
// same goes for `z` made inside `y`.
TEST(SvgRead, TextThroughUseCyclesCountsWhereverItIsPlaced) {
  const std::string text = "<text>" + std::string(100, 'W') + "</text>";
  const auto ten = [](const char* id) {
    std::string out;
    for (int k = 0; k < 10; ++k) out += "<use href=\"#" + std::string(id) + "\"/>";
    return out;
  };
  struct Case {
    const char* name;
    std::string body;
    std::size_t placed;
  };
  // In the first row each of ten uses of c places ten copies of b, and the use of c inside b is
  // cut: 10 × 10 × 100 = 10,000. In the second, each use of z lays out its text, then enters y,
  // which holds z again and lays the text out once more before its use of y is cut: 10 × 2 × 100 =
  // 2,000.
  const Case cases[] = {
      {"two groups that use each other",
       "<defs><g id=\"b\">" + text + "<use href=\"#c\"/></g><g id=\"c\">" + ten("b") + "</g></defs>" +
           ten("c"),
       10'000},
      {"a group that uses its parent",
       "<defs><g id=\"y\"><g id=\"z\">" + text + "<use href=\"#y\"/></g></g></defs>" + ten("z"), 2'000},
  };
  for (const Case& c : cases) {
    const std::string doc = R"(<svg xmlns="http://www.w3.org/2000/svg">)" + c.body + "</svg>";
    svg_read::ReadOptions options;
    // Far above what either row places, so that the read succeeds and the characters laid out can
    // be counted from the finished tree.
    options.max_text_bytes = 1'000'000;
    EXPECT_EQ(laid_out_characters(read(doc, options).root), c.placed) << c.name;
    // One less than was laid out must be refused. The estimate may be higher than the real amount,
    // as it counts definitions too, but a lower one would let this read through.
    options.max_text_bytes = c.placed - 1;
    const auto refused = svg_read::read_svg(doc, options);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(),
              "the document's text expands to more than " + std::to_string(c.placed - 1) + " characters")
        << c.name;
  }
}

// The chords of the outlines have a bound of their own, which follows their
// size where the other bounds count elements and characters: each row holds
// a small and a large drawing of the same elements and text.
TEST(SvgRead, ChordsOfTheOutlinesAreBounded) {
  struct Case {
    const char* name;
    const char* small;
    const char* large;
  };
  // The two drawings of a row differ in size alone, so the bounds on elements and text treat them
  // alike. The last row keeps the radius at 0.5 and enlarges the viewport, which shows that chords
  // are counted after the transforms and not from the numbers in the shape.
  const Case cases[] = {
      {"a circle", R"(<circle r="10"/>)", R"(<circle r="1e9"/>)"},
      {"glyphs", R"(<text font-size="16">Go</text>)", R"(<text font-size="1e6">Go</text>)"},
      {"a circle scaled by a viewport",
       R"(<svg viewBox="0 0 1 1" width="10" height="10"><circle cx="0.5" cy="0.5" r="0.5"/></svg>)",
       R"(<svg viewBox="0 0 1 1" width="1e8" height="1e8"><circle cx="0.5" cy="0.5" r="0.5"/></svg>)"},
  };
  const auto doc = [](const char* body) {
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)") + body +
           "</svg>";
  };
  for (const Case& c : cases) {
    svg_read::ReadOptions options;
    // The row of glyphs depends on the fonts of the system, as the outlines of the letters come
    // from them.
    options.fonts = font_db::system_fonts();
    options.max_chords = 1'000;
    const auto small = read(doc(c.small), options);
    EXPECT_FALSE(paths_of(small).empty()) << c.name;
    EXPECT_LE(small.chords, 100u) << c.name;
    const auto refused = svg_read::read_svg(doc(c.large), options);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), "the document's outlines flatten into more than 1000 chords") << c.name;
    // Just under the bound the large one reads, with all its outlines.
    options.max_chords = std::numeric_limits<std::uint64_t>::max();
    // Read without a practical bound, the drawing reports its own count, which then serves as the
    // exact limit: the same number must pass and one less must not. This avoids a fixed count that
    // would change with the installed fonts.
    const std::uint64_t chords = read(doc(c.large), options).chords;
    options.max_chords = chords;
    const auto fits = svg_read::read_svg(doc(c.large), options);
    ASSERT_TRUE(fits) << c.name << ": " << fits.error();
    // The large drawing must have as many paths as the small one, so a read that fits its bound
    // has not got there by leaving outlines out.
    EXPECT_EQ(paths_of(*fits).size(), paths_of(small).size()) << c.name;
    options.max_chords = chords - 1;
    EXPECT_FALSE(svg_read::read_svg(doc(c.large), options)) << c.name;
    // A coarser tolerance makes fewer chords of the same outlines.
    options.max_chords = std::numeric_limits<std::uint64_t>::max();
    options.chord_tolerance = 1e4;
    EXPECT_LT(read(doc(c.large), options).chords, chords) << c.name;
  }
}

TEST(SvgRead, DocumentSize) {
  struct Case {
    const char* root;
    double width;
    double height;
  };
  // Lengths convert at 96 pixels to the inch, so 72pt gives 96. Percentages refer to the view box,
  // 50% of 150 being 75, and negative or zero sizes count as not given. The last row has neither
  // size nor view box and reaches from the origin to the far corner of the rectangle: 20 + 100 and
  // 30 + 50.
  const Case cases[] = {
      {R"(width="210mm" height="297mm")", 210 * 96 / 25.4, 297 * 96 / 25.4},
      {R"(width="4in" height="3in" viewBox="0 0 10 10")", 384, 288},
      {R"(width="72pt" height="10cm")", 96, 10 * 96 / 2.54},
      {R"(viewBox="0 0 300 150")", 300, 150},
      {R"(width="100%" height="50%" viewBox="0 0 300 150")", 300, 75},
      {R"(width="600" viewBox="0 0 300 150")", 600, 300},  // the view box's aspect ratio
      {R"(height="300" viewBox="0 0 300 150")", 600, 300},
      {R"(width="-5" height="0" viewBox="0 0 30 15")", 30, 15},
      {R"(width="2em" height="3em")", 32, 48},
      {"", 120, 80},  // no size at all: the extent of what is drawn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const std::string svg = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" )") + c.root +
                            R"(><rect x="20" y="30" width="100" height="50"/></svg>)";
    const auto tree = read(svg);
    EXPECT_NEAR(tree.width, c.width, 1e-9);
    EXPECT_NEAR(tree.height, c.height, 1e-9);
  }
  // The view box maps onto the size.
  const auto tree = read(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="50mm" viewBox="0 0 100 50" inkscape:version="1.3" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"><rect id="r" width="100" height="50"/></svg>)");
  // The view box is 100 units wide on a width of 100mm, so the rectangle of 100 units comes out
  // about 378 pixels wide. The view box itself is reported in its own units, not in pixels.
  const auto b = bounds_of(*find_path(tree, "r"));
  EXPECT_NEAR(b.width, 100 * 96 / 25.4, 1e-3);
  EXPECT_EQ(tree.view_box, (svg_tree::Rect{0, 0, 100, 50}));
  // The root's attributes stay readable (generator marks).
  bool found = false;
  // Searches by name instead of position. The name keeps its prefix as written, even though the
  // prefix is declared later in the same tag.
  for (const auto& [name, value] : tree.root_attributes)
    found |= name == "inkscape:version" && value == "1.3";
  EXPECT_TRUE(found);
}

// Gradients and patterns take what they lack from the one they refer to, across the two kinds of
// gradient and with either form of href. Chains that end without stops, or run in a circle, have
// to give no paint.
TEST(SvgRead, PaintServersResolveThroughHref) {
  const auto tree =
      read(R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">
<defs>
  <linearGradient id="base" x2="0.5"><stop offset="0" stop-color="#102030"/><stop offset="100%" style="stop-color:#405060;stop-opacity:0.5"/></linearGradient>
  <linearGradient id="derived" xlink:href="#base" gradientUnits="userSpaceOnUse" x1="10"/>
  <radialGradient id="radial" href="#base" r="20%"/>
  <linearGradient id="single"><stop offset="0.3" stop-color="#A0B0C0" stop-opacity="0.5"/></linearGradient>
  <linearGradient id="empty"/>
  <linearGradient id="loop1" href="#loop2"/><linearGradient id="loop2" href="#loop1"/>
  <pattern id="pat" width="10" height="10"><rect width="5" height="5"/></pattern>
  <pattern id="pat2" href="#pat"/>
</defs>
<rect id="lin" width="10" height="10" fill="url(#derived)"/>
<rect id="rad" width="10" height="10" fill="url('#radial')"/>
<rect id="one" width="10" height="10" fill="url(#single)" fill-opacity="0.5"/>
<rect id="none" width="10" height="10" fill="url(#empty) red"/>
<rect id="loop" width="10" height="10" fill="url(#loop1)"/>
<rect id="pat" width="10" height="10" fill="url(#pat2)" stroke="url(#base)"/>
</svg>)svg");
  const auto* lin = find_path(tree, "lin");
  ASSERT_TRUE(lin && lin->fill);
  EXPECT_EQ(lin->fill->paint.kind, PaintKind::LinearGradient);
  const auto& g = *lin->fill->paint.gradient;
  EXPECT_EQ(g.units, svg_tree::Units::UserSpaceOnUse);
  // The start comes from the gradient's own x1 while the stops come from base, so a reference
  // fills gaps and does not replace what is set.
  EXPECT_EQ(g.coords[0], 10.0);
  ASSERT_EQ(g.stops.size(), 2u);  // stops come from the referenced gradient
  EXPECT_EQ(g.stops[1].color, (svg_tree::Color{0x40, 0x50, 0x60}));
  EXPECT_EQ(g.stops[1].opacity, 0.5);
  const auto* rad = find_path(tree, "rad");
  EXPECT_EQ(rad->fill->paint.kind, PaintKind::RadialGradient);
  // The third coordinate of a radial gradient is its radius, and 20% is stored as the fraction
  // 0.2. The gradient it refers to is a linear one, and the kind stays that of the referring
  // element.
  EXPECT_NEAR(rad->fill->paint.gradient->coords[2], 0.2, 1e-12);
  const auto* one = find_path(tree, "one");
  EXPECT_EQ(one->fill->paint.kind, PaintKind::Color);  // one stop paints its colour
  EXPECT_EQ(fill_of(one), "A0B0C0");
  // With one stop the gradient turns into a colour, and the opacity of that stop has nowhere else
  // to go: 0.5 of the stop times 0.5 of the fill gives 0.25.
  EXPECT_EQ(one->fill->opacity, 0.25);
  EXPECT_FALSE(find_path(tree, "none")->fill);  // no stops: nothing, not the fallback
  EXPECT_FALSE(find_path(tree, "loop")->fill);
  // The id pat belongs to both a pattern and this rectangle. The reference from pat2 has to reach
  // the pattern, which comes first in the document; otherwise the width of 10 checked below could
  // not have been found.
  const auto* pat = find_path(tree, "pat");
  EXPECT_EQ(pat->fill->paint.kind, PaintKind::Pattern);
  EXPECT_EQ(pat->fill->paint.pattern->rect.width, 10.0);
  EXPECT_EQ(pat->stroke->paint.kind, PaintKind::LinearGradient);
}

// Clip paths hang on the group as trees of their own, and a mask is reduced to a flag. The
// definitions include a clip path that clips itself and a pair that refers back to each other, so
// reading them must come to an end.
TEST(SvgRead, ClipPathsAndMasksAreKeptNotApplied) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<defs>
  <clipPath id="c" clipPathUnits="objectBoundingBox" clip-path="url(#c2)"><circle cx="0.5" cy="0.5" r="0.5"/></clipPath>
  <clipPath id="c2"><rect width="5" height="5" clip-path="url(#c)"/></clipPath>
  <clipPath id="self" clip-path="url(#self)"><rect width="5" height="5"/></clipPath>
  <mask id="m"><rect width="5" height="5" fill="white"/></mask>
</defs>
<g id="clipped" clip-path="url(#c)"><rect id="r" width="100" height="100"/></g>
<g id="masked" mask="url(#m)"><rect width="100" height="100"/></g>
<g id="selfish" clip-path="url(#self)"><rect width="1" height="1"/></g>
<g id="dangling" clip-path="url(#nope)" mask="url(#nope)"><rect width="1" height="1"/></g>
</svg>)svg");
  const Group* clipped = find_group(tree.root, "clipped");
  ASSERT_TRUE(clipped && clipped->clip_path);
  EXPECT_EQ(clipped->clip_path->units, svg_tree::Units::ObjectBoundingBox);
  ASSERT_EQ(clipped->clip_path->root.children.size(), 1u);
  EXPECT_EQ(svg_tree::node_kind(clipped->clip_path->root.children[0]), NodeKind::Path);
  // c is clipped by c2, and the second clip path is nested inside the first. The rectangle in c2
  // points back at c, so following the references without a check would not end.
  ASSERT_TRUE(clipped->clip_path->clip_path);
  // This flag is set on clips that come from the edge of a viewport, as the next test shows, and
  // must stay false for a clip path written in the document.
  EXPECT_FALSE(clipped->clip_path->viewport);
  EXPECT_EQ(bounds_of(*find_path(tree, "r")).width, 100.0);  // geometry untouched
  EXPECT_TRUE(find_group(tree.root, "masked")->has_mask);
  EXPECT_TRUE(find_group(tree.root, "selfish")->clip_path);
  // The group keeps the clip path itself; just the reference from the clip path to itself is cut.
  EXPECT_FALSE(find_group(tree.root, "selfish")->clip_path->clip_path);
  // References to a missing id are dropped, so code that reads the tree sees a group without clip
  // or mask and needs no case for an unresolved one.
  EXPECT_FALSE(find_group(tree.root, "dangling")->clip_path);
  EXPECT_FALSE(find_group(tree.root, "dangling")->has_mask);
}

TEST(SvgRead, ViewportsThatCutTheirContentCountAsClipped) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<defs><symbol id="big" viewBox="0 0 10 10"><rect x="-5" width="10" height="10"/></symbol>
<symbol id="fits" viewBox="0 0 10 10"><rect width="10" height="10"/></symbol></defs>
<svg id="over" x="10" y="10" width="20" height="20" transform="rotate(30)"><rect x="15" width="10" height="10"/></svg>
<svg id="inside" x="10" y="10" width="20" height="20"><rect width="20" height="20"/></svg>
<svg id="visible" x="10" y="10" width="20" height="20" overflow="visible"><rect x="15" width="10" height="10"/></svg>
<use id="u1" href="#big" width="30" height="30"/>
<use id="u2" href="#fits" width="30" height="30"/>
</svg>)svg");
  // The rectangle spans 15 to 25 in a viewport 20 wide, so its edge cuts something. The next
  // viewport is filled exactly, and touching the edge is not cutting, so it gets no clip;
  // overflow="visible" turns clipping off in the third.
  EXPECT_TRUE(find_group(tree.root, "over")->clip_path);
  EXPECT_TRUE(find_group(tree.root, "over")->clip_path->viewport);
  EXPECT_FALSE(find_group(tree.root, "inside")->clip_path);
  EXPECT_FALSE(find_group(tree.root, "visible")->clip_path);
  const Group* u1 = find_group(tree.root, "u1");
  ASSERT_TRUE(u1);
  ASSERT_EQ(u1->children.size(), 1u);
  // For a use the clip sits on a group of its own inside the use's group. In big the rectangle
  // starts at x = -5, to the left of the view box, and that makes the cut.
  const auto& cut = std::get<Group>(u1->children[0].item);
  ASSERT_TRUE(cut.clip_path);
  EXPECT_TRUE(cut.clip_path->viewport);
  // With the clip's own transform applied, the region has to be the 30 × 30 given on the use, not
  // the 10 × 10 of the symbol's view box.
  EXPECT_EQ(svg_tree::path_bounds(std::get<svg_tree::Path>(cut.clip_path->root.children.at(0).item).data,
                                  cut.clip_path->transform),
            (svg_tree::Rect{0, 0, 30, 30}));
  const Group* u2 = find_group(tree.root, "u2");
  ASSERT_TRUE(u2);
  // Nothing is cut, so no group is put in between and the path is a direct child of the use's
  // group.
  EXPECT_EQ(svg_tree::node_kind(u2->children.at(0)), NodeKind::Path);
}

TEST(SvgRead, ImagesAreRecordedNotDecoded) {
  const auto tree =
      read(R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">
<image id="inline" x="1" y="2" width="30" height="20" xlink:href="data:image/png;base64,iVBORw0KGgo="/>
<image id="outside" width="30" height="20" href="file:///etc/passwd"/>
<image id="nohref" width="30" height="20"/>
</svg>)svg");
  std::vector<const svg_tree::Image*> images;
  for (const auto& n : tree.root.children) {
    // Looks at direct children of the root, which is enough because the images in this document
    // stand at the top level and need no group around them.
    if (const auto* im = std::get_if<svg_tree::Image>(&n.item)) images.push_back(im);
  }
  // Three image elements give two records: the one without href has nothing to show and is left
  // out.
  ASSERT_EQ(images.size(), 2u);
  // The media type comes from the head of the data URL. The payload is too short to be a whole
  // picture, so a reader that decoded it could not have succeeded here.
  EXPECT_EQ(images[0]->media_type, "image/png");
  EXPECT_FALSE(images[0]->external);
  EXPECT_EQ(images[0]->view, (svg_tree::Rect{1, 2, 30, 20}));
  EXPECT_TRUE(images[1]->external);
}

TEST(SvgRead, TransformsComposeIntoAbsoluteMatrices) {
  const auto tree =
      read(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 100 50">
<g transform="translate(10 20)"><g transform="scale(2)"><rect id="r" x="1" y="1" width="2" height="2" transform="rotate(90)"/></g></g>
<rect id="bad" width="1" height="1" transform="rotate(oops)"/>
</svg>)svg");
  // The scales multiply to 2 × 2 = 4, and turning by 90° moves them to the second and third
  // entries. The offset (10, 20) is doubled by the view box alone, since scale and rotate stand
  // inside the translation, which gives (20, 40). The comparison is exact, so a quarter turn must
  // not leave rounding residue.
  const auto* r = find_path(tree, "r");
  // viewBox (×2), translate, scale, rotate.
  EXPECT_EQ(r->abs_transform, (geom2d::Affine2{0, 4, -4, 0, 20, 40}));
  // A transform that cannot be read counts as none: the element stays and keeps just the factor 2
  // of the view box.
  EXPECT_EQ(find_path(tree, "bad")->abs_transform, (geom2d::Affine2{2, 0, 0, 2, 0, 0}));
}

// The CSS transform property overrides the attribute (from a sheet or a
// style attribute), and transform-origin moves the point a transform turns
// about: lengths, keywords and percentages of the viewport the element is
// in (its view box), whatever carries the transform.
TEST(SvgRead, TransformPropertyAndOrigin) {
  // The document is twice as large as its view box, so each expected box is the one in user space
  // times two. The rectangles differ in where the transform comes from and how its origin is
  // written; a group, a use and a text carry one too.
  const auto tree =
      read(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200" viewBox="0 0 200 100">
<style>
  .moved { transform: translate(10px, 0) }
  .none { transform: none }
  .spun { transform: rotate(180deg); transform-origin: 50% 50% }
  .bad { transform: spin(3) }
</style>
<rect id="scaled" x="100" y="100" width="50" height="20" transform="scale(2)" transform-origin="100 100"/>
<rect id="plain-scale" x="100" y="100" width="50" height="20" transform="scale(2)"/>
<g transform="rotate(180)" transform-origin="center"><rect id="in-group" width="10" height="10"/></g>
<rect id="sheet" class="moved" width="10" height="10" transform="translate(1000 0)"/>
<rect id="inline" width="10" height="10" transform="translate(1000 0)" style="transform: scale(2)"/>
<rect id="inline-wins" class="moved" width="10" height="10" style="transform: translate(0px, 5px)"/>
<rect id="cancelled" class="none" width="10" height="10" transform="translate(1000 0)"/>
<rect id="kept" class="bad" width="10" height="10" transform="translate(5 0)"/>
<rect id="spun" class="spun" width="10" height="10"/>
<rect id="origin-only" width="10" height="10" transform-origin="50 50"/>
<rect id="keywords" width="10" height="10" transform="scale(2)" transform-origin="right bottom"/>
<rect id="em" width="10" height="10" font-size="20" transform="scale(2)" transform-origin="1em 0"/>
<svg x="100" width="100" height="100" viewBox="0 0 10 10">
  <rect id="nested" x="4" y="4" width="2" height="2" transform="scale(2)" transform-origin="50% 50%"/>
</svg>
<use id="used" href="#plain-scale" transform="rotate(90)" transform-origin="150 110"/>
<text id="t" x="10" y="10" transform="rotate(90)" transform-origin="20 30">A</text>
</svg>)svg");
  // For spun, 50% 50% of the 200 × 100 view box is (100, 50). Half a turn about it takes 0..10 ×
  // 0..10 to 190..200 × 90..100, and doubled this is 380, 180, 20, 20. The em row uses the
  // element's own font size of 20, so 1em is x = 20.
  const std::pair<const char*, svg_tree::Rect> boxes[] = {
      // In the root's user space (document pixels are twice as large).
      {"scaled", {200, 200, 200, 80}},       // about (100, 100): 100..200 × 100..140
      {"plain-scale", {400, 400, 200, 80}},  // about (0, 0)
      {"in-group", {380, 180, 20, 20}},      // about (100, 50): 190..200 × 90..100
      {"sheet", {20, 0, 20, 20}},            // the property, not the attribute
      {"inline", {0, 0, 40, 40}},            // the style attribute's property
      {"inline-wins", {0, 10, 20, 20}},      // the style attribute over the sheet
      {"cancelled", {0, 0, 20, 20}},         // none: no transform at all
      {"kept", {10, 0, 20, 20}},             // an unreadable property leaves the attribute
      {"spun", {380, 180, 20, 20}},          // the sheet's origin with the sheet's transform
      {"origin-only", {0, 0, 20, 20}},       // an origin alone moves nothing
      {"keywords", {-400, -200, 40, 40}},    // about (200, 100): -200..-180 × -100..-80
      {"em", {-40, 0, 40, 40}},              // about (20, 0): -20..0 × 0..20
      {"nested", {260, 60, 80, 80}},         // about (5, 5) of the nested view box: 3..7 × 3..7
      {"used", {40, 320, 80, 200}},          // about (150, 110): the copy at 20..60 × 160..260
  };
  for (const auto& [id, want] : boxes) {
    SCOPED_TRACE(id);
    const svg_tree::Path* p = nullptr;
    for (const svg_tree::Path* q : paths_of(tree)) {
      if (q->id == id && !p) p = q;
    }
    // Converted to a string view because comparing two const char pointers would compare
    // addresses. No path carries the id of the use, which becomes a group, so this row cannot be
    // found by its own id.
    if (std::string_view(id) == "used") {
      // The copy of plain-scale that the use places is the second path of that id.
      std::vector<const svg_tree::Path*> all;
      for (const svg_tree::Path* q : paths_of(tree)) {
        if (q->id == "plain-scale") all.push_back(q);
      }
      // The original comes first and the placed copy second, in drawing order. Were there just
      // one, the access to the second element would go past the end.
      ASSERT_EQ(all.size(), 2u);
      p = all[1];
    }
    ASSERT_TRUE(p);
    const svg_tree::Rect got = bounds_of(*p);
    EXPECT_NEAR(got.x, want.x, 1e-9);
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.width, want.width, 1e-9);
    EXPECT_NEAR(got.height, want.height, 1e-9);
  }
  // Text turns about its origin too: (20, 30) stays where it was.
  const svg_tree::Text* text = nullptr;
  for (const auto& n : tree.root.children) {
    if (const auto* t = std::get_if<svg_tree::Text>(&n.item)) text = t;
  }
  ASSERT_TRUE(text);
  const geom2d::Point2 fixed = geom2d::apply_point(text->abs_transform, {20, 30});
  EXPECT_NEAR(fixed.x, 40, 1e-9);
  EXPECT_NEAR(fixed.y, 60, 1e-9);
  // A quarter turn about (20, 30) takes the point 10 to the right of it to the point 10 below it,
  // (20, 40), which is (40, 80) in document pixels. The fixed point alone would also pass with a
  // wrong angle.
  const geom2d::Point2 turned = geom2d::apply_point(text->abs_transform, {30, 30});
  EXPECT_NEAR(turned.x, 40, 1e-9);
  EXPECT_NEAR(turned.y, 80, 1e-9);
}

// Each basic shape is turned into the same kind of path data, checked by the letters of its verbs,
// its starting point and its area. The area reveals the radii in use without depending on the
// control points of the curves.
TEST(SvgRead, ShapesBecomePathData) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<rect id="rect" x="1" y="2" width="10" height="20"/>
<rect id="round" width="10" height="20" rx="3"/>
<rect id="clamped" width="10" height="20" rx="30" ry="2"/>
<circle id="circle" cx="5" cy="5" r="5"/>
<ellipse id="ellipse" cx="5" cy="5" rx="5" ry="auto"/>
<ellipse id="negative-rx" cx="5" cy="5" rx="-3" ry="4"/>
<ellipse id="negative-ry" cx="5" cy="5" rx="3" ry="-4"/>
<ellipse id="malformed-rx" cx="5" cy="5" rx="wide" ry="2"/>
<ellipse id="both-negative" cx="5" cy="5" rx="-3" ry="-4"/>
<rect id="negative-rect-rx" width="10" height="20" rx="-3" ry="2"/>
<line id="line" x1="1" y1="1" x2="5" y2="3"/>
<polyline id="odd" points="0,0 10,0 10,10 5"/>
<polygon id="poly" points="0 0 10 0 10 10"/>
<polygon id="short" points="0 0"/>
<path id="empty" d=""/>
</svg>)svg");
  auto letters = [](const svg_tree::PathData& d) {
    std::string s;
    // Indexes the letters with the value of the verb, so the string must follow the order of the
    // enumerators; a verb added or moved there has to be reflected here.
    for (auto v : d.verbs) s += "MLQCZ"[static_cast<int>(v)];
    return s;
  };
  EXPECT_EQ(letters(find_path(tree, "rect")->data), "MLLLZ");
  EXPECT_EQ(find_path(tree, "rect")->data.points[0], (svg_tree::PathPoint{1, 2}));
  EXPECT_EQ(letters(find_path(tree, "round")->data), "MLCLCLCLCZ");
  EXPECT_EQ(find_path(tree, "round")->data.points[0],
            (svg_tree::PathPoint{3, 0}));  // starts after the corner
  // A corner of radius r loses (1 - π/4)r² of the square it rounds, so four of them lose (4 -
  // π)r². With r = 3 that is about 7.73 of 200. The tolerance allows for arcs that are drawn as
  // cubic curves.
  EXPECT_NEAR(net_area(find_path(tree, "round")->data), 200 - (4 - kPi) * 9, 0.01);
  // The horizontal radius of 30 is cut to half the width, 5, while the vertical one stays at 2, so
  // r² becomes 5 × 2.
  EXPECT_NEAR(net_area(find_path(tree, "clamped")->data), 200 - (4 - kPi) * 5 * 2, 0.01);
  EXPECT_EQ(letters(find_path(tree, "circle")->data), "MCCCCZ");
  EXPECT_EQ(find_path(tree, "circle")->data.points[0], (svg_tree::PathPoint{10, 5}));
  EXPECT_NEAR(net_area(find_path(tree, "ellipse")->data), 25 * kPi, 0.02);
  // A negative or malformed radius is auto: the other one's value.
  EXPECT_NEAR(net_area(find_path(tree, "negative-rx")->data), 16 * kPi, 0.02);
  EXPECT_NEAR(net_area(find_path(tree, "negative-ry")->data), 9 * kPi, 0.02);
  EXPECT_NEAR(net_area(find_path(tree, "malformed-rx")->data), 4 * kPi, 0.02);
  EXPECT_NEAR(net_area(find_path(tree, "negative-rect-rx")->data), 200 - (4 - kPi) * 4, 0.01);
  EXPECT_EQ(letters(find_path(tree, "line")->data), "ML");
  // Seven numbers make three points; the last number has no partner and is dropped, and the points
  // before it are kept.
  EXPECT_EQ(letters(find_path(tree, "odd")->data), "MLL");
  EXPECT_EQ(letters(find_path(tree, "poly")->data), "MLLZ");
  // These shapes have no outline: a single point, an empty path, and an ellipse where both radii
  // are negative, so that neither can supply a value for the other.
  for (const auto* p : paths_of(tree)) {
    EXPECT_NE(p->id, "short");
    EXPECT_NE(p->id, "empty");
    EXPECT_NE(p->id, "both-negative");
  }
}

TEST(SvgRead, ConditionalProcessingAndForeignContent) {
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:x="urn:other">
<switch>
  <rect id="de" systemLanguage="de" width="1" height="1"/>
  <rect id="en" systemLanguage="fr, en-GB" width="1" height="1"/>
  <rect id="third" width="1" height="1"/>
</switch>
<rect id="ext" requiredExtensions="urn:x" width="1" height="1"/>
<x:rect id="foreign" width="1" height="1"/>
<title>t</title><desc>d</desc><metadata><rect id="meta" width="1" height="1"/></metadata>
</svg>)svg");
  std::vector<std::string> ids;
  for (const auto* p : paths_of(tree)) ids.push_back(p->id);
  // Within the switch the first child whose conditions hold is taken: en matches through the
  // second language of its list, and third is left out although it has no condition. Outside it,
  // the unknown extension, the foreign namespace and the metadata keep their rectangles out.
  EXPECT_EQ(ids, std::vector<std::string>{"en"});
  // Conditions that fail on elements inside the drawing must not set this flag, which speaks of
  // the root alone.
  EXPECT_FALSE(tree.root_ruled_out);
  // The root element's conditions hold for the whole drawing.
  for (const auto& [root, drawn] :
       {std::pair{R"(systemLanguage="de")", false}, std::pair{R"(systemLanguage="de, en-US")", true},
        std::pair{R"(requiredExtensions="urn:x")", false}}) {
    const auto t = read(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" )") +
                        root + R"(><rect id="r" width="1" height="1"/></svg>)");
    // A root that is ruled out still gives a tree with its size, but without paths. The flag lets
    // a caller tell this from a document that is simply empty.
    EXPECT_EQ(paths_of(t).size(), drawn ? 1u : 0u) << root;
    EXPECT_EQ(t.root_ruled_out, !drawn) << root;
    EXPECT_EQ(t.width, 10.0) << root;
  }
}

TEST(SvgRead, ShapesThatOnlyDefinitionsHoldAreCounted) {
  // The count must pass over what the definitions hold for another purpose or what gets placed:
  // the rectangle of the clip path, the path drawn by a use, and the symbol that is placed. The
  // rectangle in the metadata is no shape of the drawing either.
  const auto tree = read(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<defs>
  <rect width="1" height="1"/>
  <g><circle r="1"/><text>t</text></g>
  <clipPath id="c"><rect width="5" height="5"/></clipPath>
  <linearGradient id="lg"><stop offset="0"/></linearGradient>
  <path id="used" d="M0 0h1v1z"/>
</defs>
<symbol id="unused"><rect width="1" height="1"/></symbol>
<symbol id="placed"><path d="M0 0h1v1z"/></symbol>
<use href="#placed"/><use href="#used"/>
<metadata><rect width="1" height="1"/></metadata>
<rect width="1" height="1" clip-path="url(#c)"/>
</svg>)svg");
  // The rect, circle and text of <defs> and the rect of the unused symbol.
  EXPECT_EQ(tree.unused_shapes, 4u);
  // One path from each of the two uses and one from the last rectangle.
  EXPECT_EQ(paths_of(tree).size(), 3u);
}

TEST(SvgRead, MalformedInputGivesErrorTexts) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // Columns count from 1: the opening tag takes 40 characters and the group 3, so the closing tag
  // starts at 44 and its name, where the mismatch shows, at 46. The compressed case passes its
  // length of 10 explicitly, as a string built from the pointer alone would end at the first zero
  // byte.
  const Case cases[] = {
      {"", "no element found at line 1 column 1"},
      {"<svg xmlns='http://www.w3.org/2000/svg'><g></svg>", "mismatched tag at line 1 column 46"},
      {"<html/>", "the root element is not <svg>"},
      {std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10),
       "compressed SVG: compressed data ends early"},
  };
  for (const Case& c : cases) {
    auto r = svg_read::read_svg(c.bytes, {});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // A compressed file that inflates beyond the bound.
  auto big =
      deflate::gzip_member("<svg xmlns='http://www.w3.org/2000/svg'>" + std::string(1 << 20, ' ') + "</svg>");
  ASSERT_TRUE(big);
  svg_read::ReadOptions small;
  // A megabyte of spaces packs into very little, so the limit has to act on the data that comes
  // out and not on the size of the input.
  small.max_inflated_bytes = 1000;
  auto r = svg_read::read_svg(*big, small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "compressed SVG: inflated data exceeds the limit of 1000 bytes");
  // Entities expand (within expat's bound); external ones never load.
  const auto tree = read(R"(<?xml version="1.0"?>
<!DOCTYPE svg [ <!ENTITY w "25"> <!ENTITY ext SYSTEM "file:///etc/passwd"> ]>
<svg xmlns="http://www.w3.org/2000/svg"><rect id="r" width="&w;" height="&w;"/><desc>&ext;</desc></svg>)");
  // The entity in the two attributes has to be replaced before they are read as numbers. The
  // reference to the external entity does not make the read fail; it stands in a description, so
  // it could not show in the drawing.
  EXPECT_EQ(bounds_of(*find_path(tree, "r")).width, 25.0);
}

}  // namespace
}  // namespace corvantile::svg_test

namespace corvantile::svg_test {
namespace {

// Damaged documents: every one either reads or gives an error text; none
// crashes, hangs or trips the sanitizers.
TEST(SvgRead, DamagedDocumentsNeverCrash) {
  // One document that touches many parts of the reader: a sheet, gradients, a clip path, a symbol
  // and its use, arcs and curves in path data, text and polygons. An edit at a random place is
  // therefore likely to hit a different part each time.
  const std::string base =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10cm" viewBox="0 0 100 50">
<style>.a{fill:red;stroke:#00f;stroke-dasharray:1 2} g>.b{font:bold 12px serif}</style>
<defs><linearGradient id="g" href="#g2"><stop offset="0"/><stop offset="1" stop-color="blue"/></linearGradient>
<clipPath id="c"><rect width="5" height="5"/></clipPath><symbol id="s" viewBox="0 0 1 1"><circle r="1"/></symbol></defs>
<g class="b" clip-path="url(#c)" transform="rotate(10 5 5)"><path class="a" d="M0 0 C 10 10 20 -5 30 0 a5 5 0 1 1 10 10 Q 5 5 1 1 T 3 3 z"/>
<use xlink:href="#s" x="3" y="4" width="10" height="10"/><text x="1 2 3" dy="1">Hi <tspan fill="url(#g)">there</tspan></text>
<polygon points="1,2 3,4 5,6"/><rect rx="2" width="9" height="9" style="fill:url(#g) red"/></g></svg>)svg";
  // A fixed seed makes the sequence the same on each run, so a failing round can be repeated. The
  // arithmetic is unsigned and wraps around by definition, which signed numbers would not do.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  // Half of the rounds keep the markup intact (no < > quotes or &), so that
  // the damage reaches styles, values and path data.
  const std::string markup = "<>/=\"' #.-e0123456789aAMmzZ()[];:,url{}&\n";
  const std::string values = " #.-+e0123456789aAMmzZCcQqTtSs()[];:,%url{}!\n";
  int read_ok = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string& alphabet = round % 2 ? values : markup;
    std::string doc = base;
    // One to six edits: a few leave most of the document readable, while more of them combine
    // damage in different places.
    const int edits = 1 + static_cast<int>(next() % 6);
    for (int e = 0; e < edits; ++e) {
      // Taking the remainder needs a document that is not empty, which the check at the end of
      // each edit guarantees.
      const std::size_t at = next() % doc.size();
      switch (next() % 3) {
        case 0:
          doc[at] = alphabet[next() % alphabet.size()];
          break;
        case 1:
          // Removes one to eight characters; erase stops at the end of the string, so a position
          // near the end needs no check.
          doc.erase(at, 1 + next() % 8);
          break;
        default:
          doc.insert(at, 1, alphabet[next() % alphabet.size()]);
          break;
      }
      if (doc.empty()) doc = "<";
    }
    // Made anew in each round, so that the fonts set in one round do not carry over to the next.
    svg_read::ReadOptions options;
    if (round % 8 == 0) options.fonts = font_db::system_fonts();  // text laid out now and then
    auto r = svg_read::read_svg(doc, options);
    if (!r) {
      // A refusal without a text would leave the user with no reason, so an empty error counts as
      // a failure even here, where any particular wording is accepted.
      EXPECT_FALSE(r.error().empty());
    } else {
      ++read_ok;
    }
  }
  // Guards the test itself: if nearly all documents were refused by the XML parser, the damage
  // would not reach the code for styles, paths and text, and the rounds would show little. At
  // least 501 of the 3,000 have to read.
  EXPECT_GT(read_ok, 500);
}

}  // namespace
}  // namespace corvantile::svg_test
