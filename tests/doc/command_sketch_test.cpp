/*
 * Checks the commands that add, replace, remove, trim, offset and combine the entities of a
 * sketch, by their results and by the messages of their refusals. Small helpers build projects
 * around a sketch with id 1. The tests then use outcome for the message, round_trip for the
 * changed project, or apply where the undo, the history or the shared blocks matter. The edits are
 * stored as sets of entities and next_entity, and the rule behind many expected numbers is that
 * entity ids are unique and lie below next_entity. The last test calls outline_shapes directly and
 * checks how paths turn into shapes.
 */
#include "doc/command_sketch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "command_fixtures.h"
#include "doc/command_arms.h"
#include "doc/command_set.h"
#include "doc/write.h"

namespace corvantile::command {
namespace {

using testing::outcome;
using testing::project_of;
using testing::round_trip;
namespace sh = doc::shape;

// Fills the fixture's sketch in place; std::get would throw if that node had another kind. next
// isn't compared with the ids here, so a caller who wants a valid sketch must pass a value above
// the highest id.
doc::Node sketch_with(std::uint64_t id, std::vector<doc::Entity> es, std::uint32_t next) {
  doc::Node n = testing::sketch(id);
  auto& k = std::get<doc::kind::Sketch>(n.kind);
  k.entities = std::move(es);
  k.next_entity = next;
  return n;
}

// Returns a reference into p, so p must outlive it and its nodes must not be replaced meanwhile. A
// missing node throws, as does a node of another kind, through std::get, which fails the test
// instead of returning an empty sketch.
const doc::kind::Sketch& sketch_of(const ProjectModel& p, std::uint64_t id = 1) {
  for (const auto& n : p.nodes) {
    if (n.id == id) return std::get<doc::kind::Sketch>(n.kind);
  }
  throw std::runtime_error("no sketch");
}

// The ids come in list order and aren't sorted, so a comparison also checks where an edit put its
// entities.
std::vector<std::uint32_t> ids_of(const ProjectModel& p) {
  std::vector<std::uint32_t> out;
  for (const auto& e : sketch_of(p).entities) out.push_back(e.id);
  return out;
}

// Takes the corner with the smaller coordinates and the side: square(5, 5, 1) reaches from (5, 5)
// to (6, 6).
doc::Shape square(double x, double y, double s) {
  return sh::Rect{{x, y}, {x + s, y + s}};
}

TEST(SketchCommands, RefusalsComeInTheirOrder) {
  // Gives each kind of wrong target: node 9 is missing, node 2 is a group, and the sketch has
  // entity 3 only. That entity is an open line, so it can't be offset or combined.
  const ProjectModel p = project_of({sketch_with(1, {{3, sh::Line{{0, 0}, {1, 0}}}}, 4), testing::group(2)});
  const doc::Shape bad_circle = sh::Circle{{0, 0}, 0};
  struct Case {
    Command c;
    std::string message;
  };
  // Some commands are wrong in two ways, and the message shows which check comes first. Setting a
  // bad circle on the missing node 9 reports the circle, and offsetting there by 0 reports the
  // distance. Removing {3, 3} fails although entity 3 exists, because an id given twice counts as
  // not found. The arc's middle point is only 1e-13 off the line between its ends, which counts as
  // in a line.
  const std::vector<Case> cases{
      {make(op::SketchAdd{9, {}}), "there is no node 9"},
      {make(op::SketchAdd{2, {}}), "node 2 isn't a sketch"},
      {make(op::SketchAdd{1, {square(0, 0, 1), bad_circle}}),
       "a circle needs a finite centre and a positive radius"},
      {make(op::SketchSet{9, 3, bad_circle}), "a circle needs a finite centre and a positive radius"},
      {make(op::SketchSet{1, 7, square(0, 0, 1)}), "the sketch has no entity 7"},
      {make(op::SketchSet{1, 3, sh::Arc{{0, 0}, {1, 1e-13}, {2, 0}}}),
       "an arc's three points must be finite and not in a line"},
      {make(op::SketchRemove{1, {3, 3}}), "the sketch doesn't have all those entities"},
      {make(op::SketchRemove{1, {5}}), "the sketch doesn't have all those entities"},
      {make(op::SketchOffset{9, {3}, 0.0}), "an offset is a non-zero number of mm"},
      {make(op::SketchOffset{1, {3}, std::numeric_limits<double>::infinity()}),
       "an offset is a non-zero number of mm"},
      {make(op::SketchOffset{1, {3}, 1.0}), "pick closed shapes to offset"},
      // Nothing picked is the command's own refusal, not an empty drawing.
      {make(op::SketchOffset{1, {}, 1.0}), "pick closed shapes to offset"},
      {make(op::SketchBoolean{1, doc::BooleanOp::Union, {}, {3}}), "pick closed shapes to combine"},
      {make(op::SketchBoolean{1, doc::BooleanOp::Union, {3}, {}}), "pick closed shapes to combine"},
      {make(op::SketchBoolean{1, doc::BooleanOp::Union, {4}, {}}),
       "the sketch doesn't have all those entities"},
      {make(op::SketchTrim{1, 8, {0, 0}}), "the sketch has no entity 8"},
      {make(op::SketchTrim{2, 3, {0, 0}}), "node 2 isn't a sketch"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(p, c.c), c.message) << display_label(c.c);
}

// The edits as a table: each runs apply → undo (the original bytes) → redo
// (the changed bytes) through the round trip, then its result is checked.
TEST(SketchCommands, EditsRoundTrip) {
  // The line and the square take ids 3 and 4, so 5 is the next id in every case below.
  const doc::Shape line = sh::Line{{0, 0}, {10, 0}};
  const ProjectModel p = project_of({sketch_with(1, {{3, line}, {4, square(0, 0, 2)}}, 5)});
  // ids is the expected list in order, and next the expected next_entity. For the offset cases
  // both are looser: ids names only the entities that stay, and next is the value before the edit.
  struct Case {
    std::string name;
    Command c;
    std::vector<std::uint32_t> ids;
    std::uint32_t next;
  };
  // Adding two shapes hands out 5 and 6 and leaves 7. Removing entity 4, the highest, leaves
  // next_entity at 5, so its id isn't given out again. A set keeps the id, while the trim's
  // remaining piece gets the new id 5 in the place where 3 stood.
  const std::vector<Case> cases{
      {"add two", make(op::SketchAdd{1, {square(5, 5, 1), sh::Circle{{0, 0}, 1}}}), {3, 4, 5, 6}, 7},
      {"add none", make(op::SketchAdd{1, {}}), {3, 4}, 5},
      {"add a two-point polyline",
       make(op::SketchAdd{1, {sh::Polyline{{{0, 0}, {1, 1}}, false}}}),
       {3, 4, 5},
       6},
      {"set keeps the place", make(op::SketchSet{1, 3, sh::Circle{{1, 1}, 2}}), {3, 4}, 5},
      {"remove the highest", make(op::SketchRemove{1, {4}}), {3}, 5},
      {"remove none", make(op::SketchRemove{1, {}}), {3, 4}, 5},
      {"trim", make(op::SketchTrim{1, 3, {9, 0}}), {5, 4}, 6},
      {"offset", make(op::SketchOffset{1, {4}, 1.0}), {3}, 5},
      {"offset with an open line", make(op::SketchOffset{1, {3, 4}, 1.0}), {}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = round_trip(p, c.c);
    ASSERT_TRUE(r) << r.error();
    const auto& k = sketch_of(*r);
    std::vector<std::uint32_t> kept;
    for (auto id : ids_of(*r)) kept.push_back(id);
    // The offset's new outline entities follow the kept ones.
    if (c.name.starts_with("offset")) {
      // The number of outline entities isn't pinned, only that there is at least one and that
      // next_entity moved past it. The new ones are then cut off, so the comparison below covers
      // the kept ids alone.
      ASSERT_GT(kept.size(), c.ids.size());
      EXPECT_GE(k.next_entity, c.next + 1);
      kept.resize(c.ids.size());
    } else {
      EXPECT_EQ(k.next_entity, c.next);
    }
    EXPECT_EQ(kept, c.ids);
  }
}

TEST(SketchCommands, TrimWithNothingToTakeAwayKeepsTheEntity) {
  // Picked at the repeated corner of the polyline, the nearest stretch has
  // no length: the polyline stays, under its own id.
  const doc::Shape corner = sh::Polyline{{{0, 0}, {5, 0}, {5, 0}, {5, 5}}, false};
  // The line at y = 2 crosses the polyline's last side at (5, 2), so the polyline does have a
  // crossing; it is the picked stretch between the two equal points that is empty.
  const ProjectModel p = project_of({sketch_with(1, {{3, corner}, {4, sh::Line{{0, 2}, {9, 2}}}}, 5)});
  auto r = round_trip(p, make(op::SketchTrim{1, 3, {5, 0}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(sketch_of(*r).entities, (std::vector<doc::Entity>{{3, corner}, {4, sh::Line{{0, 2}, {9, 2}}}}));
  // No id is used up either, since no new piece was made.
  EXPECT_EQ(sketch_of(*r).next_entity, 5u);
}

TEST(SketchCommands, SetShapeAndTrimResults) {
  // The two lines cross at (5, 0), the middle of both, which is where the trims below cut.
  const ProjectModel p =
      project_of({sketch_with(1, {{3, sh::Line{{0, 0}, {10, 0}}}, {4, sh::Line{{5, -1}, {5, 1}}}}, 5)});
  auto set = round_trip(p, make(op::SketchSet{1, 3, sh::Circle{{1, 1}, 2}}));
  ASSERT_TRUE(set);
  EXPECT_EQ(sketch_of(*set).entities[0], (doc::Entity{3, sh::Circle{{1, 1}, 2}}));

  // The pick at x = 2.5 lies left of the crossing, so the part from 0 to 5 goes. The rest, from 5
  // to 10, takes id 5 at the front of the list, and next_entity rises to 6.
  auto trimmed = round_trip(p, make(op::SketchTrim{1, 3, {2.5, 0}}));
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(sketch_of(*trimmed).entities[0], (doc::Entity{5, sh::Line{{5, 0}, {10, 0}}}));
  EXPECT_EQ(sketch_of(*trimmed).next_entity, 6u);

  // Nothing crosses entity 4 but entity 3 at its middle: two halves, in
  // order, where 4 stood.
  auto halves = round_trip(p, make(op::SketchTrim{1, 4, {5, 0.5}}));
  ASSERT_TRUE(halves);
  EXPECT_EQ(ids_of(*halves), (std::vector<std::uint32_t>{3, 5}));
  // The pick is above the crossing, so the part from (5, 0) up to (5, 1) goes and the lower one
  // stays.
  EXPECT_EQ(sketch_of(*halves).entities[1].shape, (doc::Shape{sh::Line{{5, -1}, {5, 0}}}));

  // A remainder arc of a microradian is longer than the tolerance but so
  // flat that its three points count as a line: the stored sketch's check
  // refuses it.
  const double x = std::cos(1e-6);
  // The upright line meets the upper unit half circle at an angle of 1e-6, right beside its start
  // at (1, 0). Picking the top takes away nearly all of the arc. What is left bulges only about
  // (1e-6)² / 8, or 1.25e-13, from its chord.
  const ProjectModel q = project_of(
      {sketch_with(1, {{1, sh::Arc{{1, 0}, {0, 1}, {-1, 0}}}, {2, sh::Line{{x, -1}, {x, 1}}}}, 3)});
  EXPECT_EQ(outcome(q, make(op::SketchTrim{1, 1, {0, 1}})),
            "an arc's three points must be finite and not in a line");
}

TEST(SketchCommands, UndoIsABatchOfTwoSets) {
  ProjectModel p = project_of({sketch_with(1, {{3, sh::Line{{0, 0}, {1, 0}}}}, 4)});
  auto a = apply(p, make(op::SketchAdd{1, {square(0, 0, 1)}}));
  ASSERT_TRUE(a);
  // The node is listed once although two sets changed it.
  EXPECT_EQ(a->changed, (std::vector<std::uint64_t>{1}));
  const auto& undo = std::get<op::Batch>(a->undo.op).commands;
  ASSERT_EQ(undo.size(), 2u);
  // The order matters because next_entity can't be set to a value that an id in the list has
  // reached. The add used id 4 and raised next_entity to 5, so the undo must put back the list
  // without 4 before it lowers next_entity to 4.
  EXPECT_EQ(std::get<op::Set>(undo[0].op).path, "entities");
  EXPECT_EQ(std::get<op::Set>(undo[1].op).path, "next_entity");
  EXPECT_EQ(std::get<op::Set>(undo[1].op).value, doc::Json(4));
  // The set holds the list itself, so set_value is used to get its JSON form for the comparison.
  EXPECT_EQ(set_value(std::get<op::Set>(undo[0].op)),
            testing::parse(R"([{"id": 3, "type": "line", "a": [0, 0], "b": [1, 0]}])"));
  const auto& redo = std::get<op::Batch>(a->redo.op).commands;
  // The redo goes the other way round: next_entity rises to 5 first, and only then does a list
  // with id 4 fit.
  EXPECT_EQ(std::get<op::Set>(redo[0].op).path, "next_entity");
  // The history entry is named after the command that was given, not after the batch of sets it
  // became. The label doesn't depend on the shapes, as the empty add has the same one.
  EXPECT_EQ(p.undo_stack.back().label, display_label(make(op::SketchAdd{1, {}})));
}

// A sketch edit stores its list through a `set` that carries the list and
// checks the blocks it changed; the same list given as JSON is read and
// checked whole. Both give the same outcome: the document, or the error
// naming the same entity.
TEST(SketchCommands, CarriedListsCheckAsTheirJsonDoes) {
  std::vector<doc::Entity> entities;
  for (std::uint32_t id = 1; id <= 700; ++id)
    entities.push_back({id, sh::Line{{double(id), 0}, {double(id), 1}}});
  // With ids up to 700 and next_entity at 850, the cases can use 701 to 849 as new ids, while 900
  // is too high.
  const ProjectModel p = project_of({sketch_with(1, entities, 850)});
  const doc::EntityList& stored = sketch_of(p).entities;
  const doc::Shape bad_circle = sh::Circle{{0, 0}, 0};
  // Edits a copy, so the stored list stays the same for every case.
  const auto changed = [&](auto&& edit) {
    doc::EntityList list = stored;
    edit(list);
    return list;
  };
  // The list's methods take positions, and entity ids start at 1, so an entity sits one place
  // before its id: position 400 holds entity 401.
  const std::vector<std::pair<std::string, doc::EntityList>> cases{
      {"appended", changed([](doc::EntityList& l) {
         l.push_back({701, sh::Line{{0, 0}, {2, 2}}});
       })},
      {"a bad shape", changed([&](doc::EntityList& l) {
         l.set(400, {401, bad_circle});
       })},
      {"two bad shapes", changed([&](doc::EntityList& l) {
         // The later entity is spoiled first, so the order of the edits differs from the order in
         // the list, and both ways of checking still have to name the same entity.
         l.set(600, {601, sh::Line{{0, 0}, {std::nan(""), 0}}});
         l.set(20, {21, bad_circle});
       })},
      {"an id used before", changed([](doc::EntityList& l) {
         l.push_back({5, sh::Line{{0, 0}, {2, 2}}});
       })},
      {"an id used after", changed([](doc::EntityList& l) {
         // Entity 650 itself stands much further on, at position 649, so the second use of the id
         // lies in a part of the list that this edit didn't touch.
         l.set(3, {650, sh::Line{{0, 0}, {2, 2}}});
       })},
      {"an id twice among the new", changed([](doc::EntityList& l) {
         l.push_back({800, sh::Line{{0, 0}, {2, 2}}});
         l.push_back({800, sh::Line{{0, 0}, {3, 2}}});
       })},
      {"an id past next_entity", changed([](doc::EntityList& l) {
         l.push_back({900, sh::Line{{0, 0}, {2, 2}}});
       })},
      {"a freed id again", changed([](doc::EntityList& l) {
         // Erasing the first two positions frees ids 1 and 2 and moves entity 3 to the front. The
         // splice then replaces that one, so ids 1 and 3 are both free when they come back.
         l.erase_positions(std::vector<std::size_t>{0, 1});
         l.splice(0, 1, {{1, sh::Line{{0, 0}, {2, 2}}}, {3, sh::Line{{0, 0}, {2, 3}}}});
       })},
      {"removed", changed([](doc::EntityList& l) {
         // Takes the first, an inner and the last entity: ids 1, 334 and 700.
         l.erase_positions(std::vector<std::size_t>{0, 333, 699});
       })},
      {"trimmed", changed([](doc::EntityList& l) {
         // Replaces entity 251 with two pieces under new ids, as a trim does.
         l.splice(250, 1, {{701, sh::Line{{0, 0}, {1, 1}}}, {702, sh::Line{{1, 1}, {2, 1}}}});
       })},
  };
  for (const auto& [name, list] : cases) {
    // Each run starts from a fresh copy of p and gives either the document's text or the error's,
    // so a single string comparison covers both.
    const auto outcome_of = [&](op::Set set) {
      ProjectModel q = p;
      auto r = apply(q, make(std::move(set)));
      return r ? testing::document_text(q) : doc::display_doc_error(r.error());
    };
    // The value stays null and the fourth field carries the list; the run on the next line passes
    // the same entities as JSON with no list.
    const std::string carried = outcome_of(op::Set{1, "entities", doc::Json(), list});
    EXPECT_EQ(carried, outcome_of(op::Set{1, "entities", doc::entities_to_value(list)})) << name;
    // The document's text starts with a brace and an error doesn't, which tells success from
    // refusal. Without this check, two equal but wrong answers would pass.
    EXPECT_EQ(carried.starts_with("{"),
              name == "appended" || name == "removed" || name == "trimmed" || name == "a freed id again")
        << name;
  }
  // next_entity below an id: the first such entity is named.
  EXPECT_EQ(outcome(p, make(op::Set{1, "next_entity", doc::Json(650)})),
            "sketch entity id 650 is used twice or isn't below next_entity");
  // A negative number fails while it is read as an id. The 13 characters are the length of
  // "next_entity: "; the rest of the message is left open.
  EXPECT_EQ(outcome(p, make(op::Set{1, "next_entity", doc::Json(-1)})).substr(0, 13), "next_entity: ");
  // next_entity may be far above the highest id; gaps are allowed.
  EXPECT_EQ(outcome(p, make(op::Set{1, "next_entity", doc::Json(9000)})), "ok");
}

// An edit's record of the sketch before it is the sketch's own blocks: what
// the edit didn't touch is shared, in the sketch and in the history.
TEST(SketchCommands, EditsShareWhatTheyDontTouch) {
  std::vector<doc::Entity> entities;
  for (std::uint32_t id = 1; id <= 3000; ++id)
    entities.push_back({id, sh::Line{{double(id), 0}, {double(id), 1}}});
  ProjectModel p = project_of({sketch_with(1, entities, 3001)});
  // This copy is kept as the reference for counting shared blocks after each edit.
  const doc::EntityList before = sketch_of(p).entities;
  // For each block of a, counts the blocks of b that equal it, so the result is a's block count
  // when all of them are found again.
  const auto shared = [](const doc::EntityList& a, const doc::EntityList& b) {
    std::size_t n = 0;
    for (const auto& x : a.blocks()) n += static_cast<std::size_t>(std::ranges::count(b.blocks(), x));
    return n;
  };
  const std::size_t blocks = before.blocks().size();
  // Each command changes the list in at most two places. The removal of 2 and 2999 is the widest,
  // with one entity near each end.
  for (const Command& c :
       {make(op::SketchAdd{1, {square(0, 0, 1)}}), make(op::SketchSet{1, 1500, square(0, 0, 2)}),
        make(op::SketchRemove{1, {2, 2999}}), make(op::SketchTrim{1, 40, {40, 0.5}})}) {
    ProjectModel q = p;
    auto r = apply(q, c);
    ASSERT_TRUE(r) << display_label(c);
    // Up to two blocks may be new, one for each place that was changed; the others must be the
    // ones from before.
    EXPECT_GE(shared(before, sketch_of(q).entities), blocks - 2) << display_label(c);
    const auto& undo = std::get<op::Batch>(r->undo.op).commands;
    // The undo must carry the list itself. As JSON it would hold a full second copy of the sketch
    // and share nothing.
    ASSERT_TRUE(std::get<op::Set>(undo[0].op).entities) << display_label(c);
    EXPECT_EQ(shared(before, *std::get<op::Set>(undo[0].op).entities), blocks) << display_label(c);
  }
}

// A command that fails after a sketch edit stored its list leaves the
// sketch as it was, its blocks and its history too.
TEST(SketchCommands, AFailedCommandLeavesTheSketch) {
  std::vector<doc::Entity> entities;
  for (std::uint32_t id = 1; id <= 600; ++id)
    entities.push_back({id, sh::Line{{double(id), 0}, {double(id), 1}}});
  ProjectModel p = project_of({sketch_with(1, entities, 601)});
  // Makes the history non-empty and the list already edited before the failing commands run, so
  // the comparison covers a state that came from a command.
  ASSERT_TRUE(apply(p, make(op::SketchRemove{1, {7}})));
  const ProjectModel before = p;
  // Each batch fails only at its last command, after earlier ones have changed the sketch: the
  // first on a negative radius, the second on a node that doesn't exist.
  for (const Command& c :
       {make(op::Batch{
            {make(op::SketchAdd{1, {square(0, 0, 1)}}), make(op::SketchSet{1, 9, sh::Circle{{0, 0}, -1}})}}),
        make(op::Batch{{make(op::SketchRemove{1, {1, 2, 3}}), make(op::SketchAdd{1, {square(0, 0, 1)}}),
                        make(op::Delete{77})}})}) {
    // Runs on p itself, not on a copy, so the second batch starts from whatever the first one left
    // behind.
    auto r = apply(p, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::document_text(p), testing::document_text(before));
    EXPECT_EQ(sketch_of(p).entities, sketch_of(before).entities);
    // One added square would have raised this to 602.
    EXPECT_EQ(sketch_of(p).next_entity, 601u);
    EXPECT_EQ(p.undo_stack.size(), before.undo_stack.size());
  }
}

TEST(SketchCommands, BooleansReplaceTheirOperands) {
  // Squares 1 and 2 overlap between (1, 1) and (2, 2); square 3 touches neither.
  const ProjectModel p =
      project_of({sketch_with(1, {{1, square(0, 0, 2)}, {2, square(1, 1, 2)}, {3, square(10, 10, 1)}}, 4)});
  auto u = round_trip(p, make(op::SketchBoolean{1, doc::BooleanOp::Union, {1}, {2}}));
  ASSERT_TRUE(u) << u.error();
  const auto& k = sketch_of(*u);
  ASSERT_EQ(k.entities.size(), 2u);
  // The untouched square keeps its id and moves to the front, and the outline follows it with id
  // 4.
  EXPECT_EQ(k.entities[0].id, 3u);
  EXPECT_EQ(k.entities[1].id, 4u);
  const auto& outline = std::get<sh::Polyline>(k.entities[1].shape);
  EXPECT_TRUE(outline.closed);
  // Each square gives three of its corners, and the sides cross at (2, 1) and (1, 2): 3 + 3 + 2 =
  // 8.
  EXPECT_EQ(outline.points.size(), 8u);
  EXPECT_EQ(k.next_entity, 5u);

  // Disjoint squares intersect in nothing: both go, nothing comes.
  auto none = round_trip(p, make(op::SketchBoolean{1, doc::BooleanOp::Intersect, {1}, {3}}));
  ASSERT_TRUE(none);
  EXPECT_EQ(ids_of(*none), (std::vector<std::uint32_t>{2}));
  // With no result to store, no id is handed out.
  EXPECT_EQ(sketch_of(*none).next_entity, 4u);

  // The square's side is 1, and moving every side in by 1 would need more than 2, so nothing is
  // left.
  EXPECT_EQ(outcome(p, make(op::SketchOffset{1, {3}, -1.0})), "that offset shrinks the shapes to nothing");
}

TEST(SketchCommands, OffsetsStayWhereTheyKeepTheirPrecision) {
  // A circle far out, or an offset reaching far out: refused, not answered
  // as shrunk to nothing; within the reach the offset is made, small shapes
  // far from the origin included.
  struct Case {
    // The circle's centre is at (x, 0) with radius 5.
    double x;
    // A positive distance grows the circle and a negative one shrinks it.
    double distance;
    std::string outcome;
  };
  // The limit of 1e9 can be passed by the position, as with 1e15, or by the distance alone, as
  // with 2e9 from the origin. The shrinking case at 1e15 must give the same message, not the one
  // about shrinking to nothing.
  const std::vector<Case> cases{
      {1e15, 1.0, "that offset reaches beyond ±1e9 mm, where offsets lose their precision"},
      {1e15, -1.0, "that offset reaches beyond ±1e9 mm, where offsets lose their precision"},
      {0.0, 2e9, "that offset reaches beyond ±1e9 mm, where offsets lose their precision"},
      {4e5, 1.0, "ok"},
      {1e8, 1.0, "ok"},
      {-1e8, -1.0, "ok"},
  };
  for (const Case& c : cases) {
    const ProjectModel p = project_of({sketch_with(1, {{1, sh::Circle{{c.x, 0}, 5}}}, 2)});
    EXPECT_EQ(outcome(p, make(op::SketchOffset{1, {1}, c.distance})), c.outcome) << c.x << " " << c.distance;
    if (c.outcome != "ok") continue;
    // The grown or shrunk circle stands where the circle stood.
    auto done = round_trip(p, make(op::SketchOffset{1, {1}, c.distance}));
    ASSERT_TRUE(done);
    // The sketch held only this circle and the offset replaces it, so the last entity is the
    // result.
    const auto& outline = sketch_of(*done).entities.back().shape;
    const auto* circle = std::get_if<sh::Circle>(&outline);
    ASSERT_NE(circle, nullptr) << c.x;
    // The centre must be exactly the same even at 1e8, while the radius may be off by 1e-6 from 6
    // or 4.
    EXPECT_EQ(circle->center[0], c.x);
    EXPECT_NEAR(circle->radius, 5.0 + c.distance, 1e-6);
  }
  // Two small squares far out are united as near the origin.
  const ProjectModel far =
      project_of({sketch_with(1, {{1, square(4e5, 0, 5)}, {2, square(4e5 + 3, 2, 5)}}, 3)});
  auto united = round_trip(far, make(op::SketchBoolean{1, doc::BooleanOp::Union, {1}, {2}}));
  ASSERT_TRUE(united);
  // Both operands are gone and a single outline with the next free id, 3, stands for them.
  EXPECT_EQ(ids_of(*united), (std::vector<std::uint32_t>{3}));
}

TEST(SketchCommands, EntityIdsStayWithin32Bits) {
  // 0xFFFFFFFF is the highest value next_entity can hold. Adding one entity would have to raise it
  // by one, which would wrap to 0 in 32 bits.
  const ProjectModel p = project_of({sketch_with(1, {}, 0xFFFFFFFFu)});
  // The id 0xFFFFFFFF is handed out; the next id would not fit.
  EXPECT_NE(outcome(p, make(op::SketchAdd{1, {square(0, 0, 1)}})), "ok");
  // An empty add needs no id, so it passes even here.
  EXPECT_EQ(outcome(p, make(op::SketchAdd{1, {}})), "ok");
}

TEST(OutlineShapes, StraightRoundAndMixedOutlines) {
  using geom2d::ArcSeg;
  using geom2d::LineSeg;
  geom2d::Path2D poly;
  poly.start = {0, 0};
  // A line segment gives only its end and starts where the one before it stopped. The last one
  // returns to the start, and the polyline expected below drops that repeated point and is marked
  // closed instead.
  poly.segs = {LineSeg{{1, 0}}, LineSeg{{1, 1}}, LineSeg{{0, 0}}};
  poly.closed = true;

  geom2d::Path2D circle;
  const double pi = std::numbers::pi;
  circle.start = {1.0000000001 + 2, 3};
  // Two half turns about the same centre make a full circle, which must come back as one circle
  // entity and not as two arcs. The expected radius is 1, without the small excess given here.
  circle.segs = {ArcSeg{{2, 3}, 1.0000000001, 0, pi, true}, ArcSeg{{2, 3}, 1.0000000001, pi, 0, true}};

  geom2d::Path2D slot;  // a line then a half turn back
  slot.start = {0, 0};
  // The half turn goes about (4, 1) with radius 1 from -90 to 90 degrees, so it runs from (4, 0)
  // through (5, 1) to (4, 2).
  slot.segs = {LineSeg{{4, 0}}, ArcSeg{{4, 1}, 1, -pi / 2, pi / 2, true}, LineSeg{{0, 2}}};

  const auto shapes = outline_shapes(std::vector<geom2d::Path2D>{poly, circle, slot});
  // The closed polygon and the circle give one shape each, and the mixed outline gives one for
  // each of its three segments: 1 + 1 + 3 = 5.
  ASSERT_EQ(shapes.size(), 5u);
  EXPECT_EQ(std::get<sh::Polyline>(shapes[0]), (sh::Polyline{{{0, 0}, {1, 0}, {1, 1}}, true}));
  EXPECT_EQ(std::get<sh::Circle>(shapes[1]), (sh::Circle{{2, 3}, 1}));
  EXPECT_EQ(std::get<sh::Line>(shapes[2]), (sh::Line{{0, 0}, {4, 0}}));
  const auto& arc = std::get<sh::Arc>(shapes[3]);
  EXPECT_EQ(arc.start, (doc::Point2{4, 0}));
  // These points come from sines and cosines, so they are compared within 1e-12.
  EXPECT_NEAR(arc.through[0], 5, 1e-12);
  EXPECT_NEAR(arc.through[1], 1, 1e-12);
  EXPECT_NEAR(arc.end[1], 2, 1e-12);
  EXPECT_EQ(std::get<sh::Line>(shapes[4]).b, (doc::Point2{0, 2}));
}

}  // namespace
}  // namespace corvantile::command
