/*
 * Tests a document held in memory: running its nodes, asking how a feature was built, sharing the
 * state of an imported input, and opening an archive. The tests build a project model from small
 * node helpers, move it into the document and then address nodes by id. Refusals come back as an
 * error with a code and a message, whereas a feature that fails to build is a successful answer
 * that carries the error inside.
 */
#include "bridge/bridge_document.h"

#include <gtest/gtest.h>

#include <string>

#include "../doc/eval_fixtures.h"
#include "runner_fixtures.h"

namespace corvantile::bridge {
namespace {

using runner_fixtures::add_asset;
using runner_fixtures::import_node;
using V = doc::NodeView;

// Sets only the id, name and kind; the node's other fields keep their defaults.
doc::Node plain(std::uint64_t id, std::string name, doc::NodeKind kind) {
  doc::Node n;
  n.id = id;
  n.name = std::move(name);
  n.kind = std::move(kind);
  return n;
}

// The node is named "T" whatever its text, so a file name taken from the text can't be mistaken
// for one taken from the node.
doc::Node text_node(std::uint64_t id, std::string text, V view) {
  doc::kind::Text t;
  t.view = view;
  options::OptionsJson o = options::default_options();
  o.text.text = std::move(text);
  o.sketch.font = "DejaVu Sans";
  t.options = std::move(o);
  return plain(id, "T", t);
}

// The format is set on the extrusion options alone, so it should have no effect on a node viewed
// as a sketch.
doc::Node sketch_node(std::uint64_t id, std::string name, V view, core::MeshFormat format) {
  doc::kind::Sketch s;
  s.view = view;
  options::OptionsJson o = options::default_options();
  o.extrude.format = format;
  s.options = std::move(o);
  // A single closed rectangle of 10 × 5 mm, which gives the extrusion a profile to work on. Its
  // entity id is 1, hence the next free id 2.
  s.entities = {{1, doc::shape::Rect{{0.0, 0.0}, {10.0, 5.0}}}};
  s.next_entity = 2;
  return plain(id, std::move(name), s);
}

TEST(RunNode, GroupsPlanesAndFeaturesAreRefusedByName) {
  doc::ProjectModel p;
  p.nodes = {plain(1, "Frame", doc::kind::Group{}), plain(2, "Top", doc::kind::Plane{}),
             eval::testing::feature_node(3, eval::testing::box_feature(1, 1, 1), std::nullopt, "Box")};
  BridgeDocument handle(std::move(p));
  // Each message starts with the node's name, so every node here has a different one.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1, "Frame is a group; preview its children"},
      {2, "Top is a plane; it has nothing to preview"},
      {3, "Box is a feature: project export builds it, project analyze says how it built"},
  };
  for (const auto& [id, message] : cases) {
    auto r = run_node(handle, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, bridge::BridgeErrorCode::Unsupported);
    EXPECT_EQ(r.error().message, message);
  }
  // An unknown id is a bad command, unlike the nodes above, which exist but can't be run.
  auto missing = run_node(handle, 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, bridge::BridgeErrorCode::BadCommand);
  EXPECT_EQ(missing.error().message, "there is no node 9");
}

TEST(RunNode, TextAndSketchRunsNameTheirFile) {
  doc::ProjectModel p;
  p.nodes = {text_node(1, "Hi", V::TextSketch), text_node(2, "\nabc", V::TextSketch),
             text_node(3, "Hi", V::ExtrudedText),
             sketch_node(4, "Plate", V::Extrude, core::MeshFormat::StlAscii),
             sketch_node(5, "Plate", V::Sketch, core::MeshFormat::Step)};
  BridgeDocument handle(std::move(p));
  struct Case {
    std::uint64_t id;
    const char* file;
    std::size_t handles;
  };
  // Text names its file after its own words, but "\nabc" starts with an empty line and falls back
  // to "part". Drawn sketches use the node's name: node 4 gives Plate.stl from its extrusion
  // format, while node 5 is viewed as a sketch and gives Plate.dxf despite its STEP setting.
  // Handles are expected for the text nodes only, three as a sketch and one when extruded.
  for (const Case c : {Case{1, "Hi.dxf", 3}, Case{2, "part.dxf", 3}, Case{3, "Hi.step", 1},
                       Case{4, "Plate.stl", 0}, Case{5, "Plate.dxf", 0}}) {
    auto r = run_node(handle, c.id);
    ASSERT_TRUE(r) << c.id << ": " << r.error().message;
    ASSERT_EQ(r->run.files.size(), 1u);
    EXPECT_EQ(r->run.files[0].file_name, c.file);
    // The run settles the file's name and report but leaves its bytes empty.
    EXPECT_TRUE(r->run.files[0].data.empty());
    EXPECT_EQ(r->handles.size(), c.handles) << c.id;
    // These nodes have no imported file behind them, so there is no input analysis to return.
    EXPECT_FALSE(r->analysis.has_value());
    EXPECT_TRUE(r->planes.empty());
  }
}

TEST(FeatureInfo, BuildsFailuresAndOtherNodes) {
  doc::ProjectModel p;
  p.nodes = {eval::testing::feature_node(1, eval::testing::box_feature(10, 20, 30)),
             eval::testing::feature_node(2, doc::feature::Boolean{}), text_node(3, "Hi", V::TextSketch)};
  BridgeDocument handle(std::move(p));
  auto box = feature_info(handle, 1);
  ASSERT_TRUE(box) << box.error().message;
  // The feature is answered as JSON text, so the comparison also fixes the key order and the ".0"
  // on whole sizes.
  EXPECT_EQ(box->feature, R"({"feature":"primitive","shape":"box","size":[10.0,20.0,30.0]})");
  EXPECT_FALSE(box->faceted);
  EXPECT_EQ(box->error, std::nullopt);

  // A boolean with nothing to combine fails to build: the answer says so.
  auto failed = feature_info(handle, 2);
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_TRUE(failed->error.has_value());
  EXPECT_FALSE(failed->faceted);
  EXPECT_TRUE(failed->notes.empty());

  // Here the call itself fails, because the node is no feature at all; the boolean above was one
  // and only failed to build.
  auto text = feature_info(handle, 3);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, bridge::BridgeErrorCode::BadCommand);
  EXPECT_EQ(text.error().message, "node 3 isn't a feature");
}

TEST(InputRuns, SharedPerInputAndDroppedOnceTheCacheLetsGo) {
  doc::ProjectModel p;
  add_asset(p, "logo.svg", runner_fixtures::kLogoSvg);
  // Both nodes name the same asset but view it differently, so they can share the input without
  // sharing their results.
  p.nodes = {import_node(1, "a", "assets/logo.svg", "logo.svg", doc::InputKind::Svg, V::Sketch),
             import_node(2, "b", "assets/logo.svg", "logo.svg", doc::InputKind::Svg, V::Extrude)};
  BridgeDocument handle(std::move(p));
  ASSERT_TRUE(run_node(handle, 1));
  ASSERT_TRUE(run_node(handle, 2));
  // Two runs over one asset leave a single input state, not one for each node.
  EXPECT_EQ(handle.input_run_count(), 1u);
  auto first = handle.input_run(handle.node(1).value());
  ASSERT_TRUE(first);
  // The sketch and the extrusion read the art alike: one analysis.
  EXPECT_EQ((*first)->analysis_memo.keys().size(), 1u);
  // Kept only to compare addresses later; it doesn't own the input.
  const cache::SharedInput* before = (*first)->input.get();
  // Gives up the test's own hold on the run, which would otherwise keep the old input alive after
  // the cache replaces it.
  first->reset();

  // Other bytes under the same name replace the cache's record: the old run
  // state goes with the next import run.
  (void)handle.cache().shared_input({"assets/logo.svg", "logo.svg", ""},
                                    std::make_shared<const std::string>("<svg/>"), {}, doc::InputKind::Svg);
  auto again = handle.input_run(handle.node(1).value());
  ASSERT_TRUE(again);
  EXPECT_NE((*again)->input.get(), before);
  // The count stays at 1 because the stale state was dropped; had it been kept beside the new one,
  // there would be 2.
  EXPECT_EQ(handle.input_run_count(), 1u);
}

TEST(OpenDocument, ReadsAnArchiveAndRefusesOtherBytes) {
  doc::ProjectModel p;
  p.name = "p";
  add_asset(p, "logo.svg", runner_fixtures::kLogoSvg);
  p.nodes = {import_node(1, "a", "assets/logo.svg", "logo.svg", doc::InputKind::Svg, V::Sketch)};
  p.next_id = 2;
  auto archive = project::project_archive(p);
  ASSERT_TRUE(archive) << archive.error();
  auto handle = open_document(*archive);
  ASSERT_TRUE(handle) << handle.error().message;
  // Running the import shows that the asset's bytes came through the archive, not just the list of
  // nodes.
  EXPECT_TRUE(run_node(**handle, 1));

  auto bad = open_document("not a zip");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, bridge::BridgeErrorCode::BadProject);
}

}  // namespace
}  // namespace corvantile::bridge
