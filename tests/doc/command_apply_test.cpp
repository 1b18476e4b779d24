// The applier: history and revisions, failures that change nothing, tree
// order, labels, and the primitive node commands with their inverses.

#include "doc/command_apply.h"

#include <gtest/gtest.h>

#include <limits>

#include "command_fixtures.h"
#include "doc/command_nodes.h"
#include "doc/command_tree.h"
#include "support/temp_dir.h"

namespace corvantile::command {
namespace {

using namespace testing;

Command cmd(Op o) {
  return Command{std::move(o)};
}

Command del(std::uint64_t id) {
  return cmd(op::Delete{id});
}

Command add(doc::Node n, std::optional<std::uint64_t> index = std::nullopt) {
  return cmd(op::AddNode{std::move(n), index});
}

// The value is a null: these commands are built for display_label, which goes by the path, and are
// not applied.
Command set_path(std::uint64_t id, std::string path) {
  return cmd(op::Set{id, std::move(path), doc::Json()});
}

// Success becomes the text "ok", so a single EXPECT_EQ covers both outcomes and prints the message
// when they differ.
std::string error_of(const doc::DocResult<Applied>& r) {
  return r ? "ok" : doc::display_doc_error(r.error());
}

TEST(CommandApply, HistoryCountsOnlySuccessfulCommands) {
  ProjectModel p = new_project("p");
  ASSERT_TRUE(apply(p, add(group(1))));
  const ProjectModel before = p;
  // Node 7 doesn't exist. The refused command must leave document, undo stack and revision where
  // the first add put them, at one entry and revision 1.
  EXPECT_EQ(error_of(apply(p, del(7))), "there is no node 7");
  EXPECT_EQ(document_text(p), document_text(before));
  EXPECT_EQ(p.undo_stack.size(), 1u);
  EXPECT_EQ(p.revision, 1u);
  ASSERT_TRUE(apply(p, add(sketch(2, 1))));
  // An empty batch changes no node but still succeeds, so it counts as revision 3 and gets an
  // entry with the general label Change.
  ASSERT_TRUE(apply(p, cmd(op::Batch{})));
  EXPECT_EQ(p.revision, 3u);
  EXPECT_EQ(p.revision_counter, 3u);
  ASSERT_EQ(p.undo_stack.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(p.undo_stack[i].revision, i + 1);
  EXPECT_EQ(p.undo_stack[2].label, "Change");
  EXPECT_TRUE(p.redo_stack.empty());
  EXPECT_EQ(p.undo_stack[0].label, "Add");
  auto labelled = apply(p, del(2), "Mine");
  ASSERT_TRUE(labelled);
  EXPECT_EQ(p.undo_stack.back().label, "Mine");
}

TEST(CommandApply, NewProject) {
  const ProjectModel p = new_project("Bracket");
  EXPECT_EQ(p.name, "Bracket");
  EXPECT_EQ(p.units, "mm");
  // 0 can't be a node's id, so the first one to hand out is 1.
  EXPECT_EQ(p.next_id, 1u);
  EXPECT_TRUE(p.view.is_object() && p.view.empty());
  EXPECT_EQ(p.revision, 0u);
}

TEST(CommandApply, Labels) {
  by::Rotate rot;
  op::Import imp;
  imp.file = "art/logo.svg";
  op::AddFeature cyl;
  cyl.feature = doc::feature::Primitive{doc::prim::Cylinder{1, 2}};
  op::AddFeature cut;
  cut.feature = doc::feature::Boolean{doc::BooleanOp::Subtract};
  op::SketchBoolean inter;
  inter.combine = doc::BooleanOp::Intersect;
  // A Set is labelled by its path, a feature by its kind. Restore reads Delete because it is the
  // inverse of one. A batch takes the label its commands agree on, looking into nested batches
  // too; with Rename next to Show or Hide it falls back to Change.
  const std::vector<std::pair<Command, std::string>> cases{
      {cmd(imp), "Import art/logo.svg"},
      {cmd(op::AddSketch{}), "New Sketch"},
      {cmd(inter), "Intersect"},
      {cmd(cyl), "Cylinder"},
      {cmd(cut), "Subtract"},
      {set_path(1, "transform.translate"), "Move"},
      {set_path(1, "options"), "Change Option"},
      {set_path(1, ""), "Change Option"},
      {set_path(1, "next_entity"), "Edit Sketch"},
      {set_path(1, "visible"), "Show or Hide"},
      {cmd(op::SetProject{"export", {}}), "Change Export Settings"},
      {cmd(op::SetProject{"view", {}}), "Change Project"},
      {cmd(op::SetProject{"name", {}}), "Rename Project"},
      {cmd(op::TransformBy{{1}, rot}), "Rotate"},
      {cmd(op::Restore{}), "Delete"},
      {cmd(op::Batch{{set_path(1, "name"), set_path(2, "name")}}), "Rename"},
      {cmd(op::Batch{{set_path(1, "name"), set_path(2, "visible")}}), "Change"},
      {cmd(op::Batch{{cmd(op::Batch{{set_path(1, "name")}}), set_path(2, "name")}}), "Rename"},
      {cmd(op::Batch{{del(3)}}), "Delete"},
  };
  for (const auto& [c, label] : cases) EXPECT_EQ(display_label(c), label);
}

TEST(CommandApply, PutsNodesIntoTreeOrderUnlessSomeAreUnreachable) {
  // A child stored before its group: the next command sorts it in.
  ProjectModel p = project_of({sketch(2, 1), group(1), sketch(3)});
  // The empty batch does nothing by itself, so the new order comes from the sorting that follows a
  // successful command.
  ASSERT_TRUE(apply(p, cmd(op::Batch{})));
  EXPECT_EQ(id_list(p), "1 2 3");
  // A node whose parent is gone keeps the stored order of everything.
  ProjectModel q = project_of({sketch(2, 9), group(1), sketch(3, 1)});
  // The walk from the top can't reach node 2, whose parent 9 is missing. Sorting by that walk
  // would lose it, so the stored order stays.
  ASSERT_TRUE(apply(q, cmd(op::Batch{})));
  EXPECT_EQ(id_list(q), "2 1 3");
}

// Everything of a document a failed command must leave alone: what a save
// writes, every asset path (kept or not) and next_id.
std::string whole_document(const doc::Document& d) {
  std::string out = document_text(d);
  for (const auto& [path, bytes] : d.assets) out += "asset " + path + "\n";
  return out + "next_id " + std::to_string(d.next_id) + "\n";
}

TEST(CommandApply, FailuresHalfwayAreUndoneExactly) {
  // A batch changes the document in place step by step; its last command
  // fails, and every kind of change before it must be taken back.
  const std::string font = corvantile::testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ProjectModel start = project_of({group(1), sketch(2, 1), sketch(3, 1), plane(4), box(5)});
  start.assets["assets/fonts/kept.ttf"] = std::make_shared<const std::string>(font);
  start.view = parse(R"({"zoom": 2})");
  const Command fails = del(99);
  // Adds the failing delete at the end, so the commands before it have already changed the
  // document when the batch fails.
  const auto failing = [&](std::vector<Command> before) {
    before.push_back(fails);
    return cmd(op::Batch{std::move(before)});
  };
  op::Import import;
  import.file = "logo.svg";
  import.data = std::make_shared<const std::string>(R"(<svg xmlns="http://www.w3.org/2000/svg"/>)");
  op::Restore orphan;
  orphan.nodes = {sketch(20, 77)};  // inserted, then its missing parent fails the restore itself
  orphan.positions = {0};
  // Group and restore fail on their own: the first names the missing node 99 after two real ones,
  // the second finds no parent 77. The other cases rely on the closing delete of node 99.
  const std::vector<std::pair<std::string, Command>> cases{
      {"add_node", failing({add(sketch(10), 0), add(sketch(11, 1))})},
      {"delete", failing({del(1), del(4)})},
      {"move", failing({cmd(op::Move{5, 1, 0}), cmd(op::Move{2, std::nullopt, 0})})},
      {"set",
       failing({cmd(op::Set{3, "name", parse(R"("renamed")")}), cmd(op::Set{5, "visible", parse("false")})})},
      {"set_project",
       failing({cmd(op::SetProject{"name", parse(R"("q")")}), cmd(op::SetProject{"view.zoom", parse("5")}),
                cmd(op::SetProject{"export.split", parse("true")})})},
      {"import", failing({cmd(import), cmd(import)})},
      {"fonts", failing({cmd(op::RemoveFont{"assets/fonts/kept.ttf"}),
                         cmd(op::AddFont{"new.ttf", std::make_shared<const std::string>(font)})})},
      {"group", cmd(op::Group{30, std::nullopt, {3, 4, 99}})},
      {"duplicate", failing({cmd(op::Duplicate{1, std::nullopt}), cmd(op::Duplicate{5, 50})})},
      {"restore", cmd(orphan)},
      {"nested batch", failing({cmd(op::Batch{{del(2), add(group(12))}}), del(3)})},
  };
  for (const auto& [name, c] : cases) {
    ProjectModel p = start;
    const auto r = apply(p, c);
    EXPECT_FALSE(r) << name;
    EXPECT_EQ(whole_document(p), whole_document(start)) << name;
    EXPECT_EQ(p.revision, 0u) << name;
    EXPECT_TRUE(p.undo_stack.empty()) << name;
  }
}

TEST(CommandTree, InTreeOrder) {
  const std::vector<std::pair<std::vector<doc::Node>, bool>> cases{
      {{}, true},
      {{group(1), sketch(2, 1), group(3, 1), sketch(4, 3), sketch(5, 1), sketch(6)}, true},
      {{group(1), sketch(6), sketch(2, 1)}, false},                  // a child after a sibling of its parent
      {{sketch(2, 1), group(1)}, false},                             // a child before its parent
      {{group(1), group(3, 1), sketch(2, 3), sketch(4, 9)}, false},  // a parent that is no node
  };
  for (const auto& [nodes, expected] : cases) {
    EXPECT_EQ(in_tree_order(nodes), expected) << nodes.size();
    // The same answer as the walk itself.
    const std::vector<std::size_t> order = tree_order(nodes, std::nullopt);
    // A list is in tree order when the walk visits positions 0, 1, 2 and so on, leaving none out.
    // For nodes 1, 6, 2 with 2 inside 1 the walk gives 0, 2, 1; with the missing parent 9 it gives
    // three positions for four nodes. Either way identity is false.
    bool identity = order.size() == nodes.size();
    for (std::size_t i = 0; i < order.size() && identity; ++i) identity = order[i] == i;
    EXPECT_EQ(identity, expected) << nodes.size();
  }
}

TEST(CommandTree, Walks) {
  const std::vector<doc::Node> nodes{group(1), sketch(2, 1), box(4), sketch(3, 1), group(5, 4), sketch(6, 5)};
  // Groups are passed through but not listed: 1 and 5 are absent, and 6 comes after 4, the feature
  // it lies in.
  EXPECT_EQ(nodes_in_tree_order(nodes), (std::vector<std::uint64_t>{2, 3, 4, 6}));
  EXPECT_EQ(tree_order(nodes, 1), (std::vector<std::size_t>{1, 3}));
  // The way up from 6 passes group 5 and finds box 4. Node 4 is a feature itself but has none
  // above it, and an id without a node gives false.
  EXPECT_TRUE(is_inside_feature(nodes, 6));
  EXPECT_FALSE(is_inside_feature(nodes, 2));
  EXPECT_FALSE(is_inside_feature(nodes, 4));
  EXPECT_FALSE(is_inside_feature(nodes, 99));
  EXPECT_EQ(subtree_ids(nodes, 4), (std::vector<std::uint64_t>{4, 5, 6}));
  EXPECT_EQ(sibling_index(nodes, 3), 1u);
  EXPECT_EQ(insert_position({}, std::nullopt, 0), 0u);
  // Siblings at positions [1, 4, 6], index 1: in front of position 4.
  const std::vector<doc::Node> spread{group(1),     sketch(2, 1), sketch(3),   sketch(4),
                                      sketch(5, 1), sketch(6),    sketch(7, 1)};
  // The result is a position in the stored list, not among the siblings. An index past the last
  // sibling, or a parent without children, gives the end of the list, 7; sorting into tree order
  // can then move the node to its place.
  EXPECT_EQ(insert_position(spread, 1, 1), 4u);
  EXPECT_EQ(insert_position(spread, 1, 3), 7u);
  EXPECT_EQ(insert_position(spread, 3, 0), 7u);
}

// With 200000 groups nested in one another, a function calling itself per level could use up the
// stack, so the walks have to be loops.
TEST(CommandTree, DeepChainsAndLoopsNeedNoRecursion) {
  std::vector<doc::Node> chain;
  const std::uint64_t n = 200000;
  for (std::uint64_t i = 1; i <= n; ++i) chain.push_back(i == 1 ? group(1) : group(i, i - 1));
  EXPECT_EQ(tree_order(chain, std::nullopt).size(), n);
  EXPECT_EQ(subtree_ids(chain, 1).size(), n);
  EXPECT_FALSE(first_in_parent_loop(chain));
  // Now node 1 hangs below node 200000 and no node is at the top, so a walk from the top finds
  // nothing. The way up in is_inside_feature must end in spite of the loop, or it would run
  // forever.
  chain[0].parent = n;  // the chain closes into one loop
  EXPECT_TRUE(tree_order(chain, std::nullopt).empty());
  EXPECT_EQ(first_in_parent_loop(chain), 1u);
  EXPECT_FALSE(is_inside_feature(chain, 5));
}

TEST(CommandNodes, AddNode) {
  ProjectModel p = project_of({group(1), sketch(2, 1), sketch(3, 1)});
  // Index 0 counts among the children of group 1, so 10 lands after the group and before 2.
  // next_id moves past the added id, to 11.
  auto first = round_trip(p, add(sketch(10, 1), 0));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(id_list(*first), "1 10 2 3");
  EXPECT_EQ(first->next_id, 11u);
  auto last = round_trip(p, add(sketch(4, 1), 7));
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(id_list(*last), "1 2 3 4");

  // Three nodes with one thing wrong each: a plane with a scale, an infinite rotation, and an
  // import whose asset isn't in the project.
  doc::Node scaled = plane(4);
  scaled.transform.scale = 2.0;
  doc::Node odd = sketch(4);
  odd.transform.rotate[1] = std::numeric_limits<double>::infinity();
  doc::Node import = sketch(4);
  doc::kind::Import imp;
  imp.asset = "assets/a.svg";
  imp.file = "a.svg";
  import.kind = imp;
  // An id must leave room for next_id, which becomes the id plus one: the largest 64-bit number
  // would wrap to 0, so it is refused, while one less is accepted below and takes next_id to the
  // maximum.
  const std::vector<std::pair<Command, std::string>> failures{
      {add(sketch(0)), "node id 0 is taken"},
      {add(sketch(2)), "node id 2 is taken"},
      {add(sketch(std::numeric_limits<std::uint64_t>::max())),
       "node id 18446744073709551615 is too large: the largest id a node may have is 18446744073709551614"},
      {add(sketch(4, 9)), "there is no node 9"},
      {add(sketch(4, 2)), "node 2 is not a group or a feature"},
      {add(scaled), "a plane can't be scaled"},
      {add(odd), "a transform's numbers must be finite"},
      {add(import), "the project has no file assets/a.svg"},
  };
  for (const auto& [c, text] : failures) EXPECT_EQ(outcome(p, c), text);
  // The largest id that still leaves room for next_id.
  auto big = round_trip(p, add(sketch(std::numeric_limits<std::uint64_t>::max() - 1)));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->next_id, std::numeric_limits<std::uint64_t>::max());
}

TEST(CommandNodes, DeleteSubtreeAndUndo) {
  const ProjectModel p =
      project_of({sketch(9), group(1), group(2, 1), sketch(5, 2), sketch(3, 1), sketch(8)});
  ProjectModel q = p;
  // The subtree is stored at positions 1 to 4 as nodes 1, 2, 5, 3. changed lists their ids in
  // ascending order, while Restore keeps the old positions so that undo can put the nodes back
  // between 9 and 8.
  auto applied = apply(q, del(1));
  ASSERT_TRUE(applied);
  EXPECT_EQ(id_list(q), "9 8");
  EXPECT_EQ(applied->changed, (std::vector<std::uint64_t>{1, 2, 3, 5}));
  const auto* restore = std::get_if<op::Restore>(&applied->undo.op);
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(restore->positions, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(round_trip(p, del(1)));
  EXPECT_EQ(outcome(p, del(4)), "there is no node 4");
}

TEST(CommandNodes, TheTreeHasABoundedSize) {
  // One node short of the bound: one more fits, then nothing does, and a
  // duplicate is refused before it copies.
  std::vector<doc::Node> nodes;
  nodes.reserve(kMaxNodes);
  nodes.push_back(group(1));
  // The loop stops before kMaxNodes: with the group this gives 199999 nodes, ids 1 to 199999.
  for (std::uint64_t id = 2; id < kMaxNodes; ++id) nodes.push_back(plane(id));
  ProjectModel p = project_of(std::move(nodes));
  ASSERT_TRUE(apply(p, add(plane(kMaxNodes))));
  const std::string full = "the project would hold 200001 nodes, more than the 200000 a project may hold";
  EXPECT_EQ(error_of(apply(p, add(plane(kMaxNodes + 1)))), full);
  EXPECT_EQ(error_of(apply(p, cmd(op::AddPlane{}))), full);
  // Group 1 has no children, so its copy would add one node, which gives the same 200001 in the
  // message.
  EXPECT_EQ(error_of(apply(p, cmd(op::Duplicate{1, std::nullopt}))), full);
  EXPECT_EQ(error_of(apply(p, cmd(op::Restore{{plane(kMaxNodes + 1)}, {0}}))), full);
  EXPECT_EQ(p.nodes.size(), kMaxNodes);
  EXPECT_EQ(p.revision, 1u);
}

TEST(CommandNodes, Restore) {
  const ProjectModel p = project_of({group(1)});
  // Child listed before its parent; positions past the end append.
  auto r = round_trip(p, cmd(op::Restore{{sketch(3, 2), group(2, 1)}, {50, 50}}));
  // Node 3 can stand before its parent 2 because parents are checked after the nodes are in; tree
  // order then puts 2 in front.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(id_list(*r), "1 2 3");
  EXPECT_EQ(r->next_id, 4u);
  ProjectModel q = p;
  auto applied = apply(q, cmd(op::Restore{{sketch(3, 2), group(2, 1)}, {50, 50}}));
  ASSERT_TRUE(applied);
  // Deleting 2 takes 3 along, so one Delete is the whole inverse.
  EXPECT_EQ(std::get<op::Delete>(applied->undo.op).id, 2u);
  EXPECT_EQ(applied->changed, (std::vector<std::uint64_t>{3, 2}));

  auto empty = round_trip(p, cmd(op::Restore{}));
  ASSERT_TRUE(empty);
  doc::Node scaled = plane(5);
  scaled.transform.scale = 3;
  // An import whose file a save left out, the node being deleted then.
  doc::Node import = sketch(2);
  doc::kind::Import imp;
  imp.asset = "assets/plate.svg";
  imp.file = "plate.svg";
  import.kind = imp;
  // Ids are checked against the project and against the nodes of the same command. In the loop
  // case both parents exist, so looking for missing parents wouldn't notice it. The import fails
  // with advice to import again, unlike in AddNode, as a save may have dropped its file.
  const std::vector<std::pair<Command, std::string>> failures{
      {cmd(op::Restore{{sketch(2)}, {}}), "restore needs a position per node"},
      {cmd(op::Restore{{sketch(1)}, {0}}), "node id 1 is taken"},
      {cmd(op::Restore{{sketch(0)}, {0}}), "node id 0 is taken"},
      {cmd(op::Restore{{sketch(2), sketch(2)}, {0, 0}}), "node id 2 is taken"},
      {cmd(op::Restore{{scaled}, {0}}), "a plane can't be scaled"},
      {cmd(op::Restore{{sketch(2, 7)}, {0}}), "there is no node 7"},
      {cmd(op::Restore{{group(2, 3), group(3, 2)}, {0, 0}}), "node 3 is inside itself"},
      {cmd(op::Restore{{import}, {0}}),
       "the project has no file assets/plate.svg: its file was dropped when the project was saved; import "
       "plate.svg again"},
  };
  for (const auto& [c, text] : failures) EXPECT_EQ(outcome(p, c), text);
}

TEST(CommandNodes, BatchRunsInOrderAndUndoesInReverse) {
  const ProjectModel p = project_of({group(4)});
  const Command b = cmd(op::Batch{{add(sketch(5, 4)), cmd(op::Batch{{add(sketch(6, 4)), del(5)}})}});
  ProjectModel q = p;
  auto applied = apply(q, b);
  ASSERT_TRUE(applied);
  // 5 is listed although the nested batch deletes it again: changed holds what was touched, not
  // what remains.
  EXPECT_EQ(applied->changed, (std::vector<std::uint64_t>{5, 6}));
  const auto& redo = std::get<op::Batch>(applied->redo.op).commands;
  ASSERT_EQ(redo.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<op::Batch>(redo[1].op));
  // The undo commands stand in reverse: the first takes back the nested batch, which brings 5 back
  // and removes 6, and the second deletes 5. The other way round, 5 would be deleted while it
  // doesn't exist.
  const auto& undo = std::get<op::Batch>(applied->undo.op).commands;
  ASSERT_EQ(undo.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<op::Batch>(undo[0].op));
  EXPECT_TRUE(std::holds_alternative<op::Delete>(undo[1].op));
  EXPECT_TRUE(round_trip(p, b));
  // The second command fails: nothing of the first stays.
  ProjectModel f = p;
  EXPECT_EQ(error_of(apply(f, cmd(op::Batch{{add(sketch(5, 4)), del(99)}}))), "there is no node 99");
  EXPECT_EQ(document_text(f), document_text(p));
  EXPECT_TRUE(f.undo_stack.empty());
}

}  // namespace
}  // namespace corvantile::command

namespace corvantile::command {
namespace {

using namespace testing;

TEST(CommandHistory, UndoAndRedoStepThroughTheHistory) {
  ProjectModel p = project_of({group(1)});
  const std::string start = document_text(p);
  ASSERT_TRUE(apply(p, Command{op::AddNode{sketch(2, 1), std::nullopt}}));
  const std::string one = document_text(p);
  ASSERT_TRUE(apply(p, Command{op::Move{2, std::nullopt, std::nullopt}}));
  const std::string two = document_text(p);
  ASSERT_TRUE(undo(p));
  EXPECT_EQ(document_text(p), one);
  ASSERT_TRUE(undo(p));
  p.next_id = 2;  // ids once handed out stay used
  EXPECT_EQ(document_text(p), start);
  // The refused undo here and the refused redo below don't count: two commands, two undos and two
  // redos make revision 6.
  EXPECT_EQ(doc::display_doc_error(undo(p).error()), "nothing to undo");
  EXPECT_EQ(p.redo_stack.size(), 2u);
  ASSERT_TRUE(redo(p));
  ASSERT_TRUE(redo(p));
  EXPECT_EQ(document_text(p), two);
  EXPECT_EQ(doc::display_doc_error(redo(p).error()), "nothing to redo");
  EXPECT_EQ(p.undo_stack.size(), 2u);
  EXPECT_EQ(p.revision, 6u);
  // Redo gives the entry the new revision; as first recorded it was 2.
  EXPECT_EQ(p.undo_stack.back().revision, 6u);
  // A new command empties the redo stack.
  ASSERT_TRUE(undo(p));
  ASSERT_TRUE(apply(p, Command{op::Batch{}}));
  EXPECT_TRUE(p.redo_stack.empty());
}

doc::Node feature_node(std::uint64_t id, doc::Feature f, std::optional<std::uint64_t> parent = std::nullopt) {
  doc::Node n = box(id, parent);
  n.kind = doc::kind::Feature{std::move(f)};
  return n;
}

// Applying and recording moves a command's outcome onto the history instead
// of copying it. Each kind of command is applied both ways: the document
// must be the one the command's own outcome leaves (run on a copy and put
// into tree order, as the applier does), the entry's redo and undo must do
// what the outcome's do, and the history must step back and forth exactly.
TEST(CommandHistory, ApplyAndRecordKeepsTheHistoryApplyKeeps) {
  namespace sh = doc::shape;
  const std::string font = corvantile::testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // The two rectangles overlap, which gives the union something to join, and the line from (0, 0)
  // to (10, 0) is there to be trimmed near (9, 0). next_entity has to lie past the largest entity
  // id, 3.
  doc::Node drawn = sketch(2);
  auto& k = std::get<doc::kind::Sketch>(drawn.kind);
  k.entities = {{1, sh::Line{{0, 0}, {10, 0}}}, {2, sh::Rect{{0, 0}, {2, 2}}}, {3, sh::Rect{{1, 1}, {3, 3}}}};
  k.next_entity = 4;
  // Fillet 10 holds shell 11, which holds box 12, so move_modifier has a chain of two modifiers to
  // work on.
  ProjectModel start = project_of({group(1), plane(3, 1), box(4, 1), drawn,
                                   feature_node(10, doc::feature::Fillet{{doc::EdgeRef{}}, 1.0}),
                                   feature_node(11, doc::feature::Shell{1.0, {}}, 10), box(12, 11)});
  start.assets["assets/fonts/kept.ttf"] = std::make_shared<const std::string>(font);
  op::Import import;
  import.file = "logo.svg";
  import.data = std::make_shared<const std::string>(R"(<svg xmlns="http://www.w3.org/2000/svg"/>)");
  op::AddText text;
  text.options = parse(R"({"text": {"text": "Hi"}})");
  op::AddFeature cube;
  cube.feature = doc::feature::Primitive{doc::prim::Box{{1, 2, 3}}};
  op::Batch run;  // long enough to be applied as one run
  // Each node goes in at index 0 of group 1, in front of the one before it, so the twelve end up
  // in reverse: 41 first, 30 last. Applying them as one run must give the same order.
  for (std::uint64_t id = 30; id < 42; ++id) run.commands.push_back(add(plane(id, 1), 0));
  const std::vector<std::pair<std::string, Command>> cases{
      {"import", cmd(import)},
      {"add_text", cmd(text)},
      {"add_sketch", cmd(op::AddSketch{})},
      {"add_plane", cmd(op::AddPlane{std::nullopt, "P", 1, std::nullopt})},
      {"sketch_add", cmd(op::SketchAdd{2, {sh::Circle{{5, 5}, 1}}})},
      {"sketch_set", cmd(op::SketchSet{2, 1, sh::Circle{{5, 5}, 1}})},
      {"sketch_remove", cmd(op::SketchRemove{2, {1, 3}})},
      {"sketch_boolean", cmd(op::SketchBoolean{2, doc::BooleanOp::Union, {2}, {3}})},
      {"sketch_trim", cmd(op::SketchTrim{2, 1, {9, 0}})},
      {"sketch_offset", cmd(op::SketchOffset{2, {2}, 1.0})},
      {"group", cmd(op::Group{std::nullopt, "G", {3, 4}})},
      {"add_feature", cmd(cube)},
      {"move_modifier", cmd(op::MoveModifier{10, 10, 0})},
      {"move_layers", cmd(op::MoveLayers{{4, 3}, std::nullopt, 0})},
      {"ungroup", cmd(op::Ungroup{1})},
      {"duplicate", cmd(op::Duplicate{1, std::nullopt})},
      {"delete", del(1)},
      {"set", cmd(op::Set{2, "name", parse(R"("renamed")")})},
      {"set_project", cmd(op::SetProject{"export.split", parse("true")})},
      {"move", cmd(op::Move{4, std::nullopt, 0})},
      {"transform_by", cmd(op::TransformBy{{3}, by::Translate{{1, 2, 3}}})},
      {"add_font", cmd(op::AddFont{"new.ttf", std::make_shared<const std::string>(font)})},
      {"remove_font", cmd(op::RemoveFont{"assets/fonts/kept.ttf"})},
      {"batch", cmd(op::Batch{{cmd(op::Move{4, std::nullopt, 0}), del(3)}})},
      {"add_node", add(sketch(20, 1), 0)},
      {"restore", cmd(op::Restore{{sketch(21, 1)}, {1}})},
      {"a run of add_node", cmd(run)},
  };
  const std::string before = document_text(start);
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    // old is the yardstick: apply_one runs the command without history, so the tree order has to
    // be made by hand. The lookup is cleared because the nodes may have moved, and old is used
    // again for the undo further down.
    ProjectModel old = start;
    const doc::DocResult<Applied> outcome = apply_one(old, c);
    ASSERT_TRUE(outcome) << doc::display_doc_error(outcome.error());
    normalise_tree_order(old.nodes);
    old.node_lookup.clear();

    ProjectModel p = start;
    // Returns the changed ids alone; redo and undo have to be read from the history entry, as the
    // outcome was moved there.
    const doc::DocResult<std::vector<std::uint64_t>> changed = apply_and_record(p, c);
    ASSERT_TRUE(changed) << doc::display_doc_error(changed.error());
    EXPECT_EQ(*changed, outcome->changed);
    const std::string after = document_text(p);
    EXPECT_EQ(after, document_text(old));
    EXPECT_EQ(p.revision, 1u);
    ASSERT_EQ(p.undo_stack.size(), 1u);
    const HistoryEntry& entry = p.undo_stack.back();
    EXPECT_EQ(entry.label, display_label(c));
    EXPECT_EQ(entry.revision, 1u);

    // The recorded redo and the outcome's redo both start from the untouched document and must
    // lead to the same result, so a field lost in the move shows up here.
    ProjectModel redone = start, redone_old = start;
    ASSERT_TRUE(apply(redone, entry.redo));
    ASSERT_TRUE(apply(redone_old, outcome->redo));
    EXPECT_EQ(document_text(redone), after);
    EXPECT_EQ(document_text(redone_old), after);
    ProjectModel undone = p;
    ASSERT_TRUE(apply(undone, entry.undo));
    // The two undos are compared with each other and not with before, since undoing doesn't give
    // used ids back.
    ASSERT_TRUE(apply(old, outcome->undo));
    EXPECT_EQ(document_text(undone), document_text(old));

    // Ids once handed out stay used: only next_id may differ after an undo.
    const std::uint64_t next_id = p.next_id;
    // The second round runs on entries that undo and redo have put on the stacks themselves.
    // next_id is set back for the comparison and restored before redo, so that redo starts from
    // the state undo left.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(undo(p));
      p.next_id = start.next_id;
      EXPECT_EQ(document_text(p), before) << "round " << round;
      p.next_id = next_id;
      ASSERT_TRUE(redo(p));
      EXPECT_EQ(document_text(p), after) << "round " << round;
    }
    EXPECT_EQ(p.undo_stack.size(), 1u);
    EXPECT_TRUE(p.redo_stack.empty());
  }
}

}  // namespace
}  // namespace corvantile::command
