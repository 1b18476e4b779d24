// Project export: which nodes go out, how sketches are placed in the XY
// plane and gathered into one file, solids written and read back by
// independent readers, file names, left-out and tilt warnings, and the
// errors of an export that gives nothing.
#include "doc/export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "doc/command.h"
#include "export_fixtures.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::exporting {
namespace {

using namespace export_fixtures;

// The set of used names carries over within a case, so each result depends on the stems before it.
// In the first case the second Bracket takes Bracket-2, so the stem that is really called
// Bracket-2 has to become Bracket-2-2. In the second, -2 is already taken when BRACKET comes, so
// it gets -3 and keeps its own letter case.
TEST(ExportNames, UniqueFileNamesIgnoreLetterCase) {
  struct Case {
    std::vector<std::string> stems;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {{"Bracket", "Bracket", "Bracket-2"}, {"Bracket.step", "Bracket-2.step", "Bracket-2-2.step"}},
      // Two names one file on a case-blind file system.
      {{"Bracket", "bracket", "BRACKET"}, {"Bracket.step", "bracket-2.step", "BRACKET-3.step"}},
      {{"a", "b", "a"}, {"a.step", "b.step", "a-2.step"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> used;
    std::vector<std::string> got;
    for (const std::string& s : c.stems) got.push_back(unique_file_name(used, s, "step"));
    EXPECT_EQ(got, c.want);
  }
}

// ASCII STL shares its extension with binary STL, so the two are told apart by the message name
// only.
TEST(ExportNames, FormatsAndKeys) {
  EXPECT_EQ(format_extension(doc::ExportFormat::StlAscii), "stl");
  EXPECT_EQ(format_extension(doc::ExportFormat::ThreeMf), "3mf");
  EXPECT_EQ(format_message_name(doc::ExportFormat::StlAscii), "STL-ASCII");
  EXPECT_EQ(format_message_name(doc::ExportFormat::Glb), "GLB");
  options::MeshOptions a;
  a.origin = options::OriginMode::Center;
  a.format = core::MeshFormat::ThreeMf;
  a.name = "x";
  // Two option sets that differ just in origin and format must give the same key, while a
  // different name must change it.
  options::MeshOptions b = a;
  b.origin = options::OriginMode::Keep;
  b.format = core::MeshFormat::Step;
  EXPECT_EQ(mesh_key_options(a), mesh_key_options(b));
  b.name = "y";
  EXPECT_NE(mesh_key_options(a), mesh_key_options(b));
}

// The message depends on how many nodes were left out. With none it suggests the other kind of
// format, with one it is that node's own error without a prefix, and with several it lists each
// name with its reason.
TEST(ExportErrors, NothingToExportSaysWhy) {
  const LeftOut a{"A", doc::DocError::unsupported("a is broken")};
  const LeftOut b{"B", doc::DocError::no_such_node(7)};
  struct Case {
    doc::ExportFormat format;
    bool sketch;
    std::vector<LeftOut> left;
    std::string want;
  };
  const std::vector<Case> cases{
      {doc::ExportFormat::Dxf,
       true,
       {},
       "nothing to export as DXF: the project has no shown sketches; choose a solid format for solids"},
      {doc::ExportFormat::Step,
       false,
       {},
       "nothing to export as STEP: the project has no shown solids; choose DXF or SVG for sketches"},
      {doc::ExportFormat::ThreeMf, false, {a}, "a is broken"},
      {doc::ExportFormat::Svg,
       true,
       {a, b},
       "nothing to export as SVG: A (a is broken); B (there is no node 7)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(doc::display_doc_error(nothing_to_export(c.format, c.sketch, c.left)), c.want);
}

TEST(ExportReports, MergeAndFinish) {
  core::VectorReport combined;
  core::VectorReport one;
  one.output_entities = 3;
  one.closed_profiles = 2;
  one.bounds_mm = {1, 2, 3, 4};
  core::push_note(one.notes, "hello");
  core::push_warning(one.notes, "careful");
  // Merging the same report twice shows that counts add up (3 + 3 = 6) and that each note gets the
  // node's name in front and keeps its warning flag. The bounds stay empty, so merging doesn't
  // carry them over.
  merge_report(combined, "S", one);
  merge_report(combined, "T", one);
  EXPECT_EQ(combined.output_entities, 6u);
  EXPECT_EQ(combined.closed_profiles, 4u);
  EXPECT_TRUE(combined.bounds_mm.empty());
  const std::vector<core::Note> notes{
      {"S: hello", false}, {"S: careful", true}, {"T: hello", false}, {"T: careful", true}};
  EXPECT_EQ(combined.notes, notes);

  ExportFile f1{"a.step", "a", {}, {}};
  f1.report.output_entities = 4;
  f1.report.input_elements = 1;
  ExportFile f2 = f1;
  f2.report.output_entities = 5;
  // The totals are sums over the files, 4 + 5 = 9 and 1 + 1 = 2. Left-out nodes come before the
  // tilt messages, and both kinds are turned into warnings, which sets the result's flag.
  const ExportResult two =
      finish_export({f1, f2}, {{"X", doc::DocError::unsupported("bad")}}, {"tilted"}, false);
  EXPECT_EQ(two.report.output_entities, 9u);
  EXPECT_EQ(two.report.input_elements, 2u);
  const std::vector<core::Note> warnings{{"X was left out: bad", true}, {"tilted", true}};
  EXPECT_EQ(two.report.notes, warnings);
  EXPECT_TRUE(two.warnings);
  const ExportResult single = finish_export({f1}, {}, {}, true);
  EXPECT_EQ(single.report.output_entities, 4u);
  EXPECT_FALSE(single.warnings);
}

// The node's own transform applies first and its parent's after it. The point (1, 0, 0) turns to
// (0, 1, 0), moves to (1, 1, 0), doubles to (2, 2, 0) and moves to (7, 2, 0); another order would
// end elsewhere.
TEST(ExportPlacement, ComposesAncestorsAndRefusesBrokenLinks) {
  std::vector<doc::Node> nodes{group(1), sketch_node(2, {{0, 0}, {10, 0}}, 1)};
  nodes[0].transform.scale = 2;
  nodes[0].transform.translate = {5, 0, 0};
  nodes[1].transform.translate = {1, 0, 0};
  nodes[1].transform.rotate = {0, 0, 90};
  const auto p = world_placement(nodes, nodes[1]);
  ASSERT_TRUE(p);
  const geom3d::Vec3 q = geom3d::apply_point(*p, {1, 0, 0});
  EXPECT_NEAR(q.x, 7, 1e-12);
  EXPECT_NEAR(q.y, 2, 1e-12);
  // No node has id 9, and the error has to name that missing parent, not the node whose placement
  // was asked for.
  nodes[0].parent = 9;
  const auto broken = world_placement(nodes, nodes[1]);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, doc::DocErrorKind::NoSuchNode);
  EXPECT_EQ(broken.error().node, 9u);
  // Group 1 and sketch 2 are now each other's parent. The walk up the ancestors has to end in an
  // error here instead of going round forever.
  nodes[0].parent = 2;
  EXPECT_FALSE(world_placement(nodes, nodes[1]));
}

// Both sketches must land in one file named after the project, each moved by its own transform
// first.
TEST(SketchExport, NodesPlacedInTheXYPlaneAndGatheredIntoOneFile) {
  doc::ProjectModel p = project_named("Plan");
  p.nodes = {sketch_node(1, {{0, 0}, {10, 0}}), sketch_node(2, {{0, 0}, {10, 0}})};
  p.nodes[1].transform.rotate = {0, 0, 90};
  p.nodes[1].transform.translate = {10, 20, 5};
  p.export_settings.format = doc::ExportFormat::Dxf;
  cache::DocCache cache;
  const auto out = export_project(p, cache);
  ASSERT_TRUE(out) << doc::display_doc_error(out.error());
  ASSERT_EQ(out->files.size(), 1u);
  EXPECT_EQ(out->files[0].file_name, "Plan.dxf");
  // The second line turned a quarter about the origin and moved by (10, 20):
  // the 5 in z does nothing.
  const std::vector<double> bounds{0, 0, 10, 30};
  ASSERT_EQ(out->report.bounds_mm.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(out->report.bounds_mm[k], bounds[k], 1e-9) << k;
  // Several nodes share the report, so each note has to say which one it came from.
  for (const core::Note& n : out->report.notes)
    EXPECT_TRUE(n.message.starts_with("s1: ") || n.message.starts_with("s2: ")) << n.message;
  // The exact text also fixes the order of the nodes in the file, and that a single line is
  // written as a polyline of two points.
  const std::string lines = dxf_lines(out->files[0].data);
  EXPECT_EQ(lines, "LWPOLYLINE 0 0 10 0\nLWPOLYLINE 10 20 10 30\n") << lines;
}

TEST(SketchExport, TiltedNodes) {
  doc::ProjectModel p = project_named("Tilt");
  p.nodes = {sketch_node(1, {{0, 0}, {10, 0}}), svg_import(2, p)};
  // A quarter turn about x stands both nodes upright. The sketch is still drawn, in its own plane
  // and with a plain note, while the import is left out with a warning; that warning is what sets
  // the flag below.
  for (doc::Node& n : p.nodes) n.transform.rotate = {90, 0, 0};
  p.export_settings.format = doc::ExportFormat::Svg;
  cache::DocCache cache;
  const auto out = export_project(p, cache);
  ASSERT_TRUE(out) << doc::display_doc_error(out.error());
  ASSERT_EQ(out->files.size(), 1u);
  const std::vector<core::Note> notes{{"drawn in its own plane, which isn't the XY plane", false},
                                      {"Art is tilted out of the XY plane, so it was left out", true}};
  EXPECT_EQ(notes_ending(out->report.notes, 2), notes);
  EXPECT_TRUE(out->warnings);
  EXPECT_TRUE(rsvg_renders(out->files[0].data));
}

TEST(SketchExport, SplitHiddenAndFailingNodes) {
  doc::ProjectModel p = project_named("Parts");
  p.nodes = {sketch_node(1, {{0, 0}, {10, 0}}), sketch_node(2, {{0, 0}, {0, 5}}), sketch_node(3, {}),
             group(4), sketch_node(5, {{0, 0}, {3, 3}}, 4)};
  p.nodes[0].name = "Side/Top";
  p.nodes[1].name = "side_top";
  // Hiding the group also hides sketch 5 inside it, which therefore gives neither a file nor a
  // note. The empty sketch 3 is shown, so it is reported as left out.
  p.nodes[3].visible = false;
  p.export_settings.format = doc::ExportFormat::Dxf;
  p.export_settings.split = true;
  cache::DocCache cache;
  const auto out = export_project(p, cache);
  ASSERT_TRUE(out) << doc::display_doc_error(out.error());
  std::vector<std::string> names;
  for (const ExportFile& f : out->files) names.push_back(f.file_name);
  // The slash becomes an underscore before names are compared, so Side/Top and side_top clash once
  // letter case is ignored and the second gets -2.
  EXPECT_EQ(names, (std::vector<std::string>{"Side_Top.dxf", "side_top-2.dxf"}));
  ASSERT_FALSE(out->report.notes.empty());
  EXPECT_EQ(out->report.notes.back().message, "s3 was left out: the sketch is empty: draw something in it");
  EXPECT_TRUE(out->warnings);

  // With just a hidden group left, nothing failed and nothing is shown, so the error is the
  // general one and lists no nodes.
  p.nodes = {group(4), sketch_node(5, {{0, 0}, {3, 3}}, 4)};
  p.nodes[0].visible = false;
  const auto none = export_project(p, cache);
  ASSERT_FALSE(none);
  EXPECT_EQ(doc::display_doc_error(none.error()),
            "nothing to export as DXF: the project has no shown sketches; choose a solid format for solids");
  // The sketch is shown again, but a solid format passes over it without counting it as left out,
  // so the message points to the sketch formats.
  p.export_settings.format = doc::ExportFormat::Step;
  p.nodes[0].visible = true;
  const auto no_solid = export_project(p, cache);
  ASSERT_FALSE(no_solid);
  EXPECT_EQ(doc::display_doc_error(no_solid.error()),
            "nothing to export as STEP: the project has no shown solids; choose DXF or SVG for sketches");
}

}  // namespace
}  // namespace corvantile::exporting
