// The meeting of two elementary surfaces in closed form: its parts, which of
// them the surfaces only touch along, and the pairs it says nothing of.
#include "engines/brep_core/elementary_meeting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvantile::brep_core {
namespace {

using Kind = Elementary::Kind;
using PartKind = MeetingPart::Kind;

Elementary surface(Kind kind, Vec3 centre, Vec3 axis, double radius = 0.0, double minor = 0.0) {
  Elementary e;
  e.kind = kind;
  e.centre = centre;
  e.axis = axis;
  e.radius = radius;
  e.minor = minor;
  return e;
}

// A part as the rows below give it: its kind, where it lies (a circle's
// centre and radius; a point of a line or the point) and whether the
// surfaces only touch there.
struct Part {
  PartKind kind;
  Vec3 at;
  double radius;
  bool tangent;
};

TEST(ElementaryMeeting, PartsOfTheMeeting) {
  const double pi = std::numbers::pi;
  const Vec3 z{0, 0, 1};
  struct Row {
    const char* name;
    Elementary a;
    Elementary b;
    std::optional<std::vector<Part>> parts;  // nothing: not in closed form
    bool same = false;
  };
  const Row rows[] = {
      {"a plane across a cylinder", surface(Kind::plane, {0, 0, 5}, z),
       surface(Kind::cylinder, {1, 2, 0}, z, 4), std::vector<Part>{{PartKind::circle, {1, 2, 5}, 4, false}}},
      {"a sphere in a cylinder of its radius", surface(Kind::sphere, {0, 0, 20}, z, 8),
       surface(Kind::cylinder, {0, 0, 0}, {0, 0, -1}, 8),
       std::vector<Part>{{PartKind::circle, {0, 0, 20}, 8, true}}},
      {"a sphere r 9 through a cylinder r 8", surface(Kind::sphere, {0, 0, 30}, z, 9),
       surface(Kind::cylinder, {0, 0, 0}, z, 8),
       std::vector<Part>{{PartKind::circle, {0, 0, 30 - std::sqrt(17.0)}, 8, false},
                         {PartKind::circle, {0, 0, 30 + std::sqrt(17.0)}, 8, false}}},
      // The cone narrows upward from r 5 at z = 20 to its apex at z = 25,
      // and widens again beyond it.
      {"a cone on a cylinder's rim", surface(Kind::cone, {0, 0, 20}, z, 5, -pi / 4),
       surface(Kind::cylinder, {0, 0, 0}, z, 5),
       std::vector<Part>{{PartKind::circle, {0, 0, 20}, 5, false}, {PartKind::circle, {0, 0, 30}, 5, false}}},
      {"a plane through a cone's apex", surface(Kind::plane, {0, 0, 25}, z),
       surface(Kind::cone, {0, 0, 20}, z, 5, -pi / 4),
       std::vector<Part>{{PartKind::point, {0, 0, 25}, 0, false}}},
      // The tube's circle meets the sphere's where r = 9.55: two circles,
      // mirror images across the torus's plane.
      {"a torus and a sphere about its axis", surface(Kind::torus, {0, 0, 0}, z, 10, 3),
       surface(Kind::sphere, {0, 0, 0}, z, 10),
       std::vector<Part>{{PartKind::circle, {0, 0, -std::sqrt(100 - 9.55 * 9.55)}, 9.55, false},
                         {PartKind::circle, {0, 0, std::sqrt(100 - 9.55 * 9.55)}, 9.55, false}}},
      {"a plane along a cylinder", surface(Kind::plane, {10, 0, 0}, {1, 0, 0}),
       surface(Kind::cylinder, {0, 0, 0}, z, 10), std::vector<Part>{{PartKind::line, {10, 0, 0}, 0, true}}},
      {"a plane across a cylinder along its axis", surface(Kind::plane, {6, 0, 0}, {1, 0, 0}),
       surface(Kind::cylinder, {0, 0, 0}, z, 10),
       std::vector<Part>{{PartKind::line, {6, -8, 0}, 0, false}, {PartKind::line, {6, 8, 0}, 0, false}}},
      {"two cylinders side by side", surface(Kind::cylinder, {0, 0, 0}, z, 3),
       surface(Kind::cylinder, {5, 0, 0}, {0, 0, -1}, 2),
       std::vector<Part>{{PartKind::line, {3, 0, 0}, 0, true}}},
      {"a sphere off a cylinder's axis", surface(Kind::sphere, {1, 0, 0}, z, 5),
       surface(Kind::cylinder, {0, 0, 0}, z, 4), std::nullopt},
      {"a plane through a torus off its axis", surface(Kind::plane, {2, 0, 0}, {1, 0, 0}),
       surface(Kind::torus, {0, 0, 0}, z, 10, 3), std::nullopt},
      {"a cylinder and itself turned round", surface(Kind::cylinder, {0, 0, 3}, z, 4),
       surface(Kind::cylinder, {0, 0, -7}, {0, 0, -1}, 4), std::vector<Part>{}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto m = elementary_meeting(r.a, r.b);
    ASSERT_EQ(m.has_value(), r.parts.has_value());
    if (!m) continue;
    EXPECT_EQ(m->same_surface, r.same);
    ASSERT_EQ(m->parts.size(), r.parts->size());
    for (std::size_t k = 0; k < m->parts.size(); ++k) {
      const MeetingPart& got = m->parts[k];
      const Part& want = (*r.parts)[k];
      EXPECT_EQ(got.kind, want.kind) << k;
      EXPECT_EQ(got.tangent, want.tangent) << k;
      if (want.kind == PartKind::circle) {
        EXPECT_LE(geom3d::length(got.centre - want.at), 1e-9) << k;
        EXPECT_NEAR(got.radius, want.radius, 1e-9) << k;
      } else {
        EXPECT_LE(distance_to(got, want.at), 1e-9) << k;
      }
    }
  }
}

// A point of a part found again from its parameter, and a point put onto
// the meeting by Newton's steps lies on both surfaces.
TEST(ElementaryMeeting, ParametersAndMeetingPoints) {
  const Vec3 z{0, 0, 1};
  const auto m =
      elementary_meeting(surface(Kind::sphere, {1, 2, 3}, z, 9), surface(Kind::cylinder, {1, 2, 0}, z, 8));
  ASSERT_TRUE(m.has_value());
  ASSERT_FALSE(m->parts.empty());
  const MeetingPart& circle = m->parts.front();
  for (const double t : {-3.0, -1.0, 0.0, 0.5, 2.9}) {
    const Vec3 p = part_point(circle, t);
    EXPECT_LE(distance_to(circle, p), 1e-12);
    EXPECT_NEAR(part_parameter(circle, p), t, 1e-12);
  }
  // Two cylinders crossing square: their meeting is no circle.
  const Elementary a = surface(Kind::cylinder, {0, 0, -20}, z, 10);
  const Elementary b = surface(Kind::cylinder, {0, 0, 0}, {1, 0, 0}, 6);
  const auto p = meeting_point(a, b, {9.3, 2.0, 3.5}, {0, 1, 0});
  ASSERT_TRUE(p.has_value());
  EXPECT_NEAR(signed_distance(a, *p), 0.0, 1e-12);
  EXPECT_NEAR(signed_distance(b, *p), 0.0, 1e-12);
  EXPECT_NEAR(p->y, 2.0, 1e-12);
  // Surfaces that don't meet in the plane given: nothing.
  EXPECT_FALSE(
      meeting_point(a, surface(Kind::cylinder, {0, 20, 0}, {1, 0, 0}, 6), {9.3, 2.0, 3.5}, {0, 1, 0}));
}

// Where a sphere off a cylinder's or cone's axis touches it: the point
// where the meeting's loops run together.
TEST(ElementaryMeeting, TouchingPoints) {
  const double pi = std::numbers::pi;
  const Vec3 x{1, 0, 0};
  const Vec3 z{0, 0, 1};
  struct Row {
    const char* name;
    Elementary a;
    Elementary b;
    double near;
    std::vector<Vec3> points;
  };
  const Elementary column = surface(Kind::cylinder, {0, 0, 0}, z, 8);
  const Row rows[] = {
      {"a sphere r 9 a mm off a cylinder r 8's axis",
       surface(Kind::sphere, {1, 0, 15}, z, 9),
       column,
       1e-9,
       {{-8, 0, 15}}},
      {"the cylinder first", column, surface(Kind::sphere, {1, 0, 15}, z, 9), 1e-9, {{-8, 0, 15}}},
      {"a sphere a micrometre larger, within the distance",
       surface(Kind::sphere, {1, 0, 15}, z, 9.001),
       column,
       0.01,
       {{-8, 0, 15}}},
      {"a sphere a micrometre larger, beyond it",
       surface(Kind::sphere, {1, 0, 15}, z, 9.001),
       column,
       1e-4,
       {}},
      {"a sphere inside touching the near wall",
       surface(Kind::sphere, {1, 0, 15}, z, 7),
       column,
       1e-9,
       {{8, 0, 15}}},
      {"a sphere on the axis meets it in circles", surface(Kind::sphere, {0, 0, 15}, z, 8), column, 1e-9, {}},
      {"a sphere against a cone's side",
       surface(Kind::sphere, {1, 0, 0}, z, 2 * std::sqrt(2.0)),
       surface(Kind::cone, {0, 0, 0}, z, 5, -pi / 4),
       1e-9,
       {{3, 0, 2}}},
      // Equal cylinders crossing square touch too, but their meeting's
      // loops are followed as they are: no point is given.
      {"equal cylinders crossing square",
       surface(Kind::cylinder, {0, 0, -9}, z, 5),
       surface(Kind::cylinder, {-9, 0, 0}, x, 5),
       1e-9,
       {}},
  };
  for (const Row& row : rows) {
    const std::vector<Vec3> found = touching_points(row.a, row.b, row.near);
    ASSERT_EQ(found.size(), row.points.size()) << row.name;
    for (std::size_t k = 0; k < found.size(); ++k) {
      EXPECT_NEAR(found[k].x, row.points[k].x, 1e-12) << row.name;
      EXPECT_NEAR(found[k].y, row.points[k].y, 1e-12) << row.name;
      EXPECT_NEAR(found[k].z, row.points[k].z, 1e-12) << row.name;
      EXPECT_LE(std::abs(signed_distance(row.a, found[k])), row.near + 1e-12) << row.name;
      EXPECT_LE(std::abs(signed_distance(row.b, found[k])), row.near + 1e-12) << row.name;
    }
  }
}

// A crossing line of two meshes near the point where a sphere touches a
// cylinder or cone, put on the meeting: where it passes from one of the
// meeting's loops to the other it runs through the touching point and is
// cut there (or, where the surfaces only come near touching, cut at each
// loop's point at that angle); a line running out and back over one loop
// is dropped; pairs the closed form doesn't hold give nothing.
TEST(ElementaryMeeting, ThroughTouchingPoint) {
  const double pi = std::numbers::pi;
  const Vec3 z{0, 0, 1};
  const Elementary column = surface(Kind::cylinder, {0, 0, 0}, z, 8);
  const Elementary ball = surface(Kind::sphere, {1, 0, 15}, z, 9);
  const Elementary larger = surface(Kind::sphere, {1, 0, 15}, z, 9.001);
  const Elementary cone = surface(Kind::cone, {0, 0, 0}, z, 5, -pi / 4);
  const Elementary small = surface(Kind::sphere, {1, 0, 0}, z, 2 * std::sqrt(2.0));
  // Points of the column at angle theta round it, dz off the meeting's
  // branch above (+1) or below (-1) the sphere's centre.
  const auto on_column = [](double R, double theta, int side, double dz) {
    const double h = std::sqrt(std::max(R * R - 65 + 16 * std::cos(theta), 0.0));
    return Vec3{8 * std::cos(theta), 8 * std::sin(theta), 15 + side * h + dz};
  };
  // A line near the meeting: below, then above the centre, at the angles
  // given (the touching point (-8, 0, 15) lies at pi).
  const auto line = [&](double R, std::vector<double> below, std::vector<double> above) {
    std::vector<Vec3> out;
    for (double t : below) out.push_back(on_column(R, t, -1, 0.01));
    for (double t : above) out.push_back(on_column(R, t, 1, 0.01));
    return out;
  };
  const Vec3 touch{-8, 0, 15};
  struct Row {
    const char* name;
    Elementary a;
    Elementary b;
    Vec3 touch;
    std::vector<Vec3> line;
    // Where each piece ends inside the line and the next starts, in order.
    std::optional<std::vector<std::pair<Vec3, Vec3>>> cuts;
  };
  std::vector<Vec3> over_the_point;
  for (double t : {2.6, 2.9, 3.1, -3.1, -2.9, -2.6}) over_the_point.push_back(on_column(9, t, 1, 0.01));
  // A cone r 10 to its apex 20 up, and a sphere a millimetre off its axis
  // touching its far side at (-4.8, 0, 10.4), holding the side about it.
  const Elementary steep = surface(Kind::cone, {0, 0, 0}, z, 10, -std::atan(0.5));
  const Elementary held = surface(Kind::sphere, {1, 0, 7.5}, z, 7.25 / std::sqrt(1.25));
  const auto near_cone = [](double theta, double dz) {
    const double h = 10.4 + dz;
    return Vec3{(10 - h / 2) * std::cos(theta), (10 - h / 2) * std::sin(theta), h};
  };
  std::vector<Vec3> on_cone;
  for (double t : {0.6, 0.3, 0.1}) on_cone.push_back(near_cone(pi - t, -t));
  for (double t : {0.1, 0.3, 0.6}) on_cone.push_back(near_cone(pi - t, t));
  const double gap = std::sqrt(9.001 * 9.001 - 81);
  const Row rows[] = {
      {"from one loop to the other",
       ball,
       column,
       touch,
       line(9, {2.4, 2.8, 3.05}, {3.05, 2.8, 2.4}),
       {{{touch, touch}}}},
      {"the cylinder first",
       column,
       ball,
       touch,
       line(9, {2.4, 2.8, 3.05}, {3.05, 2.8, 2.4}),
       {{{touch, touch}}}},
      {"over the point on one loop", ball, column, touch, over_the_point, {{{touch, touch}}}},
      {"along one loop, away from the point", ball, column, touch, line(9, {1.0, 1.5, 2.0}, {}), {{}}},
      {"a sphere holding a cone's side",
       held,
       steep,
       {-4.8, 0, 10.4},
       on_cone,
       {{{Vec3{-4.8, 0, 10.4}, Vec3{-4.8, 0, 10.4}}}}},
      {"a sphere inside a cone, touching its side at a point alone",
       small,
       cone,
       {3, 0, 2},
       {{3.1, 0.1, 1.9}, {3.1, 0.2, 2.1}},
       std::nullopt},
      {"loops passing 0.27 mm apart",
       larger,
       column,
       touch,
       line(9.001, {2.4, 2.8, 3.05}, {3.05, 2.8, 2.4}),
       {{{Vec3{-8, 0, 15 - gap}, Vec3{-8, 0, 15 + gap}}}}},
      {"a stray line between loops passing apart",
       larger,
       column,
       touch,
       {{-8, 1e-9, 14.99}, {-8, 1e-9, 15.0}, {-8, 1e-9, 15.01}},
       std::nullopt},
      {"loops joined into one", surface(Kind::sphere, {1, 0, 15}, z, 8.999), column, touch,
       line(9, {2.4, 2.8, 3.05}, {3.05, 2.8, 2.4}), std::nullopt},
      {"two cylinders", surface(Kind::cylinder, {0, 0, -9}, {1, 0, 0}, 8), column, touch,
       line(9, {2.4, 2.8}, {2.8, 2.4}), std::nullopt},
  };
  for (const Row& row : rows) {
    const auto pieces = through_touching_point(row.a, row.b, row.touch, row.line);
    const bool stray = std::string(row.name).find("stray") != std::string::npos;
    if (!row.cuts && !stray) {
      EXPECT_FALSE(pieces.has_value()) << row.name;
      continue;
    }
    ASSERT_TRUE(pieces.has_value()) << row.name;
    if (stray) {
      EXPECT_TRUE(pieces->empty()) << row.name;
      continue;
    }
    ASSERT_EQ(pieces->size(), row.cuts->size() + 1) << row.name;
    // The line's own ends stay; between them the pieces run on the meeting,
    // ending where they were cut.
    EXPECT_TRUE(same_point(pieces->front().front(), row.line.front(), 1e-12)) << row.name;
    EXPECT_TRUE(same_point(pieces->back().back(), row.line.back(), 1e-12)) << row.name;
    for (std::size_t k = 0; k < row.cuts->size(); ++k) {
      EXPECT_TRUE(same_point((*pieces)[k].back(), (*row.cuts)[k].first, 1e-9)) << row.name << " cut " << k;
      EXPECT_TRUE(same_point((*pieces)[k + 1].front(), (*row.cuts)[k].second, 1e-9))
          << row.name << " cut " << k;
    }
    // No step longer than the line's own: the pieces jump nowhere.
    double step = 0.0;
    for (std::size_t k = 1; k < row.line.size(); ++k)
      step = std::max(step, length(row.line[k] - row.line[k - 1]));
    for (const std::vector<Vec3>& piece : *pieces)
      for (std::size_t k = 0; k < piece.size(); ++k) {
        if (k > 0) {
          EXPECT_LT(length(piece[k] - piece[k - 1]), step + 0.1) << row.name;
        }
        if ((&piece == &pieces->front() && k == 0) || (&piece == &pieces->back() && k + 1 == piece.size()))
          continue;
        EXPECT_NEAR(signed_distance(row.a, piece[k]), 0.0, 1e-9) << row.name;
        EXPECT_NEAR(signed_distance(row.b, piece[k]), 0.0, 1e-9) << row.name;
      }
  }
}

}  // namespace
}  // namespace corvantile::brep_core
