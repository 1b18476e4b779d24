// The reader messages of every document record, as tables of JSON text and
// the exact text the reader gives.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/util/json.h"
#include "doc/deserialize.h"
#include "doc/project_text.h"
#include "support/json_text.h"

namespace corvantile::doc {
namespace {

using testing::parse_json;

// Gives the value readers the Json they take; node_outcome also hands the same text, unparsed, to
// the text reader.
Json parse(std::string_view text) {
  return parse_json(text);
}

// Folds a read into one string, so that a single table can hold rows that succeed and rows that
// fail. An "ok" row says only that the read succeeded; what it gave is checked in node_outcome,
// against the text reader, and in the tests that unpack a result.
template <typename T>
std::string outcome(const ReadResult<T>& r) {
  return r ? "ok" : r.error().message;
}

// The export reader that read_document_text asks for. It ignores its argument and succeeds with
// default settings, so it adds no failure of its own to a row; the document built in node_outcome
// has no export key either.
ReadResult<ExportSettings> export_left_out(const Json&) {
  return ExportSettings{};
}

// The outcome of reading a node, and the same node read by the reader of
// project.json's text, which reads what it takes as node_from_value does
// and takes no node that holds an error.
std::string node_outcome(std::string_view text) {
  // This result alone makes the returned string. The text reader below can fail the test but
  // cannot change the outcome.
  const ReadResult<Node> node = node_from_value(parse(text));
  // The row's text goes in unparsed as the only element of nodes, so the text reader meets the
  // same spelling of each number, such as -0 or 2.0, and the same order of keys.
  const std::string doc = R"({"format": "corvantile-project", "version": 1, "name": "p", "units": "mm",
                              "next_id": 1, "nodes": [)" +
                          std::string(text) + "]}";
  // The check runs one way. An empty optional is accepted for any row, so a node the text reader
  // declines breaks nothing. A model means it took the node, and then the value reader must have
  // taken it too: for the row with kind 6, whose value read is an error, a model here would fail
  // the test.
  if (const std::optional<ProjectModel> by_text =
          read_document_text(doc, project::kMaxJsonDepth, &export_left_out)) {
    EXPECT_TRUE(node) << text;
    // EXPECT_TRUE records a failure and goes on, so this condition keeps *node from being reached
    // on an error result.
    if (node) {
      EXPECT_EQ(by_text->nodes.at(0), *node) << text;
    }
  }
  return outcome(node);
}

// A feature node around the given feature keys.
std::string feature_outcome(std::string_view keys) {
  // The keys are the members of an object without its braces. They follow a comma, so an empty
  // text would leave a trailing comma and no valid JSON. With "feature": "revolve" the node
  // becomes {"id": 1, "name": "f", "kind": "feature", "feature": "revolve"}, and it gets the same
  // cross-check as a whole node.
  return node_outcome(R"({"id": 1, "name": "f", "kind": "feature", )" + std::string(keys) + "}");
}

// One row. The json member is whatever the table's read function takes, a whole node or just a
// fragment of one, and expected is either "ok" or the complete message. Both own their text
// because some rows are joined together at run time, as in EdgeReferences.
struct Case {
  std::string json;
  std::string expected;
};

// The reader is a plain function pointer, so a lambda passed here must capture nothing. Whatever a
// row needs around its text has to be written into the lambda or into the row itself.
void check_all(std::string (*read)(std::string_view), std::initializer_list<Case> cases) {
  // EXPECT_EQ does not stop at a mismatch, so one run shows every failing row, each named by its
  // JSON.
  for (const Case& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

// Many rows pin which error wins when a node has several. {"kind": "nothing"} reports the absent
// id, not the unknown kind, and with an id but no name the name is reported. Key names are matched
// exactly, so "Kind" counts as no kind at all, while an unknown key such as "colour" is passed
// over.
TEST(ReadNode, MessagesOfNodesAndKinds) {
  // A kind may be given by name or by its position in the list import, text, sketch, group, plane,
  // feature: 3 is a group and 6 is one past the end. A negative or floating point number is not
  // taken as a position and gets a type message instead. For next_entity, 4294967296 is 2^32, the
  // first integer that a u32 cannot hold.
  check_all(
      node_outcome,
      {
          {R"({"id": 1, "name": "g", "kind": "group"})", "ok"},
          {R"({"id": 1, "name": "g", "kind": 3})", "ok"},
          {R"({"id": 1, "name": "g", "kind": 6})",
           "invalid value: integer `6`, expected variant index 0 <= i < 6"},
          {R"({"id": 1, "name": "g", "kind": "Group"})",
           "unknown variant `Group`, expected one of `import`, `text`, `sketch`, `group`, `plane`, "
           "`feature`"},
          {R"({"id": 1, "name": "g", "kind": -1})",
           "invalid type: integer `-1`, expected variant identifier"},
          {R"({"id": 1, "name": "g", "kind": 2.0})",
           "invalid type: floating point `2.0`, expected variant identifier"},
          {R"({"id": 1, "name": "g"})", "missing field `kind`"},
          {R"({"id": 1, "name": "g", "Kind": "group"})", "missing field `kind`"},
          {R"({"kind": "nothing"})", "missing field `id`"},
          {R"({"id": 1, "kind": "group"})", "missing field `name`"},
          {R"({"id": 2.0, "name": "g", "kind": "group"})",
           "invalid type: floating point `2.0`, expected u64"},
          {R"({"id": -2, "name": "g", "kind": "group"})", "invalid value: integer `-2`, expected u64"},
          {R"({"id": "2", "name": "g", "kind": "group"})", R"(invalid type: string "2", expected u64)"},
          // -0 is a float, never an integer.
          {R"({"id": -0, "name": "g", "kind": "group"})",
           "invalid type: floating point `-0.0`, expected u64"},
          // Keys walk in byte order: "name" comes before "visible".
          {R"({"visible": "x", "id": 1, "name": 5, "kind": "group"})",
           "invalid type: integer `5`, expected a string"},
          {R"({"id": 1, "name": "g", "visible": null, "kind": "group"})",
           "invalid type: null, expected a boolean"},
          {R"({"id": 1, "name": "g", "parent": null, "colour": "red", "kind": "group"})", "ok"},
          {R"({"id": 1, "name": "g", "transform": null, "kind": "group"})",
           "invalid type: null, expected struct Transform"},
          {R"({"id": 1, "name": "g", "transform": {"translate": [1, 2]}, "kind": "group"})",
           "invalid length 2, expected an array of length 3"},
          {R"({"id": 1, "name": "g", "transform": {"scale": null}, "kind": "group"})",
           "invalid type: null, expected f64"},
          {R"({"id": 1, "name": "g", "transform": [[1, 2, 3], [0, 0, 90]], "kind": "group"})", "ok"},
          // Direct mode: the over-length text of a node's own transform.
          {R"({"id": 1, "name": "g", "transform": {"translate": [1, 2, 3, 4]}, "kind": "group"})",
           "invalid length 4, expected fewer elements in array"},
          {R"({"id": 1, "name": "g", "transform": [[0, 0, 0], [0, 0, 0], 1, 5], "kind": "group"})",
           "invalid length 4, expected fewer elements in array"},
          {R"({"id": 1, "name": "g", "kind": "import"})", "missing field `asset`"},
          {R"({"id": 1, "name": "s", "kind": "sketch", "view": 1})",
           "invalid type: integer `1`, expected string or map"},
          {R"({"id": 1, "name": "s", "kind": "sketch", "view": {"extrude": null}})", "ok"},
          {R"({"id": 1, "name": "s", "kind": "sketch", "view": {"extrude": {}}})", "ok"},
          {R"({"id": 1, "name": "s", "kind": "sketch", "view": {"extrude": 1}})",
           "invalid type: integer `1`, expected unit"},
          {R"({"id": 1, "name": "s", "kind": "sketch", "view": {}})",
           "invalid value: map, expected map with a single key"},
          {R"({"id": 1, "name": "s", "kind": "sketch", "view": "Extrude"})",
           "unknown variant `Extrude`, expected one of `sketch`, `extrude`, `solidify`, `split`, `section`, "
           "`project`, `textSketch`, `extrudedText`"},
          {R"({"id": 1, "name": "s", "kind": "sketch", "view": "sketch", "next_entity": 4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"id": 1, "name": "s", "kind": "sketch", "view": "sketch", "entities": {}})",
           "invalid type: map, expected a sequence"},
          {R"({"id": 1, "name": "i", "kind": "import", "asset": "assets/a", "file": "a", "view": "sketch",
                     "input": "glb"})",
           "unknown variant `glb`, expected one of `svg`, `dxf`, `stl`, `threemf`, `obj`, `ply`, `gltf`, "
           "`step`"},
          {R"({"id": 1, "name": "t", "kind": "text", "view": "textSketch", "options": 5})",
           "invalid type: integer `5`, expected struct OptionsJson"},
      });
}

// Entities are read here as part of a sketch node, so each message has to come up unchanged
// through the node reader. The id is settled before the type and the type before the shape's own
// keys: {"type": "square"} reports the id, and an id of 4294967296 is reported although the line's
// a and b are absent.
TEST(ReadNode, EntityMessages) {
  // Puts the text in as the sketch's only entity, so a message can come from nothing else in the
  // list.
  const auto entity = [](std::string_view e) {
    return node_outcome(R"({"id": 1, "name": "s", "kind": "sketch", "view": "sketch", "entities": [)" +
                        std::string(e) + "]}");
  };
  // Like Case, but the text is only the entity; the lambda above puts the sketch around it.
  struct EntityCase {
    std::string entity;
    std::string expected;
  };
  // Points that are too short and too long get different texts: [1] gives "expected an array of
  // length 2", while [0, 0, 0] gives "expected 2 elements in sequence". Type 3 is the fourth name,
  // rect, which is why that row supplies a and b. The last row shows that an entity must be an
  // object, although a bare shape may be an array.
  const EntityCase cases[] = {
      {R"({"id": 3, "type": "circle", "center": [0, 0], "radius": 5})", "ok"},
      {R"({"type": "line", "b": [10, 0], "id": 1, "a": [0, 0], "layer": "x"})", "ok"},
      {R"({"type": "line", "a": [0, 0], "b": [1, 1]})", "missing field `id`"},
      {R"({"id": 1, "a": [0, 0], "b": [1, 1]})", "missing field `type`"},
      {R"({"type": "square"})", "missing field `id`"},
      {R"({"id": 1, "type": "square"})",
       "unknown variant `square`, expected one of `line`, `arc`, `circle`, `rect`, `polyline`, `spline`"},
      {R"({"id": 1, "type": 3, "a": [0, 0], "b": [4, 2]})", "ok"},
      {R"({"id": 1, "type": 6})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"id": 1, "type": 1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"id": 1, "type": "arc", "start": [0, 0], "end": [2, 0]})", "missing field `through`"},
      {R"({"id": 2, "type": "polyline", "points": [[0, 0], [1, 0]], "closed": null})",
       "invalid type: null, expected a boolean"},
      {R"({"id": 2, "type": "polyline", "points": [[0, 0], [1, 0]], "closed": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id": 2, "type": "spline", "points": []})", "ok"},
      {R"({"id": 3, "type": "circle", "center": [0, 0], "radius": true})",
       "invalid type: boolean `true`, expected f64"},
      {R"({"id": 3, "type": "circle", "center": [0, 0], "radius": null})",
       "invalid type: null, expected f64"},
      {R"({"id": 2, "type": "polyline", "points": [[0, 0], [1]]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"id": 1, "type": "line", "a": [0, 0, 0], "b": [1, 1]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"id": 4294967296, "type": "line"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id": 1.5, "type": "line"})", "invalid type: floating point `1.5`, expected u32"},
      {R"([1, "line", [0, 0], [1, 1]])", "invalid type: sequence, expected struct Entity"},
  };
  // The streamed text is the entity alone, which is the part that differs between rows.
  for (const EntityCase& c : cases) EXPECT_EQ(entity(c.entity), c.expected) << c.entity;
}

// Calls the shape reader directly, without an entity or a node around the shape, so these rows do
// not go through the text reader's cross-check.
TEST(ReadNode, BareShapes) {
  const auto shape = [](std::string_view text) {
    // The mode decides the text for a list that is too long. In buffered mode it names the wanted
    // count, as in "expected 2 elements in sequence", while a node's own transform, read in direct
    // mode, says "expected fewer elements in array".
    return outcome(deserialize_shape(parse(text), Mode::Buffered));
  };
  // In array form the first element is the tag and the rest are the shape's fields in order. The
  // tag is taken off before counting, so ["arc", [0, 0], [1, 1]] has length 2 against the 3
  // wanted, and an empty array lacks its type.
  check_all(shape,
            {
                {R"(["line", [0, 0], [10, 0]])", "ok"},
                {R"(["polyline", [[0, 0], [1, 0]]])", "ok"},
                {R"({"type": "circle", "center": [0, 0], "radius": 5, "id": 9})", "ok"},
                {R"(["arc", [0, 0], [1, 1]])",
                 "invalid length 2, expected struct variant Shape::Arc with 3 elements"},
                {R"(["line", [0, 0], [1, 1], [2, 2]])", "invalid length 3, expected 2 elements in sequence"},
                {R"([])", "missing field `type`"},
                {R"(5)", "invalid type: integer `5`, expected internally tagged enum Shape"},
            });
  // An array may stop before closed. The table shows only that such a polyline is accepted, so it
  // is read once more here to see the value that fills the gap.
  const ReadResult<Shape> poly =
      deserialize_shape(parse(R"(["polyline", [[0, 0], [1, 0]]])"), Mode::Buffered);
  // Stops the test on an error, since the next line dereferences the result.
  ASSERT_TRUE(poly);
  EXPECT_FALSE(std::get<shape::Polyline>(*poly).closed);
}

// Only the keys of the chosen feature are read. An extrude passes with a radius of "x" and a
// pattern of 1, and a linear pattern passes with an angle of "x". Without a feature key nothing
// can be chosen, so that is reported ahead of a bad distance or edges. A count of 0 passes too:
// these rows check type and integer range, not whether the number makes sense for the geometry.
TEST(ReadFeature, MessagesOfFeatures) {
  // The same key can have different words: combine takes union, subtract or intersect in a
  // boolean, but new, join, cut or intersect in an extrude. The feature and pattern tags may be
  // positions, while an extrude's combine takes a string or a map with one key, so 2 is refused
  // and {"cut": {}} is read as cut. An axis of "line" needs the map form because it carries two
  // points; x and y carry nothing. A list with two names reads "expected `linear` or `circular`",
  // without "one of".
  check_all(
      feature_outcome,
      {
          {R"("feature": "pattern", "pattern": "linear", "count": 4)", "ok"},
          {R"("feature": "revolve")", "ok"},
          {R"("feature": "extrude")", "missing field `distance`"},
          {R"("feature": "extrude", "distance": 5, "radius": "x", "pattern": 1, "colour": 2)", "ok"},
          {R"("feature": 10)", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
          {R"("feature": "Extrude")",
           "unknown variant `Extrude`, expected one of `primitive`, `extrude`, `revolve`, `boolean`, "
           "`push_pull`, `fillet`, `chamfer`, `shell`, `mirror`, `pattern`"},
          {R"("distance": "far", "edges": 5)", "missing field `feature`"},
          {R"("feature": "boolean")", "missing field `combine`"},
          {R"("feature": "boolean", "combine": "join")",
           "unknown variant `join`, expected one of `union`, `subtract`, `intersect`"},
          {R"("feature": "extrude", "distance": 1, "combine": "union")",
           "unknown variant `union`, expected one of `new`, `join`, `cut`, `intersect`"},
          {R"("feature": "extrude", "distance": 1, "combine": {"cut": {}})", "ok"},
          {R"("feature": "extrude", "distance": 1, "combine": {"cut": 1})",
           "invalid type: integer `1`, expected unit"},
          {R"("feature": "extrude", "distance": 1, "combine": {})",
           "invalid value: map, expected map with a single key"},
          {R"("feature": "extrude", "distance": 1, "combine": 2)",
           "invalid type: integer `2`, expected string or map"},
          {R"("feature": "revolve", "axis": {"line": {"a": [0, 0], "b": [0, 10]}})", "ok"},
          {R"("feature": "revolve", "axis": {"line": [[0, 0], [0, 10]]})", "ok"},
          {R"("feature": "revolve", "axis": {"line": {"a": [0, 0]}})", "missing field `b`"},
          {R"("feature": "revolve", "axis": "line")", "invalid type: unit variant, expected struct variant"},
          {R"("feature": "revolve", "axis": "z")", "unknown variant `z`, expected one of `x`, `y`, `line`"},
          {R"("feature": "revolve", "axis": {"line": [[0, 0]]})",
           "invalid length 1, expected struct variant Axis::Line with 2 elements"},
          {R"("feature": "revolve", "axis": {"line": [[0, 0], [1, 1], [2, 2]]})",
           "invalid length 3, expected 2 elements in sequence"},
          {R"("feature": "revolve", "axis": {"line": 5})",
           "invalid type: integer `5`, expected struct variant"},
          {R"("feature": "revolve", "axis": {"y": null})", "ok"},
          {R"("feature": "extrude", "distance": 1, "region": null)", "ok"},
          {R"("feature": "extrude", "distance": 1, "region": [1, 2, 3])",
           "invalid length 3, expected 2 elements in sequence"},
          {R"("feature": "extrude", "distance": 1, "region": [1])",
           "invalid length 1, expected an array of length 2"},
          {R"("feature": "pattern", "pattern": "linear", "count": 2, "direction": [1, 0])",
           "invalid length 2, expected an array of length 3"},
          {R"("feature": "pattern", "pattern": "linear", "count": 3.0)",
           "invalid type: floating point `3.0`, expected u32"},
          {R"("feature": "pattern", "pattern": "linear", "count": -1)",
           "invalid value: integer `-1`, expected u32"},
          {R"("feature": "pattern", "pattern": "linear", "count": 0, "angle": "x")", "ok"},
          {R"("feature": "extrude", "distance": true)", "invalid type: boolean `true`, expected f64"},
          {R"("feature": "extrude", "distance": null)", "invalid type: null, expected f64"},
          {R"("feature": "shell", "thickness": 1, "open": null)", "invalid type: null, expected a sequence"},
          {R"("feature": "mirror", "plane": [[0, 0, 0], [1, 0, 0]], "keep": null)",
           "invalid type: null, expected a boolean"},
          {R"("feature": "pattern", "pattern": "grid")",
           "unknown variant `grid`, expected `linear` or `circular`"},
          {R"("feature": "pattern", "pattern": 2)",
           "invalid value: integer `2`, expected variant index 0 <= i < 2"},
          {R"("feature": "pattern")", "missing field `pattern`"},
          {R"("feature": "pattern", "pattern": "circular")", "missing field `count`"},
          {R"("feature": "fillet")", "missing field `edges`"},
          {R"("feature": "push_pull", "face": 5, "distance": 1)",
           "invalid type: integer `5`, expected struct FacePoint"},
          {R"("feature": "push_pull", "face": [[0, 0, 10]], "distance": 1)",
           "invalid length 1, expected struct FacePoint with 2 elements"},
          {R"("feature": "push_pull", "face": {"point": [0, 0, 10]}, "distance": 1)",
           "missing field `normal`"},
          {R"("feature": "push_pull", "face": {"point": [0, 0, 10], "normal": [0, 1]}, "distance": 1)",
           "invalid length 2, expected an array of length 3"},
      });
}

// Primitives are feature nodes whose shape key picks a second set of fields, so each row passes
// through two tags before its own keys are read.
TEST(ReadFeature, PrimitiveShapes) {
  // Adds the feature tag in front and leaves the rest to feature_outcome, so a row must again hold
  // at least one key.
  const auto prim = [](std::string_view keys) {
    return feature_outcome(R"("feature": "primitive", )" + std::string(keys));
  };
  // Required fields are reported one at a time and in order: a bare torus lacks its radius, and
  // once that is given it lacks its tube. A cone may leave out top_radius but not height. Shape 4
  // is the fifth name, torus, and 5 is out of range. A sphere with a radius of -5 is accepted,
  // since the sign is not checked while reading.
  check_all(
      prim,
      {
          {R"("shape": "cone", "radius": 5, "height": 12)", "ok"},
          {R"("shape": "cone", "radius": 5, "top_radius": 2)", "missing field `height`"},
          {R"("shape": "torus")", "missing field `radius`"},
          {R"("shape": "torus", "radius": 5)", "missing field `tube`"},
          {R"("shape": "Box")",
           "unknown variant `Box`, expected one of `box`, `cylinder`, `sphere`, `cone`, `torus`"},
          {R"("shape": 4, "radius": 5, "tube": 1)", "ok"},
          {R"("shape": 5)", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
          {R"("shape": -1)", "invalid type: integer `-1`, expected variant identifier"},
          {R"("shape": 1.5)", "invalid type: floating point `1.5`, expected variant identifier"},
          {R"("size": [1, 2, 3])", "missing field `shape`"},
          {R"("shape": "box", "size": [10, 20])", "invalid length 2, expected an array of length 3"},
          {R"("shape": "box", "size": [10, 20, 30, 40])",
           "invalid length 4, expected 3 elements in sequence"},
          {R"("shape": "box", "size": 10)", "invalid type: integer `10`, expected an array of length 3"},
          {R"("shape": "sphere", "radius": "5")", R"(invalid type: string "5", expected f64)"},
          {R"("shape": "sphere", "radius": -5, "height": 3, "size": [1, 2, 3])", "ok"},
      });
}

// The tested part sits deep here: a signature inside an edge reference, inside a list, inside a
// fillet, inside a node. A message names only the innermost record or value, with no path to it.
TEST(ReadFeature, EdgeReferences) {
  // The text takes the place of the whole edges value, so rows can also try something that is not
  // a list.
  const auto edges = [](std::string_view e) {
    return feature_outcome(R"("feature": "fillet", "radius": 1, "edges": )" + std::string(e));
  };
  // Five of the signature's seven fields; the row that uses it as it stands shows that the other
  // two may be left out.
  const std::string sig = R"({"curve": "line", "dir": [1, 0, 0], "mid_rel": [0.5, 0, 1], "length_mm": 20,
                            "face_normals": [[0, -1, 0], [0, 0, 1]]})";
  // Fills in a valid node and index, so that any error in the row comes from the signature.
  const auto ref_with = [&](std::string_view signature) {
    return R"([{"node": 7, "index": 12, "signature": )" + std::string(signature) + "}]";
  };
  // As an array, a signature may stop after five elements. With four it fails, and the message
  // still counts all seven fields, the optional two included; eight are too many. The curve is
  // taken by name or as a map with one key, never as a position, so 1 is refused here although a
  // profile's seg accepts numbers. Exactly two face normals are wanted, with one text for too few
  // and another for too many.
  check_all(edges,
            {
                {"[]", "ok"},
                {"{}", "invalid type: map, expected a sequence"},
                {ref_with(sig), "ok"},
                {ref_with(R"(["line", [1, 0, 0], [0.5, 0, 1], 20, [[0, -1, 0], [0, 0, 1]]])"), "ok"},
                {ref_with(R"(["line", [1, 0, 0], [0.5, 0, 1], 20])"),
                 "invalid length 4, expected struct EdgeSignature with 7 elements"},
                {ref_with(R"(["line", [1, 0, 0], [0.5, 0, 1], 20, [[0, -1, 0], [0, 0, 1]], [0, 0, 0],
                                    [0, 0, 0], 5])"),
                 "invalid length 8, expected 7 elements in sequence"},
                {ref_with(R"({"dir": [1, 0, 0]})"), "missing field `curve`"},
                {ref_with(R"({"curve": "circle"})"),
                 "unknown variant `circle`, expected one of `line`, `arc`, `other`"},
                {ref_with(R"({"curve": 1})"), "invalid type: integer `1`, expected string or map"},
                {ref_with(R"({"curve": {}})"), "invalid value: map, expected map with a single key"},
                {ref_with(R"({"curve": {"arc": null}, "face_normals": [[0, 0, 1]]})"),
                 "invalid length 1, expected an array of length 2"},
                {ref_with(R"({"curve": "arc", "face_normals": [[0, 0, 1], [0, 0, 1], [0, 0, 1]]})"),
                 "invalid length 3, expected 2 elements in sequence"},
                {ref_with(R"({"curve": "arc", "length_mm": null})"), "invalid type: null, expected f64"},
                {R"([{"node": 1.0}])", "invalid type: floating point `1.0`, expected u64"},
                {R"([{"node": 1, "index": -1}])", "invalid value: integer `-1`, expected u32"},
                {R"([{"node": 1, "index": 1, "signature": )" + sig + R"(, "label": "rim"}])", "ok"},
            });
}

// A profile nests four records: the profile holds regions, a region an outer loop, a loop its
// segments. The rows mix object and array forms between the levels, since each level takes either
// form whatever the one above it used.
TEST(ReadFeature, Profiles) {
  // The distance is given, so the profile is the only part of the extrude that can fail.
  const auto profile = [](std::string_view p) {
    return feature_outcome(R"("feature": "extrude", "distance": 1, "profile": )" + std::string(p));
  };
  // In array form a profile is regions then plane, a loop is start then segs, and a segment is its
  // tag then its points. So [[]] is a profile with no regions and a default plane, while [] lacks
  // the regions it must have. A segment's count leaves out the tag: ["line"] has length 0 and
  // ["cubic", [0, 1], [1, 1]] has length 2. As an object, seg 2 is the third name, arc, which
  // needs via and to.
  check_all(
      profile,
      {
          {R"({"regions": []})", "ok"},
          {R"({"regions": [], "plane": null})", "invalid type: null, expected struct Transform"},
          {R"({"regions": [{"holes": []}]})", "missing field `outer`"},
          {R"({"regions": [{"outer": {"segs": []}}]})", "missing field `start`"},
          {R"({"regions": [{"outer": {"start": [0, 0], "segs": []}}]})", "ok"},
          {R"({"regions": [{"outer": [[0, 0], [["line", [1, 2]], {"to": [1, 2], "seg": "line"}]]}]})", "ok"},
          {R"({"regions": [{"outer": [[0, 0], [{"seg": 2, "via": [5, 5], "to": [10, 0]}]]}]})", "ok"},
          {R"({"regions": [{"outer": [[0, 0], [{"seg": 3}]]}]})",
           "invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {R"({"regions": [{"outer": [[0, 0], [{"seg": "Line", "to": [1, 2]}]]}]})",
           "unknown variant `Line`, expected one of `line`, `cubic`, `arc`"},
          {R"({"regions": [{"outer": [[0, 0], [{"seg": "cubic", "c1": [0, 1], "to": [1, 0]}]]}]})",
           "missing field `c2`"},
          {R"({"regions": [{"outer": [[0, 0], [["cubic", [0, 1], [1, 1]]]]}]})",
           "invalid length 2, expected struct variant ProfileSeg::Cubic with 3 elements"},
          {R"({"regions": [{"outer": [[0, 0], [["line"]]]}]})",
           "invalid length 0, expected struct variant ProfileSeg::Line with 1 element"},
          {R"({"regions": [{"outer": [[0, 0], [5]]}]})",
           "invalid type: integer `5`, expected internally tagged enum ProfileSeg"},
          {R"({"regions": [{"outer": {"start": {"x": 1, "y": 2}, "segs": []}}]})",
           "invalid type: map, expected an array of length 2"},
          {R"({"regions": [{"outer": {"start": [1, null], "segs": []}}]})",
           "invalid type: null, expected f64"},
          {R"([[], [[1, 2, 3]], 7])", "invalid length 3, expected 2 elements in sequence"},
          {R"([[]])", "ok"},
          {R"([])", "invalid length 0, expected struct Profile with 2 elements"},
          {R"("square")", R"(invalid type: string "square", expected struct Profile)"},
          // Inside a node, a profile's plane reads in buffered mode.
          {R"({"regions": [], "plane": {"translate": [1, 2, 3, 4]}})",
           "invalid length 4, expected 3 elements in sequence"},
      });
}

// Calls the name lookups on their own, to pin the exact spelling each accepts.
TEST(ReadNode, NamesOfViewsInputsAndShapes) {
  EXPECT_EQ(options::visit_node_view("textSketch"), NodeView::TextSketch);
  EXPECT_EQ(options::visit_input_kind_owned("threemf"), InputKind::ThreeMf);
  // The name is "threemf", as the line above shows; the usual file extension is not accepted as
  // another spelling.
  EXPECT_EQ(
      options::visit_input_kind("3mf").error().message,
      "unknown variant `3mf`, expected one of `svg`, `dxf`, `stl`, `threemf`, `obj`, `ply`, `gltf`, `step`");
  // 0xFF cannot occur anywhere in UTF-8, so this name is not valid text. The escape ends at the n,
  // which is not a hex digit.
  const std::string bad = "l\xffne";
  // The span only points into bad, so bad has to stay alive and unchanged until the lookup is
  // done.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size());
  // The message must itself be valid text, so the bad byte appears as U+FFFD, whose UTF-8 bytes
  // are EF BF BD.
  EXPECT_EQ(shape_tag_from_bytes(bytes).error().message,
            "unknown variant `l\xEF\xBF\xBDne`, expected one of `line`, `arc`, `circle`, `rect`, `polyline`, "
            "`spline`");
  // A tag is the position in the list of shape names, counted from 0: line is 0 and spline, the
  // sixth, is 5.
  EXPECT_EQ(shape_tag_from_str("spline"), 5u);
}

// The tables compare only messages, so this test looks at the values themselves, above all at
// those that fill in for keys the text leaves out.
TEST(ReadNode, ReadsValuesAndDefaults) {
  // Leaves out visible, spacing and direction, and gives only the scale of the transform, so given
  // and default values are checked side by side.
  const ReadResult<Node> node =
      node_from_value(parse(R"({"id": 9, "name": "P", "parent": 3, "kind": "feature",
      "feature": "pattern", "pattern": "linear", "count": 4, "transform": {"scale": 2}})"));
  ASSERT_TRUE(node) << node.error().message;
  EXPECT_EQ(node->parent, 3u);
  EXPECT_TRUE(node->visible);
  EXPECT_EQ(node->transform.scale, 2.0);
  // Three variants are nested here: the node's kind, its feature and the pattern. std::get throws
  // if one of them holds another alternative, which fails the test instead of reading the wrong
  // type.
  const auto& p = std::get<pattern::Linear>(
      std::get<feature::Pattern>(std::get<kind::Feature>(node->kind).feature).pattern);
  EXPECT_EQ(p.count, 4u);
  EXPECT_EQ(p.spacing, 30.0);
  EXPECT_EQ(p.direction, (Point3{1, 0, 0}));

  // Both tags are given as positions: kind 5 is feature, the last of six, and feature 2 is
  // revolve, after primitive and extrude. Nothing else is given, so the axis, angle and combine
  // below are all defaults.
  const ReadResult<Node> revolve =
      node_from_value(parse(R"({"id": 1, "name": "r", "kind": 5, "feature": 2})"));
  ASSERT_TRUE(revolve);
  const auto& r = std::get<feature::Revolve>(std::get<kind::Feature>(revolve->kind).feature);
  EXPECT_EQ(r.axis.kind, Axis::Kind::Y);
  // Compared with the function that supplies the default, so the angle's number is not written a
  // second time here.
  EXPECT_EQ(r.angle, defaults::revolve_angle_start());
  EXPECT_EQ(r.combine, CombineMode::New);

  const ReadResult<Node> sketch =
      node_from_value(parse(R"({"id": 1, "name": "s", "kind": "sketch", "view": "sketch"})"));
  ASSERT_TRUE(sketch);
  const auto& k = std::get<kind::Sketch>(sketch->kind);
  EXPECT_TRUE(k.entities.empty());
  // With no entities the counter starts at 1, not 0.
  EXPECT_EQ(k.next_entity, 1u);
  // The text names no options, so the reader has to fill them in itself; the dereference relies on
  // that.
  EXPECT_EQ(*k.options, options::default_options());

  // A signature without its last two keys, and the two forms of a face.
  const ReadResult<EdgeSignature> sig = deserialize_edge_signature(
      parse(R"(["arc", [0, 0, 0], [0.5, 0.5, 0.5], 3, [[0, 0, 1], [1, 0, 0]]])"), Mode::Buffered);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->curve, EdgeCurve::Arc);
  // The array stops after the face normals, so span_mm can only have come from its default.
  EXPECT_EQ(sig->span_mm, (Point3{0, 0, 0}));
  // The object is read by key and the array by position, point first and then normal; both must
  // give the same result.
  EXPECT_EQ(deserialize_face_point(parse(R"({"point": [0, 0, 10], "normal": [0, 0, 2]})"), Mode::Buffered),
            deserialize_face_point(parse("[[0, 0, 10], [0, 0, 2]]"), Mode::Buffered));
}

}  // namespace
}  // namespace corvantile::doc
