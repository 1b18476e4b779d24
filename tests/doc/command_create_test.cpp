// Option merging and the node creation commands.

#include "doc/command_create.h"

#include <gtest/gtest.h>

#include "command_fixtures.h"
#include "core/options/options_json.h"
#include "core/util/json.h"
#include "doc/options_merge.h"

namespace corvantile::command {
namespace {

using namespace testing;
using doc::Json;

TEST(OptionsMerge, MergeJson) {
  // Objects merge key by key at every depth, and anything else replaces the target whole: arrays
  // aren't joined, and [3] takes the place of an object. A null is stored as a value and doesn't
  // delete the key.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {R"({"a": {"b": 1, "c": 2}})", R"({"a": {"c": null, "d": [1]}})", R"({"a":{"b":1,"c":null,"d":[1]}})"},
      {R"({"a": [1, 2]})", R"({"a": {"x": 1}})", R"({"a":{"x":1}})"},
      {R"({"a": 1})", "[3]", "[3]"},
      {R"({"a": {"x": [1, 2]}})", R"({"a": {"x": [3]}})", R"({"a":{"x":[3]}})"},
      {R"({"a": 1})", "{}", R"({"a":1})"},
  };
  for (const auto& [target, patch, want] : cases) {
    // merge_json changes its first argument in place, so the target is parsed into a variable of
    // its own.
    Json t = parse(target);
    options::merge_json(t, parse(patch));
    EXPECT_EQ(t.dump(), want) << target << " + " << patch;
  }
}

TEST(OptionsMerge, MergeOptions) {
  const options::OptionsJson defaults = options::default_options();
  auto depth = options::merge_options(defaults, parse(R"({"extrude": {"depth": 2}})"));
  ASSERT_TRUE(depth);
  // Comparing with the defaults plus one changed field shows that the depth arrived and that
  // nothing else moved.
  options::OptionsJson want = defaults;
  want.extrude.depth = 2;
  EXPECT_EQ(*depth, want);
  EXPECT_EQ(*options::merge_options(defaults, parse("{}")), defaults);
  // Unknown keys are dropped without an error, both inside a known section and at the top.
  EXPECT_EQ(*options::merge_options(defaults, parse(R"({"extrude": {"x": 2}, "nope": 1})")), defaults);
  // A known section of the wrong type is an error, unlike an unknown key. By merge_json's rule, 5
  // or null would replace the whole set, which leaves no options to read.
  for (std::string_view bad : {R"({"sketch": 5})", "5", "null"}) {
    auto r = options::merge_options(defaults, parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text.starts_with("bad options JSON: ")) << r.error().text;
  }
  // same_json tells an integer from a float of equal value, so it is stricter than comparing the
  // numbers.
  EXPECT_FALSE(options::same_json(parse("1"), parse("1.0")));
  EXPECT_TRUE(options::same_json(parse(R"({"a": [1, -2.5]})"), parse(R"({"a": [1, -2.5]})")));
}

const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="10" height="5"/></svg>)";

// A binary STL of one triangle.
std::string stl_bytes() {
  // The 80 byte header is free text in this format. Spaces keep it from starting with "solid", the
  // opening word of a text STL.
  std::string s(80, ' ');
  const std::uint32_t count = 1;
  s.append(reinterpret_cast<const char*>(&count), 4);
  // One triangle record is 50 bytes, which makes 80 + 4 + 50 = 134 in all and agrees with the
  // count of 1.
  s.append(50, '\0');
  return s;
}

Command import(std::string file, std::string bytes) {
  op::Import c;
  c.file = std::move(file);
  // The bytes sit behind a shared pointer to const, so copies of the command share one buffer.
  c.data = std::make_shared<const std::string>(std::move(bytes));
  return Command{c};
}

const doc::kind::Import& import_of(const ProjectModel& p, std::size_t i) {
  return std::get<doc::kind::Import>(p.nodes.at(i).kind);
}

TEST(CommandCreate, ImportKindsNamesAndAssets) {
  const ProjectModel empty = new_project("p");
  // The extension is matched without regard to case. It is dropped from the node's name but kept,
  // as typed, in the asset path.
  auto svg = round_trip(empty, import("logo.SVG", kSvg));
  ASSERT_TRUE(svg) << svg.error();
  EXPECT_EQ(svg->nodes[0].name, "logo");
  EXPECT_EQ(import_of(*svg, 0).asset, "assets/logo.SVG");
  EXPECT_EQ(import_of(*svg, 0).view, doc::NodeView::Sketch);
  EXPECT_EQ(import_of(*svg, 0).input, doc::InputKind::Svg);

  // With no extension to go by, the kind comes from the bytes. The default view then follows the
  // kind: Solidify for a mesh, Sketch for vector art.
  auto stl = round_trip(empty, import("drawing", stl_bytes()));
  ASSERT_TRUE(stl) << stl.error();
  EXPECT_EQ(import_of(*stl, 0).input, doc::InputKind::Stl);
  EXPECT_EQ(import_of(*stl, 0).view, doc::NodeView::Solidify);

  auto dot_svg = round_trip(empty, import(".svg", kSvg));
  ASSERT_TRUE(dot_svg) << dot_svg.error();
  EXPECT_EQ(import_of(*dot_svg, 0).input, doc::InputKind::Svg);

  EXPECT_EQ(outcome(empty, import("notes.txt", "hello world")), "can't tell what kind of file notes.txt is");
  op::Import no_data;
  no_data.file = "a.svg";
  EXPECT_EQ(outcome(empty, Command{no_data}), "import a.svg: the command has no file data");
  // A view given in the command replaces the default but still has to suit the input.
  Command sketch_view = import("a.stl", stl_bytes());
  std::get<op::Import>(sketch_view.op).view = doc::NodeView::Sketch;
  EXPECT_EQ(outcome(empty, sketch_view), "this pipeline takes vector art (SVG, DXF)");

  // Three different logo.svg files, then the first bytes once more.
  ProjectModel p = empty;
  // Each pass adds one more trailing space (0, 1, 2), so the name stays the same while the bytes
  // differ. That forces the -2 and -3 suffixes.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(apply(p, import("logo.svg", kSvg + std::string(i, ' '))));
  // Files without extension, told apart by their header's first byte.
  const auto headed = [](char first) {
    // Byte 0 lies in the free header, so the file is still a valid STL but no longer has the same
    // content.
    std::string b = stl_bytes();
    b[0] = first;
    return b;
  };
  ASSERT_TRUE(apply(p, import("README", headed('x'))));
  ASSERT_TRUE(apply(p, import("README", headed('y'))));
  // These bytes equal the first import's, so the node points at assets/logo.svg and again.svg is
  // never stored.
  ASSERT_TRUE(apply(p, import("again.svg", kSvg)));
  // The three newlines make the content new. The slash in the name becomes an underscore in the
  // asset path, while the node keeps the full file name.
  ASSERT_TRUE(apply(p, import("art/logo.svg", kSvg + "\n\n\n")));
  std::vector<std::string> assets;
  for (std::size_t i = 0; i < p.nodes.size(); ++i) assets.push_back(import_of(p, i).asset);
  EXPECT_EQ(assets, (std::vector<std::string>{"assets/logo.svg", "assets/logo-2.svg", "assets/logo-3.svg",
                                              "assets/README", "assets/README-2", "assets/logo.svg",
                                              "assets/art_logo.svg"}));
  EXPECT_EQ(p.nodes.back().name, "logo");
  EXPECT_EQ(import_of(p, 6).file, "art/logo.svg");
  // Seven nodes share six assets, because the first and the sixth use the same one.
  EXPECT_EQ(p.assets.size(), 6u);
}

TEST(CommandCreate, UndoKeepsTheAssetAndRedoReusesIt) {
  ProjectModel p = new_project("p");
  auto applied = apply(p, import("a.svg", kSvg));
  ASSERT_TRUE(applied);
  ASSERT_TRUE(apply(p, applied->undo));
  EXPECT_TRUE(p.nodes.empty());
  // Undo takes the node away but leaves the asset. Redo must then match it by content; otherwise a
  // second copy under a suffixed name would appear.
  EXPECT_EQ(p.assets.size(), 1u);
  ASSERT_TRUE(apply(p, applied->redo));
  EXPECT_EQ(import_of(p, 0).asset, "assets/a.svg");
  EXPECT_EQ(p.assets.size(), 1u);
}

TEST(CommandCreate, RecordedRedo) {
  ProjectModel p = new_project("p");
  // Moves the counter away from 1, so the id in the redo has to come from next_id and not from the
  // number of nodes.
  p.next_id = 7;
  Command plain = import("a.svg", kSvg);
  auto applied = apply(p, plain);
  ASSERT_TRUE(applied);
  // The redo command holds the id, name and view that apply chose, so replaying it gives the same
  // node. Options and transform stay unset when the command gave none.
  const auto& redo = std::get<op::Import>(applied->redo.op);
  EXPECT_EQ(redo.id, 7u);
  EXPECT_EQ(redo.name, "a");
  EXPECT_EQ(redo.view, doc::NodeView::Sketch);
  EXPECT_FALSE(redo.options);
  EXPECT_FALSE(redo.transform);

  Command patched = import("b.svg", kSvg + " ");
  auto& c = std::get<op::Import>(patched.op);
  c.options = parse(R"({"extrude": {"depth": 2}})");
  c.transform = doc::Transform{};
  c.id = 50;
  auto second = apply(p, patched);
  ASSERT_TRUE(second);
  const auto& redo2 = std::get<op::Import>(second->redo.op);
  ASSERT_TRUE(redo2.options);
  EXPECT_EQ((*redo2.options)["extrude"]["depth"], 2.0);
  EXPECT_TRUE(redo2.options->contains("sketch"));  // the whole set, not the patch
  EXPECT_FALSE(redo2.transform);                   // the identity isn't recorded
  // An explicit id of 50 pushes the counter past itself, to 51.
  EXPECT_EQ(p.next_id, 51u);

  op::AddPlane free_id;
  // Id 3 is below the counter but unused, so it is accepted, and the counter must not fall back to
  // 4.
  free_id.id = 3;
  ASSERT_TRUE(apply(p, Command{free_id}));
  EXPECT_EQ(p.next_id, 51u);
  doc::Transform twice;
  twice.scale = 2;
  EXPECT_EQ(*recorded_transform(twice), twice);
}

TEST(CommandCreate, TextSketchPlane) {
  const ProjectModel p = project_of({group(1), sketch(2)});
  // Returns the error text in place of a name when the command fails, so a failure shows in the
  // comparison.
  const auto text_named = [&](std::string text) {
    op::AddText c;
    c.options = Json::object();
    c.options.value()["text"]["text"] = text;
    auto r = round_trip(p, Command{c});
    return r ? r->nodes.back().name : r.error();
  };
  EXPECT_EQ(text_named("Hello\r\nWorld"), "Hello");
  EXPECT_EQ(text_named(""), "Text");
  // Only the first line counts. When it is blank the name falls back to "Text" and doesn't move on
  // to "World".
  EXPECT_EQ(text_named("   \nWorld"), "Text");
  // The no-break space is trimmed like an ordinary blank.
  EXPECT_EQ(text_named("\u00a0 Hi \t"), "Hi");

  auto sk = round_trip(p, Command{op::AddSketch{}});
  ASSERT_TRUE(sk);
  const auto& s = std::get<doc::kind::Sketch>(sk->nodes.back().kind);
  EXPECT_EQ(sk->nodes.back().name, "Sketch");
  EXPECT_TRUE(s.entities.empty());
  EXPECT_EQ(s.next_entity, 1u);
  ProjectModel q = p;
  auto applied = apply(q, Command{op::AddSketch{}});
  // The redo is an AddNode, which carries the finished node, and not the AddSketch that was run.
  EXPECT_TRUE(std::holds_alternative<op::AddNode>(applied->redo.op));

  op::AddPlane scaled;
  scaled.transform = doc::Transform{};
  scaled.transform->scale = 2;
  EXPECT_EQ(outcome(p, Command{scaled}), "a plane can't be scaled");
  op::AddPlane under_sketch;
  // Node 2 is a sketch, which can't hold children; id 9 doesn't exist. The two get different
  // messages.
  under_sketch.parent = 2;
  EXPECT_EQ(outcome(p, Command{under_sketch}), "node 2 is not a group or a feature");
  under_sketch.parent = 9;
  EXPECT_EQ(outcome(p, Command{under_sketch}), "there is no node 9");
  op::AddPlane zero;
  // No node has id 0, yet it is refused with the same message as an id in use.
  zero.id = 0;
  EXPECT_EQ(outcome(p, Command{zero}), "node id 0 is taken");
  auto plane = round_trip(p, Command{op::AddPlane{}});
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->nodes.back().name, "Plane");
  op::AddSketch bad;
  bad.options = parse(R"({"sketch": 5})");
  EXPECT_TRUE(outcome(p, Command{bad}).starts_with("bad options JSON: "));
}

}  // namespace
}  // namespace corvantile::command
