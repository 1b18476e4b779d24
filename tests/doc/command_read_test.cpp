// Reading commands: the op and its two forms, nested batches, every op's
// members, nodes, file data and transform-by values, with exact texts.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "doc/command.h"
#include "support/json_text.h"

namespace corvantile::command {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in the named namespace and
// not in the unnamed one below. There the lookup would miss it, and a failed comparison of notes
// would fall back to generic printing.
void PrintTo(const CommandNote& n, std::ostream* os);
void PrintTo(const CommandNote& n, std::ostream* os) {
  *os << "command " << n.command << ": " << n.text;
}

namespace {

using corvantile::testing::parse_json;

Json parse(std::string_view text) {
  return parse_json(text);
}

// Reads the text as an outermost command and gives "ok" or the bare message. The message carries
// neither the command's number nor the field's path; those appear only in the text
// display_doc_error makes, which the command file tests below compare.
std::string top(std::string_view text) {
  auto c = command_from_value(parse(text));
  return c ? "ok" : c.error().message;
}

// The same for the reader that takes a command from buffered content, the form in which an op may
// also be given by its index.
std::string nested(std::string_view text) {
  auto c = command_from_content(parse(text));
  return c ? "ok" : c.error().message;
}

// One input and the exact text expected for it, "ok" when it reads. The texts are compared whole,
// so a changed wording in the reader fails here too.
struct Case {
  std::string json;
  std::string expected;
};

// The order matters beyond the message: an op's place in this list is the integer that names it in
// a nested command. Counting from 0, `add_plane` is 3, `delete` is 16 and `restore`, the last of
// 26, is 25. An op put in the middle would shift the numbers after it.
const std::string kAllOps =
    "`import`, `add_text`, `add_sketch`, `add_plane`, `sketch_add`, `sketch_set`, `sketch_remove`, "
    "`sketch_boolean`, `sketch_trim`, `sketch_offset`, `group`, `add_feature`, `move_modifier`, "
    "`move_layers`, "
    "`ungroup`, `duplicate`, `delete`, `set`, `set_project`, `move`, `transform_by`, `add_font`, "
    "`remove_font`, "
    "`batch`, `add_node`, `restore`";

// The outermost op must be a string, while a command inside a batch may also give it as an integer
// index. That is why the same {"op": 3} is an error in the first case and reads in the second,
// where a batch wraps it.
TEST(ReadCommand, OpsAtTheTopAndNested) {
  // The bounds of the index are tried on both sides: 26 is one past the last op and is an invalid
  // value, while -1 is not taken as an index at all and is a type error. An empty batch reads, but
  // one bad command in a batch fails the whole of it, as the third `delete` without an `id` shows.
  const Case top_cases[] = {
      {R"({"op": 3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"op": "batch", "commands": [{"op": 3}]})", "ok"},
      {R"({"op": "batch", "commands": [{"op": 26}]})",
       "invalid value: integer `26`, expected variant index 0 <= i < 26"},
      {R"({"op": "batch", "commands": [{"op": -1}]})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"op": "batch", "commands": [{"op": "Delete", "id": 4}]})",
       "unknown variant `Delete`, expected one of " + kAllOps},
      {R"({"op": "batch", "commands": [{"id": 4}]})", "missing field `op`"},
      {R"({"op": "batch", "commands": [[]]})", "missing field `op`"},
      {R"({"op": "batch", "commands": [["delete", 4]]})", "ok"},
      {R"({"op": "batch", "commands": ["delete"]})",
       R"(invalid type: string "delete", expected internally tagged enum Command; a command is an object )"
       R"(with an "op" key, such as {"op": "delete", …})"},
      {R"({"op": "batch", "commands": []})", "ok"},
      {R"({"op": "batch", "commands": {}})", "invalid type: map, expected a sequence"},
      {R"({"op": "batch", "commands": [{"op": "delete", "id": 1}, {"op": "delete", "id": 2}, {"op": "delete"}]})",
       "missing field `id`"},
      {R"({"op": "batch", "commands": [{"op": "batch", "commands": [{"op": 16, "id": 2}]}]})", "ok"},
      {R"({"op": null, "id": "x"})", "invalid type: unit value, expected variant identifier"},
      {R"(5)",
       R"(invalid type: integer `5`, expected internally tagged enum Command; a command is an object with )"
       R"(an "op" key, such as {"op": "delete", "id": 3})"},
      {R"(null)",
       R"(invalid type: unit value, expected internally tagged enum Command; a command is an object with )"
       R"(an "op" key, such as {"op": "delete", "id": 3})"},
  };
  for (const Case& c : top_cases) EXPECT_EQ(top(c.json), c.expected) << c.json;

  // Only the last of two "op" keys counts.
  auto c = command_from_value(parse(R"({"op": "delete", "id": 9, "op": "ungroup"})"));
  // The `id` still reaches the op that won: the result is an ungroup of 9, although `id` stood
  // before the second "op" key.
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<op::Ungroup>(c->op).id, 9u);
  // Calls the nested reader directly, without a batch around it, and checks which op the index 3
  // picks rather than only that it reads.
  auto nested_plane = command_from_content(parse(R"({"op": 3})"));
  ASSERT_TRUE(nested_plane);
  EXPECT_TRUE(std::holds_alternative<op::AddPlane>(nested_plane->op));
  // 25 would be a valid index, but a number written with a fraction is not taken as an integer,
  // even when the fraction is zero.
  EXPECT_EQ(nested(R"({"op": 25.0})"), "invalid type: floating point `25.0`, expected variant identifier");
}

// Every op in object form and in array form, read alike.
TEST(ReadCommand, EveryOpInBothForms) {
  const std::string shape = R"({"type": "circle", "center": [0, 0], "radius": 5})";
  const std::string node = R"({"id": 7, "name": "Frame", "kind": "group"})";
  struct Pair {
    std::string object;
    std::string array;
  };
  // In array form the members follow the op in a fixed order. A null holds the place of an
  // optional member that is left out before a later one, as in ["group", null, null, [3, 1]], and
  // optional members at the end can simply be dropped, as in ["add_sketch", 4]. The checks after
  // the loop pick rows 0 and 16 by number, so a row added before `set` must move that index.
  // `add_feature` has no row because it has no array form.
  const Pair pairs[] = {
      {R"({"op": "import", "id": 3, "file": "a.svg", "data": "PHN2Zy8+", "name": "A", "view": "sketch",
           "options": {"sketch": {}}, "parent": 1, "transform": {"scale": 2}})",
       R"(["import", 3, "a.svg", "PHN2Zy8+", "A", "sketch", {"sketch": {}}, 1, {"scale": 2}])"},
      {R"({"op": "add_text", "name": "T", "view": "textSketch"})",
       R"(["add_text", null, "T", "textSketch"])"},
      {R"({"op": "add_sketch", "id": 4})", R"(["add_sketch", 4])"},
      {R"({"op": "add_plane", "transform": [[1, 2, 3]]})", R"(["add_plane", null, null, null, [[1, 2, 3]]])"},
      {R"({"op": "sketch_add", "id": 2, "shapes": [)" + shape + "]}",
       R"(["sketch_add", 2, [)" + shape + "]]"},
      {R"({"op": "sketch_set", "id": 2, "entity": 1, "shape": ["line", [0, 0], [1, 0]]})",
       R"(["sketch_set", 2, 1, {"type": 0, "a": [0, 0], "b": [1, 0]}])"},
      {R"({"op": "sketch_remove", "id": 4, "entities": []})", R"(["sketch_remove", 4, []])"},
      {R"({"op": "sketch_boolean", "id": 1, "combine": {"subtract": null}, "a": [1], "b": [2, 3]})",
       R"(["sketch_boolean", 1, "subtract", [1], [2, 3]])"},
      {R"({"op": "sketch_trim", "id": 1, "entity": 2, "point": [0.5, 1]})",
       R"(["sketch_trim", 1, 2, [0.5, 1]])"},
      {R"({"op": "sketch_offset", "id": 1, "entities": [1, 2], "distance": -1.5})",
       R"(["sketch_offset", 1, [1, 2], -1.5])"},
      {R"({"op": "group", "children": [3, 1]})", R"(["group", null, null, [3, 1]])"},
      {R"({"op": "move_modifier", "layer": 1, "modifier": 2, "index": 0})", R"(["move_modifier", 1, 2, 0])"},
      {R"({"op": "move_layers", "ids": [1, 2], "index": 3})", R"(["move_layers", [1, 2], null, 3])"},
      {R"({"op": "ungroup", "id": 5})", R"(["ungroup", 5])"},
      {R"({"op": "duplicate", "id": 5, "new_id": 9})", R"(["duplicate", 5, 9])"},
      {R"({"op": "delete", "id": 5})", R"(["delete", 5])"},
      {R"({"op": "set", "id": 2, "path": "visible", "value": null})", R"(["set", 2, "visible", null])"},
      {R"({"op": "set_project", "path": "view.a", "value": {"b": 1}})",
       R"(["set_project", "view.a", {"b": 1}])"},
      {R"({"op": "move", "id": 2, "parent": 4})", R"(["move", 2, 4])"},
      {R"({"op": "transform_by", "ids": [1], "by": {"translate": [10, 0, -2.5]}})",
       R"(["transform_by", [1], {"translate": [10, 0, -2.5]}])"},
      {R"({"op": "add_font", "file": "a.ttf", "data": ""})", R"(["add_font", "a.ttf", ""])"},
      {R"({"op": "remove_font", "path": "assets/fonts/a.ttf"})", R"(["remove_font", "assets/fonts/a.ttf"])"},
      {R"({"op": "batch", "commands": [["delete", 1]]})", R"(["batch", [{"op": "delete", "id": 1}]])"},
      {R"({"op": "add_node", "node": )" + node + R"(, "index": 0})", R"(["add_node", )" + node + R"(, 0])"},
      {R"({"op": "restore", "nodes": [)" + node + R"(], "positions": [2]})",
       R"(["restore", [)" + node + R"(], [2]])"},
  };
  // Both forms must read, and the assertions stop at the first that doesn't, printing its text,
  // because the lines after them dereference the results.
  for (const Pair& p : pairs) {
    auto a = command_from_value(parse(p.object));
    auto b = command_from_value(parse(p.array));
    ASSERT_TRUE(a) << p.object << ": " << a.error().message;
    ASSERT_TRUE(b) << p.array << ": " << b.error().message;
    // Compares which op the two forms hold, not their members. The members of a few commands are
    // checked one by one below.
    EXPECT_EQ(a->op.index(), b->op.index());
  }
  auto import = command_from_value(parse(pairs[0].array));
  const auto& i = std::get<op::Import>(import->op);
  ASSERT_TRUE(i.data);
  // The base64 text is decoded while the command is read: PHN2 gives "<sv" and Zy8+ gives "g/>".
  EXPECT_EQ(*i.data, "<svg/>");
  EXPECT_EQ(i.transform->scale, 2.0);
  // The options stay as the JSON they were given as, since they are interpreted only when the
  // command is applied.
  EXPECT_EQ(i.options, parse(R"({"sketch": {}})"));
  const auto set_command = command_from_value(parse(pairs[16].object));
  // An explicit null is a value to set and counts as present. Leaving the key out is an error
  // instead, "missing field `value`", as MemberMessages checks.
  EXPECT_TRUE(std::get<op::Set>(set_command->op).value.is_null());
  // The keys of one flat object are divided here: `children` belongs to the command itself, while
  // `feature` picks the kind of feature and `combine` goes into it.
  const auto feature_command = command_from_value(parse(R"({"op": "add_feature", "feature": "boolean",
                                                            "combine": "subtract", "children": [4, 5]})"));
  const auto& feature = std::get<op::AddFeature>(feature_command->op);
  EXPECT_EQ(feature.children, (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(std::get<doc::feature::Boolean>(feature.feature).combine, doc::BooleanOp::Subtract);
}

// Covers what each member accepts and which fault is told when there are several. With `entity`
// too large and `shape` of the wrong type, `entity` is reported; with both `entity` and `shape`
// missing, `entity` is reported again, so only one fault comes back at a time.
TEST(ReadCommand, MemberMessages) {
  // 4294967296 is one more than a u32 can hold, so it is an invalid value and not a wrong type;
  // the same goes for a negative integer where an unsigned one is expected. `children` may be left
  // out but may not be null, while `options` may be null. Arrays have two length messages: too few
  // elements name the struct expected, too many only the count. Empty or repeated `ids` read
  // without complaint, since reading looks at the form alone and knows no project.
  const Case cases[] = {
      {R"({"op": "import", "name": "logo"})", "missing field `file`"},
      {R"({"op": "import", "file": "logo.svg", "options": null})", "ok"},
      {R"({"op": "delete", "id": 3, "force": true})", "ok"},
      {R"({"op": "delete", "id": 3.0})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"op": "delete", "id": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"op": "sketch_set", "id": 1, "entity": 4294967296, "shape": 5})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"op": "sketch_set", "id": true, "shape": 5, "entity": 1})",
       "invalid type: boolean `true`, expected u64"},
      {R"({"op": "sketch_set", "id": 1})", "missing field `entity`"},
      {R"({"op": "sketch_remove", "id": 4, "entities": {}})", "invalid type: map, expected a sequence"},
      {R"({"op": "sketch_boolean", "id": 1})", "missing field `combine`"},
      {R"({"op": "sketch_boolean", "id": 1, "combine": "Union"})",
       "unknown variant `Union`, expected one of `union`, `subtract`, `intersect`"},
      {R"({"op": "sketch_boolean", "id": 1, "combine": {"intersect": {}}, "a": [], "b": []})", "ok"},
      {R"({"op": "sketch_boolean", "id": 1, "combine": {"intersect": 1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"op": "sketch_boolean", "id": 1, "combine": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"op": "sketch_boolean", "id": 1, "combine": null})",
       "invalid type: unit value, expected string or map"},
      {R"({"op": "sketch_add", "id": 1, "shapes": [{"type": 2, "center": [0, 0], "radius": 5}]})", "ok"},
      {R"({"op": "sketch_add", "id": 1, "shapes": [{"type": 6}]})",
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"op": "sketch_add", "id": 1, "shapes": [{"center": [0, 0]}]})", "missing field `type`"},
      {R"({"op": "sketch_add", "id": 1, "shapes": [{"type": "circle", "center": [0, 0], "radius": null}]})",
       "invalid type: unit value, expected f64"},
      {R"({"op": "sketch_trim", "id": 1, "entity": 1, "point": [1, 2, 3]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"op": "set", "id": 2, "path": "visible"})", "missing field `value`"},
      {R"({"op": "add_feature", "feature": "boolean", "combine": "subtract"})", "ok"},
      {R"({"op": "add_feature", "feature": "boolean", "combine": "subtract", "children": null})",
       "invalid type: unit value, expected a sequence"},
      {R"({"op": "add_feature", "combine": "subtract"})", "missing field `feature`"},
      {R"(["add_feature", 1])", "invalid type: sequence, expected struct variant Command::AddFeature"},
      {R"(["delete", 7])", "ok"},
      {R"(["delete"])", "invalid length 0, expected struct variant Command::Delete with 1 element"},
      {R"(["delete", 7, 8])", "invalid length 2, expected 1 element in sequence"},
      {R"(["sketch_trim", 1, 2])",
       "invalid length 2, expected struct variant Command::SketchTrim with 3 elements"},
      {R"(["import", null, "logo.svg"])", "ok"},
      {R"(["import", null, null])", "invalid type: unit value, expected a string"},
      {R"(["add_plane", 1, "p", 2, null, 5])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"op": "move_layers", "ids": [1], "index": -3})", "invalid value: integer `-3`, expected usize"},
      {R"({"op": "restore", "nodes": [], "positions": [0, -1]})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"op": "restore", "nodes": [], "positions": [1.5]})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"op": "transform_by", "ids": [], "by": {"translate": [0, 0, 0]}})", "ok"},
      {R"({"op": "transform_by", "ids": [3, 3], "by": {"translate": [0, 0, 0]}})", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(top(c.json), c.expected) << c.json;
}

TEST(ReadCommand, NodesInCommands) {
  // Wraps the node text in an `add_node` command, so the node is read through the command reader,
  // as one inside a command file would be.
  const auto node = [](std::string_view n) {
    return top(R"({"op": "add_node", "node": )" + std::string(n) + "}");
  };
  // With several fields missing, `id` is named before `name`. `parent` may be null, meaning no
  // parent, but `transform` may not: it must be left out or hold a transform. Unlike a command, a
  // node has no array form, so the last case is refused for being a sequence.
  const Case cases[] = {
      {R"({"id": 7, "name": "Frame", "kind": "group", "parent": null, "colour": "red"})", "ok"},
      {R"({"name": "Frame", "kind": "group"})", "missing field `id`"},
      {R"({"kind": "group"})", "missing field `id`"},
      {R"({"id": 7, "kind": "group"})", "missing field `name`"},
      {R"({"id": "7", "name": "Frame", "visible": "yes"})", R"(invalid type: string "7", expected u64)"},
      {R"({"id": 7, "name": "Frame", "visible": "yes", "kind": "group"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"id": 7, "name": "Frame", "transform": null, "kind": "group"})",
       "invalid type: unit value, expected struct Transform"},
      // Inside a command a transform reads in buffered mode.
      {R"({"id": 7, "name": "Frame", "transform": {"translate": [1, 2, 3, 4]}, "kind": "group"})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"([7, "Frame"])", "invalid type: sequence, expected struct Node"},
  };
  for (const Case& c : cases) EXPECT_EQ(node(c.json), c.expected) << c.json;
}

TEST(ReadCommand, FileData) {
  // "QUI" is refused because its final group lacks the "=" sign. In "QR==", Q is 16 and R is 17,
  // in bits 010000 and 010001; one byte takes the first eight bits, and the four left over, 0001,
  // must be zero but aren't. "QUJDR" leaves a single symbol after a full group of four, and its
  // six bits can't make a byte.
  const Case cases[] = {
      {R"("")", "ok"},
      {R"(null)", "ok"},
      {R"("QUJD")", "ok"},
      {R"("QUI")", "Invalid padding"},
      {R"("QU D")", "Invalid symbol 32, offset 2."},
      {R"("QR==")", "Invalid last symbol 82 ('R') at offset 1, decoded as 17."},
      {R"("QUJDR")", "Invalid input length: 5"},
      {R"(5)", "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    auto d = read_file_data(parse(c.json));
    EXPECT_EQ(d ? "ok" : d.error().message, c.expected) << c.json;
  }
  EXPECT_EQ(*read_file_data(parse(R"("QUJD")")).value(), "ABC");
  EXPECT_TRUE(read_file_data(parse(R"("")")).value() != nullptr);
  // A null reads as a null pointer and not as an error, so the command that needs the bytes has to
  // refuse it when applied. AddFont does so with "the command has no file data".
  EXPECT_TRUE(read_file_data(parse("null")).value() == nullptr);
}

// The value is an object with exactly one key, which names the kind of change. `translate` takes a
// bare array, while `rotate` and `scale` take their members either by name or as an array in a
// fixed order.
TEST(ReadCommand, TransformByValues) {
  // No key and two keys get the same message. A bare string is understood as a kind without its
  // content, so "translate" fails for lacking that content, whereas "Rotate" isn't a known name at
  // all, as names are matched by case. A scale factor of 0 still reads, because the reader checks
  // types and lengths and not whether the number makes sense.
  const Case cases[] = {
      {R"({"translate": [10, 0, -2.5]})", "ok"},
      {R"({"translate": [10, 0]})", "invalid length 2, expected an array of length 3"},
      {R"({"translate": [1, 2, 3, 4]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"rotate": {"axis": [0, 0, 1], "degrees": 90, "pivot": [0, 0, 0], "note": 1}})", "ok"},
      {R"({"rotate": {"axis": [0, 0, 1], "degrees": 90}})", "missing field `pivot`"},
      {R"({"rotate": {"degrees": 90}})", "missing field `axis`"},
      {R"({"rotate": {"axis": "z", "degrees": 90, "pivot": [0, 0, 0]}})",
       R"(invalid type: string "z", expected an array of length 3)"},
      {R"({"rotate": {"axis": [0, 0, 1], "degrees": "90", "pivot": [0, 0, 0]}})",
       R"(invalid type: string "90", expected f64)"},
      {R"({"rotate": [[0, 0, 1], 90, [0, 0, 0]]})", "ok"},
      {R"({"rotate": [[0, 0, 1], 90]})",
       "invalid length 2, expected struct variant By::Rotate with 3 elements"},
      {R"({"rotate": [[0, 0, 1], 90, [0, 0, 0], 1]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"scale": {"factor": 2, "pivot": [5, 5, 0]}})", "ok"},
      {R"({"scale": {"factor": 2}})", "missing field `pivot`"},
      {R"({"scale": {}})", "missing field `factor`"},
      {R"({"scale": [2]})", "invalid length 1, expected struct variant By::Scale with 2 elements"},
      {R"({"scale": [2, [0, 0, 0], 1]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"scale": 2})", "invalid type: integer `2`, expected struct variant"},
      {R"({"scale": {"factor": 0, "pivot": [0, 0, 0]}})", "ok"},
      {R"("translate")", "invalid type: unit variant, expected newtype variant"},
      {R"("scale")", "invalid type: unit variant, expected struct variant"},
      {R"("Rotate")", "unknown variant `Rotate`, expected one of `translate`, `rotate`, `scale`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"translate": [1, 0, 0], "scale": {"factor": 2, "pivot": [0, 0, 0]}})",
       "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"(null)", "invalid type: unit value, expected string or map"},
  };
  for (const Case& c : cases) {
    auto b = read_by(parse(c.json));
    EXPECT_EQ(b ? "ok" : b.error().message, c.expected) << c.json;
  }
  // The array order is axis, degrees, pivot. The object gives the same three in another order and
  // must come out equal, so its keys are matched by name and not by place.
  EXPECT_EQ(read_by(parse(R"({"rotate": [[0, 0, 1], 90, [1, 2, 3]]})")),
            read_by(parse(R"({"rotate": {"pivot": [1, 2, 3], "degrees": 90, "axis": [0, 0, 1]}})")));
}

TEST(ReadCommand, CommandFiles) {
  // Gives the number of commands read, or the full text a user sees, with the prefix that says
  // which command failed.
  const auto file = [](std::string_view text) {
    auto r = parse_commands(text);
    return r ? "ok " + std::to_string(r->size()) : display_doc_error(r.error());
  };
  // A file may hold one command object or an array of them. A lone object counts as one command
  // and its error starts "bad command", while an array's error gives the command's number counted
  // from 1. Places inside a batch count from 0, so "command 1: `commands[0]`" is the first command
  // in the first batch. Faults in the JSON itself say "bad commands" and give a line and column.
  const Case cases[] = {
      {"[]", "ok 0"},
      {R"({"op": "delete", "id": 1})", "ok 1"},
      {R"([{"op": "delete", "id": 1}, {"op": "nope"}])",
       "command 2: unknown variant `nope`, expected one of " + kAllOps},
      {R"({"op": "nope"})", "bad command: unknown variant `nope`, expected one of " + kAllOps},
      {R"([{"op": "batch", "commands": [{"op": "delete"}]}])",
       "command 1: `commands[0]`: missing field `id`"},
      {"[1,", "bad commands: unexpected end of input; expected '[', '{', or a literal at line 1 column 4"},
      {std::string(128, '[') + std::string(128, ']'),
       "bad commands: recursion limit exceeded at line 1 column 128"},
      {"\xEF\xBB\xBF[]", "bad commands: unexpected byte-order mark at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(file(c.json), c.expected) << c.json.substr(0, 60);
  // One level less than the case refused above: 127 nested arrays pass the JSON parser, and the
  // failure then comes from reading the first element as a command. Only the start of the text is
  // compared, which is enough to show which stage refused it.
  EXPECT_EQ(file(std::string(127, '[') + std::string(127, ']')).substr(0, 9), "command 1");
}

// Taken one at a time, a command file gives each command the error and the
// notes a whole read gives it, and reads nothing past the command taken: a
// fault further on stays unseen until its turn.
TEST(ReadCommand, ACommandFileIsReadOneCommandAtATime) {
  // Parsing succeeds although the second command has an unknown op, because a command's own faults
  // are found only when it is taken.
  auto file =
      CommandFile::parse(R"([{"op": "delete", "id": 1, "ID": 2}, {"op": "nope"}, {"op": "add_plane"}])");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 3u);
  std::vector<CommandNote> notes;
  // take counts from 0, while the numbers in notes and errors count from 1: take(0) notes command
  // 1, and take(1) below fails as "command 2".
  auto first = file->take(0, &notes);
  ASSERT_TRUE(first);
  EXPECT_EQ(op_name(*first), "delete");
  // One note, for `ID` in the command just taken. The unknown op after it has left no trace yet.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].command, 1u);
  auto second = file->take(1, &notes);
  ASSERT_FALSE(second);
  EXPECT_EQ(display_doc_error(second.error()),
            "command 2: unknown variant `nope`, expected one of " + kAllOps);
  // The failure before it doesn't spoil the file: a later command can still be taken, and the
  // place for notes may be left out.
  EXPECT_TRUE(file->take(2));

  // A lone object is held as a file of one command and keeps its own error wording, without a
  // number, when taken singly too.
  auto single = CommandFile::parse(R"({"op": "nope"})");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->size(), 1u);
  EXPECT_EQ(display_doc_error(single->take(0).error()),
            "bad command: unknown variant `nope`, expected one of " + kAllOps);
  // Broken JSON is the exception to the delay: the text is parsed as a whole at the start, so this
  // error comes from parse and not from take.
  EXPECT_EQ(display_doc_error(CommandFile::parse("[1,").error()),
            "bad commands: unexpected end of input; expected '[', '{', or a literal at line 1 column 4");
}

// A new user's wrong types: each error names the field it is in, at every
// level and in both forms of a command.
TEST(ReadCommand, ErrorsNameTheirField) {
  const auto file = [](std::string_view text) {
    auto r = parse_commands(text);
    return r ? std::string("ok") : display_doc_error(r.error());
  };
  // A path names members as the object form does, even when the command is an array: ["delete",
  // -3] still blames `id`. A wrong length names the array, as in `size`, while a wrong element
  // names its place counted from 0, as in `transform.translate[1]`. An unknown `type` is blamed on
  // the key itself, `shapes[0].type`, but a shape array that is too short on the whole shape,
  // `shapes[0]`.
  const Case cases[] = {
      {R"([{"op": "add_sketch"}, {"op": "sketch_offset", "id": 1, "entities": [1], "distance": "6mm"}])",
       R"(command 2: `distance`: invalid type: string "6mm", expected f64)"},
      {R"({"op": "add_feature", "feature": "primitive", "shape": "box", "size": [10, 20]})",
       "bad command: `size`: invalid length 2, expected an array of length 3"},
      {R"({"op": "add_feature", "feature": "pattern", "pattern": "linear", "children": [1], "count": 3.0})",
       "bad command: `count`: invalid type: floating point `3.0`, expected u32"},
      {R"({"op": "delete", "id": "3"})", R"(bad command: `id`: invalid type: string "3", expected u64)"},
      {R"([["delete", -3]])", "command 1: `id`: invalid value: integer `-3`, expected u64"},
      {R"({"op": "add_plane", "transform": {"translate": [0, "1", 0]}})",
       R"(bad command: `transform.translate[1]`: invalid type: string "1", expected f64)"},
      {R"({"op": "sketch_add", "id": 1, "shapes": [{"type": "circle", "center": [0, 0], "radius": 1},)"
       R"( {"type": "circle", "center": [0, 0], "radius": "2"}]})",
       R"(bad command: `shapes[1].radius`: invalid type: string "2", expected f64)"},
      {R"({"op": "sketch_add", "id": 1, "shapes": [{"type": "rectangle"}]})",
       "bad command: `shapes[0].type`: unknown variant `rectangle`, expected one of `line`, `arc`, `circle`, "
       "`rect`, `polyline`, `spline`"},
      {R"({"op": "sketch_add", "id": 1, "shapes": [["circle", [0, 0]]]})",
       "bad command: `shapes[0]`: invalid length 1, expected struct variant Shape::Circle with 2 elements"},
      {R"({"op": "add_feature", "feature": "shell", "thickness": 1, "open": [{"point": [0, 0], "normal": [0, 0, 1]}]})",
       "bad command: `open[0].point`: invalid length 2, expected an array of length 3"},
      {R"({"op": "add_feature", "feature": "revolve", "axis": {"line": {"a": [0, 0], "b": true}}})",
       "bad command: `axis.line.b`: invalid type: boolean `true`, expected an array of length 2"},
      {R"({"op": "transform_by", "ids": [1], "by": {"rotate": {"axis": [0, 0, 1], "degrees": "90", "pivot": [0, 0, 0]}}})",
       R"(bad command: `by.rotate.degrees`: invalid type: string "90", expected f64)"},
      {R"({"op": "add_node", "node": {"id": 5, "name": "P", "kind": "plane", "visible": "no"}})",
       R"(bad command: `node.visible`: invalid type: string "no", expected a boolean)"},
      {R"([{"op": "batch", "commands": [{"op": "add_plane"}, ["move", 1, null, 1.5]]}])",
       "command 1: `commands[1].index`: invalid type: floating point `1.5`, expected usize"},
      {R"({"op": "add_feature", "feature": "fillet", "radius": 1, "edges": [{"node": 1, "index": 0,)"
       R"( "signature": {"curve": "circle"}}]})",
       "bad command: `edges[0].signature.curve`: unknown variant `circle`, expected one of `line`, `arc`, "
       "`other`"},
      // The op and a missing field of the command itself have no place to name.
      {R"({"op": "delete"})", "bad command: missing field `id`"},
      {R"(["add_plane"])",
       R"(command 1: invalid type: string "add_plane", expected internally tagged enum Command; a command )"
       R"(is an object with an "op" key, such as {"op": "add_plane", …})"},
  };
  for (const Case& c : cases) EXPECT_EQ(file(c.json), c.expected) << c.json;
}

// A new user's misspelt keys: each is still ignored, and noted with where it
// stood and the key it most likely meant, in the order they were met.
TEST(ReadCommand, KeysNoReaderTakesAreNoted) {
  // The input and the full list of notes it must leave, in order; an empty list means that nothing
  // may be noted.
  struct NoteCase {
    std::string json;
    std::vector<CommandNote> notes;
  };
  // A note takes one of three forms. A near match is suggested, as `nmae` brings up `name`, and
  // difference in case alone counts as near. Without one, the keys that are read may be listed, as
  // for `move`, or the note ends there, as for `colour`. A key of the outermost command is said
  // not to be read "by" its op, while one further in is given "in" its path, including a key of a
  // command in a batch.
  const NoteCase cases[] = {
      {R"({"op": "move", "id": 3, "translate": [100, 0, 0]})",
       {{1, "`translate` isn't read by `move`, which reads `id`, `parent` and `index`"}}},
      {R"([{"op": "delete", "id": 1}, {"op": "add_plane", "transform": {"translation": [50, 0, 0]}}])",
       {{2, "`translation` in `transform` isn't read; did you mean `translate`?"}}},
      {R"({"op": "add_plane", "nmae": "P", "transform": {"rotation": [0, 0, 90]}})",
       {{1, "`nmae` isn't read by `add_plane`; did you mean `name`?"},
        {1, "`rotation` in `transform` isn't read; did you mean `rotate`?"}}},
      {R"({"op": "delete", "id": 1, "ID": 2})", {{1, "`ID` isn't read by `delete`; did you mean `id`?"}}},
      {R"({"op": "add_feature", "feature": "extrude", "distance": 4, "draf": 3})",
       {{1, "`draf` isn't read by `add_feature`; did you mean `draft`?"}}},
      {R"({"op": "add_feature", "feature": "primitive", "shape": "cone", "radius": 3, "height": 4, "top_raduis": 1})",
       {{1, "`top_raduis` isn't read by `add_feature`; did you mean `top_radius`?"}}},
      {R"({"op": "add_feature", "feature": "extrude", "distance": 4, "colour": "red"})",
       {{1, "`colour` isn't read by `add_feature`"}}},
      {R"({"op": "sketch_add", "id": 1, "shapes": [{"type": "circle", "center": [0, 0], "radius": 1},)"
       R"( {"type": "polyline", "points": [[0, 0], [1, 1]], "close": true}]})",
       {{1, "`close` in `shapes[1]` isn't read; did you mean `closed`?"}}},
      {R"({"op": "batch", "commands": [{"op": "add_plane", "nmae": "P"}]})",
       {{1, "`nmae` in `commands[0]` isn't read; did you mean `name`?"}}},
      {R"({"op": "transform_by", "ids": [1], "by": {"rotate": {"axis": [0, 0, 1], "degrees": 9, "pivot": [0, 0, 0],)"
       R"( "pivto": 1}}})",
       {{1, "`pivto` in `by.rotate` isn't read; did you mean `pivot`?"}}},
      {R"({"op": "add_node", "node": {"id": 5, "name": "P", "kind": "plane", "visble": false}})",
       {{1, "`visble` in `node` isn't read; did you mean `visible`?"}}},
      {R"({"op": "add_feature", "feature": "revolve", "axis": {"line": {"a": [0, 0], "b": [0, 1], "c": 1}}})",
       {{1, "`c` in `axis.line` isn't read; the keys read there are `a` and `b`"}}},
      {R"({"op": "add_node", "node": {"id": 5, "name": "S", "kind": "sketch", "view": "sketch",)"
       R"( "options": {"extrude": {"dept": 2}}}})",
       {{1, "`dept` in `node.options.extrude` isn't read; did you mean `depth`?"}}},
      // An option patch is read when the command is applied, not here.
      {R"({"op": "add_text", "options": {"text": {"txt": "x"}}})", {}},
      // The command that fails to read still tells what it passed over.
      {R"({"op": "add_feature", "feature": "extrude", "distanse": 4})",
       {{1, "`distanse` isn't read by `add_feature`; did you mean `distance`?"}}},
  };
  for (const NoteCase& c : cases) {
    // The list starts empty for each case, so notes from one can't count for the next. The result
    // of the read is dropped on purpose, because the notes are compared whether or not the command
    // could be read, as the `distanse` case requires.
    std::vector<CommandNote> notes;
    (void)parse_commands(c.json, &notes);
    EXPECT_EQ(notes, c.notes) << c.json;
  }
  // Without a place for notes, nothing is traced.
  EXPECT_TRUE(parse_commands(R"({"op": "delete", "id": 1, "ID": 2})"));
}

TEST(ReadCommand, BooleanOpNames) {
  // The result is an expected, and comparing it with a plain value is true only if it holds that
  // value, so an error would fail here as well.
  EXPECT_EQ(visit_boolean_op("intersect"), doc::BooleanOp::Intersect);
  // "add" is no other name for `union`; only the three listed names are taken.
  EXPECT_EQ(visit_boolean_op("add").error().message,
            "unknown variant `add`, expected one of `union`, `subtract`, `intersect`");
}

}  // namespace
}  // namespace corvantile::command
