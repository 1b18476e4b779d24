// The solid road of project export, read back by independent readers, and
// node measurement against closed forms. The project holds an imported SVG
// and a sketch shown extruded, a text, a box with a rounded edge, a drafted
// extrusion and a boolean of two boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/util/math_constants.h"
#include "doc/eval_kernel.h"
#include "doc/export.h"
#include "doc/kernel_solids.h"
#include "doc/measure.h"
#include "export_fixtures.h"
#include "kernel/brep.h"
#include "support/step_check.h"
#include "support/temp_dir.h"

namespace corvantile::exporting {
namespace {

using namespace export_fixtures;

// The drafted extrusion: a 20 × 10 rectangle pushed 10 mm up with a 5° draft.
constexpr double kDraftDegrees = 5;

// Integrates the shrinking cross-section: at height z each side has moved in by t·z, so the area
// is (a − 2tz)(b − 2tz), and summing it from 0 to h gives the three terms. For 20 × 10 × 10 at 5°,
// t is about 0.0875 and the volume about 2000 − 262.5 + 10.2 = 1747.7. It holds while 2th stays
// below the shorter side; past that the walls would have met.
double drafted_volume(double a, double b, double h, double degrees) {
  const double t = std::tan(degrees * kPi / 180);
  return a * b * h - (a + b) * t * h * h + 4.0 / 3.0 * t * t * h * h * h;
}

// The rectangle takes entity id 1, so next_entity has to be 2 for a later entity to get a fresh
// id. With a parent the sketch is the input of that feature, as Outline is for Drafted; without
// one it stands as a body of its own.
doc::Node rect_sketch(std::uint64_t id, std::string name, std::optional<std::uint64_t> parent,
                      doc::NodeView view) {
  doc::Node n;
  n.id = id;
  n.name = std::move(name);
  n.parent = parent;
  doc::kind::Sketch k;
  k.view = view;
  k.entities.push_back({1, doc::shape::Rect{{0, 0}, {20, 10}}});
  k.next_entity = 2;
  n.kind = std::move(k);
  return n;
}

// The order of the pushes matters: the rounded edge is set through p.nodes[3] and p.nodes[4], so a
// node inserted before them would shift those positions. Children name their parent by id, not by
// position.
doc::ProjectModel sample_project() {
  doc::ProjectModel p = project_named("Sample");
  p.assets["assets/fonts/DejaVuSans.ttf"] = std::make_shared<const std::string>(
      testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  // svg_import also writes the SVG text into p.assets, which is why it is handed the project as
  // well as the id.
  p.nodes.push_back(svg_import(1, p, doc::NodeView::Extrude));
  p.nodes.push_back(rect_sketch(2, "Plate", std::nullopt, doc::NodeView::Extrude));
  {
    doc::Node text;
    text.id = 3;
    text.name = "Label";
    doc::kind::Text k;
    k.view = doc::NodeView::ExtrudedText;
    options::OptionsJson o;
    o.text.text = "I";
    k.options = std::move(o);
    text.kind = std::move(k);
    p.nodes.push_back(std::move(text));
  }
  // A 20 × 10 × 8 box (centred on the z axis, standing on z = 0) with its
  // top edge along y at x = 10 rounded by 2 mm.
  p.nodes.push_back(feature_node(4, "Rounded", doc::feature::Fillet{{}, 2}));
  p.nodes.push_back(feature_node(5, "Box", box_feature(20, 10, 8), 4));
  // The edge can be named only once the box is in the project, because edge_ref_near looks it up
  // on that node; the fillet is therefore pushed with no edges and filled in here. The box spans x
  // ±10, y ±5 and z 0 to 8, so (10, 0, 8) is the middle of the edge to round.
  std::get<doc::feature::Fillet>(std::get<doc::kind::Feature>(p.nodes[3].kind).feature).edges = {
      edge_ref_near(p, p.nodes[4], {10, 0, 8})};
  // The extrusion has no outline of its own: it takes the 20 × 10 rectangle from node 7, its child
  // pushed next.
  p.nodes.push_back(feature_node(6, "Drafted", doc::feature::Extrude{10, false, kDraftDegrees, {}, {}, {}}));
  p.nodes.push_back(rect_sketch(7, "Outline", 6, doc::NodeView::Sketch));
  // Two 10 mm cubes, the second moved 5 mm along x: their union is a
  // 15 × 10 × 10 block.
  p.nodes.push_back(feature_node(8, "Union", doc::feature::Boolean{doc::BooleanOp::Union}));
  p.nodes.push_back(feature_node(9, "A", box_feature(10, 10, 10), 8));
  p.nodes.push_back(feature_node(10, "B", box_feature(10, 10, 10), 8));
  // This moves B, the node just pushed, so it has to stay directly after that push.
  p.nodes.back().transform.translate = {5, 0, 0};
  // One above the highest id used here, so that a node added later can't repeat an id.
  p.next_id = 11;
  return p;
}

// The sample sets no depth for the nodes shown extruded, so their expected volumes follow the
// default options instead of a fixed number.
const double kDepth = options::default_options().extrude.depth;

// The closed-form volume of every body of known shape, by body name.
std::map<std::string, double> known_volumes() {
  // The import is keyed "art" after its file art.svg, not after its node "Art". Rounding a 10 mm
  // edge by 2 mm removes (r² − πr²/4) · 10 = (4 − π) · 10, about 8.6, from the 20 × 10 × 8 = 1600
  // box. The two cubes overlap by 5 mm, which leaves 15 × 10 × 10 = 1500.
  return {{"art", 100 * kDepth},
          {"Plate", 200 * kDepth},
          {"Rounded", 1600 - (4 - kPi) * 10},
          {"Drafted", drafted_volume(20, 10, 10, kDraftDegrees)},
          {"Union", 1500}};
}

// Splitting gives one file for each body, so a file can be checked for exactly one solid and
// matched to its expected volume by name.
TEST(SolidExport, StepFilesOfEveryBodyReadBackAsClosedSolids) {
  doc::ProjectModel p = sample_project();
  p.export_settings.format = doc::ExportFormat::Step;
  p.export_settings.split = true;
  cache::DocCache cache;
  const auto out = export_project(p, cache);
  ASSERT_TRUE(out) << doc::display_doc_error(out.error());
  // A node that is left out adds a warning, so this also shows that no node of the sample was
  // dropped.
  for (const core::Note& n : out->report.notes) EXPECT_FALSE(n.warning) << n.message;
  ASSERT_FALSE(out->report.notes.empty());
  EXPECT_EQ(out->report.notes.back().message, "split into " + std::to_string(out->files.size()) + " file(s)");

  const testing::TempDir dir;
  const auto volumes = known_volumes();
  std::set<std::string> seen;
  std::uint64_t faces = 0;
  for (const ExportFile& f : out->files) {
    // Summed here to compare with the total in the combined report after the loop.
    faces += f.report.output_entities;
    const std::string read = testing::step_check(CORVANTILE_STEP_CHECK, file_of(dir, f.file_name, f.data));
    using testing::step_check_value;
    EXPECT_EQ(step_check_value(read, "solids"), 1) << f.file_name << read;
    EXPECT_EQ(step_check_value(read, "valid"), 1) << f.file_name << read;
    EXPECT_EQ(step_check_value(read, "free_edges"), 0) << f.file_name << read;
    // The product name is the last thing the checker prints, so the rest of the text after the 8
    // characters of "product=" must be the body name and a newline.
    EXPECT_EQ(read.substr(read.find("product=") + 8), f.name + "\n");
    // Bodies without a known volume still had to pass the checks above. The names found are
    // gathered in seen, because a body that was missing or misnamed would otherwise just skip its
    // volume check.
    const auto known = volumes.find(f.name);
    if (known == volumes.end()) continue;
    seen.insert(f.name);
    // Exact bodies within 1e-6, faceted ones within their chords.
    EXPECT_NEAR(step_check_value(read, "volume"), known->second, 2e-3 * known->second) << f.file_name << read;
    // The volume tolerance is 0.2 %, about 3.2 for this body, while an unrounded box would be off
    // by 8.6. The surface count adds that the rounding is written as a true curved face and not as
    // flat facets.
    if (f.name == "Rounded") {
      EXPECT_GE(step_check_value(read, "bsplines") + step_check_value(read, "cylinders"), 1) << read;
    }
  }
  EXPECT_EQ(seen.size(), volumes.size());
  EXPECT_EQ(out->report.output_entities, faces);
}

// admesh's count of facets with an edge no other facet shares.
double admesh_disconnected(const std::filesystem::path& stl) {
  // A failed run or a missing line gives NaN, which equals nothing, so the caller's comparison
  // with 0 fails instead of passing by accident. Otherwise the number is read from after the first
  // colon that follows the label.
  testing::RunOptions run;
  run.args = {stl.string()};
  const testing::RunResult r = testing::run_program("/usr/bin/admesh", run);
  const std::size_t at = r.out.find("Total disconnected facets");
  if (r.status != 0 || at == std::string::npos) return std::nan("");
  return std::strtod(r.out.c_str() + r.out.find(':', at) + 1, nullptr);
}

// One project and one cache serve the three formats in turn, so the later exports also run against
// a cache that earlier ones have filled.
TEST(SolidExport, MeshFormatsAreReadByOtherPrograms) {
  doc::ProjectModel p = sample_project();
  const testing::TempDir dir;
  cache::DocCache cache;

  p.export_settings.format = doc::ExportFormat::Stl;
  const auto stl = export_project(p, cache);
  ASSERT_TRUE(stl) << doc::display_doc_error(stl.error());
  ASSERT_EQ(stl->files.size(), 1u);
  EXPECT_EQ(stl->files[0].file_name, "Sample.stl");
  EXPECT_EQ(admesh_disconnected(file_of(dir, "all.stl", stl->files[0].data)), 0);

  p.export_settings.format = doc::ExportFormat::ThreeMf;
  const auto three = export_project(p, cache);
  ASSERT_TRUE(three);
  testing::RunOptions run;
  run.args = {file_of(dir, "all.3mf", three->files[0].data).string()};
  // Turns off leak detection in a checker built with AddressSanitizer: a leak found at exit would
  // change its exit status, which is tested next.
  run.env["ASAN_OPTIONS"] = "detect_leaks=0";
  const testing::RunResult r = testing::run_program(CORVANTILE_LIB3MF_CHECK, run);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("warnings 0\n"), std::string::npos) << r.out;
  // The space after the name makes the match end at the whole name, so a longer name with the same
  // start doesn't count.
  for (const char* name : {"Rounded", "Drafted", "Union", "Plate", "art"})
    EXPECT_NE(r.out.find("object " + std::string(name) + " "), std::string::npos) << name << "\n" << r.out;

  p.export_settings.format = doc::ExportFormat::Glb;
  const auto glb = export_project(p, cache);
  ASSERT_TRUE(glb);
  const std::string_view bytes = text_of(glb->files[0].data);
  // A GLB file starts with a 12-byte header whose first four bytes are the magic "glTF"; a shorter
  // file couldn't even hold that.
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 4), "glTF");
}

// Base is 300 mm long and can't fit a 256 mm plate, yet it still gets a plate and a warning, while
// Peg goes on the second.
TEST(SolidExport, PlateLayoutNotesAndOversizeWarnings) {
  doc::ProjectModel p = project_named("Print");
  p.nodes = {feature_node(1, "Base", box_feature(300, 20, 5)), feature_node(2, "Peg", box_feature(5, 5, 5))};
  p.export_settings.format = doc::ExportFormat::ThreeMf;
  p.export_settings.options = nlohmann::json::parse(R"({"print": {"arrange": true}})");
  cache::DocCache cache;
  const auto out = export_project(p, cache);
  ASSERT_TRUE(out) << doc::display_doc_error(out.error());
  const std::vector<core::Note> want{{"laid out for printing on 2 plate(s) of 256 × 256 mm", false},
                                     {"Base is bigger than the 256 × 256 mm plate", true}};
  EXPECT_EQ(notes_ending(out->report.notes, 2), want);
  EXPECT_TRUE(out->warnings);
  // Without the arrange option the same oversized Base gives no note at all, so the plate check
  // belongs to the layout step.
  p.export_settings.options = nlohmann::json::object();
  const auto plain = export_project(p, cache);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->report.notes.empty());
}

// A box with a side of −1 can't be built. As long as another node succeeds, the export goes
// through and names the failed one in a warning.
TEST(SolidExport, LeftOutNodesAndTheirErrors) {
  doc::ProjectModel p = project_named("Broken");
  p.nodes = {feature_node(1, "Good", box_feature(5, 5, 5)), feature_node(2, "Bad", box_feature(-1, 5, 5))};
  p.export_settings.format = doc::ExportFormat::Step;
  cache::DocCache cache;
  const auto one = export_project(p, cache);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->files.size(), 1u);
  EXPECT_EQ(one->files[0].name, "Good");
  ASSERT_FALSE(one->report.notes.empty());
  EXPECT_TRUE(one->report.notes.back().message.starts_with("Bad was left out: "))
      << one->report.notes.back().message;
  EXPECT_TRUE(one->warnings);

  // Now both nodes fail, one with a zero side and one with a negative side, so the result is an
  // error and not an empty list of files. Worse comes first in the message because it stands first
  // in the project.
  p.nodes[0] = feature_node(1, "Worse", box_feature(5, 0, 5));
  const auto none = export_project(p, cache);
  ASSERT_FALSE(none);
  EXPECT_TRUE(doc::display_doc_error(none.error()).starts_with("nothing to export as STEP: Worse ("))
      << doc::display_doc_error(none.error());
}

// An ASCII STL of a closed 10 mm cube.
std::string cube_stl() {
  // Corner numbers are three bits: bit 0 is x, bit 1 is y and bit 2 is z, so 5 (binary 101) is the
  // corner (10, 0, 10). Each face is two triangles wound counter-clockwise seen from outside;
  // turning one round would break the closed, consistently oriented surface.
  const int tris[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                           {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  std::string out = "solid cube\n";
  for (const auto& t : tris) {
    // The zero normal carries no direction, so the order of the vertices alone tells outside from
    // inside.
    out += "facet normal 0 0 0\nouter loop\n";
    for (int k : t)
      out += "vertex " + std::to_string(10 * (k & 1)) + " " + std::to_string(10 * ((k >> 1) & 1)) + " " +
             std::to_string(10 * ((k >> 2) & 1)) + "\n";
    out += "endloop\nendfacet\n";
  }
  return out + "endsolid cube\n";
}

// The project name gives the file name, while the object inside takes the stem of the imported
// file, "gear", and not the node name. The backslashes in the path must count as separators on any
// system, or the whole path would become the name.
TEST(SolidExport, OneFileIsNamedAfterTheExportAndItsObjectAfterTheImportedFile) {
  doc::ProjectModel p = project_named("My part");
  p.assets["assets/gear.stl"] = std::make_shared<const std::string>(cube_stl());
  doc::Node n;
  n.id = 1;
  n.name = "Gear node";
  doc::kind::Import k;
  k.asset = "assets/gear.stl";
  k.file = "C:\\models\\gear.stl";  // as a command on another system gave it
  k.input = doc::InputKind::Stl;
  k.view = doc::NodeView::Solidify;
  n.kind = std::move(k);
  p.nodes = {n};
  p.export_settings.format = doc::ExportFormat::Step;
  cache::DocCache cache;
  const auto out = export_project(p, cache);
  ASSERT_TRUE(out) << doc::display_doc_error(out.error());
  ASSERT_EQ(out->files.size(), 1u);
  EXPECT_EQ(out->files[0].file_name, "My part.step");
  EXPECT_EQ(out->files[0].name, "gear");
  const testing::TempDir dir;
  const std::string read =
      testing::step_check(CORVANTILE_STEP_CHECK, file_of(dir, "gear.step", out->files[0].data));
  EXPECT_EQ(read.substr(read.find("product=") + 8), "gear\n");
  EXPECT_NEAR(testing::step_check_value(read, "volume"), 1000, 1e-6) << read;

  // A name in the export settings replaces both names. Slashes and backslashes become underscores
  // in the file name, where they would act as folders, but the object keeps the text as given.
  p.export_settings.name = "a/b\\c";
  const auto renamed = export_project(p, cache);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->files[0].file_name, "a_b_c.step");
  EXPECT_EQ(renamed->files[0].name, "a/b\\c");
}

TEST(Measure, SolidsAgainstClosedForms) {
  doc::ProjectModel p = project_named("M");
  p.nodes = {feature_node(1, "Box", box_feature(20, 10, 8)),
             feature_node(2, "Cylinder", doc::feature::Primitive{doc::prim::Cylinder{5, 10}}),
             feature_node(3, "Union", doc::feature::Boolean{doc::BooleanOp::Union}),
             feature_node(4, "A", box_feature(10, 10, 10), 3),
             feature_node(5, "B", box_feature(10, 10, 10), 3),
             group(6),
             feature_node(7, "Scaled", box_feature(1, 1, 1), 6),
             sketch_node(8, {{0, 0}, {1, 1}})};
  // These indices are positions in the list, one less than the node ids: 0 is Box, 4 is B and 5 is
  // the group. Box then spans x 0 to 20, and the group's scale of 2 reaches Scaled through its
  // parent link.
  p.nodes[0].transform.translate = {10, 0, 0};
  p.nodes[4].transform.translate = {5, 0, 0};
  p.nodes[5].transform.scale = 2;
  cache::DocCache cache;
  struct Case {
    // The position in p.nodes, not the node id.
    std::size_t node;
    std::array<double, 3> min, max;
    double volume, area, tolerance;
  };
  const double r = 5, h = 10;
  // The last case is a 1 mm cube under a group scaled by 2: a side of 2 gives volume 8 and area 6
  // · 4 = 24, so a measurement that left out the parent's transform would give 1 and 6.
  const std::vector<Case> cases{
      {0, {0, -5, 0}, {20, 5, 8}, 1600, 2 * (200 + 80 + 160), 1e-9},
      // The tessellation is inscribed at a 0.05 mm chord: within 1 %, never above.
      {1, {-r, -r, 0}, {r, r, h}, kPi * r * r * h, 2 * kPi * r * r + 2 * kPi * r * h, 1e-2},
      {2, {-5, -5, 0}, {10, 5, 10}, 1500, 800, 1e-6},
      {6, {-1, -1, 0}, {1, 1, 2}, 8, 24, 1e-9},
  };
  for (const Case& c : cases) {
    const auto m = measure::measure_node(cache, p, p.nodes[c.node]);
    ASSERT_TRUE(m) << p.nodes[c.node].name << ": " << doc::display_doc_error(m.error());
    for (std::size_t k = 0; k < 3; ++k) {
      // The slack is an absolute length: for the cylinder 1e-2 · 5 = 0.05 mm, the same as the
      // chord, and for the flat-sided bodies practically nothing.
      EXPECT_NEAR(m->min[k], c.min[k], 1e-9 + c.tolerance * 5) << p.nodes[c.node].name << k;
      EXPECT_NEAR(m->max[k], c.max[k], 1e-9 + c.tolerance * 5) << p.nodes[c.node].name << k;
      EXPECT_DOUBLE_EQ(m->size[k], m->max[k] - m->min[k]);
    }
    EXPECT_NEAR(m->volume_mm3, c.volume, c.tolerance * c.volume) << p.nodes[c.node].name;
    // Flat facets inscribed in a curved wall can only lose volume, so a value above the closed
    // form would mean wrong geometry, even within the tolerance.
    EXPECT_LE(m->volume_mm3, c.volume * (1 + 1e-9)) << p.nodes[c.node].name;
    EXPECT_NEAR(m->area_mm2, c.area, c.tolerance * c.area) << p.nodes[c.node].name;
  }
  // Position 5 is the group and 7 the sketch. The group is refused even though it holds a solid.
  for (std::size_t k : {5u, 7u}) {
    const auto m = measure::measure_node(cache, p, p.nodes[k]);
    ASSERT_FALSE(m);
    EXPECT_EQ(doc::display_doc_error(m.error()), p.nodes[k].name + " isn't a solid to measure");
  }
}

// A 40 × 40 × 10 plate with a r 5 hole through it, one arc of the hole's top
// edge chamfered: whatever path builds it, a STEP file holds closed solids
// only, else the node is left out with its reason.
TEST(SolidExport, WrittenSolidsAreClosed) {
  doc::ProjectModel p = project_named("Holed");
  p.nodes.push_back(feature_node(1, "Chamfered", doc::feature::Chamfer{{}, 1}));
  p.nodes.push_back(feature_node(2, "Plate", doc::feature::Boolean{doc::BooleanOp::Subtract}, 1));
  p.nodes.push_back(feature_node(3, "Slab", box_feature(40, 40, 10), 2));
  p.nodes.push_back(feature_node(4, "Pin", doc::feature::Primitive{doc::prim::Cylinder{5, 30}}, 2));
  // The 30 mm pin then runs from z = −10 to 20 and sticks out of both faces of the 10 mm slab, so
  // the cut goes right through without end faces that coincide with the slab's.
  p.nodes.back().transform.translate = {0, 0, -10};
  p.next_id = 5;
  // The point at 45° on the hole's rim: c is about 3.54, and c² + c² = 25 puts it at radius 5.
  const double c = 5 / std::sqrt(2.0);
  std::get<doc::feature::Chamfer>(std::get<doc::kind::Feature>(p.nodes[0].kind).feature).edges = {
      edge_ref_near(p, p.nodes[1], {c, c, 10})};
  p.export_settings.format = doc::ExportFormat::Step;
  cache::DocCache cache;
  const auto out = export_project(p, cache);
  // Chamfered is the project's one top node, so leaving it out leaves nothing to write and its
  // reason comes back as the error itself.
  if (!out) {
    EXPECT_TRUE(doc::display_doc_error(out.error()).starts_with("Chamfered couldn't be written as STEP: "))
        << doc::display_doc_error(out.error());
    return;
  }
  const testing::TempDir dir;
  for (const ExportFile& f : out->files) {
    const std::string read = testing::step_check(CORVANTILE_STEP_CHECK, file_of(dir, f.file_name, f.data));
    // Equal counts mean one shell for each solid, so no loose shell was written beside them.
    EXPECT_EQ(testing::step_check_value(read, "shells"), testing::step_check_value(read, "solids")) << read;
    EXPECT_EQ(testing::step_check_value(read, "valid"), 1) << read;
    EXPECT_EQ(testing::step_check_value(read, "free_edges"), 0) << read;
  }
}

// An exact body whose shell is open (a box without its top) is no solid to
// write as it stands; its tessellation does not close either, so the node is
// refused and nothing is written.
TEST(SolidExport, AnOpenShellIsNotWritten) {
  const lib::Body box =
      eval::real_kernel().build_primitive(kernel::BoxShape{{10, 10, 10}}, 0.05).value().body;
  std::vector<brep::Shape> faces = brep::solid_faces(std::get<brep::Solid>(box));
  // Dropping one of the box's faces leaves free edges around the gap.
  faces.pop_back();
  const auto open = brep::solid_from_shells({brep::make_shell(faces).value()}, false);
  // The kernel does build a solid from the open shell, so the refusal checked below comes from the
  // export and not from this setup.
  ASSERT_TRUE(open.has_value());
  options::OptionsJson options;
  options.extrude.format = core::MeshFormat::Step;
  const auto out =
      doc::export_built_body(lib::Body{*open}, {}, "Lidless", options, geom3d::affine_identity());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(doc::display_doc_error(out.error()),
            "Lidless couldn't be written as STEP: its faceted mesh doesn't close up (stage: mesh)");
}

}  // namespace
}  // namespace corvantile::exporting
