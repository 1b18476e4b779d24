// The node checks: transforms, planes, views, sketch entities and shapes,
// the export settings' JSON form, and the checks a loaded project passes.

#include "doc/command_checks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "command_fixtures.h"

namespace corvantile::command {
namespace {

using namespace testing;

// Gives "ok" for success and the shown error text otherwise, so one string comparison checks both
// whether a rule fired and which one.
std::string message(const doc::DocResult<void>& r) {
  return r ? "ok" : doc::display_doc_error(r.error());
}

TEST(CommandChecks, TransformsAndPlanes) {
  // Only the scale and the x translation vary. Everything else keeps the Transform defaults, so a
  // refusal can only come from these two numbers.
  const auto transform = [](double scale, double x = 0) {
    doc::Transform t;
    t.scale = scale;
    t.translate[0] = x;
    return message(check_transform(t));
  };
  EXPECT_EQ(transform(1), "ok");
  // The smallest double above zero still passes: the rule is strictly greater than zero, with no
  // minimum size.
  EXPECT_EQ(transform(5e-324), "ok");
  EXPECT_EQ(transform(0), "scale must be a positive number");
  EXPECT_EQ(transform(-1), "scale must be a positive number");
  // Infinity is greater than zero and NaN compares false with everything, so a plain sign test
  // can't settle these two. The check has to demand a finite value as well.
  EXPECT_EQ(transform(INFINITY), "scale must be a positive number");
  EXPECT_EQ(transform(NAN), "scale must be a positive number");
  EXPECT_EQ(transform(1, NAN), "a transform's numbers must be finite");
  EXPECT_EQ(message(check_plane_scale(doc::kind::Plane{}, 2)), "a plane can't be scaled");
  // A plane's scale is compared with 1 within a tolerance: 1.0000005 is 5e-7 away and passes, 2 is
  // refused. A group with scale 2 passes, so the limit belongs to the node's kind.
  EXPECT_EQ(message(check_plane_scale(doc::kind::Plane{}, 1.0000005)), "ok");
  EXPECT_EQ(message(check_plane_scale(doc::kind::Group{}, 2)), "ok");
}

TEST(CommandChecks, Views) {
  // Starts from a valid sketch node and swaps its kind for an import, leaving the input and view
  // pair as the thing under test. The prefix keeps the error kind visible beside the text; any
  // kind but Invalid reads as "unsupported: ".
  const auto import_view = [](doc::InputKind input, doc::NodeView view) {
    doc::Node n = sketch(1);
    doc::kind::Import k;
    k.input = input;
    k.view = view;
    n.kind = k;
    auto r = check_node(n);
    if (r) return std::string("ok");
    return std::string(r.error().kind == doc::DocErrorKind::Invalid ? "invalid: " : "unsupported: ") +
           r.error().text;
  };
  using doc::InputKind;
  using doc::NodeView;
  EXPECT_EQ(import_view(InputKind::Svg, NodeView::Solidify),
            "unsupported: this pipeline takes a mesh (STL, 3MF, OBJ, PLY, glTF)");
  // Split is the one refusal among these imports with kind Invalid. The others say that the input
  // doesn't suit the view, or that another command is the right one.
  EXPECT_EQ(import_view(InputKind::Stl, NodeView::Split),
            "invalid: a node shows a solid; one file per body is an export setting (split)");
  EXPECT_EQ(import_view(InputKind::Stl, NodeView::Sketch),
            "unsupported: this pipeline takes vector art (SVG, DXF)");
  EXPECT_EQ(import_view(InputKind::Dxf, NodeView::Section),
            "unsupported: section takes a mesh; vector art is already a sketch");
  EXPECT_EQ(import_view(InputKind::Step, NodeView::Extrude),
            "unsupported: extrude takes vector art (SVG, DXF); a mesh is already a solid");
  EXPECT_EQ(import_view(InputKind::Svg, NodeView::TextSketch),
            "unsupported: text pipelines take text, not a file; use run_text");
  // The same Step input was refused for Extrude above, so each view has its own rule for what it
  // takes.
  EXPECT_EQ(import_view(InputKind::Step, NodeView::Project), "ok");

  doc::Node text = sketch(1);
  doc::kind::Text t;
  // Sketch is a fine view for vector art and for sketch nodes, but text has its own pair of views,
  // so check_node must judge the view by the node's kind.
  t.view = NodeView::Sketch;
  text.kind = t;
  EXPECT_EQ(message(check_node(text)), "text shows as textSketch or extrudedText");
  doc::Node sk = sketch(1);
  std::get<doc::kind::Sketch>(sk.kind).view = NodeView::Solidify;
  EXPECT_EQ(message(check_node(sk)), "a sketch shows as sketch or extrude");
}

TEST(CommandChecks, SketchEntitiesAndShapes) {
  // Takes the ids and next_entity separately, so a test can make them disagree. The lines are all
  // the same valid shape and can't cause a refusal themselves.
  const auto entities = [](std::vector<std::uint32_t> ids, std::uint32_t next) {
    doc::Node n = sketch(1);
    auto& k = std::get<doc::kind::Sketch>(n.kind);
    for (std::uint32_t id : ids) k.entities.push_back({id, doc::shape::Line{{0, 0}, {1, 1}}});
    k.next_entity = next;
    return message(check_node(n));
  };
  // Gaps in the ids are fine. With next_entity 5 the id 5 is refused, since the next entity added
  // would get it again; the pair 3, 3 under 9 fails for the repeat alone.
  EXPECT_EQ(entities({1, 2, 5}, 6), "ok");
  EXPECT_EQ(entities({1, 2, 5}, 5), "sketch entity id 5 is used twice or isn't below next_entity");
  EXPECT_EQ(entities({3, 3}, 9), "sketch entity id 3 is used twice or isn't below next_entity");

  const std::string arc_message = "an arc's three points must be finite and not in a line";
  // The two slightly bent arcs differ only by a shift of 5000 in x, so the straightness test
  // depends on the size of the coordinates, not just on the bend. The one-point polyline is marked
  // closed and still fails: closing it doesn't count as a second point.
  const std::vector<std::pair<doc::Shape, std::string>> shapes{
      {doc::shape::Line{{0, 0}, {NAN, 1}}, "a line's points must be finite"},
      {doc::shape::Arc{{0, 0}, {1, 1}, {2, 0}}, "ok"},
      {doc::shape::Arc{{0, 0}, {1, 1}, {2, 2}}, arc_message},
      // The same slight bend passes near the origin and fails metres away.
      {doc::shape::Arc{{0, 0}, {1, 1e-9}, {2, 0}}, "ok"},
      {doc::shape::Arc{{5000, 0}, {5001, 1e-9}, {5002, 0}}, arc_message},
      {doc::shape::Circle{{0, 0}, 0}, "a circle needs a finite centre and a positive radius"},
      {doc::shape::Circle{{0, INFINITY}, 1}, "a circle needs a finite centre and a positive radius"},
      {doc::shape::Rect{{0, 0}, {INFINITY, 1}}, "a rectangle's corners must be finite"},
      {doc::shape::Polyline{{{0, 0}}, true}, "a polyline or spline needs two or more finite points"},
      {doc::shape::Spline{{{0, 0}, {1, NAN}}, false}, "a polyline or spline needs two or more finite points"},
      {doc::shape::Spline{{{0, 0}, {1, 1}}, false}, "ok"},
  };
  for (const auto& [shape, want] : shapes) EXPECT_EQ(message(check_shape(shape)), want);
}

TEST(CommandChecks, ExportSettingsForm) {
  auto empty = export_settings_from_value(parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, doc::ExportSettings{});
  EXPECT_FALSE(export_settings_from_value(parse(R"({"format": "stp"})")));
  // The list form goes by position: format first, then name. Entries left off the end keep their
  // defaults, which is why split stays false.
  auto pair = export_settings_from_value(parse(R"(["3mf", "out"])"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->format, doc::ExportFormat::ThreeMf);
  EXPECT_EQ(pair->name, "out");
  EXPECT_FALSE(pair->split);
  // A list of five entries is refused rather than cut short, and a bare number is neither an
  // object nor a list.
  EXPECT_FALSE(export_settings_from_value(parse(R"(["dxf", null, false, {}, 5])")));
  EXPECT_FALSE(export_settings_from_value(parse("5")));
  doc::ExportSettings named;
  named.name = "n";
  named.split = true;
  EXPECT_EQ(*export_settings_from_value(export_settings_to_value(named)), named);
  // An unset name is left out, while empty options and a false split are written. The exact text
  // is compared, so a new key or a changed default shows up here.
  EXPECT_EQ(export_settings_to_value(doc::ExportSettings{}).dump(),
            R"({"format":"step","options":{},"split":false})");
}

// A project file runs the same node checks when it is opened.
TEST(CommandChecks, ReadProjectChecksNodes) {
  ProjectModel p = project_of({group(1), sketch(2, 1)});
  // Sets the view on the model directly, past the commands that would refuse it.
  std::get<doc::kind::Sketch>(p.nodes[1].kind).view = doc::NodeView::Solidify;
  auto archive = project::project_archive(p);
  // Writing succeeds with the bad node inside, so reading is the step that has to catch it.
  ASSERT_TRUE(archive);
  auto back = project::read_project(*archive);
  ASSERT_FALSE(back);
  // The text is the one check_node gives for this view, with the node's id in front so the user
  // can find it. The kind is Project, whatever the check itself reported.
  EXPECT_EQ(doc::display_doc_error(back.error()), "node 2: a sketch shows as sketch or extrude");
  EXPECT_EQ(back.error().kind, doc::DocErrorKind::Project);
}

}  // namespace
}  // namespace corvantile::command
