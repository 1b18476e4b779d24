// Runs of tree commands applied together: every command that expands into
// many add_node, move and set commands (group, ungroup, duplicate,
// move_layers, a batch written by hand, the undo of each) must give the
// nodes, the redo, the undo, the changed ids and the error that applying the
// same commands one by one gives, leave the index answering for the list,
// and be undone exactly.

#include "doc/tree_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "command_fixtures.h"
#include "core/util/json.h"
#include "doc/command_tree.h"
#include "doc/write.h"

namespace corvantile::command {
namespace {

using namespace testing;

// The commands an undo or redo holds, as text.
std::string command_text(const Command& c) {
  return std::visit(
      [&](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::Batch>) {
          std::string out = "[";
          for (const Command& inner : o.commands) out += command_text(inner) + "; ";
          return out + "]";
        } else if constexpr (std::is_same_v<T, op::Move>) {
          return "move " + std::to_string(o.id) + " to " + (o.parent ? std::to_string(*o.parent) : "top") +
                 " at " + (o.index ? std::to_string(*o.index) : "end");
        } else if constexpr (std::is_same_v<T, op::AddNode>) {
          return "add " + doc::write_node_compact(o.node) + " at " +
                 (o.index ? std::to_string(*o.index) : "end");
        } else if constexpr (std::is_same_v<T, op::Delete>) {
          return "delete " + std::to_string(o.id);
        } else if constexpr (std::is_same_v<T, op::Set>) {
          return "set " + std::to_string(o.id) + " " + o.path + " " + json::write(o.value);
        } else if constexpr (std::is_same_v<T, op::Restore>) {
          std::string out = "restore";
          for (std::size_t i = 0; i < o.nodes.size(); ++i)
            out += " " + std::to_string(o.positions[i]) + ":" + doc::write_node_compact(o.nodes[i]);
          return out;
        } else {
          return display_label(c);
        }
      },
      c.op);
}

// What a command did: its error, or the nodes, next_id, redo, undo and
// changed ids.
std::string outcome_text(ProjectModel& p, const Command& c) {
  auto r = apply(p, c);
  if (!r) return "error: " + doc::display_doc_error(r.error());
  std::string out = document_text(p) + "next " + std::to_string(p.next_id) + "\nredo " +
                    command_text(r->redo) + "\nundo " + command_text(r->undo) + "\nchanged";
  for (std::uint64_t id : r->changed) out += " " + std::to_string(id);
  return out;
}

// The first line where two texts differ (a whole project's text is too
// long for a readable difference).
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      const auto rest = [&](const std::string& s) { return s.substr(start, s.find('\n', i) - start); };
      return "line " + std::to_string(line) + ": " + rest(a) + " | " + rest(b);
    }
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return a.size() == b.size() ? "" : "one text ends at line " + std::to_string(line);
}

// Applies the command to copies of the project with runs applied together
// and one by one, expects the same outcome, and undoes and redoes it.
// Returns the project as the runs left it.
ProjectModel expect_same_as_one_by_one(const ProjectModel& start, const Command& c, const std::string& step) {
  ProjectModel single = start;
  std::string one_by_one;
  {
    const TreeBatchRunForTests never(SIZE_MAX);
    one_by_one = outcome_text(single, c);
  }
  const TreeBatchRunForTests always(1);
  ProjectModel together = start;
  EXPECT_EQ(first_difference(outcome_text(together, c), one_by_one), "") << step << ": " << command_text(c);
  expect_index_answers(together, step);
  if (!one_by_one.starts_with("error")) {
    // The undo and redo, run together too, give back both documents.
    ProjectModel p = start;
    auto r = apply(p, c);
    ProjectModel undone = p;
    ProjectModel redone = start;
    EXPECT_TRUE(r && apply(undone, r->undo) && apply(redone, r->redo)) << step;
    undone.next_id = start.next_id;
    EXPECT_EQ(first_difference(document_text(undone), document_text(start)), "") << step << ": undo";
    EXPECT_EQ(first_difference(document_text(redone), document_text(p)), "") << step << ": redo";
  }
  return together;
}

// A random tree in tree order: groups and boxes hold children, sketches and
// planes don't.
ProjectModel random_tree(std::mt19937& rng, std::size_t count) {
  std::vector<doc::Node> nodes;
  std::vector<std::uint64_t> open;  // holders on the current path
  for (std::uint64_t id = 1; id <= count; ++id) {
    const std::size_t depth = rng() % (open.size() + 1);
    open.resize(depth);
    const std::optional<std::uint64_t> parent =
        open.empty() ? std::nullopt : std::optional<std::uint64_t>(open.back());
    doc::Node n;
    switch (rng() % 4) {
      case 0:
        n = group(id, parent);
        break;
      case 1:
        n = box(id, parent);
        break;
      case 2:
        n = sketch(id, parent);
        break;
      default:
        n = plane(id, parent);
        break;
    }
    if (holds_children(n) && open.size() < 4) open.push_back(id);
    nodes.push_back(std::move(n));
  }
  return project_of(std::move(nodes));
}

Command random_tree_command(std::mt19937& rng, const ProjectModel& p) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const auto any_id = [&]() -> std::uint64_t {
    if (pick(40) == 0) return 9000 + pick(3);  // now and then an id no node has
    return p.nodes[pick(p.nodes.size())].id;
  };
  const auto holder = [&]() -> std::optional<std::uint64_t> {
    std::vector<std::uint64_t> holders;
    for (const doc::Node& n : p.nodes)
      if (holds_children(n)) holders.push_back(n.id);
    if (holders.empty() || pick(4) == 0) return std::nullopt;
    if (pick(30) == 0) return any_id();  // maybe no holder at all
    return holders[pick(holders.size())];
  };
  const auto ids = [&](std::size_t most) {
    std::vector<std::uint64_t> out(1 + pick(most));
    for (auto& id : out) id = any_id();
    return out;
  };
  const auto index = [&]() -> std::optional<std::uint64_t> {
    switch (pick(4)) {
      case 0:
        return std::nullopt;
      case 1:
        return 1000 + pick(3);  // past the end
      default:
        return pick(5);
    }
  };
  switch (pick(6)) {
    case 0:
      return Command{op::Group{pick(8) == 0 ? std::optional<std::uint64_t>(any_id()) : std::nullopt,
                               std::nullopt, ids(14)}};
    case 1:
      return Command{op::Ungroup{any_id()}};
    case 2:
      return Command{op::Duplicate{
          any_id(), pick(6) == 0 ? std::optional<std::uint64_t>(5000 + pick(3)) : std::nullopt}};
    case 3:
      return Command{op::MoveLayers{ids(14), holder(), index()}};
    default: {
      // A batch written by hand: nodes added, moved and changed, a failure
      // now and then.
      op::Batch b;
      std::uint64_t next = p.next_id;
      for (std::size_t i = 0, n = 8 + pick(12); i < n; ++i) {
        switch (pick(5)) {
          case 0:
            b.commands.push_back(Command{op::AddNode{plane(next++, holder()), index()}});
            break;
          case 1:
            b.commands.push_back(Command{op::Set{any_id(), "name", doc::Json("n" + std::to_string(i))}});
            break;
          case 2:
            b.commands.push_back(Command{op::AddNode{group(next++, holder()), index()}});
            break;
          default:
            b.commands.push_back(Command{op::Move{any_id(), holder(), index()}});
            break;
        }
      }
      return Command{std::move(b)};
    }
  }
}

TEST(TreeBatch, RunsTogetherGiveWhatOneByOneGives) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    ProjectModel p = random_tree(rng, 24 + seed * 3);
    for (int i = 0; i < 25; ++i) {
      const Command c = random_tree_command(rng, p);
      p = expect_same_as_one_by_one(p, c, "seed " + std::to_string(seed) + " step " + std::to_string(i));
      if (p.nodes.size() > 400) p = random_tree(rng, 30);
    }
  }
}

// Wide sibling lists (blocks split and emptied) and deep ones.
TEST(TreeBatch, WideAndDeepTrees) {
  std::vector<doc::Node> wide{group(1)};
  for (std::uint64_t id = 2; id <= 800; ++id) wide.push_back(id % 7 == 0 ? group(id, 1) : plane(id, 1));
  wide.push_back(group(801));
  for (std::uint64_t id = 802; id <= 850; ++id) wide.push_back(plane(id));
  const ProjectModel p = project_of(std::move(wide));
  std::vector<std::uint64_t> all;
  for (std::uint64_t id = 780; id > 3; id -= 2) all.push_back(id);
  const std::vector<Command> commands{
      Command{op::Ungroup{1}},
      Command{op::Duplicate{1, std::nullopt}},
      Command{op::Group{std::nullopt, std::nullopt, all}},
      Command{op::MoveLayers{all, 801, 0}},
      Command{op::MoveLayers{all, 801, 2}},
      Command{op::MoveLayers{all, std::nullopt, 300}},
      Command{op::MoveLayers{all, 1, 100000}},
  };
  for (std::size_t i = 0; i < commands.size(); ++i)
    expect_same_as_one_by_one(p, commands[i], "wide " + std::to_string(i));

  // A chain of 300 groups, each inside the one before.
  std::vector<doc::Node> deep{group(1)};
  for (std::uint64_t id = 2; id <= 300; ++id) deep.push_back(group(id, id - 1));
  for (std::uint64_t id = 301; id <= 340; ++id) deep.push_back(plane(id));
  const ProjectModel q = project_of(std::move(deep));
  std::vector<std::uint64_t> planes;
  for (std::uint64_t id = 301; id <= 340; ++id) planes.push_back(id);
  expect_same_as_one_by_one(q, Command{op::MoveLayers{planes, 300, 3}}, "deep down");
  expect_same_as_one_by_one(q, Command{op::MoveLayers{{301, 302, 200, 303}, 250, std::nullopt}},
                            "into itself");
  expect_same_as_one_by_one(q, Command{op::Duplicate{1, std::nullopt}}, "deep copy");
}

// Moves to random places of sibling lists many blocks long: a run finds
// places along the list and anywhere in it.
TEST(TreeBatch, RandomPlacesInLongSiblingLists) {
  std::mt19937 rng(7);
  std::vector<doc::Node> nodes{group(1)};
  for (std::uint64_t id = 2; id <= 1500; ++id) nodes.push_back(plane(id, 1));
  for (std::uint64_t id = 1501; id <= 1600; ++id) nodes.push_back(plane(id));
  ProjectModel p = project_of(std::move(nodes));
  for (int step = 0; step < 6; ++step) {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = 2; id <= 1600; ++id)
      if (rng() % 5 == 0) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), rng);
    const std::optional<std::uint64_t> parent =
        step % 2 == 0 ? std::optional<std::uint64_t>(1) : std::nullopt;
    const std::optional<std::uint64_t> index =
        step == 4 ? std::nullopt : std::optional<std::uint64_t>(rng() % 1700);
    p = expect_same_as_one_by_one(p, Command{op::MoveLayers{ids, parent, index}},
                                  "step " + std::to_string(step));
  }
}

// A project file's order need not be tree order: the nodes end up where the
// one-by-one commands put them once the list is in tree order.
TEST(TreeBatch, ListOutOfTreeOrder) {
  std::vector<doc::Node> nodes{plane(3, 1), group(1), plane(4), plane(2, 1), group(5)};
  for (std::uint64_t id = 6; id <= 20; ++id) nodes.push_back(plane(id, id % 2 == 0 ? 5 : 1));
  const ProjectModel p = project_of(std::move(nodes));
  const std::vector<Command> commands{
      Command{op::Group{std::nullopt, std::nullopt, {20, 3, 4, 6, 7, 8, 9, 10, 11}}},
      Command{op::Ungroup{1}},
      Command{op::MoveLayers{{2, 3, 6, 7, 8, 9, 10, 11, 12}, 5, 1}},
  };
  for (const Command& c : commands) {
    ProjectModel single = p;
    ProjectModel together = p;
    {
      const TreeBatchRunForTests never(SIZE_MAX);
      ASSERT_TRUE(apply(single, c));
    }
    const TreeBatchRunForTests always(1);
    ASSERT_TRUE(apply(together, c));
    EXPECT_EQ(first_difference(document_text(together), document_text(single)), "") << command_text(c);
    expect_index_answers(together, command_text(c));
  }
}

// A batch that fails after a long run leaves the project as it was.
TEST(TreeBatch, FailureAfterARunUndoesIt) {
  std::vector<doc::Node> nodes{group(1)};
  for (std::uint64_t id = 2; id <= 60; ++id)
    nodes.push_back(plane(id, id < 30 ? 1 : std::optional<std::uint64_t>()));
  const ProjectModel start = project_of(std::move(nodes));
  ProjectModel p = start;
  ASSERT_TRUE(apply(p, Command{op::Move{45, 1, 0}}));  // tree order and the index as a command leaves them
  const ProjectModel before = p;
  op::Batch b;
  for (std::uint64_t id = 30; id < 60; ++id) b.commands.push_back(Command{op::Move{id, 1, 2}});
  b.commands.push_back(Command{op::AddNode{plane(70, 1), 0}});
  b.commands.push_back(Command{op::Set{70, "transform.scale", doc::Json(2.0)}});  // a plane can't be scaled
  auto r = apply(p, Command{std::move(b)});
  ASSERT_FALSE(r);
  EXPECT_EQ(doc::display_doc_error(r.error()), "a plane can't be scaled");
  EXPECT_EQ(document_text(p), document_text(before));
  EXPECT_EQ(p.nodes, before.nodes);
  EXPECT_EQ(p.next_id, before.next_id);
  EXPECT_EQ(p.undo_stack.size(), before.undo_stack.size());
  expect_index_answers(p, "after the failure");
  ASSERT_TRUE(apply(p, Command{op::Ungroup{1}}));
  expect_index_answers(p, "the next command");
}

}  // namespace
}  // namespace corvantile::command
