/*
 * Checks two in-place clean-up steps on bulge polylines: dropping vertices that repeat their
 * predecessor, and dropping joints that do not change the shape. Each vertex holds x, y and the
 * bulge of the segment that leaves it, the tangent of a quarter of its sweep, so removing a vertex
 * means deciding which bulge survives. Both functions return whether anything was removed, and the
 * tables pair that flag with the resulting polyline or its vertex count.
 */
#include "core/geom/pline_clean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "fixtures.h"

namespace corvantile::pline_clean {
namespace {

using geomtest::closed;
using geomtest::open;
using polyline::BulgePolyline;

TEST(RemoveRepeated, KeepsTheFollowingSegmentsBulge) {
  struct Case {
    std::string name;
    BulgePolyline in;
    BulgePolyline want;
    bool removed;
  };
  // When two vertices coincide, the first position stays but takes the later bulge, here 0.5 over
  // 0.3, because the later one describes the segment that still has length. In the drift row the
  // third vertex is only 0.6e-5 from its neighbour, yet 1.2e-5 from the kept one, so it stays. In
  // the closed row the last vertex goes, along with its bulge of 0.9.
  const Case cases[] = {
      {"nothing repeated", open({{0, 0, 0}, {1, 0, 0.5}, {2, 0, 0}}),
       open({{0, 0, 0}, {1, 0, 0.5}, {2, 0, 0}}), false},
      {"repeat within eps", open({{0, 0, 0.3}, {0, 5e-6, 0.5}, {2, 0, 0}}), open({{0, 0, 0.5}, {2, 0, 0}}),
       true},
      {"drift is measured from the kept vertex", open({{0, 0, 0}, {0.6e-5, 0, 0}, {1.2e-5, 0, 0}}),
       open({{0, 0, 0}, {1.2e-5, 0, 0}}), true},
      {"closed: last repeats first", closed({{0, 0, 0}, {1, 0, 0}, {1, 1, 0.2}, {0, 0, 0.9}}),
       closed({{0, 0, 0}, {1, 0, 0}, {1, 1, 0.2}}), true},
      {"one vertex left", closed({{3, 3, 0}, {3, 3, 0}}), closed({{3, 3, 0}}), true},
      {"far enough apart", open({{0, 0, 0}, {2e-5, 0, 0}}), open({{0, 0, 0}, {2e-5, 0, 0}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulgePolyline p = c.in;
    EXPECT_EQ(remove_repeated(p, 1e-5), c.removed);
    EXPECT_EQ(p, c.want);
  }
}

TEST(RemoveRedundant, MergesCollinearLinesAndArcsOfOneCircle) {
  // The argument reduces to π/12, a quarter of 60°.
  const double third = std::tan(std::numbers::pi / 6.0 / 4.0 * 2.0);  // 60° arc
  const double q = std::tan(std::numbers::pi / 8.0);                  // quarter turn
  struct Case {
    std::string name;
    BulgePolyline in;
    std::size_t vertices;
    bool removed;
  };
  // Arcs merge only while the joined sweep stays below a half turn: 60° + 60° merges, but adding a
  // third 60° or joining two quarter turns reaches 180° and does not. That is why three arcs keep
  // three vertices. The square begins in the middle of an edge, so the vertex to remove is the
  // first one, and the test must look across the closing segment.
  const Case cases[] = {
      {"collinear joint", open({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}), 2, true},
      {"collinear within eps", open({{0, 0, 0}, {1, 4e-6, 0}, {3, 0, 0}}), 2, true},
      {"a real corner stays", open({{0, 0, 0}, {1, 0.01, 0}, {3, 0, 0}}), 3, false},
      {"a fold-back stays", open({{0, 0, 0}, {3, 0, 0}, {1, 0, 0}}), 3, false},
      {"square with a mid-edge start", closed({{1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}}), 4,
       true},
      {"two 60° arcs of one circle",
       open({{1, 0, third}, {0.5, std::sqrt(0.75), third}, {-0.5, std::sqrt(0.75), 0}}), 2, true},
      {"three 60° arcs: only two merge",
       open({{1, 0, third}, {0.5, std::sqrt(0.75), third}, {-0.5, std::sqrt(0.75), third}, {-1, 0, 0}}), 3,
       true},
      {"two quarter arcs make a half turn and stay", open({{1, 0, q}, {0, 1, q}, {-1, 0, 0}}), 3, false},
      {"opposite directions stay", open({{1, 0, third}, {0.5, std::sqrt(0.75), -third}, {0, 0, 0}}), 3,
       false},
      {"circle of two half turns stays", closed({{1, 0, 1}, {-1, 0, 1}}), 2, false},
      {"line into arc stays", open({{-1, -1, 0}, {1, -1, 1}, {1, 1, 0}}), 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulgePolyline p = c.in;
    // Area and length are taken first because remove_redundant changes p itself.
    const double area = polyline::signed_area(p);
    const double len = polyline::path_length(p);
    EXPECT_EQ(remove_redundant(p, 1e-5), c.removed);
    EXPECT_EQ(p.vertices.size(), c.vertices);
    // Same shape: area and length are kept.
    EXPECT_NEAR(polyline::signed_area(p), area, 1e-9);
    if (c.name != "collinear within eps") {
      EXPECT_NEAR(polyline::path_length(p), len, 1e-9);
    }
  }
}

TEST(RemoveRedundant, MergedArcKeepsItsCircle) {
  const double sixth = std::tan(std::numbers::pi / 3.0 / 4.0);
  // The points lie at 0°, 60° and 120° on a circle of radius 2 about the origin. The merged
  // segment needs a new bulge, tan(30°), for its 120° sweep; keeping the old one over the longer
  // chord would give another centre and radius.
  BulgePolyline p = open({{2, 0, sixth}, {1, std::sqrt(3.0), sixth}, {-1, std::sqrt(3.0), 0}});
  ASSERT_TRUE(remove_redundant(p, 1e-9));
  ASSERT_EQ(p.vertices.size(), 2u);
  const polyline::Arc arc = polyline::arc_of(polyline::segment(p, 0));
  EXPECT_NEAR(arc.radius, 2.0, 1e-12);
  EXPECT_NEAR(arc.center.x, 0.0, 1e-12);
  EXPECT_NEAR(arc.center.y, 0.0, 1e-12);
  EXPECT_NEAR(arc.sweep, 2.0 * std::numbers::pi / 3.0, 1e-12);
}

}  // namespace
}  // namespace corvantile::pline_clean
