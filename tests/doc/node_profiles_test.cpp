/*
 * Turns sketch nodes, imported files and set text into outlines, and checks both the geometry and
 * how much work a repeated request shares. The tests build nodes in memory, put file contents into
 * the document's asset map and ask for outlines through a cache. They then count the keys in the
 * cached record or node memo: an unchanged count means the earlier result was found again. Every
 * test starts with an empty cache, so the counts depend on the order of calls inside it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "doc/inputs.h"
#include "doc/profiles.h"
#include "doc/sketch.h"

namespace corvantile::sketch {
namespace {

namespace sh = doc::shape;

// Builds a sketch node without a command, so ids and view are taken as given. next_entity is set
// to 100, above the entity ids 1 and 2 the tests use.
doc::Node sketch_node(std::uint64_t id, std::vector<doc::Entity> es,
                      doc::NodeView view = doc::NodeView::Sketch) {
  doc::Node n;
  n.id = id;
  n.name = "S";
  doc::kind::Sketch k;
  k.entities = std::move(es);
  k.next_entity = 100;
  k.view = view;
  n.kind = k;
  return n;
}

// asset is the key looked up in the document's asset map, file the name given to the import.
// Nothing here checks that the asset exists, which the case of the missing file relies on.
doc::Node import_node(std::uint64_t id, std::string asset, std::string file, doc::InputKind input,
                      doc::NodeView view) {
  doc::Node n;
  n.id = id;
  n.name = "I";
  doc::kind::Import k;
  k.asset = std::move(asset);
  k.file = std::move(file);
  k.input = input;
  k.view = view;
  n.kind = k;
  return n;
}

// A closed tetrahedron with its corner at the origin, 10 mm legs.
const char* kTetra = R"(solid t
facet normal 0 0 -1
outer loop
vertex 0 0 0
vertex 0 10 0
vertex 10 0 0
endloop
endfacet
facet normal 0 -1 0
outer loop
vertex 0 0 0
vertex 10 0 0
vertex 0 0 10
endloop
endfacet
facet normal -1 0 0
outer loop
vertex 0 0 0
vertex 0 0 10
vertex 0 10 0
endloop
endfacet
facet normal 1 1 1
outer loop
vertex 10 0 0
vertex 0 10 0
vertex 0 0 10
endloop
endfacet
endsolid t
)";

TEST(NodeProfiles, SketchNodesGiveScaledRegions) {
  cache::DocCache c;
  doc::Document d;
  // Only the closed rectangle bounds a region; the loose line must be dropped without an error.
  // With scale 2 the right edge at x = 4 lands at 8, while the line would have reached 20.
  const doc::Node s = sketch_node(1, {{1, sh::Rect{{0, 0}, {4, 3}}}, {2, sh::Line{{9, 9}, {10, 10}}}});
  auto r = node_profiles(c, d, s, std::nullopt, 2.0);
  ASSERT_TRUE(r) << doc::display_doc_error(r.error());
  ASSERT_EQ(r->size(), 1u);
  double max_x = 0;
  for (const auto& seg : (*r)[0].outer.segs) max_x = std::max(max_x, std::get<doc::seg::Line>(seg).to[0]);
  EXPECT_EQ(max_x, 8.0);

  // This node has no entities either, yet the complaint is about its view, so the view takes
  // precedence over the empty content.
  auto shown_solid = node_profiles(c, d, sketch_node(2, {}, doc::NodeView::Extrude), std::nullopt, 1);
  ASSERT_FALSE(shown_solid);
  EXPECT_EQ(shown_solid.error().text, "S isn't a profile: use a sketch (or art shown as a sketch)");
  auto empty = node_profiles(c, d, sketch_node(3, {}), std::nullopt, 1);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "the sketch is empty: draw something in it");

  doc::Node g;
  g.name = "G";
  g.kind = doc::kind::Group{};
  auto group = node_sketch(c, d, g, options::default_options());
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().text, "G isn't a sketch");
}

TEST(NodeProfiles, ImportsReadTheirAssetOnce) {
  cache::DocCache c;
  doc::Document d;
  d.assets["assets/sq.svg"] = std::make_shared<const std::string>(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm" viewBox="0 0 10 10">)"
      R"(<rect x="1" y="1" width="5" height="5"/></svg>)");
  const doc::Node n = import_node(1, "assets/sq.svg", "sq.svg", doc::InputKind::Svg, doc::NodeView::Sketch);
  auto a = node_profiles(c, d, n, std::nullopt, 1);
  ASSERT_TRUE(a) << doc::display_doc_error(a.error());
  EXPECT_EQ(a->size(), 1u);
  // The record is taken after the first request and kept, so the same outline list can be counted
  // again after the second. One key both times means the stored outline was found.
  auto input = cache::input_record(c, d, n);
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)->outlines.keys().size(), 1u);
  ASSERT_TRUE(node_profiles(c, d, n, std::nullopt, 1));
  EXPECT_EQ((*input)->outlines.keys().size(), 1u);

  // No such entry was put into d.assets. The message gives the asset key, not the file name, and
  // the kind is Project, unlike the Core kind of a file that is there but cannot be parsed.
  const doc::Node lost =
      import_node(2, "assets/gone.svg", "gone.svg", doc::InputKind::Svg, doc::NodeView::Sketch);
  auto missing = node_profiles(c, d, lost, std::nullopt, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "the project has no file assets/gone.svg");
  EXPECT_EQ(missing.error().kind, doc::DocErrorKind::Project);
}

TEST(NodeProfiles, MeshViewsCutAndProjectThePreparedBodies) {
  cache::DocCache c;
  doc::Document d;
  d.assets["assets/t.stl"] = std::make_shared<const std::string>(kTetra);
  const doc::Node proj = import_node(1, "assets/t.stl", "t.stl", doc::InputKind::Stl, doc::NodeView::Project);
  auto outline = node_profiles(c, d, proj, std::nullopt, 1);
  ASSERT_TRUE(outline) << doc::display_doc_error(outline.error());
  EXPECT_EQ(outline->size(), 1u);

  // The section view of the same file reuses the prepared mesh.
  doc::Node cut = import_node(2, "assets/t.stl", "t.stl", doc::InputKind::Stl, doc::NodeView::Section);
  // Changes the cut's option set.
  const auto edit = [&cut](const auto& change) {
    options::OptionsJson o = std::get<doc::kind::Import>(cut.kind).options;
    change(o);
    std::get<doc::kind::Import>(cut.kind).options = std::move(o);
  };
  // The body's legs are 10 long, so a plane at 2 passes through it and leaves a triangle with legs
  // of 8.
  edit([](options::OptionsJson& o) { o.section.at = {2.0}; });
  auto section = node_profiles(c, d, cut, std::nullopt, 1);
  ASSERT_TRUE(section) << doc::display_doc_error(section.error());
  auto input = cache::input_record(c, d, cut);
  ASSERT_TRUE(input);
  // Both nodes name the same asset with the same preparation settings, so one prepared mesh serves
  // them. The two section entries are the projection's outline and the cut at 2.
  EXPECT_EQ((*input)->prepared.keys().size(), 1u);
  EXPECT_EQ((*input)->sections.keys().size(), 2u);

  edit([](options::OptionsJson& o) { o.section.at.clear(); });
  auto none = node_profiles(c, d, cut, std::nullopt, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(doc::display_doc_error(none.error()), "invalid option: give at least one position to section at");

  // An origin-only change shares loading and preparation.
  edit([](options::OptionsJson& o) {
    // The edit before emptied the list, so the position has to be put back or the call would fail
    // for want of one.
    o.section.at = {2.0};
    o.mesh_to_solid.origin = options::OriginMode::Center;
  });
  ASSERT_TRUE(node_profiles(c, d, cut, std::nullopt, 1));
  EXPECT_EQ((*input)->prepared.keys().size(), 1u);
  EXPECT_EQ((*input)->repaired.keys().size(), 1u);
}

}  // namespace
}  // namespace corvantile::sketch

namespace corvantile::sketch {
namespace {

TEST(TextOutlines, ProjectFontsKeyTheText) {
  cache::DocCache c;
  doc::Document d;
  options::OptionsJson o = options::default_options();
  o.text.text = "Hi";
  o.sketch.font = "DejaVu Sans";
  auto a = text_outlines(c, d, 4, o);
  ASSERT_TRUE(a) << doc::display_doc_error(a.error());
  EXPECT_FALSE((*a)->paths.empty());
  ASSERT_TRUE(text_outlines(c, d, 4, o));
  EXPECT_EQ(c.node_memo(4)->keys().size(), 1u);

  // A font added to the project changes the font key: the text is set
  // again, in the project's font.
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  d.assets["assets/fonts/DejaVuSans.ttf"] = std::make_shared<const std::string>(
      std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  auto b = text_outlines(c, d, 4, o);
  ASSERT_TRUE(b) << doc::display_doc_error(b.error());
  // The entry made with the earlier fonts stays beside the new one; the font part of the key tells
  // them apart.
  EXPECT_EQ(c.node_memo(4)->keys().size(), 2u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace corvantile::sketch

namespace corvantile::sketch {
namespace {

TEST(VectorImport, WritingSettingsShareAnEntryAndTheOldestKeyGoes) {
  cache::DocCache c;
  auto svg = std::make_shared<const std::string>(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm" viewBox="0 0 10 10">)"
      R"(<circle cx="5" cy="5" r="3"/></svg>)");
  auto input = c.shared_input({"assets/c.svg", "c.svg", ""}, svg, {}, doc::InputKind::Svg);
  options::OptionsJson a = options::default_options();
  ASSERT_TRUE(vector_import(*input, a));
  // These three settings change how a file is written, not the outlines read from the SVG, so they
  // must stay out of the key.
  options::OptionsJson writing = a;
  writing.sketch.join_profiles = false;
  writing.sketch.dxf_version = options::DxfVersion::R12;
  writing.sketch.format = core::VectorFormat::Svgz;
  ASSERT_TRUE(vector_import(*input, writing));
  EXPECT_EQ(input->outlines.keys().size(), 1u);

  // The tolerances 0.01 (the default), 0.2 and 0.3 give three keys, but the list holds two, newest
  // first. After b it is b, a; after d it is d, b. first_b is a copy, since the list moves on
  // before the comparison.
  options::OptionsJson b = a, d = a;
  b.sketch.tolerance = 0.2;
  d.sketch.tolerance = 0.3;
  ASSERT_TRUE(vector_import(*input, b));
  const auto first_b = input->outlines.keys().front();
  ASSERT_TRUE(vector_import(*input, d));
  EXPECT_EQ(input->outlines.keys().size(), 2u);
  EXPECT_EQ(input->outlines.keys().back(), first_b);  // a's entry went

  // An unreadable file is the reader's error, and nothing is stored.
  auto bad = c.shared_input({"assets/x.svg", "x.svg", ""}, std::make_shared<const std::string>("<svg"), {},
                            doc::InputKind::Svg);
  // The text stops inside its opening tag. A stored failure would show up as a key below.
  auto r = vector_import(*bad, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, doc::DocErrorKind::Core);
  EXPECT_TRUE(bad->outlines.keys().empty());
}

}  // namespace
}  // namespace corvantile::sketch
