// The index `apply` keeps across commands: a seeded run of tree edits
// (adds, moves with and without a place, groups, ungroups, duplicates,
// deletes, failures halfway through a batch, undo and redo) must give the
// same nodes as the same command run on the plain list and put into tree
// order, and the index must answer for the list after every step.

#include "doc/node_lookup.h"

#include <gtest/gtest.h>

#include <random>

#include "command_fixtures.h"
#include "doc/command_tree.h"

namespace corvantile::command {
namespace {

using namespace testing;

Command cmd(Op o) {
  return Command{std::move(o)};
}

Command random_command(std::mt19937& rng, const ProjectModel& p) {
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const auto any_id = [&]() -> std::uint64_t {
    // Now and then an id no node has.
    if (p.nodes.empty() || pick(12) == 0) return 9000 + pick(5);
    return p.nodes[pick(p.nodes.size())].id;
  };
  const auto any_parent = [&]() -> std::optional<std::uint64_t> {
    std::vector<std::uint64_t> holders;
    for (const doc::Node& n : p.nodes)
      if (holds_children(n)) holders.push_back(n.id);
    if (holders.empty() || pick(3) == 0) return std::nullopt;
    return holders[pick(holders.size())];
  };
  const auto any_index = [&]() -> std::optional<std::uint64_t> {
    if (pick(2) == 0) return std::nullopt;
    return pick(6);
  };
  switch (pick(11)) {
    case 0:
    case 1: {
      const std::uint64_t id = p.next_id;
      doc::Node n = pick(2) == 0 ? group(id, any_parent())
                                 : (pick(2) == 0 ? box(id, any_parent()) : plane(id, any_parent()));
      return cmd(op::AddNode{std::move(n), any_index()});
    }
    case 2:
    case 3:
      return cmd(op::Move{any_id(), any_parent(), any_index()});
    case 4:
      return cmd(op::Group{std::nullopt, std::nullopt, {any_id(), any_id()}});
    case 5:
      return cmd(op::Ungroup{any_id()});
    case 6:
      return cmd(op::Duplicate{any_id(), std::nullopt});
    case 7:
      return cmd(op::Delete{any_id()});
    case 8:
      return cmd(op::Set{any_id(), "name", doc::Json("renamed")});
    case 9: {
      // Changes made, then a failure: all of it undone.
      std::vector<Command> batch;
      batch.push_back(cmd(op::AddNode{plane(p.next_id, any_parent()), any_index()}));
      batch.push_back(cmd(op::Move{any_id(), any_parent(), any_index()}));
      batch.push_back(cmd(op::Delete{any_id()}));
      batch.push_back(cmd(op::Delete{123456}));
      return cmd(op::Batch{std::move(batch)});
    }
    default:
      return cmd(op::TransformBy{{any_id()}, by::Translate{{1.0, 0.0, 0.0}}});
  }
}

TEST(NodeLookup, KeptIndexGivesWhatThePlainListGives) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    ProjectModel p = project_of({group(1), box(2, 1), group(3, 1), plane(4, 3), sketch(5), box(6), group(7)});
    for (int i = 0; i < 300; ++i) {
      const std::string step = "seed " + std::to_string(seed) + " step " + std::to_string(i);
      const std::uint32_t roll = rng() % 10;
      if (roll == 0) {
        (void)undo(p);
      } else if (roll == 1) {
        (void)redo(p);
      } else {
        const Command c = random_command(rng, p);
        // The plain list: no index, put in tree order afterwards.
        doc::Document plain = p;
        const std::vector<doc::Node> before = p.nodes;
        const bool plain_ok = apply_one(plain, c).has_value();
        if (plain_ok) normalise_tree_order(plain.nodes);
        const auto applied = apply(p, c);
        ASSERT_EQ(applied.has_value(), plain_ok) << step << " " << display_label(c);
        if (plain_ok)
          ASSERT_EQ(p.nodes, plain.nodes) << step << " " << display_label(c);
        else
          ASSERT_EQ(p.nodes, before) << step << " " << display_label(c);
      }
      expect_index_answers(p, step);
    }
  }
}

// A list changed outside a command (here: the same length, other ids) is
// not answered for from the old positions.
TEST(NodeLookup, ACopyOrAnotherListStartsAfresh) {
  ProjectModel p = project_of({group(1), box(2, 1), plane(3)});
  ASSERT_TRUE(apply(p, cmd(op::Move{3, 1, std::nullopt})));
  ASSERT_TRUE(p.node_lookup.covers(p.nodes));
  const ProjectModel copy = p;
  EXPECT_FALSE(copy.node_lookup.covers(copy.nodes));
  p.nodes = {group(7), plane(8), plane(9)};
  p.next_id = 10;
  ASSERT_TRUE(apply(p, cmd(op::Move{9, 7, std::nullopt})));
  EXPECT_EQ(p.nodes[1].id, 9u);
  EXPECT_EQ(p.nodes[1].parent, 7u);
  expect_index_answers(p, "after the list was replaced");
}

}  // namespace
}  // namespace corvantile::command
