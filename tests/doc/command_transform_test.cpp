// transform_by: a motion on the canvas turned into local transforms.

#include <gtest/gtest.h>

#include "command_fixtures.h"

namespace corvantile::command {
namespace {

using namespace testing;

// Runs transform_by commands on a small tree through round_trip and checks the local transforms
// they leave, then compares outcome's text for accepted and refused input. Motions are given on
// the canvas, so the value expected for a nested node depends on its parent's placement.
Command by_(std::vector<std::uint64_t> ids, By by) {
  return Command{op::TransformBy{std::move(ids), by}};
}

const doc::Transform& transform_of(const ProjectModel& p, std::uint64_t id) {
  for (const doc::Node& n : p.nodes)
    if (n.id == id) return n.transform;
  throw std::out_of_range("no node");
}

TEST(CommandTransformBy, Motions) {
  doc::Node g = group(1);
  g.transform.rotate = {0, 0, 90};
  g.transform.scale = 2;
  doc::Node tilted = sketch(3);
  tilted.transform.rotate = {0, 120, 0};
  const ProjectModel p = project_of({g, sketch(2, 1), tilted, sketch(4), plane(5)});

  // Sketch 2 sits inside group 1, so the group alone takes the motion; moving both would shift the
  // sketch twice.
  auto both = round_trip(p, by_({2, 1}, by::Translate{{10, 0, 0}}));
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(transform_of(*both, 1).translate, (doc::Point3{10, 0, 0}));
  EXPECT_TRUE(transform_of(*both, 2).is_identity());

  // Inside the group turned 90° and scaled 2: x on the canvas is −y/2 inside.
  auto inner = round_trip(p, by_({2}, by::Translate{{10, 0, 0}}));
  ASSERT_TRUE(inner);
  EXPECT_EQ(transform_of(*inner, 2).translate, (doc::Point3{0, -5, 0}));

  // Seen from the pivot (10, 0, 0) the origin is at x −10; the quarter turn takes that to y −10,
  // so it lands on (10, −10, 0).
  auto turned = round_trip(p, by_({4}, by::Rotate{{0, 0, 1}, 90, {10, 0, 0}}));
  ASSERT_TRUE(turned);
  EXPECT_EQ(transform_of(*turned, 4).translate, (doc::Point3{10, -10, 0}));
  EXPECT_EQ(transform_of(*turned, 4).rotate, (doc::Point3{0, 0, 90}));

  auto scaled = round_trip(p, by_({4}, by::Scale{2, {1, 1, 1}}));
  ASSERT_TRUE(scaled);
  EXPECT_EQ(transform_of(*scaled, 4).translate, (doc::Point3{-1, -1, -1}));
  EXPECT_EQ(transform_of(*scaled, 4).scale, 2.0);

  // Even a zero move rewrites the angles: {180, 60, 180} is the same orientation as 120° about y.
  auto same = round_trip(p, by_({3}, by::Translate{{0, 0, 0}}));
  ASSERT_TRUE(same);
  EXPECT_EQ(transform_of(*same, 3).rotate, (doc::Point3{180, 60, 180}));

  EXPECT_EQ(outcome(p, by_({4, 4}, by::Translate{{1, 0, 0}})), "ok");
  EXPECT_EQ(outcome(p, by_({}, by::Translate{{1, 0, 0}})), "ok");
  const std::string bad = "a move, turn or scale needs finite numbers and a positive scale";
  // The motion is checked even when no node is listed.
  EXPECT_EQ(outcome(p, by_({}, by::Rotate{{0, 0, 0}, 90, {}})), bad);
  EXPECT_EQ(outcome(p, by_({4}, by::Scale{0, {}})), bad);
  EXPECT_EQ(outcome(p, by_({4}, by::Translate{{NAN, 0, 0}})), bad);
  EXPECT_EQ(outcome(p, by_({9}, by::Translate{{1, 0, 0}})), "there is no node 9");
  EXPECT_EQ(outcome(p, by_({5}, by::Scale{2, {}})), "a plane can't be scaled");
  // 1e-12 is positive, so it passes the check behind `bad` and is refused by another.
  EXPECT_EQ(outcome(p, by_({4}, by::Scale{1e-12, {}})), "scale must be a positive number");
}

}  // namespace
}  // namespace corvantile::command
