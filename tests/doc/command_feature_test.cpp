/*
 * Runs the commands that add feature nodes and checks where the new node lands, its name and
 * placement, and what is refused. A feature given children takes the first child's place in the
 * tree and the children move under it; without children, the command's own parent and transform
 * apply. An extrusion can also draw its profile from a sketch, and then the sketch's placement
 * ends up either on the node or in the profile's plane. The closing tests cover default names,
 * placements composed through parents, and the parameter checks on adding, setting and loading.
 */
#include "doc/command_feature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixtures.h"
#include "doc/command_arms.h"
#include "doc/command_tree_edit.h"

namespace corvantile::command {
namespace {

using testing::box;
using testing::group;
using testing::outcome;
using testing::project_of;
using testing::round_trip;
namespace sh = doc::shape;
namespace fk = doc::feature;

op::AddFeature feature_cmd(doc::Feature f, std::vector<std::uint64_t> children = {}) {
  op::AddFeature c;
  c.feature = std::move(f);
  c.children = std::move(children);
  return c;
}

fk::Extrude extrude(doc::CombineMode mode, double distance = 5) {
  fk::Extrude e;
  e.distance = distance;
  e.combine = mode;
  return e;
}

// The sketch supplies the profile, while children names the body to be changed, so the two are
// passed apart.
Command from_sketch(doc::Feature f, std::uint64_t sketch, std::vector<std::uint64_t> children = {}) {
  op::AddFeature c = feature_cmd(std::move(f), std::move(children));
  c.from_sketch = sketch;
  return make(c);
}

// The search result is dereferenced at once, so the id must be in the project. The reference
// points into p.nodes and lasts only as long as that list is unchanged.
const doc::Node& node(const ProjectModel& p, std::uint64_t id) {
  return *std::ranges::find(p.nodes, id, &doc::Node::id);
}

doc::Node sketch_square(std::uint64_t id, std::optional<std::uint64_t> parent, doc::Transform t) {
  doc::Node n = testing::sketch(id, parent);
  auto& k = std::get<doc::kind::Sketch>(n.kind);
  k.entities = {{1, sh::Rect{{0, 0}, {10, 10}}}};
  // Must stay above the entity id 1 used here, or the node checks refuse the sketch.
  k.next_entity = 2;
  n.transform = t;
  return n;
}

TEST(AddFeature, ABooleanTakesItsFirstInputsPlace) {
  const ProjectModel p = project_of({box(1), box(3), box(4), box(5)});
  // Box 3 is listed twice on purpose: the repeat is dropped and it becomes a child once.
  op::AddFeature c = feature_cmd(fk::Boolean{doc::BooleanOp::Union}, {3, 4, 3});
  c.transform = doc::Transform{{5, 0, 0}, {0, 0, 0}, 1};  // ignored with children
  c.parent = 1;                                           // ignored too
  auto r = round_trip(p, make(c));
  ASSERT_TRUE(r) << r.error();
  // The new node gets id 6, one past the highest, and stands where box 3 stood with its inputs
  // right behind it. Boxes 1 and 5 keep their places.
  EXPECT_EQ(testing::id_list(*r), "1 6 3 4 5");
  const doc::Node& f = node(*r, 6);
  EXPECT_EQ(f.name, "Union");
  EXPECT_FALSE(f.parent);
  EXPECT_TRUE(f.transform.is_identity());
  EXPECT_EQ(node(*r, 3).parent, 6u);
  EXPECT_EQ(node(*r, 4).parent, 6u);
}

TEST(AddFeature, Refusals) {
  ProjectModel p = project_of({group(2), box(3, 2), box(4), sketch_square(5, std::nullopt, {})});
  // The spacing isn't exactly zero, but 1e-10 is small enough to be refused as zero.
  fk::Pattern tiny{doc::pattern::Linear{{1, 0, 0}, 3, 1e-10}};
  struct Case {
    Command c;
    std::string message;
  };
  // In the case with children 3 and 2, the feature would take box 3's place inside group 2 and
  // also have to hold group 2, which would make a loop. New with a body and Cut without one give
  // the same message, since New takes no body and Cut needs one.
  const std::vector<Case> cases{
      {make(feature_cmd(fk::Boolean{}, {4, 9})), "there is no node 9"},
      {make(feature_cmd(tiny, {4})), "a pattern's spacing or angle isn't zero"},
      {make(feature_cmd(fk::Boolean{}, {3, 2})), "node 2 holds where the feature would go"},
      {[] {
         op::AddFeature c = feature_cmd(fk::Boolean{});
         c.id = 4;
         return make(c);
       }(),
       "node id 4 is taken"},
      {from_sketch(fk::Revolve{}, 5), "only an extrusion is made from a sketch"},
      {from_sketch(extrude(doc::CombineMode::New), 5, {4}),
       "an extrusion from a sketch takes only the body it changes"},
      {from_sketch(extrude(doc::CombineMode::Cut), 5),
       "an extrusion from a sketch takes only the body it changes"},
      {from_sketch(extrude(doc::CombineMode::New), 9), "there is no node 9"},
      {from_sketch(extrude(doc::CombineMode::New), 4),
       "b4 isn't a profile: use a sketch (or art shown as a sketch)"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(p, c.c), c.message) << display_label(c.c);
}

TEST(AddFeature, WithoutChildrenTheCommandPlacesIt) {
  const ProjectModel p = project_of({group(1)});
  // No children are given, so the parent, transform and name set below are used, unlike in the
  // boolean test.
  op::AddFeature c = feature_cmd(fk::Primitive{doc::prim::Cylinder{2, 3}});
  c.parent = 1;
  c.transform = doc::Transform{{1, 2, 3}, {0, 0, 90}, 1};
  c.name = "Peg";
  auto r = round_trip(p, make(c));
  ASSERT_TRUE(r) << r.error();
  const doc::Node& f = node(*r, 2);
  EXPECT_EQ(f.name, "Peg");
  EXPECT_EQ(f.parent, 1u);
  EXPECT_EQ(f.transform.translate, (doc::Point3{1, 2, 3}));
}

TEST(AddFeature, ANewExtrusionFromASketchStandsBesideIt) {
  const doc::Transform placed{{10, 0, 0}, {0, 0, 90}, 1};
  const ProjectModel p = project_of({group(1), sketch_square(2, 1, placed), box(3, 1)});
  op::AddFeature c = feature_cmd(extrude(doc::CombineMode::New));
  c.from_sketch = 2;
  auto r = round_trip(p, make(c));
  ASSERT_TRUE(r) << r.error();
  // The extrusion comes directly after its sketch and before box 3, under the same parent.
  EXPECT_EQ(testing::id_list(*r), "1 2 4 3");
  const doc::Node& f = node(*r, 4);
  EXPECT_EQ(f.name, "Extrude");
  EXPECT_EQ(f.parent, 1u);
  EXPECT_EQ(f.transform, placed);
  const auto& e = std::get<fk::Extrude>(std::get<doc::kind::Feature>(f.kind).feature);
  ASSERT_TRUE(e.profile);
  // The node already carries the sketch's placement, so the profile's plane must be the identity;
  // otherwise the placement would count twice.
  EXPECT_TRUE(e.profile->plane.is_identity());
  EXPECT_EQ(e.profile->regions.size(), 1u);
  EXPECT_FALSE(e.region);
}

TEST(AddFeature, ACutFromASketchTakesTheBodysPlace) {
  // Sketch at canvas x 10 turned 90°; body B under group G, which stands at
  // x 4: the profile plane is the sketch's placement seen from G.
  const ProjectModel p =
      project_of({group(1), box(2, 1), sketch_square(3, std::nullopt, {{10, 0, 0}, {0, 0, 90}, 2})});
  ProjectModel q = p;
  // Moves only the group. The sketch lies outside it, so the two now differ by 10 - 4 = 6 in x.
  q.nodes[0].transform.translate = {4, 0, 0};
  op::AddFeature c = feature_cmd(extrude(doc::CombineMode::Cut), {2});
  c.from_sketch = 3;
  auto r = round_trip(q, make(c));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::id_list(*r), "1 4 2 3");
  const doc::Node& f = node(*r, 4);
  EXPECT_EQ(f.parent, 1u);
  // The reverse of the New case: the feature stands at the identity in the body's place, and the
  // sketch's placement goes into the profile's plane.
  EXPECT_TRUE(f.transform.is_identity());
  EXPECT_EQ(node(*r, 2).parent, 4u);
  const auto& e = std::get<fk::Extrude>(std::get<doc::kind::Feature>(f.kind).feature);
  ASSERT_TRUE(e.profile);
  // The group has no turn or scale of its own, so the sketch's 90 degrees and scale 2 come through
  // unchanged and only x is shifted, to 6.
  EXPECT_EQ(e.profile->plane, (doc::Transform{{6, 0, 0}, {0, 0, 90}, 2}));
  // The regions come scaled by the placement's scale: the 10 mm square is
  // 20 mm in the plane.
  double max_x = 0;
  // The square's outline must consist of lines: std::get throws on any other segment. The largest
  // end x is the side length, 10 * 2 = 20, because one corner is at 0.
  for (const auto& s : e.profile->regions.at(0).outer.segs)
    max_x = std::max(max_x, std::get<doc::seg::Line>(s).to[0]);
  EXPECT_EQ(max_x, 20.0);
}

TEST(FeatureNames, ByKind) {
  // Primitives and booleans are named after the shape or operation inside them, so Torus and
  // Subtract appear and not the feature's own kind.
  EXPECT_EQ(feature_default_name(fk::Primitive{doc::prim::Torus{2, 1}}), "Torus");
  EXPECT_EQ(feature_default_name(fk::Boolean{doc::BooleanOp::Subtract}), "Subtract");
  EXPECT_EQ(feature_default_name(fk::PushPull{}), "Push/Pull");
  EXPECT_EQ(feature_default_name(fk::Pattern{}), "Pattern");
}

TEST(WorldPlacement, ComposesUpTheTree) {
  ProjectModel p = project_of({group(1), group(2, 1), box(3, 2)});
  p.nodes[0].transform = {{10, 0, 0}, {0, 0, 90}, 1};
  p.nodes[2].transform = {{1, 0, 0}, {0, 0, 0}, 1};
  auto w = world_placement(p.nodes, 3);
  ASSERT_TRUE(w);
  // The box's origin is at (1, 0) in its parent. The outer group's quarter turn takes it to (0, 1)
  // and its shift to (10, 1); shifting before turning would give another point. The middle group
  // adds nothing.
  const auto at = geom3d::apply_point(*w, {0, 0, 0});
  EXPECT_NEAR(at.x, 10, 1e-12);
  EXPECT_NEAR(at.y, 1, 1e-12);
  // Breaks the chain halfway up. The error must name the missing parent 7, not the node 3 that was
  // asked for.
  p.nodes[1].parent = 7;
  auto lost = world_placement(p.nodes, 3);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().node, 7u);
}

}  // namespace
}  // namespace corvantile::command

namespace corvantile::command {
namespace {

// Every stored feature passes the parameter checks: a node added whole, a
// value set by path, and a project read from an archive.
TEST(FeatureChecks, GuardEveryWayIn) {
  doc::Node bad = testing::box(2);
  // Only the height is wrong, and zero is enough, since sizes must be above zero.
  std::get<doc::kind::Feature>(bad.kind).feature = doc::feature::Primitive{doc::prim::Box{{10, 10, 0}}};
  const std::string message = "a primitive's sizes are positive, a torus's tube smaller than its radius";
  EXPECT_EQ(testing::outcome(testing::project_of({}), make(op::AddNode{bad, std::nullopt})), message);
  // The box starts out valid here, so the refusal comes from checking the feature with the new
  // value in it.
  EXPECT_EQ(testing::outcome(testing::project_of({testing::box(1)}),
                             make(op::Set{1, "size", doc::Json::array({10.0, 10.0, 0.0})})),
            message);

  // The bad size is put straight into the model. The archive is still written, so the refusal has
  // to come from reading it.
  ProjectModel p = testing::project_of({testing::box(1)});
  std::get<doc::kind::Feature>(p.nodes[0].kind).feature =
      doc::feature::Primitive{doc::prim::Box{{10, 10, 0}}};
  auto archive = project::project_archive(p);
  ASSERT_TRUE(archive);
  auto read = project::read_project(*archive);
  ASSERT_FALSE(read);
  // Looks for the message inside the text because the reader may add to it, such as the node it
  // found.
  EXPECT_NE(read.error().text.find(message), std::string::npos) << read.error().text;
}

}  // namespace
}  // namespace corvantile::command
