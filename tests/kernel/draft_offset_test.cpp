/*
 * Tests the 2D profile geometry that drafted extrusions rest on: closing and orienting loops,
 * turning cubics into arcs, and offsetting single profiles and whole regions. Expected results are
 * mostly worked out by hand and compared through a signed area, so one number shows both size and
 * direction of travel. Direction matters throughout, because an offset moves a loop to the left of
 * its travel: a positive distance shrinks a counter-clockwise outer and widens a clockwise hole.
 * Single profiles are therefore oriented before they are offset.
 */
#include "kernel/feature/draft_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "core/util/math_constants.h"
#include "kernel/feature/profile.h"
#include "kernel_fixtures.h"

namespace corvantile::draft {
namespace {

using kernel::ArcSeg;
using kernel::CubicSeg;
using kernel::LineSeg;
using kernel_test::circle;
using kernel_test::rectangle;

// Signed: positive for a counter-clockwise loop, negative for a clockwise one. Curves are measured
// as polygons, so curved cases need a looser tolerance.
double area(const Profile& p) {
  return feature::polygon_area_moment(feature::profile_points(p)).area;
}

// A stadium: two straight sides of length 10 joined by half circles of
// radius r, every join tangent.
Profile stadium(double r) {
  return Profile{
      {0, -r}, {LineSeg{{10, -r}}, ArcSeg{{10 + r, 0}, {10, r}}, LineSeg{{0, r}}, ArcSeg{{-r, 0}, {0, -r}}}};
}

TEST(DraftOffset, ClosingDropsShortLinesAndClosesGaps) {
  const Profile p{{0, 0}, {LineSeg{{5e-7, 0}}, LineSeg{{10, 0}}, LineSeg{{10, 10}}, LineSeg{{0, 10 + 1e-7}}}};
  const Profile closed = close_profile(p);
  ASSERT_EQ(closed.segs.size(), 4u);  // the tiny first line gone, a closing line added
  EXPECT_EQ(std::get<LineSeg>(closed.segs.back()).to, (Point2{0, 0}));

  // A last end within 1e-6 of the start is moved onto it, arcs keep their via.
  const Profile nearly{{1, 0}, {ArcSeg{{0, 1}, {-1, 0}}, ArcSeg{{0, -1}, {1 + 4e-7, 0}}}};
  const Profile snapped = close_profile(nearly);
  ASSERT_EQ(snapped.segs.size(), 2u);
  EXPECT_EQ(std::get<ArcSeg>(snapped.segs[1]).to, (Point2{1, 0}));
  EXPECT_EQ(std::get<ArcSeg>(snapped.segs[1]).via, (Point2{0, -1}));
}

TEST(DraftOffset, OrientingReversesOutersAndHoles) {
  const Profile cw = rectangle(0, 0, 10, 10, true);
  // The rectangle is drawn clockwise, so this call has to reverse it; the start point must survive
  // the reversal.
  const Profile outer = orient_profile(cw, true);
  EXPECT_NEAR(area(outer), 100.0, 1e-9);
  EXPECT_EQ(outer.start, cw.start);
  const Profile hole = orient_profile(rectangle(0, 0, 10, 10), false);
  EXPECT_NEAR(area(hole), -100.0, 1e-9);
  // A reversed cubic swaps its controls and ends where it started.
  const Profile c{{0, 0}, {CubicSeg{{3, 5}, {7, 5}, {10, 0}}, LineSeg{{0, 0}}}};
  // The cubic bulges above its chord and the line returns below it, which is clockwise. Reversed,
  // the line runs first and the cubic moves to index 1.
  const Profile r = orient_profile(c, true);
  ASSERT_EQ(r.segs.size(), 2u);
  const auto& cubic = std::get<CubicSeg>(r.segs[1]);
  EXPECT_EQ(cubic.c1, (Point2{7, 5}));
  EXPECT_EQ(cubic.c2, (Point2{3, 5}));
  EXPECT_EQ(cubic.to, (Point2{0, 0}));
}

TEST(DraftOffset, CubicsBecomeShortArcsEndingExactlyAtTheEnd) {
  // The odd last digits make the exact comparison below meaningful: an end recomputed from arc
  // geometry would probably miss it by a rounding error.
  const Point2 end{10.000000001, 0.3};
  const Profile p{{0, 0}, {CubicSeg{{0, 20}, {10, 20}, end}, LineSeg{{0, 0}}}};
  const Profile arcs = cubics_to_arcs(p);
  ASSERT_GT(arcs.segs.size(), 2u);
  Point2 at = arcs.start;
  // Stops before the last segment, the straight closing line, so that `at` finishes on the end of
  // the cubic.
  for (std::size_t i = 0; i + 1 < arcs.segs.size(); ++i) {
    ASSERT_FALSE(std::holds_alternative<CubicSeg>(arcs.segs[i]));
    if (const auto* a = std::get_if<ArcSeg>(&arcs.segs[i])) {
      // No piece sweeps more than 162°: the chord seen from the via point.
      const double ux = at[0] - a->via[0], uy = at[1] - a->via[1];
      const double vx = a->to[0] - a->via[0], vy = a->to[1] - a->via[1];
      // By the inscribed angle theorem the chord is seen from the via point under π minus half the
      // sweep. A sweep of 162° gives 99°, and shorter sweeps give larger angles, hence the lower
      // bound.
      const double inscribed = std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy);
      EXPECT_GE(inscribed, kPi - 0.5 * 2.827433388230814 - 1e-9);
    }
    at = std::visit([](const auto& s) { return s.to; }, arcs.segs[i]);
  }
  EXPECT_EQ(at, end);
  // The cubic itself is measured on 24 chords.
  EXPECT_NEAR(area(arcs), area(p), std::abs(area(p)) * 0.005);
}

TEST(DraftOffset, OffsetsOfSingleProfiles) {
  struct Case {
    const char* name;
    Profile profile;
    double d;
    bool ok;
    double area;  // of the offset, when it succeeds
  };
  const Profile arc270{{5, 0}, {ArcSeg{{-5 / std::sqrt(2.0), 5 / std::sqrt(2.0)}, {0, -5}}}};
  const Profile spike{{0, 0},
                      {LineSeg{{10, 0}}, LineSeg{{10, 10}}, LineSeg{{5, 10}}, LineSeg{{5, 15}},
                       LineSeg{{5, 10}}, LineSeg{{0, 10}}, LineSeg{{0, 0}}}};
  // Areas follow from the moved sides: 10 - 2 · 1 = 8 gives 64, and 10 + 2 · 1 = 12 gives 144. At
  // a distance of 6 the sides would be -2 long, yet their product is a positive 4, so area alone
  // could not reveal the inversion.
  const Case cases[] = {
      {"square inward", rectangle(0, 0, 10, 10), 1, true, 64},
      {"square outward", rectangle(0, 0, 10, 10), -1, true, 144},
      {"square to nothing", rectangle(0, 0, 10, 10), 5, false, 0},
      {"square turned inside out", rectangle(0, 0, 10, 10), 6, false, 0},
      {"circle of two half turns", circle(5), 1, true, kPi * 16},
      {"circle grown", circle(5), -1, true, kPi * 36},
      {"circle past its centre", circle(5), 5, false, 0},
      {"a 270 degree arc", arc270, 0.1, false, 0},
      {"a spike", spike, 0.5, false, 0},
      {"tangent joins", stadium(3), 1, true, 40 + kPi * 4},
      {"a single segment", Profile{{0, 0}, {LineSeg{{5, 0}}}}, 1, false, 0},
      {"a cubic", Profile{{0, 0}, {CubicSeg{{0, 5}, {5, 5}, {5, 0}}, LineSeg{{0, 0}}}}, 0.1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = offset_profile(orient_profile(c.profile, true), c.d);
    ASSERT_EQ(out.has_value(), c.ok);
    if (!c.ok) continue;
    // An offset keeps one segment for each segment of the closed profile.
    EXPECT_EQ(out->segs.size(), close_profile(c.profile).segs.size());
    EXPECT_NEAR(area(*out), c.area, c.area * 0.002);
  }
}

TEST(DraftOffset, SquareStartsAtTheCornerOfItsLastAndFirstSides) {
  const auto out = offset_profile(rectangle(0, 0, 10, 10), 1);
  ASSERT_TRUE(out);
  EXPECT_NEAR(out->start[0], 1, 1e-12);
  EXPECT_NEAR(out->start[1], 1, 1e-12);
  const auto& first = std::get<LineSeg>(out->segs[0]);
  EXPECT_NEAR(first.to[0], 9, 1e-12);
  EXPECT_NEAR(first.to[1], 1, 1e-12);
}

TEST(DraftOffset, RegionsAreCheckedForFlipsAndCrossings) {
  auto square_with_hole = [](double hx0, double hy0, double hx1, double hy1) {
    return std::vector<ProfileLoop>{
        ProfileLoop{rectangle(0, 0, 10, 10), {orient_profile(rectangle(hx0, hy0, hx1, hy1), false)}}};
  };
  // Its diagonals cross at (5, 5) and its two halves cancel to a signed area of zero.
  const Profile bowtie{{0, 0}, {LineSeg{{10, 10}}, LineSeg{{10, 0}}, LineSeg{{0, 10}}, LineSeg{{0, 0}}}};
  struct Case {
    const char* name;
    std::vector<ProfileLoop> loops;
    double d;
    bool ok;
  };
  // The squares are 1 apart in x and overlap in y from 5 to 10. Growing each by 0.6 closes the
  // gap; growing each by 0.4 leaves 0.2.
  const std::vector<ProfileLoop> pair{ProfileLoop{rectangle(0, 0, 10, 10), {}},
                                      ProfileLoop{rectangle(11, 5, 21, 15), {}}};
  // For the hole at x = 1, an offset of 0.6 puts the outer side at 0.6 and the hole's at 0.4, so
  // they cross. At 0.5 both lie at 0.5, and touching is accepted.
  const Case cases[] = {
      {"hole near the outer side, crossing", square_with_hole(1, 4, 3, 6), 0.6, false},
      {"hole near the outer side, touching", square_with_hole(1, 4, 3, 6), 0.5, true},
      {"centred hole", square_with_hole(3, 3, 7, 7), 1, true},
      {"zero offset copies even a bow tie", {ProfileLoop{bowtie, {}}}, 0.0, true},
      {"a tiny offset checks the bow tie", {ProfileLoop{bowtie, {}}}, 1e-12, false},
      {"two squares grown into each other", pair, -0.6, false},
      {"two squares grown apart", pair, -0.4, true},
      {"not a number", square_with_hole(3, 3, 7, 7), std::nan(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(offset_loops(c.loops, c.d).has_value(), c.ok);
  }
  const auto holed = offset_loops(square_with_hole(3, 3, 7, 7), 1);
  ASSERT_TRUE(holed);
  EXPECT_NEAR(area((*holed)[0].outer), 64, 1e-9);
  // The clockwise hole grows from side 4 to side 6 and keeps its negative sign.
  EXPECT_NEAR(area((*holed)[0].holes[0]), -36, 1e-9);
}

}  // namespace
}  // namespace corvantile::draft
