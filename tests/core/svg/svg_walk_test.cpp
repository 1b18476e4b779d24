/*
 * Follows the path from a render tree to flat 2D paths with ids, layers and fill groups. walk()
 * reads a document, sets up a context with size and scale, and runs walk_group() over the root;
 * the tests then look at the paths, names and counters gathered in that context. The size must be
 * set before the walk, because y is flipped against the document height. A few tests fill the
 * context themselves, to set the chord bound or to call emit_path() on hand-made data.
 */
#include "core/svg/svg_walk.h"

#include <gtest/gtest.h>

#include <limits>

#include "svg_test_util.h"

namespace corvantile::svg {
namespace {

using geom2d::Path2D;

// Members are destroyed in reverse order, so the context goes before the options it was built
// from. Keep them declared in this order.
struct Walked {
  options::VectorOptions options;
  std::unique_ptr<SvgWalkContext> ctx;
};

// Reads and walks a document with k = 1 (pixels as millimetres).
Walked walk(const std::string& svg, options::VectorOptions opts = {}, double k = 1.0) {
  // The tree is local and gone on return, so the tests can use only what the context has gathered.
  // The width and height are scaled by k like the coordinates, as flip and mirror are taken
  // against them.
  Walked w;
  w.options = std::move(opts);
  const auto tree = svg_test::read(svg);
  w.ctx = std::make_unique<SvgWalkContext>(w.options);
  w.ctx->mirror = w.options.mirror;
  w.ctx->k = k;
  w.ctx->doc_width = tree.width * k;
  w.ctx->doc_height = tree.height * k;
  walk_group(*w.ctx, tree.root);
  return w;
}

std::string doc(const std::string& body) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)" + body + "</svg>";
}

std::vector<std::string> ids_of(const std::vector<Path2D>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.id);
  return out;
}

TEST(SvgWalk, HiddenGroupsAndPathsAreSkippedUnlessAsked) {
  const std::string svg = doc(R"svg(<g opacity="0"><rect id="a" width="5" height="5"/></g>
<rect id="b" width="5" height="5" visibility="hidden"/><g style="display:none"><rect id="c" width="5" height="5"/></g>
<rect id="d" width="5" height="5"/>)svg");
  auto plain = walk(svg);
  EXPECT_EQ(ids_of(plain.ctx->paths), std::vector<std::string>{"d"});
  // Names take in layers as well as path ids; the 0 is the layer used when none is set.
  EXPECT_EQ(plain.ctx->names, (std::vector<std::string>{"d", "0"}));  // hidden paths are not named either
  options::VectorOptions all;
  all.include_hidden = true;
  // The same document now yields the paths hidden by opacity, by visibility and by display.
  auto with_hidden = walk(svg, all);
  EXPECT_EQ(ids_of(with_hidden.ctx->paths), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(SvgWalk, FillGroupsAndColourLayers) {
  options::VectorOptions opts;
  opts.layer_by = options::LayerSource::Color;
  auto w = walk(
      doc(R"svg(<rect id="r1" width="5" height="5" fill="red"/><rect id="r2" width="5" height="5" fill="#FF0000"/>
<rect id="eo" width="5" height="5" fill="#0080ff" fill-rule="evenodd"/><path id="two" d="M0 0h5v5zM10 10h5v5z"/>
<rect id="none" width="5" height="5" fill="none" stroke="black"/>
<defs><linearGradient id="g"><stop offset="0"/><stop offset="1" stop-color="red"/></linearGradient>
<pattern id="p" width="2" height="2"/></defs>
<rect id="grad" width="5" height="5" fill="url(#g)"/><rect id="pat" width="5" height="5" fill="url(#p)"/>)svg"),
      opts);
  const auto& paths = w.ctx->paths;
  // Seven shapes give eight paths, since the element named two has two subpaths.
  ASSERT_EQ(paths.size(), 8u);
  struct Expect {
    const char* id;
    const char* layer;
    std::optional<std::uint64_t> group;
  };
  // Filled shapes get a new number each, even when the colour repeats, and both subpaths of one
  // shape share theirs. The even-odd shape and the one without a fill get none and use up no
  // number, so the next shape after eo has 3.
  const Expect expected[] = {{"r1", "FILL_FF0000", 1},     {"r2", "FILL_FF0000", 2},
                             {"eo", "FILL_0080FF", {}},    {"two", "FILL_000000", 3},
                             {"two", "FILL_000000", 3},    {"none", "NO_FILL", {}},
                             {"grad", "FILL_GRADIENT", 4}, {"pat", "FILL_PATTERN", 5}};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(paths[i].id, expected[i].id);
    EXPECT_EQ(paths[i].layer, expected[i].layer);
    EXPECT_EQ(paths[i].group, expected[i].group);
  }
  EXPECT_TRUE(paths[0].closed);
  // Lists plain colours once each, in order of first use; red and #FF0000 are the same entry.
  // Gradients, patterns and missing fills have layers but no colour here.
  const std::vector<geom2d::LayerColor> colors = {
      {"FILL_FF0000", 255, 0, 0}, {"FILL_0080FF", 0, 128, 255}, {"FILL_000000", 0, 0, 0}};
  EXPECT_EQ(w.ctx->layer_colors, colors);
  EXPECT_EQ(w.ctx->fill_groups, 5u);
}

TEST(SvgWalk, StrokeModes) {
  const std::string svg =
      doc(R"svg(<polyline id="line" points="10,10 50,10 50,40" fill="none" stroke="black" stroke-width="2"/>
<path id="open" d="M0 0 L10 0 L10 10"/><rect id="box" width="5" height="5" stroke="black"/>)svg");
  struct Case {
    options::StrokeMode mode;
    std::vector<std::string> ids;
    std::vector<bool> closed;
    std::uint64_t converted;
    std::uint64_t dropped;
  };
  // Centre lines keep each shape's own geometry. Drop leaves the closed fill of the box and counts
  // the line. With outlines the polyline becomes one closed path, the unstroked path passes
  // through still open, and the box gives its fill plus the two rims of its stroke. Two strokes
  // are converted: the line's and the box's.
  const Case cases[] = {
      {options::StrokeMode::Centerline, {"line", "open", "box"}, {false, false, true}, 0, 0},
      // The fill without a close is dropped uncounted; strokes without a closed fill are counted.
      {options::StrokeMode::Drop, {"box"}, {true}, 0, 1},
      {options::StrokeMode::ToPath,
       {"line", "open", "box", "box", "box"},
       {true, false, true, true, true},
       2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    options::VectorOptions opts;
    opts.strokes = c.mode;
    auto w = walk(svg, opts);
    EXPECT_EQ(ids_of(w.ctx->paths), c.ids);
    std::vector<bool> closed;
    for (const auto& p : w.ctx->paths) closed.push_back(p.closed);
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(w.ctx->strokes_converted, c.converted);
    EXPECT_EQ(w.ctx->stroke_only_dropped, c.dropped);
  }
}

TEST(SvgWalk, StrokeWidthFollowsTheTransformsScale) {
  options::VectorOptions opts;
  opts.strokes = options::StrokeMode::ToPath;
  auto w = walk(
      doc(R"svg(<g transform="scale(3)"><line x1="0" y1="10" x2="10" y2="10" stroke="black" stroke-width="2"/></g>)svg"),
      opts, 0.5);
  ASSERT_EQ(w.ctx->paths.size(), 1u);
  const auto b = geom2d::paths_bounds(w.ctx->paths);
  // 6 document pixels wide, then k = 0.5.
  EXPECT_NEAR(b.max_y - b.min_y, 3.0, 1e-6);
  // The length is 10 * 3 * 0.5; the default butt caps add nothing to it.
  EXPECT_NEAR(b.max_x - b.min_x, 15.0, 1e-6);
  EXPECT_FALSE(w.ctx->paths[0].group);
}

TEST(SvgWalk, DashedStrokesGiveOneOutlinePerDash) {
  options::VectorOptions opts;
  opts.strokes = options::StrokeMode::ToPath;
  auto w = walk(
      doc(R"svg(<line x1="0" y1="10" x2="100" y2="10" stroke="black" stroke-dasharray="10 10"/>)svg"), opts);
  // The dashes start at 0, 20, 40, 60 and 80, but they count as one converted stroke.
  EXPECT_EQ(w.ctx->paths.size(), 5u);
  EXPECT_EQ(w.ctx->strokes_converted, 1u);
}

// Stroke outlines add their chords to the reader's count of the drawing (a
// dashed stroke makes an outline per dash); centre lines add nothing, the
// reader counted them. Past the bound the walk stops: that outline and
// everything after it are left out.
TEST(SvgWalk, StrokeOutlinesCountAgainstTheChordBound) {
  options::VectorOptions opts;
  const auto tree = svg_test::read(doc(
      R"svg(<line id="a" x1="0" y1="10" x2="100" y2="10" stroke="black" stroke-dasharray="1 1"/>
<line id="b" x1="0" y1="20" x2="100" y2="20" stroke="black" stroke-dasharray="1 1"/><rect id="c" width="5" height="5"/>)svg"));
  // The lambda holds opts by reference, so the change to the stroke mode below takes effect in the
  // later runs. Each run starts from the reader's chord count, as a fresh context knows nothing of
  // it.
  const auto run = [&](std::uint64_t max_chords) {
    auto ctx = std::make_unique<SvgWalkContext>(opts);
    ctx->doc_width = tree.width;
    ctx->doc_height = tree.height;
    ctx->chords = tree.chords;
    ctx->max_chords = max_chords;
    ctx->chord_tolerance = 0.05;
    walk_group(*ctx, tree.root);
    return ctx;
  };
  constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(run(kUnbounded)->chords, tree.chords);
  opts.strokes = options::StrokeMode::ToPath;
  const auto all = run(kUnbounded);
  EXPECT_FALSE(all->over_budget);
  ASSERT_EQ(all->paths.size(), 101u);  // 50 dashes of each line, and the rectangle
  // Each of the 100 dashes needs at least the four sides of a rectangle.
  EXPECT_GE(all->chords, tree.chords + 100 * 4);
  // The bound itself is still allowed: the exact total passes, and one less stops the walk.
  const auto at_bound = run(all->chords);
  EXPECT_FALSE(at_bound->over_budget);
  EXPECT_EQ(at_bound->paths.size(), 101u);
  const auto past = run(all->chords - 1);
  EXPECT_TRUE(past->over_budget);
  // The outline of a dashed stroke is taken or left as a whole: none of the 50 dashes of b remain,
  // and the rectangle after it is not reached.
  EXPECT_EQ(ids_of(past->paths), std::vector<std::string>(50, "a"));
}

TEST(SvgWalk, SelfCrossingOutlinesAreMerged) {
  options::VectorOptions opts;
  opts.strokes = options::StrokeMode::ToPath;
  // A hairpin with a short return leg: the inner side of the turn loops over
  // itself.
  auto w = walk(
      doc(R"svg(<path id="hairpin" d="M10 50 L90 50 L85 52" fill="none" stroke="black" stroke-width="8"/>)svg"),
      opts);
  // Counts the stroke once, however many pieces the merge leaves.
  EXPECT_EQ(w.ctx->stroke_crossings, 1u);
  ASSERT_FALSE(w.ctx->paths.empty());
  for (const auto& p : w.ctx->paths) {
    EXPECT_EQ(p.id, "hairpin");
    EXPECT_TRUE(p.closed);
    // The merged outline consists of straight lines only, whatever the stroke had at its joins.
    for (const auto& s : p.segs) EXPECT_EQ(geom2d::seg_kind(s), geom2d::SegKind::Line);
  }
}

TEST(SvgWalk, LayersByIdAndSelection) {
  const std::string svg =
      doc(R"svg(<g id="a"><g><rect id="r" width="1" height="1"/></g></g><rect id="top" width="1" height="1"/>
<g id="b"><rect id="s" width="1" height="1"/></g>)svg");
  options::VectorOptions by_id;
  by_id.layer_by = options::LayerSource::Id;
  by_id.layer = "base";
  auto w = walk(svg, by_id);
  ASSERT_EQ(w.ctx->paths.size(), 3u);
  // The rectangle sits in an unnamed group inside a, and the layer comes from the named group
  // further out. The one outside any group falls back to the layer from the options.
  EXPECT_EQ(w.ctx->paths[0].layer, "a");
  EXPECT_EQ(w.ctx->paths[1].layer, "base");
  EXPECT_EQ(w.ctx->paths[2].layer, "b");
  EXPECT_EQ(w.ctx->names, (std::vector<std::string>{"a", "r", "top", "base", "b", "s"}));

  options::VectorOptions select;
  // An id can name a group or a single path: choosing a brings in the rectangle inside it, and top
  // matches directly.
  select.select = {"a", "top"};
  auto sel = walk(svg, select);
  EXPECT_EQ(ids_of(sel.ctx->paths), (std::vector<std::string>{"r", "top"}));
  EXPECT_EQ(sel.ctx->selected, 2u);
  options::VectorOptions exclude;
  exclude.exclude = {"b"};
  EXPECT_EQ(ids_of(walk(svg, exclude).ctx->paths), (std::vector<std::string>{"r", "top"}));
  // The selection also matches the layer name, here 0, when the id differs. An exclusion applies
  // even with an empty selection, which by itself lets everything through.
  EXPECT_TRUE(is_selected_by(std::vector<std::string>{"0"}, {}, "x", "0"));
  EXPECT_FALSE(is_selected_by({}, std::vector<std::string>{"a"}, "a", "a"));
}

TEST(SvgWalk, CoordinatesFlipAndMirror) {
  const std::string svg = doc(R"svg(<path d="M0 10 L20 10 Q30 10 30 20 Z"/>)svg");
  auto plain = walk(svg, {}, 2.0);
  ASSERT_EQ(plain.ctx->paths.size(), 1u);
  const Path2D& p = plain.ctx->paths[0];
  // The flip comes before the scale: (100 - 10) * 2 = 180.
  EXPECT_EQ(p.start, (geom2d::Point2{0, 180}));
  ASSERT_EQ(p.segs.size(), 3u);
  // The quadratic as a cubic.
  const auto& c = std::get<geom2d::CubicSeg>(p.segs[1]);
  // The curve runs from (40,180) over (60,180) to (60,160) after scaling and flipping, and each
  // cubic control point lies two thirds of the way from an end to the middle point.
  EXPECT_NEAR(c.c1.x, 40 + 2.0 / 3.0 * 20, 1e-9);
  EXPECT_NEAR(c.c2.y, 160 + 2.0 / 3.0 * 20, 1e-9);
  EXPECT_EQ(std::get<geom2d::LineSeg>(p.segs[2]).to, p.start);  // the close line
  options::VectorOptions mirror;
  mirror.mirror = true;
  auto m = walk(svg, mirror, 2.0);
  EXPECT_EQ(m.ctx->paths[0].start, (geom2d::Point2{200, 180}));  // x = 0 lands on W
}

TEST(SvgWalk, TextsImagesAndClipsAreCounted) {
  auto w = walk(doc(R"svg(<defs><clipPath id="c"><rect width="1" height="1"/></clipPath><mask id="m"/></defs>
<g clip-path="url(#c)"><rect width="2" height="2"/></g><g mask="url(#m)"><rect width="2" height="2"/></g>
<image width="2" height="2" href="data:image/png;base64,AAAA"/><text id="t">no fonts</text>)svg"));
  // The clipped group and the masked group are counted alike.
  EXPECT_EQ(w.ctx->clipped, 2u);
  EXPECT_EQ(w.ctx->images, 1u);
  EXPECT_EQ(w.ctx->texts, 1u);
  // The text is named although it has no outlines without fonts. The rectangles have no id, so
  // they add only their layer.
  EXPECT_EQ(w.ctx->names, (std::vector<std::string>{"0", "t"}));
}

TEST(SvgWalk, EmitAndFinishRules) {
  options::VectorOptions opts;
  SvgWalkContext ctx(opts);
  // With a height of zero the flip is a plain change of sign, which keeps the expected points easy
  // to read.
  ctx.doc_height = 0.0;
  svg_tree::PathData d;
  d.move_to(0, 0);
  d.line_to(5, 0);
  d.line_to(0, 0);
  d.close();        // already back at the start: no extra line
  d.move_to(7, 7);  // a lone move: dropped
  d.move_to(1, 1);
  d.line_to(2, 2);  // open, force-closed below
  emit_path(ctx, d, "p", "L", true, 9);
  ASSERT_EQ(ctx.paths.size(), 2u);
  EXPECT_EQ(ctx.paths[0].segs.size(), 2u);
  EXPECT_TRUE(ctx.paths[0].closed);
  // One drawn line and the line added by the forced close.
  EXPECT_EQ(ctx.paths[1].segs.size(), 2u);
  EXPECT_TRUE(ctx.paths[1].closed);
  EXPECT_EQ(ctx.paths[1].group, std::optional<std::uint64_t>(9));
  EXPECT_EQ(ctx.paths[1].layer, "L");
  // Data that does not start with a move adds nothing until one comes.
  svg_tree::PathData raw;
  // The leading Line draws nothing but must still use up its point (3,3); otherwise the Move would
  // take it and the path would start there instead of at (4,4).
  raw.verbs = {svg_tree::Verb::Line, svg_tree::Verb::Move, svg_tree::Verb::Line};
  raw.points = {{3, 3}, {4, 4}, {5, 5}};
  SvgWalkContext ctx2(opts);
  emit_path(ctx2, raw, "", "", false, std::nullopt);
  ASSERT_EQ(ctx2.paths.size(), 1u);
  EXPECT_EQ(ctx2.paths[0].start, (geom2d::Point2{4, -4}));
}

}  // namespace
}  // namespace corvantile::svg
