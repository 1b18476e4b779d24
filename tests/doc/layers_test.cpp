// The layer view: modifiers, layers and chains, and the commands that
// reorder them.

#include "doc/layers.h"

#include <gtest/gtest.h>

#include "command_fixtures.h"

namespace corvantile::command {
namespace {

using namespace testing;

// Starts from box(), so whatever isn't set here, such as the transform, is what that fixture
// gives.
doc::Node feature(std::uint64_t id, doc::Feature f, std::optional<std::uint64_t> parent = std::nullopt) {
  doc::Node n = box(id, parent);
  n.name = "f" + std::to_string(id);
  n.kind = doc::kind::Feature{std::move(f)};
  return n;
}

doc::Node shell(std::uint64_t id, std::optional<std::uint64_t> parent = std::nullopt) {
  return feature(id, doc::feature::Shell{1.0, {}}, parent);
}

doc::Node fillet(std::uint64_t id, std::optional<std::uint64_t> parent = std::nullopt) {
  return feature(id, doc::feature::Fillet{{doc::EdgeRef{}}, 1.0}, parent);
}

// The combine mode is a parameter because it decides whether the extrusion counts as a modifier:
// New does, Join doesn't.
doc::Node extrude(std::uint64_t id, doc::CombineMode combine,
                  std::optional<std::uint64_t> parent = std::nullopt) {
  doc::feature::Extrude e;
  e.distance = 5;
  e.combine = combine;
  return feature(id, e, parent);
}

TEST(Layers, ModifiersLayersAndChains) {
  EXPECT_TRUE(layers::is_modifier(shell(1)));
  EXPECT_TRUE(layers::is_modifier(extrude(1, doc::CombineMode::New)));
  EXPECT_FALSE(layers::is_modifier(extrude(1, doc::CombineMode::Join)));
  EXPECT_FALSE(layers::is_modifier(box(1)));
  EXPECT_FALSE(layers::is_modifier(group(1)));

  // F (fillet) > S (shell) > B (box).
  const std::vector<doc::Node> chain{fillet(1), shell(2, 1), box(3, 2)};
  // Climbs from the box through the shell to the fillet, the top of the chain; an id that isn't in
  // the list gives nullopt.
  EXPECT_EQ(layers::layer_of(chain, 3), 1u);
  EXPECT_EQ(layers::layer_of(chain, 2), 1u);
  EXPECT_EQ(layers::layer_of(chain, 9), std::nullopt);
  const layers::Stack s = layers::layer_stack(chain, 1);
  // Modifiers are listed from the base upwards, so the shell next to the box comes before the
  // fillet.
  EXPECT_EQ(s.modifiers, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(s.base, 3u);

  // A join extrude over a sketch: its own base, the sketch a layer.
  const std::vector<doc::Node> join{extrude(1, doc::CombineMode::Join), sketch(2, 1)};
  // Join isn't a modifier, so the stack stops at the extrusion and the sketch below it starts a
  // layer of its own.
  EXPECT_TRUE(layers::layer_stack(join, 1).modifiers.empty());
  EXPECT_EQ(layers::layer_of(join, 2), 2u);
  // A fillet over two children: each child is a layer.
  const std::vector<doc::Node> two{fillet(1), box(2, 1), box(3, 1)};
  // With two children there is no single node to descend to, so the fillet is its own base.
  EXPECT_EQ(layers::layer_stack(two, 1).base, 1u);
  EXPECT_EQ(layers::layer_of(two, 3), 3u);
  // A group as the only child: climbed through, not descended into.
  const std::vector<doc::Node> grouped{fillet(1), group(2, 1), box(3, 2)};
  EXPECT_EQ(layers::layer_of(grouped, 2), 1u);
  EXPECT_EQ(layers::layer_stack(grouped, 1).base, 1u);
}

// The operands are the layer, the modifier and its new index, counted from the base. Moving 1 to
// index 0 turns the modifiers {2, 1} into {1, 2}, so node 2 becomes the top and the tree reads 2 >
// 1 > 3. The translation and hidden state belong to the layer: they pass to the new top node, and
// node 1 is left with an identity transform and visible.
TEST(Layers, MoveModifier) {
  doc::Node f = fillet(1);
  f.transform.translate = {5, 0, 0};
  f.visible = false;
  const ProjectModel p = project_of({sketch(9), f, shell(2, 1), box(3, 2), sketch(8)});
  auto top = round_trip(p, Command{op::MoveModifier{1, 1, 0}});
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(id_list(*top), "9 2 1 3 8");
  EXPECT_FALSE(top->nodes[1].parent);
  EXPECT_EQ(top->nodes[2].parent, 2u);
  EXPECT_EQ(top->nodes[3].parent, 1u);
  EXPECT_EQ(top->nodes[1].transform.translate, (doc::Point3{5, 0, 0}));
  EXPECT_FALSE(top->nodes[1].visible);
  EXPECT_TRUE(top->nodes[2].transform.is_identity());
  EXPECT_TRUE(top->nodes[2].visible);

  // Shell 2 already stands at index 0, so the command succeeds with an empty batch to redo.
  ProjectModel same = p;
  auto noop = apply(same, Command{op::MoveModifier{1, 2, 0}});
  ASSERT_TRUE(noop);
  EXPECT_TRUE(std::get<op::Batch>(noop->redo.op).commands.empty());
  // An index past the end is accepted, not refused.
  EXPECT_EQ(outcome(p, Command{op::MoveModifier{1, 1, 99}}), "ok");
  EXPECT_EQ(outcome(p, Command{op::MoveModifier{2, 2, 0}}), "node 2 isn't a layer");
  EXPECT_EQ(outcome(p, Command{op::MoveModifier{1, 3, 0}}), "node 3 isn't a modifier of layer 1");
  EXPECT_EQ(outcome(p, Command{op::MoveModifier{1, 77, 0}}), "node 77 isn't a modifier of layer 1");
  EXPECT_EQ(outcome(p, Command{op::MoveModifier{70, 1, 0}}), "there is no node 70");
}

TEST(Layers, MoveLayers) {
  // G's children A, B, C; X and Y roots.
  const ProjectModel p =
      project_of({group(1), sketch(2, 1), sketch(3, 1), sketch(4, 1), sketch(5), sketch(6)});
  // Moves the ids under group 1 at the given index; nullopt puts them after its last child.
  const auto children = [&](std::vector<std::uint64_t> ids, std::optional<std::uint64_t> index) {
    auto r = round_trip(p, Command{op::MoveLayers{std::move(ids), 1, index}});
    return r ? id_list(*r) : r.error();
  };
  EXPECT_EQ(children({5, 6}, 1), "1 2 5 6 3 4");
  EXPECT_EQ(children({5, 6}, std::nullopt), "1 2 3 4 5 6");
  // The moved nodes keep the order they are given in, and those already in the group leave their
  // old places: 4 and 2 go before 3.
  EXPECT_EQ(children({4, 2}, 0), "1 4 2 3 5 6");
  // The largest index lands at the end like nullopt, so the position must not be computed in a way
  // that wraps.
  EXPECT_EQ(children({5, 6}, UINT64_MAX), "1 2 3 4 5 6");
  // One unknown id refuses the whole move, although node 5 exists.
  EXPECT_EQ(children({5, 99}, 0), "there is no node 99");
  EXPECT_EQ(children({}, 0), "1 2 3 4 5 6");
}

}  // namespace
}  // namespace corvantile::command
