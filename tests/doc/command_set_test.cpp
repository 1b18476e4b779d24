// set and set_project: paths into the JSON forms, read-back errors, checks,
// and inverses that set the previous value again.

#include "doc/command_set.h"

#include <gtest/gtest.h>

#include "command_fixtures.h"
#include "core/options/value_read.h"
#include "core/util/json.h"

namespace corvantile::command {
namespace {

using namespace testing;
using doc::Json;

// The value is given as JSON text, so a string needs quotes of its own: "\"x\"" sets the text x,
// while "5" sets a number.
Command set(std::uint64_t id, std::string path, std::string_view value) {
  return Command{op::Set{id, std::move(path), parse(value)}};
}

Command set_project(std::string path, std::string_view value) {
  return Command{op::SetProject{std::move(path), parse(value)}};
}

// Starts from the fixture's sketch node and swaps its kind, so everything but the kind is what a
// sketch node has. The options are the plain defaults, which lets a test compare a changed import
// with default_options() plus one field. The asset path must also be a key of the project's
// assets; sample() adds it.
doc::Node svg_import(std::uint64_t id) {
  doc::Node n = sketch(id);
  doc::kind::Import k;
  k.asset = "assets/a.svg";
  k.file = "a.svg";
  k.options = options::default_options();
  n.kind = k;
  return n;
}

// The ids and next are stored as given, without a check here, so the caller has to keep every id
// below next. The circles are all alike because only their ids matter to these tests.
doc::Node sketch_with_circles(std::uint64_t id, std::vector<std::uint32_t> ids, std::uint32_t next) {
  doc::Node n = sketch(id);
  doc::kind::Sketch k;
  for (std::uint32_t e : ids) k.entities.push_back({e, doc::shape::Circle{{0, 0}, 1}});
  k.next_entity = next;
  n.kind = k;
  return n;
}

// The ids run from 1 to 5 in list order, so node 2, the import, is p.nodes[1] in the tests below.
// The sketch has ids 1, 2 and 5 with next_entity 6, the lowest value that list allows: setting 5
// must be refused because entity 5 would no longer be below it.
ProjectModel sample() {
  ProjectModel p =
      project_of({group(1), svg_import(2), sketch_with_circles(3, {1, 2, 5}, 6), plane(4), box(5)});
  p.assets["assets/a.svg"] = std::make_shared<const std::string>("<svg/>");
  return p;
}

TEST(CommandSet, NodeOutcomes) {
  const ProjectModel p = sample();
  // Some values sit right at a limit. A plane refuses scale 2 but takes 1.0000005, so the scale is
  // compared with 1 within a tolerance. 4294967296 is 2^32, one more than a 32-bit id can hold, so
  // it fails while being read, before any comparison with the entity ids. The padded name passes
  // where the one made of spaces fails.
  const std::vector<std::pair<Command, std::string>> cases{
      {set(9, "nope", "1"), "there is no node 9"},
      {set(2, "transform.translate.0", "1"), "transform.translate.0: 0 isn't inside a record"},
      {set(2, "transform.translate", "[1, 2, 3]"), "ok"},
      {set(2, "name", "\"  \""), "a name can't be empty"},
      {set(2, "name", "\" padded \""), "ok"},
      {set(2, "name", "5"), "name: invalid type: integer `5`, expected a string"},
      {set(1, "options", "{}"), "a group or feature has no options"},
      {set(4, "options", "{}"), "a group or feature has no options"},
      {set(5, "options", "{}"), "a group or feature has no options"},
      {set(3, "parent", "1"), "can't set parent on a node"},
      {set(3, "color", "1"), "can't set color on a node"},
      {set(5, "color", "1"), "there is no color"},
      {set(5, "kind", "\"group\""), "can't set kind on a node"},
      {set(2, "entities", "[]"), "there is no entities"},
      {set(1, "view", "\"x\""), "ok"},
      {set(2, "options", "{}"), "ok"},
      {set(2, "options.extrude.depth", "5"), "ok"},
      {set(2, "options.extrude.nope", "5"), "there is no options.extrude.nope"},
      {set(2, "options.name", "\"n\""), "there is no options.name"},
      {set(2, "options", R"({"sketch": 5})"), "bad options JSON: "},
      {set(2, "view", "\"solidify\""), "this pipeline takes a mesh (STL, 3MF, OBJ, PLY, glTF)"},
      {set(2, "view", "\"split\""), "a node shows a solid; one file per body is an export setting (split)"},
      {set(4, "transform.scale", "2"), "a plane can't be scaled"},
      {set(4, "transform.scale", "1.0000005"), "ok"},
      {set(2, "transform.scale", "0"), "scale must be a positive number"},
      {set(3, "next_entity", "5"), "sketch entity id 5 is used twice or isn't below next_entity"},
      {set(3, "next_entity", "4294967296"), "next_entity: "},
      {set(3, "entities", R"([{"id": 3, "type": "circle", "center": [0, 0], "radius": 1},
                              {"id": 3, "type": "circle", "center": [0, 0], "radius": 1}])"),
       "sketch entity id 3 is used twice or isn't below next_entity"},
      {set(5, "size", "[1, 2, 3]"), "ok"},
      // A slip of a key names the path meant.
      {set(2, "transfrom.translate", "[1, 2, 3]"),
       "can't set transfrom.translate on a node; did you mean transform.translate?"},
      {set(2, "options.extrude.dept", "5"),
       "there is no options.extrude.dept; did you mean options.extrude.depth?"},
      {set(5, "sise", "[1, 2, 3]"), "there is no sise; did you mean size?"},
  };
  for (const auto& [c, want] : cases) {
    const std::string got = outcome(p, c);
    // A wanted text that ends in ": " is only the start of the message; the reader's own wording
    // follows it and isn't pinned here.
    if (want.ends_with(": ") && !want.starts_with("sketch"))
      EXPECT_TRUE(got.starts_with(want)) << std::get<op::Set>(c.op).path << ": " << got;
    else
      EXPECT_EQ(got, want) << std::get<op::Set>(c.op).path;
  }
}

// Keys of a set's value or an option patch that reading them back passes
// over are told to the active trace, placed in the node's or the project's
// form; nothing else changes.
TEST(CommandSet, KeysTheValueHoldsAndNothingReadsAreTraced) {
  using Skipped = value_read::KeyTrace::Skipped;
  // The keys a transform does read, in the order the trace reports them along with a skipped key.
  const std::vector<std::string> transform{"translate", "rotate", "scale"};
  // The trace has to exist before apply runs, since skipped keys go to the trace that is active at
  // that moment. Each call makes its own, so a result holds the keys of one command only. The
  // project is taken by reference, so the edits below build on each other.
  const auto traced = [](ProjectModel& p, const Command& c) {
    value_read::KeyTrace trace;
    EXPECT_TRUE(apply(p, c));
    return trace.take();
  };
  ProjectModel p = sample();
  // An unknown key doesn't make the command fail: apply succeeds and the misspelt key shows up
  // only in the trace.
  EXPECT_EQ(traced(p, set(2, "transform", R"({"translation": [50, 0, 0]})")),
            (std::vector<Skipped>{{"transform", "translation", transform}}));
  EXPECT_EQ(std::get<doc::kind::Import>(p.nodes[1].kind).options, options::default_options());
  // Reduces each entry to its place and key and drops the list of known keys, so the cases below
  // needn't repeat every option name.
  const auto options_keys = [](const std::vector<Skipped>& s) {
    std::vector<std::string> out;
    for (const Skipped& k : s) out.push_back(k.at + " " + k.key);
    return out;
  };
  // The place follows the nesting of the value: dept lies inside extrude, so it is reported at
  // options.extrude. The empty sketch record holds no key and adds nothing.
  EXPECT_EQ(options_keys(traced(p, set(2, "options", R"({"extrude": {"dept": 4}, "sketch": {}})"))),
            (std::vector<std::string>{"options.extrude dept"}));
  // Here the unknown key is in the path, not in the value. It is reported once, at its parent
  // export.options, and depth below it isn't listed separately.
  EXPECT_EQ(options_keys(traced(p, set_project("export.options.extrud", R"({"depth": 2})"))),
            (std::vector<std::string>{"export.options extrud"}));
  EXPECT_EQ(options_keys(traced(p, set_project("export", R"({"fromat": "step"})"))),
            (std::vector<std::string>{"export fromat"}));
  // This command carries an option patch and has no path, yet its keys are placed under options as
  // they would be for a set on a node.
  op::AddText text;
  text.options = parse(R"({"text": {"txt": "Hi", "size_mm": 4}})");
  EXPECT_EQ(options_keys(traced(p, Command{text})), (std::vector<std::string>{"options.text txt"}));
  // A well-formed edit passes nothing over.
  EXPECT_TRUE(traced(p, set(2, "transform.translate", "[1, 2, 3]")).empty());
}

TEST(CommandSet, Values) {
  const ProjectModel p = sample();
  // In the round trip's result the edit is applied, so the new depth can be read from it.
  auto depth = round_trip(p, set(2, "options.extrude.depth", "5"));
  ASSERT_TRUE(depth);
  // Comparing with the complete defaults plus one change also catches an edit that disturbs some
  // other option.
  options::OptionsJson want = options::default_options();
  want.extrude.depth = 5;
  EXPECT_EQ(std::get<doc::kind::Import>(depth->nodes[1].kind).options, want);
  // Options set whole go back to the defaults where the value is silent.
  ProjectModel q = depth.value();
  ASSERT_TRUE(apply(q, set(2, "options", R"({"text": {"size_mm": 3}})")));
  // Starting again from the defaults drops the depth of 5 that q still had before this set, so the
  // comparison fails if the old depth survives.
  want = options::default_options();
  want.text.size_mm = 3;
  EXPECT_EQ(std::get<doc::kind::Import>(q.nodes[1].kind).options, want);
  // Spaces count only when deciding whether a name is empty; the name itself is stored untrimmed.
  auto named = round_trip(p, set(2, "name", "\" padded \""));
  EXPECT_EQ(named->nodes[1].name, " padded ");
  ProjectModel v = p;
  auto applied = apply(v, set(1, "view", "\"x\""));
  ASSERT_TRUE(applied);
  // A group accepts a view, but there was no value before it, so the undo carries null, and the
  // document's text is the same after the set as before.
  EXPECT_TRUE(std::get<op::Set>(applied->undo.op).value.is_null());
  EXPECT_EQ(document_text(v), document_text(p));
}

TEST(CommandSetProject, Outcomes) {
  const ProjectModel p = new_project("p");
  // An export can be given as a record or as a list of its fields in order, as ["dxf", null, true]
  // shows. The options must be an object, so null is refused as well as a list. A value set deep
  // inside them is still judged by reading the options: depth takes 2 but not "deep".
  const std::vector<std::pair<Command, std::string>> cases{
      {set_project("units", "\"in\""), "can't set units on the project"},
      {set_project("name", "\"\""), "a name can't be empty"},
      {set_project("name", "5"), "the project's name must be text"},
      {set_project("name", "\"Q\""), "ok"},
      {set_project("export.name", "\"out\""), "ok"},
      {set_project("export.name", "\" \""), "an export name can't be empty"},
      {set_project("export", "{}"), "ok"},
      {set_project("export", R"(["dxf", null, true])"), "ok"},
      {set_project("export.format", "\"stp\""),
       "export.format: unknown variant `stp`, expected one of `dxf`, `svg`, `svgz`, `step`, `stl`, "
       "`stl-ascii`, "
       "`3mf`, `obj`, `ply`, `gltf`, `glb`"},
      {set_project("export.options", "[]"), "export options must be an object of option records"},
      {set_project("export.options", "null"), "export options must be an object of option records"},
      {set_project("export.options", "{}"), "ok"},
      {set_project("export.options.extrude", "{}"), "ok"},
      {set_project("export.options.extrude", "5"), "bad options JSON: "},
      {set_project("export.options.extrude.depth", "2"), "ok"},
      {set_project("export.options.extrude.depth", "\"deep\""), "bad options JSON: "},
      {set_project("viewport", "3"), "can't set viewport on the project"},
  };
  for (const auto& [c, want] : cases) {
    const std::string got = outcome(p, c);
    // As above, a text ending in ": " is matched as a prefix.
    if (want.ends_with(": "))
      EXPECT_TRUE(got.starts_with(want)) << got;
    else
      EXPECT_EQ(got, want) << std::get<op::SetProject>(c.op).path;
  }
}

// Export options are checked whatever is set, so a project holding options
// that don't read refuses every change of its settings until they are
// replaced; with no options of their own, nothing is left to refuse.
TEST(CommandSetProject, StoredExportOptionsAreCheckedOnEveryChange) {
  ProjectModel bad = new_project("p");
  // Written straight into the model, because a command setting this value would be refused. The
  // text "deep" stands where depth needs a number.
  bad.export_settings.options = doc::Json::parse(R"({"extrude": {"depth": "deep"}})");
  // None of these three paths touches the options, so the refusal can come only from what is
  // already stored.
  for (const Command& c :
       {set_project("name", "\"Q\""), set_project("view.a", "1"), set_project("export.name", "\"out\"")})
    EXPECT_TRUE(outcome(bad, c).starts_with("bad options JSON: ")) << std::get<op::SetProject>(c.op).path;
  // Replacing them is taken (its undo, which puts them back, is refused).
  ProjectModel replaced = bad;
  ASSERT_TRUE(apply(replaced, set_project("export.options", "{}")));
  EXPECT_EQ(outcome(replaced, set_project("name", "\"Q\"")), "ok");
  ProjectModel empty = new_project("p");
  ASSERT_TRUE(empty.export_settings.options.is_object());
  ASSERT_TRUE(empty.export_settings.options.empty());
  EXPECT_EQ(outcome(empty, set_project("name", "\"Q\"")), "ok");
}

TEST(CommandSetProject, CreatedKeysAndTheirUndo) {
  ProjectModel p = new_project("p");
  // Neither extrude nor depth exists in a new project; the set creates both on its way down the
  // path.
  auto applied = apply(p, set_project("export.options.extrude.depth", "2"));
  ASSERT_TRUE(applied);
  EXPECT_EQ(p.export_settings.options.dump(), R"({"extrude":{"depth":2}})");
  // Its undo is an exact inverse even though the keys were created.
  EXPECT_EQ(outcome(new_project("p"), set_project("export.options.extrude.depth", "2")), "ok");
  ProjectModel v = new_project("p");
  auto view = apply(v, set_project("view.a.b", "3"));
  ASSERT_TRUE(view);
  EXPECT_EQ(v.view.dump(), R"({"a":{"b":3}})");
  ASSERT_TRUE(apply(v, view->undo));
  // Undoing a set in the view writes null at the path and leaves the created records in place: a
  // stays, holding b as null.
  EXPECT_EQ(v.view.dump(), R"({"a":{"b":null}})");
  ASSERT_TRUE(apply(v, set_project("view", "5")));
  // With the view now a plain number, there is no record to step into, and the message names the
  // first key that couldn't be entered.
  EXPECT_EQ(outcome(v, set_project("view.a", "1")), "view.a: a isn't inside a record");
  ProjectModel n = new_project("p");
  auto name = apply(n, set_project("export.name", "\"out\""));
  ASSERT_TRUE(apply(n, name->undo));
  // The undo's null clears the optional name, as it was in the new project.
  EXPECT_FALSE(n.export_settings.name);
}

TEST(CommandSetProject, NestingStopsBelowTheReadersLimit) {
  const ProjectModel p = new_project("p");
  std::string path = "view";
  // Each key needs a record around it, so 126 keys make 126 nested records, the view's own
  // included, and the document around them is the 127th. The value 1 adds no level, but the empty
  // list set below would be the 128th.
  for (int i = 0; i < 126; ++i) path += ".k";
  ProjectModel q = p;
  ASSERT_TRUE(apply(q, set_project(path, "1")));  // 127 levels with the document
  // The message begins with the whole path, so that many characters are cut off and only the
  // reason is compared.
  EXPECT_EQ(outcome(p, set_project(path, "[]")).substr(path.size()),
            ": a project can't nest values more than 127 levels deep");
  std::string far = "view";
  // A path far past the limit has to get the same refusal as one that is a single level too deep.
  for (int i = 0; i < 100000; ++i) far += ".k";
  EXPECT_EQ(outcome(p, set_project(far, "1")).substr(far.size()),
            ": a project can't nest values more than 127 levels deep");
  // What is stored reads back from a saved project.
  auto archive = project::project_archive(q);
  // q holds the deepest view that was accepted, so this shows that the limit for setting a value
  // is no looser than the one for reading a project.
  ASSERT_TRUE(archive);
  auto back = project::read_project(*archive);
  ASSERT_TRUE(back) << doc::display_doc_error(back.error());
  EXPECT_EQ(back->view, q.view);
}

}  // namespace
}  // namespace corvantile::command
