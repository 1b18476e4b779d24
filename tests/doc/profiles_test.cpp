/*
 * Checks how 2D paths become document loops, how closed paths group into regions, how a node's
 * sketch is memoised and where the text font comes from. Small builders make unit-circle arcs and
 * squares whose results can be worked out by hand. Values that go through sine and cosine are
 * compared within a tolerance, the others exactly. The memo test depends on its order of calls,
 * because one cache carries state from each call to the next.
 */
#include "doc/profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/options/options.h"
#include "core/util/math_constants.h"

namespace corvantile::sketch {
namespace {

using geom2d::ArcSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
namespace sh = doc::shape;

// The closed flag is set although the ends need not meet. Equal angles stand for a full turn, not
// for an empty arc.
Path2D arc_path(double a0, double a1, bool ccw) {
  Path2D p;
  p.start = {std::cos(a0), std::sin(a0)};
  p.segs.emplace_back(ArcSeg{{0, 0}, 1, a0, a1, ccw});
  p.closed = true;
  return p;
}

void expect_near(doc::Point2 a, doc::Point2 b) {
  EXPECT_NEAR(a[0], b[0], 1e-12);
  EXPECT_NEAR(a[1], b[1], 1e-12);
}

TEST(PathToLoop, ArcsSplitPastHalfATurn) {
  struct Case {
    double a0, a1;
    bool ccw;
    std::size_t pieces;
  };
  // A full turn (0 to 0) gives two pieces, and so does exactly half a turn. A counter-clockwise
  // quarter stays whole, while the same angles clockwise sweep 3π/2 and are split.
  for (const Case c :
       {Case{0, 0, true, 2}, Case{0, kPi, true, 2}, Case{0, kPi / 2, true, 1}, Case{0, kPi / 2, false, 2}}) {
    EXPECT_EQ(path_to_loop(arc_path(c.a0, c.a1, c.ccw), 1).segs.size(), c.pieces) << c.a0 << " " << c.a1;
  }
  const auto quarter = path_to_loop(arc_path(0, kPi / 2, true), 1);
  const auto& piece = std::get<doc::seg::Arc>(quarter.segs[0]);
  expect_near(piece.via, {std::cos(kPi / 4), std::sin(kPi / 4)});
  expect_near(piece.to, {0, 1});

  // Clockwise 0 → π/2 sweeps -3π/2: the first half ends at -3π/4.
  const auto cw = path_to_loop(arc_path(0, kPi / 2, false), 1);
  expect_near(std::get<doc::seg::Arc>(cw.segs[0]).to, {std::cos(-3 * kPi / 4), std::sin(-3 * kPi / 4)});

  // Scale 2 doubles every point, controls and via points included.
  Path2D mixed = arc_path(0, kPi / 2, true);
  mixed.segs.emplace_back(geom2d::CubicSeg{{0, 2}, {-1, 2}, {-1, 1}});
  mixed.segs.emplace_back(LineSeg{{1, 0}});
  const auto big = path_to_loop(mixed, 2);
  expect_near(big.start, {2, 0});
  expect_near(std::get<doc::seg::Arc>(big.segs[0]).via, {2 * std::cos(kPi / 4), 2 * std::sin(kPi / 4)});
  EXPECT_EQ(std::get<doc::seg::Cubic>(big.segs[1]), (doc::seg::Cubic{{0, 4}, {-2, 4}, {-2, 2}}));
  EXPECT_EQ(std::get<doc::seg::Line>(big.segs[2]).to, (doc::Point2{2, 0}));
}

Path2D square(double x0, double y0, double s) {
  Path2D p;
  p.start = {x0, y0};
  p.segs = {LineSeg{{x0 + s, y0}}, LineSeg{{x0 + s, y0 + s}}, LineSeg{{x0, y0 + s}}, LineSeg{{x0, y0}}};
  p.closed = true;
  return p;
}

TEST(Regions, PickingTakesTheRegionAroundThePoint) {
  geom2d::VectorSketch s;
  s.paths = {square(0, 0, 10), square(2, 2, 6), square(4, 4, 2)};  // outer, hole, island
  // Nesting alternates between material and hole, so the island becomes a region of its own beside
  // the outer ring.
  auto all = regions_of(s, "S", 0.05, std::nullopt, 1);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].holes.size(), 1u);

  // (5, 5) lies inside all three squares, and the innermost one, the island from 4 to 6, wins.
  auto island = regions_of(s, "S", 0.05, doc::Point2{5, 5}, 1);
  ASSERT_TRUE(island);
  ASSERT_EQ(island->size(), 1u);
  EXPECT_EQ((*island)[0].outer.start, (doc::Point2{4, 4}));

  // (3, 3) is inside the hole (2 to 8) but outside the island, so no material surrounds it.
  auto in_hole = regions_of(s, "S", 0.05, doc::Point2{3, 3}, 1);
  ASSERT_FALSE(in_hole);
  EXPECT_EQ(in_hole.error().text, "S has no closed shape at the picked point");
  EXPECT_EQ(in_hole.error().kind, doc::DocErrorKind::Unsupported);

  geom2d::VectorSketch open;
  open.paths = {square(0, 0, 1)};
  // The last segment still returns to the start; the flag alone makes the path open.
  open.paths[0].closed = false;
  auto none = regions_of(open, "S", 0.05, std::nullopt, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "S has no closed shapes to sweep");

  // An open path is passed over once a closed one exists, rather than failing the call.
  open.paths.push_back(square(5, 5, 1));
  auto one = regions_of(open, "S", 0.05, std::nullopt, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

TEST(SketchProfiles, MemoisedPerNodeAndKeyedWithoutWritingSettings) {
  cache::DocCache c;
  options::OptionsJson o = options::default_options();
  const std::vector<doc::Entity> es{{1, sh::Rect{{0, 0}, {4, 3}}}};
  auto a = sketch_profiles(c, 7, es, o);
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_EQ((*a)->paths.size(), 1u);
  EXPECT_TRUE((*a)->paths[0].closed);

  // Settings that concern the written file stay out of the memo key.
  o.sketch.format = core::VectorFormat::Svg;
  o.sketch.dxf_version = options::DxfVersion::R12;
  auto b = sketch_profiles(c, 7, es, o);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);  // the same shared sketch

  // The tolerance is part of the key, so node 7 now holds two entries.
  o.sketch.tolerance = 0.2;
  auto d = sketch_profiles(c, 7, es, o);
  ASSERT_TRUE(d);
  EXPECT_NE(*a, *d);
  EXPECT_EQ(c.node_memo(7)->keys().size(), 2u);

  // A failure leaves no key behind in the node's memo.
  auto empty = sketch_profiles(c, 8, {}, o);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "the sketch is empty: draw something in it");
  EXPECT_TRUE(c.node_memo(8)->keys().empty());
}

TEST(TextOptions, FontFallsBackToTheSketchGroup) {
  options::OptionsJson o = options::default_options();
  o.sketch.font = "Serif";
  EXPECT_EQ(text_options(o).font, "Serif");
  o.text.font = "Mono";
  EXPECT_EQ(text_options(o).font, "Mono");
}

}  // namespace
}  // namespace corvantile::sketch
