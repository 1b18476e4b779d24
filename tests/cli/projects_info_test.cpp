// The text report of `project info` on projects built in memory: headers,
// fonts, node descriptions, placements in plain numbers, depth and the
// damaged trees a file can hold.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/projects.h"
#include "doc/command_apply.h"

namespace corvantile::projects {
namespace {

// Only the fields given here are set; the tests change the transform or visibility afterwards
// through p.nodes.back(). The parent id isn't checked against other nodes, which is what lets
// later tests build orphans and loops.
doc::Node node(std::uint64_t id, std::string name, doc::NodeKind kind,
               std::optional<std::uint64_t> parent = {}) {
  doc::Node n;
  n.id = id;
  n.name = std::move(name);
  n.parent = parent;
  n.kind = std::move(kind);
  return n;
}

doc::NodeKind import(std::string file, doc::NodeView view) {
  doc::kind::Import k;
  // The asset path has to be built first, because the next line moves the name out of file.
  k.asset = "assets/" + file;
  k.file = std::move(file);
  k.view = view;
  return k;
}

doc::NodeKind feature(doc::Feature f) {
  return doc::kind::Feature{std::move(f)};
}

// Every line after the header, the export line and the font lines.
std::vector<std::string> node_lines(const std::string& text, std::size_t skip = 2) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The text must end in a newline, as the reports here do, since each pass continues just
    // behind the newline it found.
    std::size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  // The default of 2 drops the header and the export line, so a project with fonts needs one more
  // per font. The clamp keeps the erase inside the vector when the text has fewer lines than skip.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip, lines.size())));
  return lines;
}

TEST(ProjectInfo, EmptyProjectHeaderExportAndFonts) {
  doc::ProjectModel p = command::new_project("Plate");
  // With no export name set, the file name comes from the project name and the extension from the
  // format, which is STEP for a new project.
  EXPECT_EQ(info_text(p), "Plate (0 shape(s))\nexport: Plate.step\n");

  p.export_settings.format = doc::ExportFormat::StlAscii;
  EXPECT_EQ(info_text(p), "Plate (0 shape(s))\nexport: Plate.stl\n");
  p.export_settings.name = "Out";
  p.export_settings.split = true;
  p.export_settings.format = doc::ExportFormat::ThreeMf;
  // A font that holds no readable face is listed with "()"; fonts in byte
  // order of their paths; other assets are no fonts.
  p.assets["assets/fonts/b.ttf"] = std::make_shared<const std::string>("not a font");
  // Added after b.ttf but expected before it, so the listing can't be following insertion order.
  p.assets["assets/fonts/a.ttf"] = std::make_shared<const std::string>("");
  p.assets["assets/logo.svg"] = std::make_shared<const std::string>("<svg/>");
  EXPECT_EQ(info_text(p),
            "Plate (0 shape(s))\nexport: Out.3mf, one file per body\n"
            "font: assets/fonts/a.ttf ()\nfont: assets/fonts/b.ttf ()\n");
}

// Nodes are listed in the order they were pushed, not grouped under their parents: node 9 comes
// after 8 although its parent is 5. The indent is 2 spaces plus 2 per level, so node 9, below 5
// and 1, gets 6.
TEST(ProjectInfo, NodeLines) {
  doc::ProjectModel p = command::new_project("P");
  p.nodes.push_back(node(1, "Frame", doc::kind::Group{}));
  p.nodes.push_back(node(4, "Box", feature(doc::feature::Primitive{doc::prim::Box{{10, 20, 30}}}), 1));
  // Only the parts of a placement that differ from the default are printed, so this box gets an
  // "at" and neither a turn nor a scale.
  p.nodes.back().transform.translate = {0, 0, 5};
  // Feature parameters and placements use different number forms: a size of 10 prints as 10.0 and
  // a height of 1e16 keeps its exponent, while a position of 5 prints as plain 5.
  p.nodes.push_back(node(5, "Can", feature(doc::feature::Primitive{doc::prim::Cylinder{2.5, 1e16}}), 1));
  p.nodes.push_back(node(6, "Logo", import("logo.svg", doc::NodeView::Project)));
  p.nodes.back().visible = false;
  p.nodes.back().transform = {{1.5, 0, 0}, {0, 0, 90}, 2};
  p.nodes.push_back(node(7, "Part", import("part.stl", doc::NodeView::Split)));
  // Three awkward coordinates in one position: a tiny value is written out without an exponent,
  // negative zero keeps its sign, and NaN is printed by name.
  p.nodes.back().transform.translate = {0.0000001, -0.0, std::numeric_limits<double>::quiet_NaN()};
  doc::kind::Text text;
  options::OptionsJson text_options;
  // Only the first line of the text is shown. The carriage return goes with the line break;
  // otherwise it would appear as an escaped \r after Hello.
  text_options.text.text = "Hello\r\nWorld";
  text.options = std::move(text_options);
  p.nodes.push_back(node(8, "", text));
  doc::kind::Sketch sketch;
  sketch.view = doc::NodeView::Extrude;
  sketch.entities = std::vector<doc::Entity>(3);
  // The parent is the cylinder, a shape and not a group, and it still adds a level of depth.
  p.nodes.push_back(node(9, "S", sketch, 5));
  p.nodes.push_back(
      node(10, "Turn", feature(doc::feature::Revolve{{doc::Axis::Kind::Line, {0, 0}, {0, 1}}, 90.0})));
  p.nodes.push_back(node(11, "Cut", feature(doc::feature::Boolean{doc::BooleanOp::Subtract})));
  // NaN compares unequal to everything, including the default scale, and the report is expected to
  // show it instead of leaving the scale out.
  p.nodes.back().transform.scale = std::numeric_limits<double>::quiet_NaN();

  const std::vector<std::string> lines = node_lines(info_text(p));
  const std::vector<std::string> want = {
      "  1 Frame: group",
      "    4 Box: primitive: shape box, size [10.0,20.0,30.0], at (0, 0, 5) mm",
      "    5 Can: primitive: height 1e16, radius 2.5, shape cylinder",
      "  6 Logo: logo.svg as silhouette, hidden, at (1.5, 0, 0) mm, turned (0, 0, 90)°, scaled ×2",
      "  7 Part: part.stl as solid, at (0.0000001, -0, NaN) mm",
      "  8 : text \"Hello\" as sketch",
      "      9 S: sketch of 3 shape(s) as extrusion",
      "  10 Turn: revolve: angle 90.0, axis {\"line\":{\"a\":[0.0,0.0],\"b\":[0.0,1.0]}}, combine new",
      "  11 Cut: boolean: combine subtract, scaled ×NaN"};
  // Nine nodes were pushed and one is a group, hence the eight shapes checked below. The hidden
  // Logo is among them.
  EXPECT_EQ(lines, want);
  // Groups are not shapes.
  EXPECT_TRUE(info_text(p).starts_with("P (8 shape(s))\n"));
}

// A missing parent still counts as one level, so Orphan is indented by 4 and Below by 6. Only Root
// is counted as a shape, since the other two planes hang from a parent that doesn't exist.
TEST(ProjectInfo, OrphansAndParentLoopsAreListedNotCounted) {
  doc::ProjectModel p = command::new_project("P");
  p.nodes.push_back(node(1, "Root", doc::kind::Plane{}));
  p.nodes.push_back(node(2, "Orphan", doc::kind::Plane{}, 99));
  p.nodes.push_back(node(3, "Below", doc::kind::Plane{}, 2));
  // A and B name each other as parent, so a walk upwards must notice the repeat to end. A, listed
  // first, comes out one level deeper than B.
  p.nodes.push_back(node(4, "A", doc::kind::Group{}, 5));
  p.nodes.push_back(node(5, "B", doc::kind::Group{}, 4));
  p.nodes.push_back(node(6, "Self", doc::kind::Group{}, 6));
  const std::string text = info_text(p);
  EXPECT_TRUE(text.starts_with("P (1 shape(s))\n")) << text;
  const std::vector<std::string> want = {"  1 Root: plane",  "    2 Orphan: plane", "      3 Below: plane",
                                         "      4 A: group", "    5 B: group",      "    6 Self: group"};
  EXPECT_EQ(node_lines(text), want);
}

TEST(ProjectInfo, DeepChain) {
  // A chain of 3,000 nodes listed deepest first, each the parent of the
  // next: every depth is right however the walks meet, and the indent stops
  // growing 256 levels down, so that a deep file can't make lines without
  // end.
  doc::ProjectModel p = command::new_project("P");
  const std::size_t n = 3000;
  // The index is unsigned, so the loop ends when it reaches 0, which is also why ids start at 1.
  // Node i has depth i - 1, and node 1 is the root without a parent.
  for (std::size_t i = n; i >= 1; --i) {
    p.nodes.push_back(
        node(i, "g", doc::kind::Group{}, i > 1 ? std::optional<std::uint64_t>(i - 1) : std::nullopt));
  }
  const std::vector<std::string> lines = node_lines(info_text(p));
  // This has to be an ASSERT, because the lookups below index lines by n - id.
  ASSERT_EQ(lines.size(), n);
  EXPECT_EQ(lines.front(), std::string(2 + 2 * 256, ' ') + std::to_string(n) + " g: group");
  // The values sit on both sides of the cap: depth 255 gives 512 spaces, while 256 and 257 both
  // give 514.
  for (std::size_t depth : {0, 1, 100, 255, 256, 257, 2999}) {
    const std::size_t id = depth + 1;
    // The deepest node comes first, so id 3000 is at index 0 and id 1 at index 2999.
    EXPECT_EQ(lines[n - id],
              std::string(2 + 2 * std::min<std::size_t>(depth, 256), ' ') + std::to_string(id) + " g: group");
  }
}

TEST(ProjectInfo, ControlCharactersAreEscaped) {
  doc::ProjectModel p = command::new_project("P\x1b[2J");
  p.nodes.push_back(node(1, "a\tb\nc", import("x\ry\x7f\xc2\x85.svg", doc::NodeView::Sketch)));
  doc::kind::Text text;
  options::OptionsJson text_options;
  text_options.text.text = "say \x07";
  text.options = std::move(text_options);
  p.nodes.push_back(node(2, "T", text));
  p.assets["assets/fonts/\x01.ttf"] = std::make_shared<const std::string>("");
  EXPECT_EQ(info_text(p),
            "P\\x1b[2J (2 shape(s))\nexport: P\\x1b[2J.step\nfont: assets/fonts/\\x01.ttf ()\n"
            "  1 a\\tb\\nc: x\\ry\\x7f\\u{85}.svg as sketch\n"
            "  2 T: text \"say \\x07\" as sketch\n");
}

}  // namespace
}  // namespace corvantile::projects
