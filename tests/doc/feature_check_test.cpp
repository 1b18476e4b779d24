/*
 * Runs check_feature over a table of features and compares the outcome with an expected message,
 * where an empty message means the feature passes. Small builders fill only the fields that the
 * cases vary and leave the rest at their defaults. Refusals are compared by kind and by whole
 * text, so rewording a message breaks its cases. Some features break two rules at once, which
 * makes the order of the checks part of what is tested.
 */
#include "doc/feature_check.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace corvantile::feature {
namespace {

namespace f = doc::feature;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const std::string kPrim = "a primitive's sizes are positive, a torus's tube smaller than its radius";

doc::FacePoint face(doc::Point3 p, doc::Point3 n) {
  return {p, n};
}

doc::Feature extrude(double distance, double draft) {
  f::Extrude e;
  e.distance = distance;
  e.draft = draft;
  return e;
}

// The cases that give only an angle rely on a default Axis being accepted: revolve(360) passes
// with it.
doc::Feature revolve(double angle, doc::Axis axis = {}) {
  f::Revolve r;
  r.angle = angle;
  r.axis = axis;
  return r;
}

doc::Feature linear(std::uint32_t count, doc::Point3 dir, double spacing) {
  return f::Pattern{doc::pattern::Linear{dir, count, spacing}};
}

// The axis direction is fixed at +z, so these cases vary only the count, origin and angle.
doc::Feature circular(std::uint32_t count, doc::Point3 origin, double angle) {
  return f::Pattern{doc::pattern::Circular{origin, {0, 0, 1}, count, angle}};
}

TEST(CheckFeature, FirstFailingCheckDecides) {
  const doc::EdgeRef edge{};
  struct Case {
    doc::Feature feature;
    std::string message;  // empty: passes
  };
  // Order shows where two rules fail: a PushPull with a zero normal and distance 0 reports the
  // distance, and linear(1, {0, 0, 0}, 30) reports the count before the direction. Limits differ
  // too: a box 1e-300 high passes, while an extrusion of 5e-7 counts as no distance. A cone's -0.0
  // passes because it compares equal to 0.
  const std::vector<Case> cases{
      {f::Primitive{doc::prim::Box{{10, 10, 0}}}, kPrim},
      {f::Primitive{doc::prim::Box{{10, 10, 1e-300}}}, ""},
      {f::Primitive{doc::prim::Cone{5, 0, 3}}, ""},
      {f::Primitive{doc::prim::Cone{5, -0.0, 3}}, ""},
      {f::Primitive{doc::prim::Cone{5, -1, 3}}, kPrim},
      {f::Primitive{doc::prim::Torus{5, 5}}, kPrim},
      {f::Primitive{doc::prim::Cylinder{1, kInf}}, kPrim},
      {extrude(5e-7, 0), "an extrusion needs a distance"},
      {extrude(-3, 0), ""},
      {extrude(3, 89), ""},
      {extrude(3, 89.5), "a draft is between -89° and 89°"},
      {revolve(360), ""},
      {revolve(-360), ""},
      {revolve(361), "a revolution turns between 0 and 360°"},
      {revolve(0), "a revolution turns between 0 and 360°"},
      {revolve(90, {doc::Axis::Kind::Line, {1, 1}, {1, 1}}),
       "a revolution's axis needs two different points"},
      {f::Boolean{doc::BooleanOp::Intersect}, ""},
      {f::PushPull{face({0, 0, 0}, {0, 0, 0}), 2}, "a face is a point and a direction"},
      {f::PushPull{face({0, 0, 0}, {0, 0, 0}), 0}, "a push or pull needs a distance"},
      {f::Fillet{{}, -1}, "pick an edge or more to round or chamfer"},
      {f::Chamfer{{edge}, 0}, "a fillet's radius or a chamfer's distance is above zero"},
      {f::Shell{1, {face({0, 0, 0}, {0, 0, 1}), face({kNaN, 0, 0}, {0, 0, 1})}},
       "a face or plane is a point and a direction"},
      {f::Shell{0, {}}, "a shell's walls are thicker than zero"},
      {f::Mirror{face({0, 0, 0}, {0, 1e-7, 0}), true}, "a face or plane is a point and a direction"},
      {linear(1, {0, 0, 0}, 30), "a pattern makes 2 to 1000 copies"},
      {linear(1000, {1, 0, 0}, 30), ""},
      {linear(1001, {1, 0, 0}, 30), "a pattern makes 2 to 1000 copies"},
      {linear(2, {0, 0, 0}, 30), "a pattern needs a direction or axis"},
      {linear(2, {1, 0, 0}, 1e-10), "a pattern's spacing or angle isn't zero"},
      {circular(1, {kInf, 0, 0}, 90), "a circular pattern turns at most 360°"},
      {circular(4, {0, 0, 0}, kNaN), "a pattern's spacing or angle isn't zero"},
      {circular(4, {0, 0, 0}, 0), "a pattern's spacing or angle isn't zero"},
      {circular(4, {0, 0, 0}, -90), ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = check_feature(cases[i].feature);
    if (cases[i].message.empty()) {
      EXPECT_TRUE(r) << "case " << i << ": " << (r ? "" : r.error().text);
    } else {
      // ASSERT ends the test here, so error() is never read from a result that passed.
      ASSERT_FALSE(r) << "case " << i;
      EXPECT_EQ(r.error().kind, doc::DocErrorKind::Invalid) << "case " << i;
      EXPECT_EQ(r.error().text, cases[i].message) << "case " << i;
    }
  }
}

}  // namespace
}  // namespace corvantile::feature
