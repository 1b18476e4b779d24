// move, group, ungroup and duplicate, and placements turned back into
// transforms.

#include "doc/command_tree_edit.h"

#include <gtest/gtest.h>

#include "command_fixtures.h"

namespace corvantile::command {
namespace {

using namespace testing;

// Runs the tree commands on small projects and compares the outcome with node names or ids in
// stored order, where a subtree follows its parent directly. One string therefore shows both the
// nesting and the sibling order a command leaves. Refused commands are compared by their error
// text, which also fixes which check comes first. The last test calls transform_from_affine
// directly, without a command.
Command move_to(std::uint64_t id, std::optional<std::uint64_t> parent, std::optional<std::uint64_t> index) {
  return Command{op::Move{id, parent, index}};
}

// Names in stored order, "P A B".
std::string names(const ProjectModel& p) {
  std::string out;
  for (const doc::Node& n : p.nodes) out += (out.empty() ? "" : " ") + n.name;
  return out;
}

doc::Node named(doc::Node n, std::string name) {
  n.name = std::move(name);
  return n;
}

// P holds A to D (ids 2 to 5) and Q holds R (7), so ids rise in stored order and a changed order
// shows at once.
ProjectModel abcd() {
  return project_of({named(group(1), "P"), named(sketch(2, 1), "A"), named(sketch(3, 1), "B"),
                     named(sketch(4, 1), "C"), named(sketch(5, 1), "D"), named(group(6), "Q"),
                     named(group(7, 6), "R")});
}

TEST(CommandMove, PlacesAndUndoes) {
  const ProjectModel p = abcd();
  // The index counts the siblings left once the moved node is taken out: A to index 2 among B C D
  // lands before D. An index past the end, or none, means last, and a moved group takes its
  // subtree along.
  const std::vector<std::pair<Command, std::string>> cases{
      {move_to(2, 1, 2), "P B C A D Q R"},
      {move_to(2, 1, 9), "P B C D A Q R"},
      {move_to(2, 1, std::nullopt), "P B C D A Q R"},
      {move_to(2, std::nullopt, std::nullopt), "P B C D Q R A"},
      {move_to(2, std::nullopt, 0), "A P B C D Q R"},
      {move_to(1, 7, 0), "Q R P A B C D"},
  };
  for (const auto& [c, want] : cases) {
    auto r = round_trip(p, c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names(*r), want);
  }
  // The target is checked before the moved node, so 99 into 98 names 98, and a sketch moved into
  // itself is told it is no group.
  const std::vector<std::pair<Command, std::string>> failures{
      {move_to(6, 7, 0), "can't move a group into itself"},
      {move_to(6, 6, 0), "can't move a group into itself"},
      {move_to(2, 3, 0), "node 3 is not a group or a feature"},
      {move_to(2, 2, 0), "node 2 is not a group or a feature"},
      {move_to(99, 98, 0), "there is no node 98"},
      {move_to(99, 1, 0), "there is no node 99"},
  };
  for (const auto& [c, want] : failures) EXPECT_EQ(outcome(p, c), want);
}

TEST(CommandGroup, TakesTheFirstChildsPlace) {
  const ProjectModel p = abcd();
  const auto group_of = [&](std::vector<std::uint64_t> children, std::optional<std::uint64_t> id = {}) {
    auto r = round_trip(p, Command{op::Group{id, std::nullopt, std::move(children)}});
    return r ? names(*r) : r.error();
  };
  // The new group stands where the first listed child stood, here C, not A. Inside it the children
  // keep their stored order, A before C, whatever the order of the list.
  EXPECT_EQ(group_of({4, 2}), "P B Group A C D Q R");
  // An id listed twice counts once.
  EXPECT_EQ(group_of({2, 2}), "P Group A B C D Q R");
  EXPECT_EQ(group_of({7, 3}), "P A C D Q Group B R");
  EXPECT_EQ(group_of({}), "group what? no children given");
  EXPECT_EQ(group_of({99, 2}), "there is no node 99");
  EXPECT_EQ(group_of({2, 99}), "there is no node 99");
  EXPECT_EQ(group_of({2}, 3), "node id 3 is taken");
  // The group would take the place of R inside Q and then have to hold Q as well.
  EXPECT_EQ(group_of({7, 6}), "can't move a group into itself");
}

TEST(CommandUngroup, LiftsChildrenWithTheirPlacement) {
  doc::Node g = named(group(2), "G");
  g.transform.translate = {10, 0, 0};
  g.transform.rotate = {0, 0, 90};
  doc::Node c1 = named(sketch(3, 2), "c1");
  c1.transform.translate = {1, 0, 0};
  const ProjectModel p =
      project_of({named(sketch(1), "A"), g, c1, named(sketch(4, 2), "c2"), named(sketch(5), "B")});
  auto r = round_trip(p, Command{op::Ungroup{2}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names(*r), "A c1 c2 B");
  // The group's placement is applied to the child's own: (1, 0, 0) turned 90° is (0, 1, 0), and
  // the move by 10 on x gives (10, 1, 0).
  EXPECT_EQ(r->nodes[1].transform.translate, (doc::Point3{10, 1, 0}));
  EXPECT_EQ(r->nodes[1].transform.rotate, (doc::Point3{0, 0, 90}));
  EXPECT_FALSE(r->nodes[1].parent);

  doc::Node scaled = group(2);
  scaled.transform.scale = 2;
  const ProjectModel q = project_of({scaled, plane(3, 2), box(4)});
  // Lifting the plane would hand it the group's scale of 2, so the whole ungroup is refused.
  EXPECT_EQ(outcome(q, Command{op::Ungroup{2}}), "a plane can't be scaled");
  EXPECT_EQ(outcome(q, Command{op::Ungroup{3}}), "node 3 is not a group");
  EXPECT_EQ(outcome(q, Command{op::Ungroup{9}}), "there is no node 9");
  EXPECT_EQ(outcome(q, Command{op::Ungroup{4}}), "ok");  // a feature without inputs
}

TEST(CommandDuplicate, CopiesTheSubtree) {
  const ProjectModel p = project_of(
      {named(group(1), "G"), named(sketch(2, 1), "s"), named(sketch(3, 1), "t"), named(sketch(4), "X")});
  auto r = round_trip(p, Command{op::Duplicate{1, std::nullopt}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names(*r), "G s t G copy s t X");
  // The copies stand right behind the original subtree and take ids from 5 on, in stored order,
  // which leaves next_id at 8.
  EXPECT_EQ(id_list(*r), "1 2 3 5 6 7 4");
  // The copied child points at the copied group, not at group 1.
  EXPECT_EQ(r->nodes[4].parent, 5u);
  EXPECT_EQ(r->next_id, 8u);
  auto chosen = round_trip(p, Command{op::Duplicate{1, 40}});
  ASSERT_TRUE(chosen);
  // A chosen id goes to the copied root, and its descendants count on from there.
  EXPECT_EQ(id_list(*chosen), "1 2 3 40 41 42 4");
  EXPECT_EQ(outcome(p, Command{op::Duplicate{1, 0}}), "node id 0 is taken");
  EXPECT_EQ(outcome(p, Command{op::Duplicate{1, 4}}), "node id 4 is taken");
  EXPECT_EQ(outcome(p, Command{op::Duplicate{9, std::nullopt}}), "there is no node 9");
}

TEST(CommandTreeEdit, TransformFromAffine) {
  const auto round = [](doc::Point3 rotate, doc::Point3 translate = {}) {
    doc::Transform t;
    t.rotate = rotate;
    t.translate = translate;
    return transform_from_affine(affine_of(t));
  };
  // With y at 90° the x and z turns share one axis and only z minus x counts. x becomes 0 and z
  // takes the whole difference, 0 − 30 = −30.
  EXPECT_EQ(round({30, 90, 0}).rotate, (doc::Point3{0, 90, -30}));
  EXPECT_EQ(round({0, 0, 270}).rotate, (doc::Point3{0, 0, -90}));
  EXPECT_EQ(round({10, 20, 30}).rotate, (doc::Point3{10, 20, 30}));
  // Lengths are rounded to six decimals: 0.0000004 drops to 0 and 1.0000005 goes up to 1.000001.
  const doc::Transform tiny = round({0, 0, 0}, {-1e-9, 0.0000004, 1.0000005});
  EXPECT_EQ(tiny.translate, (doc::Point3{0, 0, 1.000001}));
  // −0.0 equals 0.0, so the comparison above can't tell them apart; the sign bit has to be checked
  // by itself.
  EXPECT_FALSE(std::signbit(tiny.translate[0]));
  geom3d::Affine3 scaled;
  scaled.s = 2.0000000004;
  EXPECT_EQ(transform_from_affine(scaled).scale, 2.0);
}

}  // namespace
}  // namespace corvantile::command
