// project.json read straight from its text: what it takes it reads as the
// value readers do, to the byte when written again; what it doesn't take
// is left to them, with their messages.

#include "doc/project_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/io/zip_io.h"
#include "core/util/json.h"
#include "doc/deserialize.h"
#include "doc/project.h"
#include "scale_fixtures.h"

namespace corvantile::doc {
namespace {

// Takes the place of a real export settings reader: it ignores the JSON it is handed and gives the
// defaults, so nothing an export block says can change what these tests see.
ReadResult<ExportSettings> default_export(const Json&) {
  return ExportSettings{};
}

// An empty result means the text was not taken. It carries no message, so a test can tell that a
// text was declined but not why.
std::optional<ProjectModel> text_read(std::string_view text) {
  return read_document_text(text, project::kMaxJsonDepth, &default_export);
}

// project.json of a project holding this one node.
std::string one_node(std::string_view node) {
  // The node is pasted in as it stands, neither escaped nor checked, so a broken node breaks the
  // whole document. With a node ending in "x": [1, 2 the "]}" added here closes that array and the
  // node, and leaves the node list and the document open.
  return R"({"format": "corvantile-project", "version": 1, "name": "p", "units": "mm", "next_id": 9,
             "nodes": [)" +
         std::string(node) + "]}";
}

// Gives the first entry named project.json, or an empty string if the archive has none; the seeds
// test checks for that before it uses the text.
std::string project_json_of(std::string_view archive) {
  auto opened = zip_io::Archive::open(archive);
  EXPECT_TRUE(opened);
  // Goes by index because the archive reads an entry by its position, not by its name.
  for (std::size_t i = 0; i < opened->entries().size(); ++i)
    if (opened->entries()[i].name == "project.json") return opened->read(i, {}).value();
  return {};
}

TEST(ProjectText, ReadsWhatSavesWrite) {
  const ProjectModel p = scale_fixtures::scale_project(1500);
  const std::string text = project::write_project_json(p);
  const std::optional<ProjectModel> read = text_read(text);
  ASSERT_TRUE(read) << "the stored form is left to the value readers";
  EXPECT_EQ(read->nodes, p.nodes);
  EXPECT_EQ(read->name, p.name);
  EXPECT_EQ(read->next_id, p.next_id);
  // Comparing the text again covers what the three checks above don't look at, such as key order
  // and the way numbers are written.
  EXPECT_EQ(project::write_project_json(*read), text);
  // Sketches with the same option text share one option set.
  std::vector<const options::OptionsJson*> sets;
  // Keeps the addresses of the option sets, not their contents: two equal but separate copies
  // would fail the check below.
  for (const Node& n : read->nodes)
    if (const auto* k = std::get_if<kind::Sketch>(&n.kind)) sets.push_back(&*k->options);
  // With a single sketch, front and back would be the same element and the comparison would prove
  // nothing.
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ(sets.front(), sets.back());

  // The whole way, archive and all.
  const std::string archive = project::project_archive(p).value();
  const auto opened = project::read_project(archive);
  ASSERT_TRUE(opened) << display_doc_error(opened.error());
  // Holds only while writing an archive depends on nothing but the project: a time stamp or a
  // varying entry order would break it.
  EXPECT_EQ(project::project_archive(*opened).value(), archive);
}

// The projects of the fuzz seeds open and save to the bytes they hold.
TEST(ProjectText, SeedsSaveToTheirOwnText) {
  for (const char* name : {"empty", "plane", "rich"}) {
    // Binary mode keeps the archive's bytes as they are on platforms that translate line ends in
    // text mode.
    std::ifstream in(std::string(CORVANTILE_SOURCE_DIR) + "/tests/fuzz/project/seeds/" + name + ".corvantile",
                     std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = project_json_of(bytes.str());
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_TRUE(text_read(text)) << name;
    // The text compared below comes from this full read, not from text_read, whose callback would
    // put default export settings in place of the stored ones.
    const auto opened = project::read_project(bytes.str());
    ASSERT_TRUE(opened) << name << ": " << display_doc_error(opened.error());
    EXPECT_EQ(project::write_project_json(*opened), text) << name;
  }
}

// Each node is read as node_from_value reads it, when the text reader takes
// it; `taken` says whether it does.
TEST(ProjectText, NodesReadAsTheValueReadersReadThem) {
  struct Case {
    std::string node;
    // False doesn't mean the node is bad: the value reader has to accept each case here, taken or
    // not.
    bool taken;
  };
  const Case cases[] = {
      {R"({"id": 1, "name": "g", "kind": "group"})", true},
      {R"({"kind": "group", "visible": false, "name": "g", "id": 1, "parent": null, "colour": [1, {"a": 2}]})",
       true},
      {R"({"id": 1, "name": "a\/b\"c\\d\b\f\n\r\t\u00e9\ud83d\ude00\u0000 ✓", "kind": "plane"})", true},
      {R"({"id": 1, "name": "g", "transform": {"translate": [1, -2.5e3, 0.1], "scale": 2}, "kind": "group"})",
       true},
      {R"({"id": 1, "name": "g", "transform": {"translate": [-0, 0, 1E-7]}, "kind": "group"})", true},
      {R"({"id": 1, "name": "s", "kind": "sketch", "view": "extrude", "next_entity": 3, "entities": [
            {"id": 1, "type": "line", "a": [0, 0], "b": [1, 1]},
            {"type": "polyline", "id": 2, "points": [[0, 0], [1, 0], [1, 1]], "closed": true},
            {"id": 3, "type": "arc", "start": [0, 0], "through": [1, 1], "end": [2, 0]}],
          "options": {"sketch": {"scale": 2}, "extrude": {"depth": 4}}})",
       true},
      {R"({"id": 1, "name": "i", "kind": "import", "asset": "assets/a.svg", "file": "a.svg", "input": "svg",
          "view": "extrude"})",
       true},
      {R"({"id": 1, "name": "f", "kind": "feature", "feature": "extrude", "distance": 5, "combine": "cut",
          "region": [1, 2], "profile": {"regions": [{"outer": {"start": [0, 0], "segs": [
            {"seg": "line", "to": [1, 0]}, {"seg": "arc", "via": [1, 1], "to": [0, 1]},
            {"seg": "cubic", "c1": [0, 1], "c2": [0, 0.5], "to": [0, 0]}]}, "holes": []}],
            "plane": {"rotate": [90, 0, 0]}}})",
       true},
      {R"({"id": 1, "name": "f", "kind": "feature", "feature": "fillet", "radius": 1, "edges": [
            {"node": 1, "index": 0, "signature": {"curve": "arc", "dir": [1, 0, 0], "mid_rel": [0, 0, 0],
             "length_mm": 1, "face_normals": [[0, 0, 1], [0, 1, 0]], "span_mm": [1, 0, 0]}}]})",
       true},
      {R"({"id": 1, "name": "f", "kind": "feature", "feature": "pattern", "pattern": "linear", "count": 3})",
       true},
      {R"({"id": 1, "name": "f", "kind": "feature", "feature": "primitive", "shape": "cone", "radius": 2,
          "height": 3})",
       true},
      {R"({"id": 1, "name": "f", "kind": "feature", "feature": "shell", "thickness": 1,
          "open": [{"point": [0, 0, 1], "normal": [0, 0, 1]}]})",
       true},
      {R"({"id": 1, "name": "f", "kind": "feature", "feature": "revolve", "axis": {"line": [[0, 0], [0, 1]]}})",
       true},
      {R"({"id": 1, "name": "f", "kind": "feature", "feature": "mirror", "plane": [[0, 0, 0], [1, 0, 0]]})",
       false},
      // Forms the value readers take that are left to them.
      {R"({"id": 1, "name": "g", "kind": 3})", false},
      {R"({"id": 1, "name": "g", "name": "h", "kind": "group"})", false},
      {R"({"id": 1, "name": "g", "transform": [[1, 2, 3]], "kind": "group"})", false},
      {R"({"id": 1, "name": "s", "kind": "sketch", "view": {"extrude": {}}})", false},
      {R"({"id": 1, "name": "g", "transform": {"translate": [1e-400, 0, 0]}, "kind": "group"})", false},
      {R"({"id": 1, "name": "g", "transform": {"translate": [18446744073709551616, 0, 0]}, "kind": "group"})",
       true},
  };
  for (const Case& c : cases) {
    // The parse result is used unchecked, so each node in the table must be well-formed JSON by
    // itself.
    const ReadResult<Node> by_value = node_from_value(*json::parse(c.node));
    ASSERT_TRUE(by_value) << c.node << ": " << by_value.error().message;
    const std::optional<ProjectModel> by_text = text_read(one_node(c.node));
    // Checked in both directions: a node that is newly taken fails here just as one newly declined
    // does, so a change in what the text reader covers has to be entered in the table.
    EXPECT_EQ(by_text.has_value(), c.taken) << c.node;
    if (by_text) {
      EXPECT_EQ(by_text->nodes.at(0), *by_value) << c.node;
    }
  }
}

// Texts that hold an error, or that are no JSON at all, are never taken:
// the value readers say what is wrong.
TEST(ProjectText, TextsWithFaultsAreLeftToTheValueReaders) {
  // The same node is taken in the test above, so where it is used below, the refusal comes from
  // what is put around it.
  const std::string group = R"({"id": 1, "name": "g", "kind": "group"})";
  const std::string texts[] = {
      "\xEF\xBB\xBF" + one_node(group),
      one_node(group) + " x",
      one_node(group) + " // note",
      one_node(R"({"id": 1, "name": "g", "kind": "group",})"),
      one_node(R"({"id": -0, "name": "g", "kind": "group"})"),
      one_node(R"({"id": 1.0, "name": "g", "kind": "group"})"),
      one_node(R"({"id": 1, "name": "a	b", "kind": "group"})"),
      one_node(R"({"id": 1, "name": "a\ud800", "kind": "group"})"),
      one_node(R"({"id": 1, "name": "a\udc00\ud800", "kind": "group"})"),
      one_node("{\"id\": 1, \"name\": \"a\xED\xA0\x80\", \"kind\": \"group\"}"),
      one_node("{\"id\": 1, \"name\": \"a\xC0\xAF\", \"kind\": \"group\"}"),
      one_node(R"({"id": 1, "name": "g", "kind": "Group"})"),
      one_node(R"({"id": 1, "name": "g", "transform": {"scale": 1e999}, "kind": "group"})"),
      one_node(R"({"id": 1, "name": "g", "transform": {"translate": [1, 2, 3, 4]}, "kind": "group"})"),
      one_node(R"({"id": 1, "name": "g", "transform": {"translate": [01, 2, 3]}, "kind": "group"})"),
      one_node(R"({"id": 1, "name": "g", "kind": "group", "x": [1, 2)"),
      one_node(R"({"id": 1, "name": "s", "kind": "sketch", "view": "sketch", "next_entity": 4294967296})"),
      one_node(
          R"({"id": 1, "name": "s", "kind": "sketch", "view": "sketch", "entities": [["line", [0, 0]]]})"),
      one_node(R"({"id": 1, "name": "g", "kind": "group", "deep": )" + std::string(130, '[') +
               std::string(130, ']') + "}"),
      R"({"format": "corvantile-project", "version": 2, "name": "p", "units": "mm", "next_id": 1, "nodes": []})",
      R"({"format": "other", "version": 1, "name": "p", "units": "mm", "next_id": 1, "nodes": []})",
      R"({"format": "corvantile-project", "version": 1, "name": "p", "units": "mm", "next_id": 1})",
  };
  // Only the refusal is checked; what the value readers then say about these texts is not tested
  // here.
  for (const std::string& text : texts) EXPECT_FALSE(text_read(text)) << text;
}

}  // namespace
}  // namespace corvantile::doc
