/*
 * Tests the analysis of a project's shapes at two levels. The helpers that join numbers, gather
 * warnings and render a result run on JSON written in the tests, so each expected line can be
 * traced to its input. The whole path from a project file to shapes, error text and exit status
 * then runs on archives written to a temporary directory. In both, the shapes' own errors decide
 * what goes to the error text and the exit status, while a failure to read the file or find a node
 * yields no outcome at all.
 */
#include "bridge/analyze.h"

#include <gtest/gtest.h>

#include <string>

#include "../doc/eval_fixtures.h"
#include "runner_fixtures.h"
#include "support/temp_dir.h"

namespace corvantile::bridge {
namespace {

using runner_fixtures::add_asset;
using runner_fixtures::import_node;
using V = doc::NodeView;

// Unwraps the result at once, so the text handed in must be valid JSON.
json::Value parse(std::string_view text) {
  return json::parse(text).value();
}

// The warnings and the error are given apart from the JSON value, so a case can make the two
// disagree and show which one the renderer reads.
AnalyzedShape shape(std::uint64_t id, std::string name, std::string_view value,
                    std::vector<std::string> warnings = {}, std::optional<std::string> error = std::nullopt) {
  return {id, std::move(name), parse(value), std::move(warnings), std::move(error)};
}

TEST(JoinNumbers, FixedDecimalsAndNonNumbersSkipped) {
  // The string is skipped together with its separator: four elements give three numbers, and
  // 20.456 becomes 20.46.
  EXPECT_EQ(join_numbers(parse(R"([10, 20.456, "x", 5])"), 2), "10.00 × 20.46 × 5.00");
  // With no decimals the numbers are rounded, not cut: 0.6 gives 1.
  EXPECT_EQ(join_numbers(parse("[10.4, 0.6]"), 0), "10 × 1");
  EXPECT_EQ(join_numbers(parse("null"), 2), "");
  EXPECT_EQ(join_numbers(parse("[]"), 2), "");
}

TEST(DocumentWarnings, NotesFirstElseTheVerdicts) {
  struct Case {
    const char* document;
    std::vector<std::string> warnings;
  };
  // Warnings of the analysis come before those of the run, and info notes are left out. The
  // general text appears only when neither report has a warning note but one verdict is bad: clean
  // is false, or hasWarnings is true. A null analysis counts as no verdict.
  const Case cases[] = {
      {R"({"analysis":{"clean":false,"report":{"notes":[{"level":"warn","message":"a"},{"level":"info","message":"b"}]}},)"
       R"("run":{"hasWarnings":true,"report":{"notes":[{"level":"warn","message":"c"}]}}})",
       {"a", "c"}},
      {R"({"analysis":{"clean":false,"report":{"notes":[]}},"run":{"hasWarnings":false,"report":{"notes":[]}}})",
       {"needs attention"}},
      {R"({"analysis":null,"run":{"hasWarnings":true,"report":{"notes":[]}}})", {"needs attention"}},
      {R"({"analysis":null,"run":{"hasWarnings":false,"report":{"notes":[]}}})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(document_warnings(parse(c.document)), c.warnings) << c.document;
}

TEST(RenderAnalysis, TextQuietAndJson) {
  // Builds the list anew for each rendering. It holds one shape with a warning, one clean and one
  // failed, and some values are missing or of the wrong type on purpose.
  const auto shapes = [] {
    return std::vector<AnalyzedShape>{
        shape(
            1, "logo",
            R"({"id":1,"name":"logo","kind":"import","view":"extrusion","analysis":{"kind":"svg","sizeMm":[40,30.5]},)"
            R"("report":{"report":{"inputElements":3,"outputEntities":2,"closedProfiles":1}},)"
            R"("measure":{"size":[40,30.5,3],"volumeMm3":3660.0,"areaMm2":"x"},"needsAttention":true})",
            {"1 open path"}),
        shape(4, "Box",
              R"({"id":4,"name":"Box","kind":"feature","build":{"faceted":false},"needsAttention":false})"),
        shape(5, "Frame", R"({"id":5,"name":"Frame","kind":"group","analysis":{"kind":"stl"},"error":"bad"})",
              {}, "Frame is a group; preview its children"),
    };
  };
  const AnalyzeOutcome text = render_analysis(shapes(), {});
  // Gaps in the JSON show in the text instead of stopping it: the absent count of open paths
  // prints as null, the area "x" as 0.00, and the group's missing size leaves two spaces before
  // mm. The group's error line comes from the shape's error, not from the "bad" in its JSON.
  EXPECT_EQ(text.out,
            "1 logo (import): needs attention\n"
            "  analysis: svg 40.00 × 30.50 mm\n"
            "  report: 3 read, 2 written, 1 closed, null open\n"
            "  size: 40.00 × 30.50 × 3.00 mm, 3660.00 mm³, 0.00 mm²\n"
            "  ! 1 open path\n"
            "4 Box (feature): clean\n"
            "  build: exact (B-rep)\n"
            "5 Frame (group): failed\n"
            "  analysis: stl  mm\n"
            "  error: Frame is a group; preview its children\n");
  // Only the failed shape reaches the error text; the logo's warning stays in the normal output.
  EXPECT_EQ(text.err, "5 Frame: Frame is a group; preview its children\n");
  // A failure outranks a warning: the logo alone would give 2, as checked further down.
  EXPECT_EQ(text.exit_status, 1);

  AnalyzeOptions whole;
  // Without decimals the exact tie 30.5 prints as 30, the even neighbour, and not as 31.
  whole.precision = 0;
  EXPECT_NE(render_analysis(shapes(), whole).out.find("  size: 40 × 30 × 3 mm, 3660 mm³, 0 mm²\n"),
            std::string::npos);

  // Quiet keeps only the warning lines, so the clean box disappears from the output, but errors
  // are still reported in full.
  AnalyzeOptions quiet;
  quiet.quiet = true;
  const AnalyzeOutcome q = render_analysis(shapes(), quiet);
  EXPECT_EQ(q.out, "1 logo: 1 open path\n");
  EXPECT_EQ(q.err, text.err);

  // JSON wins over quiet: the clean box is written whole although quiet text would drop it. The
  // keys come out in alphabetical order, not in the order of the input.
  AnalyzeOptions both;
  both.quiet = true;
  both.json = true;
  const AnalyzeOutcome j = render_analysis({shapes()[1]}, both);
  EXPECT_EQ(j.out,
            "[\n  {\n    \"build\": {\n      \"faceted\": false\n    },\n    \"id\": 4,\n    \"kind\": "
            "\"feature\",\n"
            "    \"name\": \"Box\",\n    \"needsAttention\": false\n  }\n]\n");
  EXPECT_EQ(j.exit_status, 0);
  // Status 2 stands for a shape that needs attention when none has failed.
  EXPECT_EQ(render_analysis({shapes()[0]}, both).exit_status, 2);
  // An empty list is still a complete JSON array, whereas the text form prints nothing, not even a
  // line end.
  EXPECT_EQ(render_analysis({}, both).out, "[]\n");
  EXPECT_EQ(render_analysis({}, {}).out, "");
}

// A project file of: a group "Hidden" (hidden) holding a logo extruded, a
// shown cube solidified, a box feature, and a boolean with nothing to join.
std::filesystem::path project_file(const testing::TempDir& dir) {
  doc::ProjectModel p;
  p.name = "p";
  add_asset(p, "logo.svg", runner_fixtures::kLogoSvg);
  add_asset(p, "cube.stl", runner_fixtures::cube_stl());
  doc::Node group;
  group.id = 1;
  group.name = "Hidden";
  group.visible = false;
  group.kind = doc::kind::Group{};
  doc::Node logo = import_node(2, "logo", "assets/logo.svg", "logo.svg", doc::InputKind::Svg, V::Extrude);
  // The logo is hidden only through its parent here; no visible flag is set on the node itself.
  logo.parent = 1;
  p.nodes = {group, logo,
             import_node(3, "cube", "assets/cube.stl", "cube.stl", doc::InputKind::Stl, V::Solidify),
             eval::testing::feature_node(4, eval::testing::box_feature(10, 20, 30), std::nullopt, "Box"),
             eval::testing::feature_node(5, doc::feature::Boolean{}, std::nullopt, "Join")};
  // One past the highest id in use, 5, so that a node added later can't take an existing id.
  p.next_id = 6;
  return dir.write("p.corvantile", project::project_archive(p).value());
}

TEST(AnalyzeProject, ShownShapesOrNamedOnes) {
  const testing::TempDir dir;
  const auto path = project_file(dir);
  AnalyzeOptions json;
  json.json = true;
  // An empty list of ids asks for the shown shapes.
  auto all = analyze_project(path, {}, json);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->shapes.size(), 3u);  // the group and what it holds are hidden
  EXPECT_EQ(all->shapes[0].id, 3u);
  const json::Value& cube = all->shapes[0].value;
  EXPECT_EQ(cube["view"], "solid");
  EXPECT_EQ(cube["analysis"]["kind"], "stl");
  EXPECT_EQ(cube["report"]["pipeline"], "solidify");
  EXPECT_EQ(json::write(cube["measure"]["size"]), "[10.0,10.0,10.0]");
  // A cube with 10 mm sides holds 10 × 10 × 10 = 1000 mm³; the tolerance allows for floating-point
  // error in the sum over the triangles.
  EXPECT_NEAR(cube["measure"]["volumeMm3"].get<double>(), 1000.0, 1e-6);
  const json::Value& box = all->shapes[1].value;
  // Comparing the whole object pins its set of keys too: a build that succeeds still has an error
  // key, set to null.
  EXPECT_EQ(json::write(box["build"]), R"({"error":null,"exact":true,"faceted":false,"notes":[]})");
  EXPECT_EQ(box["feature"]["shape"], "box");
  EXPECT_NEAR(box["measure"]["volumeMm3"].get<double>(), 6000.0, 1e-6);
  // A feature that fails to build: its error, no notes, no measurement.
  const json::Value& join = all->shapes[2].value;
  ASSERT_TRUE(all->shapes[2].error.has_value());
  // The same message must appear in the build record, in the shape's JSON, in the shape's error
  // and, after its id and name, in the error text.
  EXPECT_EQ(join["build"]["error"], *all->shapes[2].error);
  EXPECT_EQ(join["build"]["exact"], true);
  EXPECT_EQ(join["build"]["notes"], json::Value::array());
  EXPECT_FALSE(join.contains("measure"));
  EXPECT_EQ(join["error"], *all->shapes[2].error);
  // One failed shape is enough for status 1, though the cube and the box were analyzed.
  EXPECT_EQ(all->exit_status, 1);
  EXPECT_EQ(all->err, "5 Join: " + *all->shapes[2].error + "\n");

  // Naming a node overrides its being hidden, and an id given twice is answered twice, in the
  // order asked.
  const std::uint64_t ids[] = {1, 2, 2};
  auto named = analyze_project(path, ids, {});
  ASSERT_TRUE(named);
  ASSERT_EQ(named->shapes.size(), 3u);
  // The refusal of the group is stored in its shape, so the shapes named after it are still
  // analyzed.
  EXPECT_EQ(named->shapes[0].error, "Hidden is a group; preview its children");
  EXPECT_EQ(named->shapes[1].value["view"], "extrusion");
  EXPECT_TRUE(named->shapes[1].value.contains("measure"));
  EXPECT_EQ(named->exit_status, 1);
  EXPECT_EQ(named->err, "1 Hidden: Hidden is a group; preview its children\n");
}

TEST(AnalyzeProject, FailuresBeforeAnyOutput) {
  const testing::TempDir dir;
  // Node 3 exists and 9 doesn't: one unknown id fails the whole call, with no partial outcome for
  // node 3.
  const std::uint64_t unknown[] = {3, 9};
  auto node = analyze_project(project_file(dir), unknown, {});
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().kind, AnalyzeFailure::Kind::Node);
  EXPECT_EQ(doc::display_doc_error(node.error().node_error), "there is no node 9");

  auto missing = analyze_project(dir / "none.corvantile", {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AnalyzeFailure::Kind::Read);
  // A file that can't be read keeps the system's error code, so callers can tell a missing file
  // from other causes.
  EXPECT_EQ(missing.error().io, std::errc::no_such_file_or_directory);

  const auto junk = dir.write("junk.corvantile", "junk");
  auto open = analyze_project(junk, {}, {});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().kind, AnalyzeFailure::Kind::Open);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the path and leaves the rest open.
  EXPECT_EQ(open.error().message.rfind(junk.string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace corvantile::bridge
