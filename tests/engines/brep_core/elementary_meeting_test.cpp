// The meeting of two elementary surfaces in closed form: its parts, which of
// them the surfaces only touch along, and the pairs it says nothing of.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "engines/brep_core/elementary_meeting.h"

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
      {"a plane across a cylinder", surface(Kind::plane, {0, 0, 5}, z), surface(Kind::cylinder, {1, 2, 0}, z, 4),
       std::vector<Part>{{PartKind::circle, {1, 2, 5}, 4, false}}},
      {"a sphere in a cylinder of its radius", surface(Kind::sphere, {0, 0, 20}, z, 8),
       surface(Kind::cylinder, {0, 0, 0}, {0, 0, -1}, 8), std::vector<Part>{{PartKind::circle, {0, 0, 20}, 8, true}}},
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
       surface(Kind::cone, {0, 0, 20}, z, 5, -pi / 4), std::vector<Part>{{PartKind::point, {0, 0, 25}, 0, false}}},
      // The tube's circle meets the sphere's where r = 9.55: two circles,
      // mirror images across the torus's plane.
      {"a torus and a sphere about its axis", surface(Kind::torus, {0, 0, 0}, z, 10, 3),
       surface(Kind::sphere, {0, 0, 0}, z, 10),
       std::vector<Part>{{PartKind::circle, {0, 0, -std::sqrt(100 - 9.55 * 9.55)}, 9.55, false},
                         {PartKind::circle, {0, 0, std::sqrt(100 - 9.55 * 9.55)}, 9.55, false}}},
      {"a plane along a cylinder", surface(Kind::plane, {10, 0, 0}, {1, 0, 0}), surface(Kind::cylinder, {0, 0, 0}, z, 10),
       std::vector<Part>{{PartKind::line, {10, 0, 0}, 0, true}}},
      {"a plane across a cylinder along its axis", surface(Kind::plane, {6, 0, 0}, {1, 0, 0}),
       surface(Kind::cylinder, {0, 0, 0}, z, 10),
       std::vector<Part>{{PartKind::line, {6, -8, 0}, 0, false}, {PartKind::line, {6, 8, 0}, 0, false}}},
      {"two cylinders side by side", surface(Kind::cylinder, {0, 0, 0}, z, 3),
       surface(Kind::cylinder, {5, 0, 0}, {0, 0, -1}, 2), std::vector<Part>{{PartKind::line, {3, 0, 0}, 0, true}}},
      {"a sphere off a cylinder's axis", surface(Kind::sphere, {1, 0, 0}, z, 5), surface(Kind::cylinder, {0, 0, 0}, z, 4),
       std::nullopt},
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
  const auto m = elementary_meeting(surface(Kind::sphere, {1, 2, 3}, z, 9), surface(Kind::cylinder, {1, 2, 0}, z, 8));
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
  EXPECT_FALSE(meeting_point(a, surface(Kind::cylinder, {0, 20, 0}, {1, 0, 0}, 6), {9.3, 2.0, 3.5}, {0, 1, 0}));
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
      {"a sphere r 9 a mm off a cylinder r 8's axis", surface(Kind::sphere, {1, 0, 15}, z, 9), column, 1e-9,
       {{-8, 0, 15}}},
      {"the cylinder first", column, surface(Kind::sphere, {1, 0, 15}, z, 9), 1e-9, {{-8, 0, 15}}},
      {"a sphere a micrometre larger, within the distance", surface(Kind::sphere, {1, 0, 15}, z, 9.001), column,
       0.01, {{-8, 0, 15}}},
      {"a sphere a micrometre larger, beyond it", surface(Kind::sphere, {1, 0, 15}, z, 9.001), column, 1e-4, {}},
      {"a sphere inside touching the near wall", surface(Kind::sphere, {1, 0, 15}, z, 7), column, 1e-9,
       {{8, 0, 15}}},
      {"a sphere on the axis meets it in circles", surface(Kind::sphere, {0, 0, 15}, z, 8), column, 1e-9, {}},
      {"a sphere against a cone's side", surface(Kind::sphere, {1, 0, 0}, z, 2 * std::sqrt(2.0)),
       surface(Kind::cone, {0, 0, 0}, z, 5, -pi / 4), 1e-9, {{3, 0, 2}}},
      // Equal cylinders crossing square touch too, but their meeting's
      // loops are followed as they are: no point is given.
      {"equal cylinders crossing square", surface(Kind::cylinder, {0, 0, -9}, z, 5),
       surface(Kind::cylinder, {-9, 0, 0}, x, 5), 1e-9, {}},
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

}  // namespace
}  // namespace corvantile::brep_core
