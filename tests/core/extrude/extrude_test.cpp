/*
 * Drives the extrusion from a sketch of paths to finished bodies and checks shapes, names, report
 * notes and errors. Small builders make paths, sketches and options; extrude_profiles turns them
 * into exact solids for STEP or triangle meshes for the STL formats. Volumes are then compared
 * with areas worked out by hand or by Shapely, and body_check looks for faults in the bodies. The
 * 0.05 passed throughout is the chord error for curves, and the final flag says whether bodies are
 * built or only reported on.
 */
#include "core/extrude/extrude.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../report_notes.h"
#include "core/extrude/cap.h"
#include "core/mesh/shells.h"
#include "core/solid/body_check.h"
#include "support/run_binary.h"

namespace corvantile {
namespace {

using core::CoreErrorKind;
using geom2d::ArcSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using geom2d::VectorSketch;
using options::ExtrudeOptions;
using testing::messages;

// Runs counter-clockwise from the lower left corner. An open square lacks the fourth line as well
// as the closed flag, so it is a real three-sided path and not just a mislabelled one.
Path2D square(double x0, double y0, double side, std::string layer = "0", bool closed = true) {
  Path2D p;
  p.start = {x0, y0};
  p.segs = {LineSeg{{x0 + side, y0}}, LineSeg{{x0 + side, y0 + side}}, LineSeg{{x0, y0 + side}}};
  if (closed) p.segs.push_back(LineSeg{{x0, y0}});
  p.closed = closed;
  p.layer = std::move(layer);
  return p;
}

// A single arc whose start and end angles are both 0 stands for a full turn. The start point has
// to be the arc's point at angle 0, which is (cx + r, cy).
Path2D circle(double cx, double cy, double r, std::string layer = "0") {
  Path2D p;
  p.start = {cx + r, cy};
  p.segs = {ArcSeg{{cx, cy}, r, 0, 0, true}};
  p.closed = true;
  p.layer = std::move(layer);
  return p;
}

VectorSketch sketch_of(std::vector<Path2D> paths) {
  VectorSketch s;
  // The bounds must be taken before the next line moves the paths away.
  s.bounds = geom2d::paths_bounds(paths);
  s.paths = std::move(paths);
  return s;
}

// The format decides which shape the bodies hold: the default Step gives SolidShape, the STL
// formats give MeshPart. With no layer entries the one depth applies to every layer.
ExtrudeOptions with(double depth, core::MeshFormat format = core::MeshFormat::Step,
                    std::vector<options::LayerDepth> layers = {}) {
  ExtrudeOptions o;
  o.depth = depth;
  o.format = format;
  o.layer_depths = std::move(layers);
  return o;
}

std::vector<std::string> names(const extrude::ExtrudeResult& r) {
  std::vector<std::string> out;
  for (const auto& b : r.bodies) out.push_back(b.name);
  return out;
}

// Built once and shared by the exact and the faceted test, so both describe the same 10 by 10
// square with a hole of radius 2.
const VectorSketch& holed_square() {
  static const VectorSketch s = sketch_of({square(0, 0, 10), circle(5, 5, 2)});
  return s;
}

TEST(Extrude, SquareWithRoundHoleExact) {
  const auto r = extrude::extrude_profiles(holed_square(), with(3), 0.05, true);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->bodies.size(), 1u);
  EXPECT_EQ(r->bodies[0].name, "part");
  const auto& solid = std::get<model::SolidShape>(r->bodies[0].shape);
  // Top, bottom, four side planes and one cylinder for the hole. The checks below rely on that
  // order: caps first, then the walls of the outline, then those of the hole.
  ASSERT_EQ(solid.faces.size(), 7u);
  EXPECT_TRUE(solid.voids.empty());
  const model::Face& top = solid.faces[0];
  EXPECT_EQ(top.direction, (geom3d::Vec3{0, 0, 1}));
  EXPECT_EQ(top.point, (geom3d::Vec3{0, 0, 3}));
  // One loop for the outline and one for the hole.
  ASSERT_EQ(top.loops.size(), 2u);
  EXPECT_EQ(solid.faces[1].direction, (geom3d::Vec3{0, 0, -1}));
  // The hole runs clockwise: its cylinder faces the axis.
  const model::Face& hole = solid.faces[6];
  EXPECT_EQ(hole.kind, model::FaceKind::Cylinder);
  EXPECT_FALSE(hole.sense);
  EXPECT_EQ(hole.radius, 2);
  EXPECT_EQ(hole.point, (geom3d::Vec3{5, 5, 0}));
  // The first side runs along y = 0 from (0,0) to (10,0): its plane faces -y.
  EXPECT_EQ(solid.faces[2].direction, (geom3d::Vec3{0, -1, 0}));
  ASSERT_EQ(solid.faces[2].loops.size(), 1u);
  // A straight wall is bounded by a bottom edge, a top edge and two uprights.
  EXPECT_EQ(solid.faces[2].loops[0].size(), 4u);
  EXPECT_EQ(messages(r->report).back(), "1 solid(s), 7 face(s)");
  EXPECT_EQ(r->report.output_entities, 7u);
  // The minimum x, y, z come first, then the maximum; the depth of 3 appears as the largest z.
  EXPECT_EQ(r->report.bounds_mm, (std::vector<double>{0, 0, 0, 10, 10, 3}));
}

TEST(Extrude, SquareWithRoundHoleFaceted) {
  const auto r = extrude::extrude_profiles(holed_square(), with(3, core::MeshFormat::StlAscii), 0.05, true);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->bodies.size(), 1u);
  // std::get throws if the body holds a solid instead, so this line also checks that an STL format
  // yields a mesh.
  const auto& part = std::get<model::MeshPart>(r->bodies[0].shape);
  EXPECT_TRUE(extrude::is_closed_mesh(part.triangles));
  // The hole's polygon is inscribed: the volume lies between that of the
  // true hole and of a hole smaller by the chord error.
  const double v = mesh::signed_volume({part.vertices, part.triangles});
  // With these numbers the volume must lie between about 262.30 and 264.16. An inscribed polygon
  // takes away less than the true circle, hence the strict lower bound.
  EXPECT_GT(v, 3 * (100 - std::numbers::pi * 4));
  EXPECT_LT(v, 3 * (100 - std::numbers::pi * (2 - 0.05) * (2 - 0.05)));
  const auto notes = messages(r->report);
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[notes.size() - 2], "1 curved segment(s) faceted for ASCII STL (chord error 0.05 mm)");
  EXPECT_EQ(notes.back(),
            "1 solid(s), " + std::to_string(part.triangles.size()) + " triangle(s) written as ASCII STL");
}

// Each case must fail with the given kind and the exact text. InvalidOption stands for a depth
// that is not acceptable as a number, SvgNoClosedProfiles for valid options that leave nothing to
// make. The texts also count what was passed over, and they quote a layer name as the option
// spells it: 'A' for the entry that serves layer a.
TEST(Extrude, Failures) {
  struct Case {
    const char* name;
    VectorSketch sketch;
    ExtrudeOptions options;
    CoreErrorKind kind;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases{
      // The messages say what happened; no --closed-only was at work.
      {"open paths only", sketch_of({square(0, 0, 1, "0", false)}), with(3),
       CoreErrorKind::SvgNoClosedProfiles,
       "nothing to extrude: every path is open (1 open path(s)); only closed profiles extrude"},
      {"every layer at depth 0", sketch_of({square(0, 0, 1)}), with(0), CoreErrorKind::SvgNoClosedProfiles,
       "nothing to extrude: a depth of 0 mm makes no solid; give a depth above 0"},
      {"every layer's own depth 0", sketch_of({square(0, 0, 1, "a"), square(2, 0, 1, "b")}),
       with(3, core::MeshFormat::Step, {{"a", 0}, {"b", -1}}), CoreErrorKind::SvgNoClosedProfiles,
       "nothing to extrude: every layer's depth is 0 mm or less"},
      {"one layer flat, the other without extent", sketch_of({square(0, 0, 1, "a"), square(2, 0, 5e-6, "b")}),
       with(3, core::MeshFormat::Step, {{"a", 0}}), CoreErrorKind::SvgNoClosedProfiles,
       "no solid was made: the closed profiles gave none (1 layer(s) at depth 0, 1 profile(s) without "
       "extent)"},
      {"negative default depth, even with layer depths", sketch_of({square(0, 0, 1, "a")}),
       with(-1, core::MeshFormat::Step, {{"a", 5}}), CoreErrorKind::InvalidOption,
       "depth must be zero or more mm"},
      {"default depth not a number", sketch_of({square(0, 0, 1)}), with(std::nan("")),
       CoreErrorKind::InvalidOption, "depth must be zero or more mm"},
      {"infinite default depth", sketch_of({square(0, 0, 1)}), with(inf), CoreErrorKind::InvalidOption,
       "depth must be zero or more mm"},
      {"layer depth not a number", sketch_of({square(0, 0, 1, "a")}),
       with(1, core::MeshFormat::Stl, {{"a", std::nan("")}}), CoreErrorKind::InvalidOption,
       "depth of layer 'a' must be a finite number of mm"},
      {"infinite layer depth", sketch_of({square(0, 0, 1, "a")}),
       with(1, core::MeshFormat::Step, {{"A", inf}}), CoreErrorKind::InvalidOption,
       "depth of layer 'A' must be a finite number of mm"},
      {"a profile without extent", sketch_of({square(0, 0, 5e-6)}), with(1),
       CoreErrorKind::SvgNoClosedProfiles,
       "no solid was made: the closed profiles gave none (1 profile(s) without extent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = extrude::extrude_profiles(c.sketch, c.options, 0.05, true);
    // Fatal on purpose: reading error() from a result that holds a value is not allowed.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
  // -0 is zero or more.
  EXPECT_FALSE(extrude::extrude_profiles(sketch_of({square(0, 0, 1)}), with(-0.0), 0.05, true).has_value());
  // Negative zero passes the check that refuses -1, and then fails as an ordinary depth of 0 does.
  EXPECT_EQ(extrude::extrude_profiles(sketch_of({square(0, 0, 1)}), with(-0.0), 0.05, true).error().kind,
            CoreErrorKind::SvgNoClosedProfiles);
}

TEST(Extrude, LayerDepths) {
  // Cut and cut are two layers; the entry CUT serves both, the first match
  // wins, a negative depth skips its layer.
  const VectorSketch s = sketch_of(
      {square(0, 0, 1, "Cut"), square(2, 0, 1, "cut"), square(4, 0, 1, "neg"), square(6, 0, 1, "x")});
  // Names match whatever their case, and an exact spelling gets no preference: {"cut", 2} stands
  // before {"Cut", 5}, so both layers come out 2 mm deep and the 5 is not used. Layer x has no
  // entry and takes the default of 1.
  const auto r = extrude::extrude_profiles(
      s, with(1, core::MeshFormat::Step, {{"cut", 2}, {"Cut", 5}, {"NEG", -2}}), 0.05, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(names(*r), (std::vector<std::string>{"part-Cut", "part-cut", "part-x"}));
  const auto notes = messages(r->report);
  // Notes follow the order of the layers in the sketch. The depth of -2 is reported as 0, and the
  // skipped layer adds nothing to the total of 3 boxes with 6 faces each.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "layer 'Cut': 1 profile(s) → 1 solid(s), 2 mm deep",
                       "layer 'cut': 1 profile(s) → 1 solid(s), 2 mm deep", "layer 'neg': depth 0, skipped",
                       "layer 'x': 1 profile(s) → 1 solid(s), 1 mm deep", "3 solid(s), 18 face(s)"}));
  // The highest z comes from the deepest layer, not from the default depth.
  EXPECT_EQ(r->report.bounds_mm.back(), 2);
  EXPECT_EQ(std::get<model::SolidShape>(r->bodies[1].shape).faces[0].point.z, 2);
}

TEST(Extrude, NamesColoursAndWriteOff) {
  VectorSketch s = sketch_of({square(0, 0, 1, "a"), square(2, 0, 1, "a"), square(0, 2, 1, "b"),
                              square(2, 2, 1, "b"), square(9, 9, 1, "open", false)});
  // Only b gets a colour here, so the bodies of layer a must come out without one.
  s.layers = {{"b", 10, 20, 30}};
  s.report.input_elements = 7;
  const auto on = extrude::extrude_profiles(s, with(3, core::MeshFormat::Stl, {{"b", 5}}), 0.05, true);
  ASSERT_TRUE(on.has_value());
  // Bodies are numbered because each layer has two of them; a layer with a single body gets no
  // number, as in LayerDepths.
  EXPECT_EQ(names(*on), (std::vector<std::string>{"part-a-1", "part-a-2", "part-b-1", "part-b-2"}));
  EXPECT_FALSE(on->bodies[0].colour.has_value());
  EXPECT_EQ(on->bodies[2].colour, (model::Rgb{10, 20, 30}));
  EXPECT_EQ(std::get<model::MeshPart>(on->bodies[3].shape).colour, (model::Rgb{10, 20, 30}));
  EXPECT_EQ(messages(on->report).front(), "1 open path(s) ignored; only closed profiles extrude");
  // The 10, 10 comes from the open path at (9,9), which makes no body yet still counts in the
  // bounds; the closed squares reach only 3. The 5 is layer b's depth, which exceeds the default
  // of 3.
  EXPECT_EQ(on->report.bounds_mm, (std::vector<double>{0, 0, 0, 10, 10, 5}));
  EXPECT_EQ(on->report.input_elements, 7u);

  // With the flag off the bodies are dropped, but notes, bounds and entity count must equal those
  // of the full run, so a report made without writing can be relied on to match.
  const auto off = extrude::extrude_profiles(s, with(3, core::MeshFormat::Stl, {{"b", 5}}), 0.05, false);
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(off->bodies.empty());
  EXPECT_EQ(off->report.notes, on->report.notes);
  EXPECT_EQ(off->report.bounds_mm, on->report.bounds_mm);
  EXPECT_EQ(off->report.output_entities, on->report.output_entities);

  // The export call follows the same rule: no bytes, but the name is still filled in.
  const auto data = extrude::extrude_and_export(s, with(3, core::MeshFormat::Stl), 0.05, false);
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(data->data.empty());
  EXPECT_EQ(data->name, "part");
}

// The closed polygon through `pts`, on `layer`.
Path2D polygon(std::vector<geom2d::Point2> pts, std::string layer = "0") {
  Path2D p;
  p.start = pts.front();
  for (std::size_t i = 1; i < pts.size(); ++i) p.segs.push_back(LineSeg{pts[i]});
  // The closing line is always added, so callers must not repeat the first point themselves.
  p.segs.push_back(LineSeg{pts.front()});
  p.closed = true;
  p.layer = std::move(layer);
  return p;
}

// The volume of every body, exact or faceted.
double total_volume(const extrude::ExtrudeResult& r) {
  double v = 0;
  for (const model::ExportBody& b : r.bodies) {
    // get_if gives null for a shape of another kind, so exactly one of the two branches adds to
    // the sum for a solid or a mesh.
    if (const auto* solid = std::get_if<model::SolidShape>(&b.shape)) v += body_check::solid_volume(*solid);
    if (const auto* part = std::get_if<model::MeshPart>(&b.shape))
      v += mesh::signed_volume({part->vertices, part->triangles});
  }
  return v;
}

// The area of the union of circles (cx, cy, r), by Shapely.
double union_of_circles(const std::vector<std::array<double, 3>>& circles) {
  std::string list;
  for (const auto& c : circles) {
    // The 4096 is Shapely's number of segments per quarter circle. The inscribed polygon then
    // falls short of the circle by only about 2.5e-8 of its area, far below the 1e-5 slack of the
    // case that uses it.
    list += "Point(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + ").buffer(" +
            std::to_string(c[2]) + ", 4096),";
  }
  const testing::RunResult r = testing::run_python(
      "from shapely.geometry import Point\nfrom shapely.ops import unary_union\nprint(repr(unary_union([" +
      list + "]).area))\n");
  // Shows Python's error output before std::stod, which throws when the output holds no number.
  EXPECT_EQ(r.status, 0) << r.err;
  return std::stod(r.out);
}

// Profiles that cross, overlap or touch are combined as they nest; every
// solid written is sound and holds its profile's area times its depth.
TEST(Extrude, ProfilesMakeSoundSolids) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    std::vector<Path2D> paths;
    std::size_t solids;
    double area;
    bool combined;  // with the warning that says so
    double slack;   // of the area (relative), besides the faceting of meshes
  };
  // Two points give a line out and the same line back: a closed path that encloses no area.
  Path2D there_and_back = polygon({{3, 5}, {7, 5}});
  // The areas follow from nesting. Overlapping squares share a 5 by 5 corner, so 100 + 100 - 25 =
  // 175; an island inside a hole is a second solid, 400 - 100 + 16. In the touching case the
  // hole's corner moves from x = 0 to 0.05, which shrinks the triangle from 8 to 0.5 * 4 * 3.95 =
  // 7.9 and leaves 92.1. Shapes side by side share only an edge or a point from outside, so they
  // stay separate and bring no warning.
  const Case cases[] = {
      {"overlapping squares", {square(0, 0, 10), square(5, 5, 10)}, 1, 175, true, 1e-9},
      {"three overlapping circles",
       {circle(0, 0, 5), circle(6, 0, 5), circle(3, 5, 5)},
       1,
       union_of_circles({{0, 0, 5}, {6, 0, 5}, {3, 5, 5}}),
       true,
       1e-5},
      {"the same square twice", {square(0, 0, 10), square(0, 0, 10)}, 1, 100, true, 1e-9},
      {"a hole drawn against two sides of its outline",
       {polygon({{0, 0}, {30, 0}, {30, 20}, {0, 20}}), polygon({{0, 0}, {10, 0}, {10, 5}, {0, 5}})},
       1,
       550,
       true,
       1e-9},
      // The hole's corner on the outline moves 0.05 into the hole.
      {"a hole touching its outline at a corner",
       {square(0, 0, 10), polygon({{0, 5}, {4, 3}, {4, 7}})},
       1,
       100 - 8 + 0.1,
       true,
       1e-9},
      {"a hole of no area", {square(0, 0, 10), there_and_back}, 1, 100, true, 1e-9},
      {"squares side by side", {square(0, 0, 10), square(10, 0, 10)}, 2, 200, false, 1e-9},
      {"circles side by side", {circle(0, 0, 5), circle(10, 0, 5)}, 2, 50 * pi, false, 1e-9},
      {"a hole with an island",
       {square(0, 0, 20), square(5, 5, 10), square(8, 8, 4)},
       2,
       400 - 100 + 16,
       false,
       1e-9},
  };
  for (const Case& c : cases) {
    for (const core::MeshFormat format : {core::MeshFormat::Step, core::MeshFormat::Stl}) {
      SCOPED_TRACE(std::string(c.name) + (format == core::MeshFormat::Step ? " as STEP" : " as STL"));
      const auto r = extrude::extrude_profiles(sketch_of(c.paths), with(2, format), 0.05, true);
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(r->bodies.size(), c.solids);
      const double v = total_volume(*r);
      // Faceted circles lose at most their perimeter times the chord error.
      const double faceting = format == core::MeshFormat::Stl ? 2 * 30 * pi * 0.05 : 0.0;
      // The upper bound needs no allowance for faceting: the round profiles here are all outlines,
      // and inscribed chords can only lose area there. A case with a round hole would gain volume
      // as a mesh and need one. The loss allowed below is depth 2 times 30 pi, the full perimeter
      // of three circles of radius 5, times 0.05, or about 9.4.
      EXPECT_LE(v, 2 * c.area * (1 + c.slack));
      EXPECT_GE(v, 2 * c.area * (1 - c.slack) - faceting);
      // Checked in both directions: combining must warn, and profiles that merely nest or sit side
      // by side must not.
      EXPECT_EQ(core::has_warnings(r->report), c.combined);
      for (const model::ExportBody& b : r->bodies)
        EXPECT_EQ(body_check::body_fault(b, std::nullopt), std::nullopt);
    }
  }
}

TEST(Extrude, CombinedProfilesAreNamed) {
  const auto r = extrude::extrude_profiles(
      sketch_of({square(0, 0, 10, "bad"), square(5, 5, 10, "bad"), square(20, 0, 1, "ok")}),
      with(2, core::MeshFormat::Stl), 0.05, true);
  ASSERT_TRUE(r.has_value());
  // The two squares of layer bad become one solid, so its name carries no number.
  EXPECT_EQ(names(*r), (std::vector<std::string>{"part-bad", "part-ok"}));
  EXPECT_EQ(messages(r->report).front(),
            "WARN layer 'bad': 2 profile(s) overlap, touch or enclose no area; extrusion takes them as they "
            "nest (one inside another a hole, overlapping ones united): (0.0,0.0), (5.0,5.0)");
}

// A hole whose corner lies 0.0000014 mm from a blunt corner of its
// outline, clear of its edges, but that the STEP writer's 0.000001 mm grid
// puts on that corner: the outline, then the hole.
std::vector<Path2D> hole_on_a_grid_corner(const std::string& layer = "0") {
  // Both coordinates round to 1e-6 on the grid: 0.51e-6 goes up and the hole's 1.49e-6 goes down.
  // The true points are 0.98e-6 apart in x and in y, so they differ until they are rounded.
  const geom2d::Point2 corner{0.51e-6, 0.51e-6};
  // The outline leaves the corner at -40 and at 130 degrees, an angle of 170 degrees whose middle
  // points at 45. The hole lies along that middle direction, so it stays clear of both edges.
  const geom2d::Point2 a{std::cos(-40 * std::numbers::pi / 180), std::sin(-40 * std::numbers::pi / 180)};
  const geom2d::Point2 b{std::cos(130 * std::numbers::pi / 180), std::sin(130 * std::numbers::pi / 180)};
  return {polygon({corner, corner + 10 * a, {10, 10}, corner + 10 * b}, layer),
          polygon({{1.49e-6, 1.49e-6}, {1, 0.5}, {0.5, 1}}, layer)};
}

// Its solid would not close, so nothing is made.
TEST(Extrude, RefusesASolidThatWouldNotClose) {
  const VectorSketch s = sketch_of(hole_on_a_grid_corner());
  const auto r = extrude::extrude_profiles(s, with(2), 0.05, true);
  ASSERT_FALSE(r.has_value());
  // The kind differs from the empty-sketch errors: here there is a profile, but its solid cannot
  // be written.
  EXPECT_EQ(r.error().kind, CoreErrorKind::Unsupported);
  EXPECT_EQ(
      r.error().text,
      "layer '0': profile (0.0,0.0) makes no valid solid: its faces don't close up into a shell, or their "
      "outlines cross, touch or turn the wrong way; nothing was written");
  // As a mesh the two corners stay apart.
  EXPECT_TRUE(extrude::extrude_profiles(s, with(2, core::MeshFormat::Stl), 0.05, true).has_value());
}

// Analysis says what an extrusion would combine or refuse, each layer on its
// own: a refused layer doesn't hide another's warning, and sound layers
// add nothing.
TEST(Extrude, NotesOfAnAnalysisNameEveryLayer) {
  std::vector<Path2D> paths = hole_on_a_grid_corner("grid");
  // Adds a sound layer between the refused one and the overlapping one, so the expected list shows
  // that the check goes on past a refusal and passes over sound profiles in silence.
  for (Path2D p : {square(20, 0, 10, "sound"), square(40, 0, 10, "overlap"), square(45, 5, 10, "overlap")})
    paths.push_back(std::move(p));
  const VectorSketch s = sketch_of(std::move(paths));
  const std::vector<core::Note> notes = extrude::extrusion_notes(s, 0.05);
  // The refusal is worded for an analysis, "an extrusion refuses it", where the extrusion itself
  // says "nothing was written".
  const std::vector<core::Note> expected{
      {"layer 'grid': profile (0.0,0.0) makes no valid solid: its faces don't close up into a shell, or "
       "their "
       "outlines cross, touch or turn the wrong way; an extrusion refuses it",
       true},
      {"layer 'overlap': 2 profile(s) overlap, touch or enclose no area; extrusion takes them as they nest "
       "(one "
       "inside another a hole, overlapping ones united): (40.0,0.0), (45.0,5.0)",
       true},
  };
  EXPECT_EQ(notes, expected);
  // A hole properly inside its outline is plain nesting, which gives no note at all.
  EXPECT_TRUE(extrude::extrusion_notes(sketch_of({square(0, 0, 10), circle(5, 5, 2)}), 0.05).empty());
}

}  // namespace
}  // namespace corvantile
