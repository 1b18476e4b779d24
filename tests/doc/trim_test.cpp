#include "doc/trim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace corvantile::trim {
namespace {

using doc::Entity;
using doc::Shape;
namespace sh = doc::shape;

Entity line(std::uint32_t id, double x0, double y0, double x1, double y1) {
  return {id, sh::Line{{x0, y0}, {x1, y1}}};
}

void expect_near(doc::Point2 a, doc::Point2 b, const std::string& what) {
  EXPECT_NEAR(a[0], b[0], 1e-9) << what;
  EXPECT_NEAR(a[1], b[1], 1e-9) << what;
}

void expect_line(const Shape& s, doc::Point2 a, doc::Point2 b) {
  ASSERT_TRUE(std::holds_alternative<sh::Line>(s));
  expect_near(std::get<sh::Line>(s).a, a, "a");
  expect_near(std::get<sh::Line>(s).b, b, "b");
}

std::vector<Shape> trim(const std::vector<Entity>& es, std::uint32_t id, doc::Point2 at) {
  auto r = trim_entity(es, id, at);
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  EXPECT_TRUE(r && *r) << "nothing was trimmed";
  return r && *r ? **r : std::vector<Shape>{};
}

TEST(Trim, LineCutsAroundThePickedPoint) {
  // Nothing crosses: the whole line goes.
  EXPECT_TRUE(trim({line(1, 0, 0, 10, 0)}, 1, {5, 0}).empty());

  // One crossing at 0.5, picked at 0.25: the far half stays.
  auto one = trim({line(1, 0, 0, 10, 0), line(2, 5, -1, 5, 1)}, 1, {2.5, 0});
  ASSERT_EQ(one.size(), 1u);
  expect_line(one[0], {5, 0}, {10, 0});

  // Crossings at 0.3 and 0.7, picked at 0.5: both ends stay, in order.
  auto two = trim({line(1, 0, 0, 10, 0), line(2, 3, -1, 3, 1), line(3, 7, -1, 7, 1)}, 1, {5, 0.1});
  ASSERT_EQ(two.size(), 2u);
  expect_line(two[0], {0, 0}, {3, 0});
  expect_line(two[1], {7, 0}, {10, 0});
}

TEST(Trim, CircleCutByADiameterKeepsTheOtherSide) {
  std::vector<Entity> es{{1, sh::Circle{{0, 0}, 5}}, line(2, -10, 0, 10, 0)};
  auto r = trim(es, 1, {0, 5});
  ASSERT_EQ(r.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<sh::Arc>(r[0]));
  const auto& a = std::get<sh::Arc>(r[0]);
  // Counter-clockwise from the crossing after the pick (-5, 0) to the one
  // before it (5, 0), through the bottom.
  expect_near(a.start, {-5, 0}, "start");
  expect_near(a.through, {0, -5}, "through");
  expect_near(a.end, {5, 0}, "end");

  // Touched once, or not at all: the circle goes.
  EXPECT_TRUE(trim({{1, sh::Circle{{0, 0}, 5}}, line(2, -10, 5, 10, 5)}, 1, {0, -5}).empty());
  EXPECT_TRUE(trim({{1, sh::Circle{{0, 0}, 5}}}, 1, {0, -5}).empty());
}

TEST(Trim, ClosedShapesOpenAtTheTrimmedStretch) {
  // A rect side with no crossings: the three other sides stay as one
  // polyline, starting after the trimmed side.
  auto r = trim({{1, sh::Rect{{0, 0}, {4, 3}}}}, 1, {2, 0});
  ASSERT_EQ(r.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<sh::Polyline>(r[0]));
  const auto& pl = std::get<sh::Polyline>(r[0]);
  EXPECT_FALSE(pl.closed);
  EXPECT_EQ(pl.points, (std::vector<doc::Point2>{{4, 0}, {4, 3}, {0, 3}, {0, 0}}));

  // An open polyline trimmed in its middle segment: the part before and
  // the part after.
  auto o = trim({{1, sh::Polyline{{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false}}}, 1, {1.5, 0});
  ASSERT_EQ(o.size(), 2u);
  expect_line(o[0], {0, 0}, {1, 0});
  expect_line(o[1], {2, 0}, {3, 0});
}

TEST(Trim, LineMeetingACircleIsCutWhereItTouchesOrCrosses) {
  // The sketch's tolerance is 1e-7 of its largest coordinate (here 1e-6
  // mm). A line that passes outside the circle closer than that touches it,
  // like an exact tangent, and is cut at the touch; one just inside crosses
  // it twice, a few micrometres apart, and is cut at the first crossing; one
  // clear of it is not cut. The line is picked left of the circle, so the
  // rest from the cut on stays.
  struct Case {
    const char* what;
    double gap;                    // of the line above the circle's top
    std::optional<double> kept_x;  // where the kept rest starts; none: all goes
  };
  const double inside = -std::sqrt(25 - (5 - 5e-7) * (5 - 5e-7));
  for (const Case c :
       {Case{"exact tangent", 0.0, 0.0}, Case{"within tolerance outside", 5e-7, 0.0},
        Case{"within tolerance inside", -5e-7, inside}, Case{"clear of it", 1e-3, std::nullopt}}) {
    const double y = 5 + c.gap;
    auto r = trim({{1, sh::Circle{{0, 0}, 5}}, line(2, -10, y, 10, y)}, 2, {-5, y});
    if (!c.kept_x) {
      EXPECT_TRUE(r.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(r.size(), 1u) << c.what;
    ASSERT_TRUE(std::holds_alternative<sh::Line>(r[0])) << c.what;
    const auto& kept = std::get<sh::Line>(r[0]);
    EXPECT_NEAR(kept.a[0], *c.kept_x, 1e-6) << c.what;
    expect_near(kept.b, {10, y}, c.what);
  }
}

TEST(Trim, CollinearOverlappingLinesCutAtEachOthersEnds) {
  auto r = trim({line(1, 0, 0, 10, 0), line(2, 4, 0, 20, 0)}, 1, {6, 0});
  ASSERT_EQ(r.size(), 1u);
  expect_line(r[0], {0, 0}, {4, 0});
}

TEST(Trim, CrossingWithinTheMergeToleranceOfAnEndMergesWithIt) {
  auto r = trim({line(1, 0, 0, 10, 0), line(2, 1e-9, -1, 1e-9, 1)}, 1, {5, 0});
  EXPECT_TRUE(r.empty());
}

TEST(Trim, SplinesAndRefusals) {
  std::vector<Entity> es{{1, sh::Spline{{{0, -5}, {0, 0}, {0, 5}}, false}}, line(2, -5, 0, 5, 0)};
  auto refused = trim_entity(es, 1, {0, 0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "a spline can't be trimmed");
  EXPECT_EQ(refused.error().kind, doc::DocErrorKind::Command);

  // A spline elsewhere cuts along its sampled polyline.
  auto r = trim(es, 2, {-2, 0});
  ASSERT_EQ(r.size(), 1u);
  expect_line(r[0], {0, 0}, {5, 0});

  auto missing = trim_entity(es, 9, {0, 0});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "the sketch has no entity 9");
}

TEST(Trim, DegeneratePickedPieces) {
  // An arc whose points lie in a line has no pieces: it goes.
  EXPECT_TRUE(trim({{1, sh::Arc{{0, 0}, {1, 1}, {2, 2}}}}, 1, {1, 1}).empty());

  // A picked piece without length leaves nothing to take away: the entity
  // stays whole instead of vanishing.
  struct Case {
    const char* what;
    std::vector<Entity> sketch;
    doc::Point2 at;
  };
  const std::vector<Case> cases{
      {"line from a point to itself", {line(1, 3, 3, 3, 3), line(2, 0, 3, 6, 3)}, {3, 3}},
      {"polyline picked at its repeated point",
       {{1, sh::Polyline{{{0, 0}, {5, 0}, {5, 0}, {5, 5}}, false}}},
       {5, 0}},
      {"polyline picked just past its repeated point",
       {{1, sh::Polyline{{{0, 0}, {5, 0}, {5, 0}, {5, 5}}, false}}},
       {5.5, -0.5}},
      {"closed polyline picked at its repeated point",
       {{1, sh::Polyline{{{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}}, true}}},
       {4, 0}},
  };
  for (const Case& c : cases) {
    auto r = trim_entity(c.sketch, 1, c.at);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text;
    EXPECT_FALSE(*r) << c.what << ": trimmed into " << (*r)->size() << " shape(s)";
  }
}

TEST(Trim, ArcKeepsItsPartsOnEitherSide) {
  // Upper half circle of radius 5 from (5,0) through (0,5) to (-5,0), cut by
  // the y axis; picking right of it keeps the left quarter.
  std::vector<Entity> es{{1, sh::Arc{{5, 0}, {0, 5}, {-5, 0}}}, line(2, 0, -10, 0, 10)};
  auto r = trim(es, 1, {3.5, 3.5});
  ASSERT_EQ(r.size(), 1u);
  const auto& a = std::get<sh::Arc>(r[0]);
  expect_near(a.start, {0, 5}, "start");
  expect_near(a.end, {-5, 0}, "end");
  const double h = 5 * std::cos(std::numbers::pi / 4);
  expect_near(a.through, {-h, h}, "through");
}

TEST(TrimPieces, ShapesBreakIntoPieces) {
  auto arc = shape_pieces(sh::Arc{{-10, 0}, {0, 10}, {10, 0}});
  ASSERT_EQ(arc.pieces.size(), 1u);
  const auto& p = std::get<trim_pieces::ArcPiece>(arc.pieces[0]);
  EXPECT_NEAR(p.sweep, -std::numbers::pi, 1e-12);  // clockwise over the top
  EXPECT_EQ(shape_pieces(sh::Polyline{{{0, 0}, {1, 0}}, true}).pieces.size(), 1u);
  auto tri = shape_pieces(sh::Polyline{{{0, 0}, {1, 0}, {1, 1}}, true});
  EXPECT_EQ(tri.pieces.size(), 3u);
  EXPECT_TRUE(tri.closed);
  auto spline = shape_pieces(sh::Spline{{{0, 0}, {1, 0}, {1, 1}}, true});
  EXPECT_EQ(spline.pieces.size(), 48u);  // 3 spans of 16, closing piece included
  EXPECT_TRUE(shape_pieces(sh::Spline{{{0, 0}}, false}).pieces.empty());
}

}  // namespace
}  // namespace corvantile::trim
