#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "command_fixtures.h"
#include "doc/command_arms.h"
#include "doc/command_sketch.h"

namespace corvantile::command {
namespace {

using testing::outcome;
using testing::project_of;
using testing::round_trip;
namespace sh = doc::shape;

doc::Node sketch_with(std::uint64_t id, std::vector<doc::Entity> es, std::uint32_t next) {
  doc::Node n = testing::sketch(id);
  auto& k = std::get<doc::kind::Sketch>(n.kind);
  k.entities = std::move(es);
  k.next_entity = next;
  return n;
}

const doc::kind::Sketch& sketch_of(const ProjectModel& p, std::uint64_t id = 1) {
  for (const auto& n : p.nodes) {
    if (n.id == id) return std::get<doc::kind::Sketch>(n.kind);
  }
  throw std::runtime_error("no sketch");
}

[[maybe_unused]] std::vector<std::uint32_t> ids_of(const ProjectModel& p) {
  std::vector<std::uint32_t> out;
  for (const auto& e : sketch_of(p).entities) out.push_back(e.id);
  return out;
}

doc::Shape square(double x, double y, double s) {
  return sh::Rect{{x, y}, {x + s, y + s}};
}

TEST(SketchCommands, RefusalsComeInTheirOrder) {
  const ProjectModel p = project_of({sketch_with(1, {{3, sh::Line{{0, 0}, {1, 0}}}}, 4), testing::group(2)});
  const doc::Shape bad_circle = sh::Circle{{0, 0}, 0};
  struct Case {
    Command c;
    std::string message;
  };
  const std::vector<Case> cases{
      {make(op::SketchAdd{9, {}}), "there is no node 9"},
      {make(op::SketchAdd{2, {}}), "node 2 isn't a sketch"},
      {make(op::SketchAdd{1, {square(0, 0, 1), bad_circle}}), "a circle needs a finite centre and a positive radius"},
      {make(op::SketchSet{9, 3, bad_circle}), "a circle needs a finite centre and a positive radius"},
      {make(op::SketchSet{1, 7, square(0, 0, 1)}), "the sketch has no entity 7"},
      {make(op::SketchSet{1, 3, sh::Arc{{0, 0}, {1, 1e-13}, {2, 0}}}), "an arc's three points must be finite and not in a line"},
      {make(op::SketchRemove{1, {3, 3}}), "the sketch doesn't have all those entities"},
      {make(op::SketchRemove{1, {5}}), "the sketch doesn't have all those entities"},
      {make(op::SketchOffset{9, {3}, 0.0}), "an offset is a non-zero number of mm"},
      {make(op::SketchOffset{1, {3}, std::numeric_limits<double>::infinity()}), "an offset is a non-zero number of mm"},
      {make(op::SketchOffset{1, {3}, 1.0}), "pick closed shapes to offset"},
      // Nothing picked is the command's own refusal, not an empty drawing.
      {make(op::SketchOffset{1, {}, 1.0}), "pick closed shapes to offset"},
      {make(op::SketchBoolean{1, doc::BooleanOp::Union, {}, {3}}), "pick closed shapes to combine"},
      {make(op::SketchBoolean{1, doc::BooleanOp::Union, {3}, {}}), "pick closed shapes to combine"},
      {make(op::SketchBoolean{1, doc::BooleanOp::Union, {4}, {}}), "the sketch doesn't have all those entities"},
      {make(op::SketchTrim{1, 8, {0, 0}}), "the sketch has no entity 8"},
      {make(op::SketchTrim{2, 3, {0, 0}}), "node 2 isn't a sketch"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(p, c.c), c.message) << display_label(c.c);
}

TEST(OutlineShapes, StraightRoundAndMixedOutlines) {
  using geom2d::ArcSeg;
  using geom2d::LineSeg;
  geom2d::Path2D poly;
  poly.start = {0, 0};
  poly.segs = {LineSeg{{1, 0}}, LineSeg{{1, 1}}, LineSeg{{0, 0}}};
  poly.closed = true;

  geom2d::Path2D circle;
  const double pi = std::numbers::pi;
  circle.start = {1.0000000001 + 2, 3};
  circle.segs = {ArcSeg{{2, 3}, 1.0000000001, 0, pi, true}, ArcSeg{{2, 3}, 1.0000000001, pi, 0, true}};

  geom2d::Path2D slot;  // a line then a half turn back
  slot.start = {0, 0};
  slot.segs = {LineSeg{{4, 0}}, ArcSeg{{4, 1}, 1, -pi / 2, pi / 2, true}, LineSeg{{0, 2}}};

  const auto shapes = outline_shapes(std::vector<geom2d::Path2D>{poly, circle, slot});
  ASSERT_EQ(shapes.size(), 5u);
  EXPECT_EQ(std::get<sh::Polyline>(shapes[0]), (sh::Polyline{{{0, 0}, {1, 0}, {1, 1}}, true}));
  EXPECT_EQ(std::get<sh::Circle>(shapes[1]), (sh::Circle{{2, 3}, 1}));
  EXPECT_EQ(std::get<sh::Line>(shapes[2]), (sh::Line{{0, 0}, {4, 0}}));
  const auto& arc = std::get<sh::Arc>(shapes[3]);
  EXPECT_EQ(arc.start, (doc::Point2{4, 0}));
  EXPECT_NEAR(arc.through[0], 5, 1e-12);
  EXPECT_NEAR(arc.through[1], 1, 1e-12);
  EXPECT_NEAR(arc.end[1], 2, 1e-12);
  EXPECT_EQ(std::get<sh::Line>(shapes[4]).b, (doc::Point2{0, 2}));
}

}  // namespace
}  // namespace corvantile::command
