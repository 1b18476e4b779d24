// The three written forms of the document records: layout, omissions,
// number and string text, and that every form reads back to the record.

#include "doc/write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/options/options_json.h"
#include "core/util/json.h"
#include "doc/deserialize.h"
#include "doc/memo_key_part.h"

namespace corvantile::doc {
namespace {

// Parent, visibility and transform keep the record's defaults; a test that needs others sets them
// on the result. The name follows from the id, which is where expected texts such as "n8" come
// from.
Node node_of(std::uint64_t id, NodeKind kind) {
  Node n;
  n.id = id;
  n.name = "n" + std::to_string(id);
  n.kind = std::move(kind);
  return n;
}

Node feature_node(std::uint64_t id, Feature f) {
  return node_of(id, kind::Feature{std::move(f)});
}

// The vectors in the signature all differ from one another, so a member that is dropped or swapped
// on the way through a written form shows up as an unequal record.
EdgeRef edge_ref() {
  EdgeRef r;
  r.node = 7;
  r.index = 12;
  r.signature = {EdgeCurve::Line,           {1, 0, 0},  {0.5, 0, 1}, 20,
                 {{{0, -1, 0}, {0, 0, 1}}}, {10, 0, 5}, {20, 10, 5}};
  return r;
}

// Both regions share an outer loop that uses each of the line, cubic and arc segments, but only
// the first has a hole, so "holes" is covered both written and left out. The plane is the caller's
// choice because an identity plane is omitted from the text and a tilted one is not.
Profile square_profile(Transform plane) {
  ProfileLoop outer{{0, 0},
                    {seg::Line{{10, 0}}, seg::Cubic{{10, 5}, {12, 8}, {10, 10}}, seg::Arc{{5, 12}, {0, 10}}}};
  ProfileLoop hole{{2, 2}, {seg::Line{{3, 2}}, seg::Line{{3, 3}}}};
  return Profile{{ProfileRegion{outer, {hole}}, ProfileRegion{outer, {}}}, plane};
}

// One node of every kind, every feature and every shape.
std::vector<Node> sample_nodes() {
  // The first six nodes have ids set by hand, since the child at the end names node 5 as its
  // parent. The rest count up from 10. A new kind, feature or shape needs an entry here to be
  // covered by the round trip.
  std::vector<Node> out;
  kind::Import import;
  import.asset = "assets/logo.svg";
  import.file = "art/logo.svg";
  import.input = InputKind::Svg;
  import.view = NodeView::Extrude;
  options::OptionsJson import_options;
  import_options.name = "Logo";
  import_options.sketch.width = 25.5;
  import_options.sketch.select = {"a", "b"};
  import_options.extrude.layer_depths = {{"0", 2.5}};
  import_options.section.at = {1.0, -2.25};
  import.options = std::move(import_options);
  out.push_back(node_of(1, import));
  kind::Text text;
  options::OptionsJson text_options;
  // The quote, the newline and the control byte each need an escape in JSON, so this text fails to
  // come back if any of them is written raw.
  text_options.text.text = "Hi \"there\"\n\x01";
  // A name that is set but empty is not the same as no name, and must still be there after reading
  // back.
  text_options.name = "";
  text.options = std::move(text_options);
  out.push_back(node_of(2, text));
  kind::Sketch sketch;
  sketch.view = NodeView::Extrude;
  // One above the highest entity id below, which is 6.
  sketch.next_entity = 7;
  sketch.entities = {{1, shape::Line{{0, 0}, {10, 0}}},
                     {2, shape::Arc{{0, 0}, {1, 1}, {2, 0}}},
                     {3, shape::Circle{{1, 2}, 5}},
                     {4, shape::Rect{{0, 0}, {4, 2}}},
                     {5, shape::Polyline{{{0, 0}, {1, 0}, {1, 1}}, true}},
                     {6, shape::Spline{{{0, 0}, {1, 1}}, false}}};
  out.push_back(node_of(3, sketch));
  out.push_back(node_of(4, kind::Sketch{}));
  out.push_back(node_of(5, kind::Group{}));
  out.push_back(node_of(6, kind::Plane{}));
  std::uint64_t id = 10;
  for (PrimitiveShape p : {PrimitiveShape(prim::Box{{10, 20, 30}}), PrimitiveShape(prim::Cylinder{5, 12}),
                           PrimitiveShape(prim::Sphere{3}), PrimitiveShape(prim::Cone{5, 0, 12}),
                           PrimitiveShape(prim::Torus{10, 2})}) {
    out.push_back(feature_node(id++, feature::Primitive{p}));
  }
  Transform tilted;
  tilted.rotate = {90, 0, 0};
  tilted.translate = {0, 0, 5};
  out.push_back(
      feature_node(id++, feature::Extrude{5, false, 0, CombineMode::New, std::nullopt, std::nullopt}));
  out.push_back(
      feature_node(id++, feature::Extrude{5, true, 3, CombineMode::Cut, Point2{1, 2}, std::nullopt}));
  // This profile's plane is the identity, so it is left out of the text and has to come back as
  // the default. The next feature uses the tilted plane, which is written in full.
  out.push_back(feature_node(
      id++, feature::Extrude{-2, false, 0, CombineMode::Join, std::nullopt, square_profile(Transform{})}));
  out.push_back(feature_node(
      id++, feature::Extrude{1, false, 0, CombineMode::Intersect, std::nullopt, square_profile(tilted)}));
  out.push_back(feature_node(id++, feature::Revolve{}));
  out.push_back(
      feature_node(id++, feature::Revolve{Axis{Axis::Kind::Line, {0, 0}, {0, 10}}, 90, CombineMode::Join}));
  // A named axis is written as a bare word, as the default's "y" is, with no room for points, so
  // both points stay empty here. Only the line axis above carries them.
  out.push_back(feature_node(id++, feature::Revolve{Axis{Axis::Kind::X, {}, {}}, 180, CombineMode::New}));
  out.push_back(feature_node(id++, feature::Boolean{BooleanOp::Subtract}));
  out.push_back(feature_node(id++, feature::PushPull{{{0, 0, 10}, {0, 0, 1}}, -2}));
  out.push_back(feature_node(id++, feature::Fillet{{edge_ref(), edge_ref()}, 1.5}));
  out.push_back(feature_node(id++, feature::Chamfer{{edge_ref()}, 0.5}));
  out.push_back(feature_node(id++, feature::Shell{1, {}}));
  out.push_back(feature_node(id++, feature::Shell{1, {{{0, 0, 10}, {0, 0, 1}}}}));
  out.push_back(feature_node(id++, feature::Mirror{{{0, 0, 0}, {1, 0, 0}}, false}));
  out.push_back(feature_node(id++, feature::Pattern{pattern::Linear{{0, 1, 0}, 4, 12.5}}));
  out.push_back(feature_node(id++, feature::Pattern{pattern::Circular{{1, 2, 3}, {0, 0, 1}, 6, 90}}));
  Node child = node_of(id++, kind::Group{});
  child.parent = 5;
  child.visible = false;
  // The values 1e-7 and 1e16 are outside the range written as plain decimals, so this node also
  // takes exponent text through the round trip.
  child.transform = Transform{{1, -2.5, 1e-7}, {0, 45, 1e16}, 2};
  out.push_back(child);
  return out;
}

template <std::size_t... I>
Feature default_feature(std::size_t i, std::index_sequence<I...>) {
  Feature f;
  ((i == I ? (void)(f = Feature(std::in_place_index<I>)) : (void)0), ...);
  return f;
}

// The sink writes into out, and out is returned while the sink still exists, so the whole text
// must have arrived by the time write_node_pretty returns.
std::string pretty(const Node& n) {
  std::string out;
  TextSink sink(out, /*pretty=*/true);
  write_node_pretty(n, sink);
  return out;
}

// Json objects hold their keys in byte order, so parsed text and a value tree can be compared here
// whatever order the writer used for its members. Comparing text also tells 1 from 1.0, so a
// number of the wrong type is noticed.
std::string sorted_text(const Json& v) {
  return json::write(v, json::Layout::Compact);
}

TEST(WriteNode, EveryFormReadsBackToTheRecord) {
  for (const Node& n : sample_nodes()) {
    const std::string text = pretty(n);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << text;
    ReadResult<Node> back = node_from_value(*parsed);
    ASSERT_TRUE(back) << back.error().message << "\n" << text;
    EXPECT_EQ(*back, n) << text;
    // Writing the record that was read must give the very same text, so that loading and saving a
    // document does not change it.
    EXPECT_EQ(pretty(*back), text);

    // Compact text and value tree: the same members with the same values.
    const std::string compact = write_node_compact(n);
    // The sample text node has a newline in its text, so this finds an unescaped one as well as a
    // line break from the layout.
    EXPECT_EQ(compact.find('\n'), std::string::npos) << compact;
    auto from_compact = json::parse(compact);
    ASSERT_TRUE(from_compact);
    // The value tree is the common measure: compact and pretty text are each parsed and compared
    // with it, then it is read back itself with no text in between.
    const Json value = node_to_value(n);
    EXPECT_EQ(sorted_text(*from_compact), sorted_text(value));
    EXPECT_EQ(sorted_text(*parsed), sorted_text(value));
    ReadResult<Node> from_value = node_from_value(value);
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, n);
  }
}

TEST(WriteNode, DefaultRecordsRoundTrip) {
  // This list is kept by hand, so a new node kind must be added to it. Features are walked by the
  // size of their variant instead, and a new one is covered without an edit here.
  const std::vector<NodeKind> kinds = {kind::Import{}, kind::Text{}, kind::Sketch{}, kind::Group{},
                                       kind::Plane{}};
  std::vector<Node> nodes;
  for (const NodeKind& k : kinds) nodes.push_back(node_of(1, k));
  for (std::size_t i = 0; i < std::variant_size_v<Feature>; ++i) {
    Feature f = default_feature(i, std::make_index_sequence<std::variant_size_v<Feature>>{});
    nodes.push_back(feature_node(2, f));
  }
  for (const Node& n : nodes) {
    const std::string text = pretty(n);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed);
    ReadResult<Node> back = node_from_value(*parsed);
    ASSERT_TRUE(back) << back.error().message << "\n" << text;
    // Only the texts are compared in this test, not the records.
    EXPECT_EQ(pretty(*back), text);
  }
}

TEST(WriteNode, PrettyLayoutOfAChildNode) {
  Node n = node_of(8, kind::Group{});
  n.parent = 7;
  std::string out;
  // The 2 is the depth the node starts at, with two spaces a level: members are indented by 6 and
  // the closing brace by 4. The opening brace gets no indent and nothing follows the closing one,
  // so the caller places the node in the text around it.
  TextSink sink(out, /*pretty=*/true, 2);
  write_node_pretty(n, sink);
  EXPECT_EQ(out,
            "{\n"
            "      \"id\": 8,\n"
            "      \"name\": \"n8\",\n"
            "      \"parent\": 7,\n"
            "      \"visible\": true,\n"
            "      \"transform\": {\n"
            "        \"translate\": [\n"
            "          0.0,\n"
            "          0.0,\n"
            "          0.0\n"
            "        ],\n"
            "        \"rotate\": [\n"
            "          0.0,\n"
            "          0.0,\n"
            "          0.0\n"
            "        ],\n"
            "        \"scale\": 1.0\n"
            "      },\n"
            "      \"kind\": \"group\"\n"
            "    }");
}

// Pins which members disappear and which stay when there is nothing to say. An unset parent,
// region or profile, an identity plane and an empty list of holes are left out. Empty "regions",
// "segs" and "open" lists are still written, and so are plain defaults such as a zero draft.
TEST(WriteNode, Omissions) {
  // A root node has no parent; a plane ends with its kind.
  EXPECT_EQ(
      write_node_compact(node_of(3, kind::Plane{})),
      R"({"id":3,"name":"n3","visible":true,"transform":{"translate":[0.0,0.0,0.0],"rotate":[0.0,0.0,0.0],)"
      R"("scale":1.0},"kind":"plane"})");
  struct Case {
    Feature feature;
    std::string compact;
  };
  Transform scaled;
  // The check for an identity plane is not rounded: a scale off by 1e-7 is enough for the plane to
  // be written.
  scaled.scale = 1.0000001;
  Transform nan_rotation;
  // A NaN equals nothing, not even itself, so this plane does not count as the identity and is
  // written. JSON has no NaN, so the number itself becomes null.
  nan_rotation.rotate[1] = std::numeric_limits<double>::quiet_NaN();
  const ProfileLoop dot{{0, 0}, {}};
  const Case cases[] = {
      {feature::Extrude{5, false, 0, CombineMode::New, std::nullopt, std::nullopt},
       R"({"feature":"extrude","distance":5.0,"symmetric":false,"draft":0.0,"combine":"new"})"},
      {feature::Extrude{5, false, 0, CombineMode::New, Point2{1, 2}, std::nullopt},
       R"({"feature":"extrude","distance":5.0,"symmetric":false,"draft":0.0,"combine":"new","region":[1.0,2.0]})"},
      {feature::Extrude{1, false, 0, CombineMode::New, std::nullopt, Profile{{{dot, {}}}, Transform{}}},
       R"({"feature":"extrude","distance":1.0,"symmetric":false,"draft":0.0,"combine":"new",)"
       R"("profile":{"regions":[{"outer":{"start":[0.0,0.0],"segs":[]}}]}})"},
      {feature::Extrude{1, false, 0, CombineMode::New, std::nullopt, Profile{{}, scaled}},
       R"({"feature":"extrude","distance":1.0,"symmetric":false,"draft":0.0,"combine":"new",)"
       R"("profile":{"regions":[],"plane":{"translate":[0.0,0.0,0.0],"rotate":[0.0,0.0,0.0],"scale":1.0000001}}})"},
      {feature::Extrude{1, false, 0, CombineMode::New, std::nullopt, Profile{{{dot, {dot}}}, nan_rotation}},
       R"({"feature":"extrude","distance":1.0,"symmetric":false,"draft":0.0,"combine":"new",)"
       R"("profile":{"regions":[{"outer":{"start":[0.0,0.0],"segs":[]},"holes":[{"start":[0.0,0.0],"segs":[]}]}],)"
       R"("plane":{"translate":[0.0,0.0,0.0],"rotate":[0.0,null,0.0],"scale":1.0}}})"},
      {feature::Shell{2, {}}, R"({"feature":"shell","thickness":2.0,"open":[]})"},
      {feature::Primitive{prim::Cone{5, 0, 12}},
       R"({"feature":"primitive","shape":"cone","radius":5.0,"top_radius":0.0,"height":12.0})"},
      {feature::Revolve{Axis{Axis::Kind::Line, {0, 0}, {0, 10}}, 360, CombineMode::New},
       R"({"feature":"revolve","axis":{"line":{"a":[0.0,0.0],"b":[0.0,10.0]}},"angle":360.0,"combine":"new"})"},
      {feature::Revolve{}, R"({"feature":"revolve","axis":"y","angle":360.0,"combine":"new"})"},
      {feature::Boolean{BooleanOp::Intersect}, R"({"feature":"boolean","combine":"intersect"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_feature_compact(c.feature), c.compact);
  // A feature's members sit beside "kind" in the same object instead of in a nested one.
  EXPECT_EQ(write_kind_compact(kind::Feature{feature::Boolean{}}),
            R"({"kind":"feature","feature":"boolean","combine":"union"})");
  EXPECT_EQ(write_kind_compact(kind::Group{}), R"({"kind":"group"})");
  // A sketch without entities still writes them, and its next entity.
  const std::string sketch = write_kind_compact(kind::Sketch{});
  EXPECT_NE(sketch.find(R"("entities":[],"next_entity":1,"options":{"sketch")"), std::string::npos) << sketch;
}

TEST(WriteNode, NumbersAndStrings) {
  struct Case {
    double x;
    const char* text;
  };
  // Whole numbers keep a ".0" so they read back as floating point. Plain decimals are used at 1e-5
  // and 1e15, exponents at 1e-6 and 1e16. The digits are the fewest that give the same double
  // back: 0.1 needs one, while 0.1 + 0.2 needs seventeen. The smallest and largest doubles must
  // survive too, and non-finite values become null.
  const Case cases[] = {
      {1, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    Transform t;
    // Scale is the last member of a transform, so the expected text is a fixed beginning, the
    // number and a closing brace.
    t.scale = c.x;
    std::string out;
    TextSink sink(out, false);
    write(sink, t);
    EXPECT_EQ(out,
              std::string(R"({"translate":[0.0,0.0,0.0],"rotate":[0.0,0.0,0.0],"scale":)") + c.text + "}");
  }
  Node n = node_of(1, kind::Group{});
  n.name = "a\"b\\c\nd\x01\x7f é";
  EXPECT_NE(write_node_compact(n).find(R"("name":"a\"b\\c\nd\u0001)"
                                       "\x7f"
                                       R"( é")"),
            std::string::npos);
}

TEST(WriteNode, ValueFormsKeepKeysInByteOrder) {
  Node n = node_of(4, kind::Sketch{{}, {{1, shape::Line{{0, 0}, {1, 0}}}}, 2, {}});
  n.parent = 1;
  const Json v = node_to_value(n);
  // The tree lists its keys sorted, "entities" first, where the written text begins with "id". The
  // sketch's own members are on the same level as the node's.
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entities", "id", "kind", "name", "next_entity", "options",
                                            "parent", "transform", "view", "visible"}));
  const Json entity = entity_to_value(std::get<kind::Sketch>(n.kind).entities[0]);
  EXPECT_EQ(sorted_text(entity), R"({"a":[0.0,0.0],"b":[1.0,0.0],"id":1,"type":"line"})");
  // Coordinates stay floating point even when whole, and ids stay unsigned; this is what makes the
  // text above read 0.0 but 1 for the id.
  EXPECT_TRUE(entity["a"][0].is_number_float());
  EXPECT_TRUE(entity["id"].is_number_unsigned());
  EXPECT_EQ(sorted_text(entities_to_value({})), "[]");
  EXPECT_EQ(node_view_to_value(NodeView::Section), Json("section"));

  // Option sets: no "name" when unset, an empty one when set empty; a
  // non-finite number is null in every form.
  options::OptionsJson o = options::default_options();
  o.sketch.scale = std::numeric_limits<double>::infinity();
  Node text = node_of(2, kind::Text{NodeView::TextSketch, o});
  const Json tv = node_to_value(text);
  EXPECT_FALSE(tv["options"].contains("name"));
  EXPECT_TRUE(tv["options"]["sketch"]["scale"].is_null());
  EXPECT_NE(write_node_compact(text).find(R"("scale":null)"), std::string::npos);
  // The options inside a node must match what options_to_value gives for the same set, so the two
  // ways of rendering them can't drift apart.
  EXPECT_EQ(sorted_text(tv["options"]), sorted_text(options::options_to_value(o)));
  o.name = "";
  // The node was built before the name changed, so the options have to be assigned into it again.
  std::get<kind::Text>(text.kind).options = o;
  EXPECT_EQ(node_to_value(text)["options"]["name"], Json(""));
}

}  // namespace
}  // namespace corvantile::doc

namespace corvantile::doc {
namespace {

TEST(MemoKeyParts, RenderTheValueForms) {
  // The keys are spelled out for default mesh options, so adding, renaming or dropping a mesh
  // option means changing this list. "name" is among them, unlike in the default option set above,
  // where an unset name is left out.
  const options::MeshOptions mesh;
  const Json v = MeshOptionsPart(mesh).to_value();
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"coplanar_angle",
                                            "coplanar_distance",
                                            "decimate",
                                            "decimate_crease",
                                            "fix_normals",
                                            "format",
                                            "merge_coplanar",
                                            "merge_distance",
                                            "min_wall",
                                            "name",
                                            "object",
                                            "origin",
                                            "prismatic",
                                            "repair",
                                            "repair_max_hole",
                                            "scale",
                                            "simplify_edges",
                                            "step_tolerance",
                                            "surface_body",
                                            "units",
                                            "up"}));
  EXPECT_TRUE(v["repair_max_hole"].is_number_unsigned());
  // These three are checked by member count only: an added or dropped option is noticed, a renamed
  // one is not.
  EXPECT_EQ(VectorOptionsPart(options::VectorOptions{}).to_value().size(), 28u);
  EXPECT_EQ(TextOptionsPart(options::TextOptions{}).to_value().size(), 6u);
  EXPECT_EQ(SectionOptionsPart(options::SectionOptions{}).to_value().size(), 2u);
  EXPECT_EQ(NodeViewPart(NodeView::Section).to_value(), Json("section"));
  // The value holds the control byte as it is; escaping is a matter for writing it out.
  const std::string text = "Hi\x1f";
  EXPECT_EQ(TextPart(text).to_value(), Json(text));
  const std::vector<Entity> entities = {{1, shape::Circle{{0, 0}, 2}}};
  // Ids are part of the rendered entities, so the same circle under another id gives a different
  // value.
  EXPECT_EQ(json::write(EntitiesPart(entities).to_value()),
            R"([{"center":[0.0,0.0],"id":1,"radius":2.0,"type":"circle"}])");
}

}  // namespace
}  // namespace corvantile::doc
