#include "core/extrude/extrude.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../report_notes.h"
#include "core/extrude/cap.h"
#include "core/mesh/shells.h"

namespace corvantile {
namespace {

using core::CoreErrorKind;
using geom2d::ArcSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using geom2d::VectorSketch;
using options::ExtrudeOptions;
using testing::messages;

Path2D square(double x0, double y0, double side, std::string layer = "0", bool closed = true) {
  Path2D p;
  p.start = {x0, y0};
  p.segs = {LineSeg{{x0 + side, y0}}, LineSeg{{x0 + side, y0 + side}}, LineSeg{{x0, y0 + side}}};
  if (closed) p.segs.push_back(LineSeg{{x0, y0}});
  p.closed = closed;
  p.layer = std::move(layer);
  return p;
}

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
  s.bounds = geom2d::paths_bounds(paths);
  s.paths = std::move(paths);
  return s;
}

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
  ASSERT_EQ(solid.faces.size(), 7u);
  EXPECT_TRUE(solid.voids.empty());
  const model::Face& top = solid.faces[0];
  EXPECT_EQ(top.direction, (geom3d::Vec3{0, 0, 1}));
  EXPECT_EQ(top.point, (geom3d::Vec3{0, 0, 3}));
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
  EXPECT_EQ(solid.faces[2].loops[0].size(), 4u);
  EXPECT_EQ(messages(r->report).back(), "1 solid(s), 7 face(s)");
  EXPECT_EQ(r->report.output_entities, 7u);
  EXPECT_EQ(r->report.bounds_mm, (std::vector<double>{0, 0, 0, 10, 10, 3}));
}

TEST(Extrude, SquareWithRoundHoleFaceted) {
  const auto r = extrude::extrude_profiles(holed_square(), with(3, core::MeshFormat::StlAscii), 0.05, true);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->bodies.size(), 1u);
  const auto& part = std::get<model::MeshPart>(r->bodies[0].shape);
  EXPECT_TRUE(extrude::is_closed_mesh(part.triangles));
  // The hole's polygon is inscribed: the volume lies between that of the
  // true hole and of a hole smaller by the chord error.
  const double v = mesh::signed_volume({part.vertices, part.triangles});
  EXPECT_GT(v, 3 * (100 - std::numbers::pi * 4));
  EXPECT_LT(v, 3 * (100 - std::numbers::pi * (2 - 0.05) * (2 - 0.05)));
  const auto notes = messages(r->report);
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[notes.size() - 2], "1 curved segment(s) faceted for ASCII STL (chord error 0.05 mm)");
  EXPECT_EQ(notes.back(),
            "1 solid(s), " + std::to_string(part.triangles.size()) + " triangle(s) written as ASCII STL");
}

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
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
  // -0 is zero or more.
  EXPECT_FALSE(extrude::extrude_profiles(sketch_of({square(0, 0, 1)}), with(-0.0), 0.05, true).has_value());
  EXPECT_EQ(extrude::extrude_profiles(sketch_of({square(0, 0, 1)}), with(-0.0), 0.05, true).error().kind,
            CoreErrorKind::SvgNoClosedProfiles);
}

TEST(Extrude, LayerDepths) {
  // Cut and cut are two layers; the entry CUT serves both, the first match
  // wins, a negative depth skips its layer.
  const VectorSketch s = sketch_of(
      {square(0, 0, 1, "Cut"), square(2, 0, 1, "cut"), square(4, 0, 1, "neg"), square(6, 0, 1, "x")});
  const auto r = extrude::extrude_profiles(
      s, with(1, core::MeshFormat::Step, {{"cut", 2}, {"Cut", 5}, {"NEG", -2}}), 0.05, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(names(*r), (std::vector<std::string>{"part-Cut", "part-cut", "part-x"}));
  const auto notes = messages(r->report);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "layer 'Cut': 1 profile(s) → 1 solid(s), 2 mm deep",
                       "layer 'cut': 1 profile(s) → 1 solid(s), 2 mm deep", "layer 'neg': depth 0, skipped",
                       "layer 'x': 1 profile(s) → 1 solid(s), 1 mm deep", "3 solid(s), 18 face(s)"}));
  EXPECT_EQ(r->report.bounds_mm.back(), 2);
  EXPECT_EQ(std::get<model::SolidShape>(r->bodies[1].shape).faces[0].point.z, 2);
}

TEST(Extrude, NamesColoursAndWriteOff) {
  VectorSketch s = sketch_of({square(0, 0, 1, "a"), square(2, 0, 1, "a"), square(0, 2, 1, "b"),
                              square(2, 2, 1, "b"), square(9, 9, 1, "open", false)});
  s.layers = {{"b", 10, 20, 30}};
  s.report.input_elements = 7;
  const auto on = extrude::extrude_profiles(s, with(3, core::MeshFormat::Stl, {{"b", 5}}), 0.05, true);
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(names(*on), (std::vector<std::string>{"part-a-1", "part-a-2", "part-b-1", "part-b-2"}));
  EXPECT_FALSE(on->bodies[0].colour.has_value());
  EXPECT_EQ(on->bodies[2].colour, (model::Rgb{10, 20, 30}));
  EXPECT_EQ(std::get<model::MeshPart>(on->bodies[3].shape).colour, (model::Rgb{10, 20, 30}));
  EXPECT_EQ(messages(on->report).front(), "1 open path(s) ignored; only closed profiles extrude");
  EXPECT_EQ(on->report.bounds_mm, (std::vector<double>{0, 0, 0, 10, 10, 5}));
  EXPECT_EQ(on->report.input_elements, 7u);

  const auto off = extrude::extrude_profiles(s, with(3, core::MeshFormat::Stl, {{"b", 5}}), 0.05, false);
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(off->bodies.empty());
  EXPECT_EQ(off->report.notes, on->report.notes);
  EXPECT_EQ(off->report.bounds_mm, on->report.bounds_mm);
  EXPECT_EQ(off->report.output_entities, on->report.output_entities);

  const auto data = extrude::extrude_and_export(s, with(3, core::MeshFormat::Stl), 0.05, false);
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(data->data.empty());
  EXPECT_EQ(data->name, "part");
}

// Touching regions (a hole meeting its outline in a point) still give
// closed meshes; crossing outlines, which the clean-up never hands over,
// fail their layer with a warning and leave the other layers.
TEST(Extrude, CapsThatCannotClose) {
  Path2D outer = square(0, 0, 10, "ok");
  Path2D touching;
  touching.start = {0, 5};
  touching.segs = {LineSeg{{4, 3}}, LineSeg{{4, 7}}, LineSeg{{0, 5}}};
  touching.closed = true;
  touching.layer = "ok";
  const auto ok =
      extrude::extrude_profiles(sketch_of({outer, touching}), with(2, core::MeshFormat::Stl), 0.05, true);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->bodies.size(), 1u);
  const auto& part = std::get<model::MeshPart>(ok->bodies[0].shape);
  EXPECT_TRUE(extrude::is_closed_mesh(part.triangles));
  EXPECT_NEAR(mesh::signed_volume({part.vertices, part.triangles}), 2 * (100 - 8), 1e-9);

  const VectorSketch crossing =
      sketch_of({square(0, 0, 10, "bad"), square(5, 5, 10, "bad"), square(20, 0, 1, "ok")});
  const auto partial = extrude::extrude_profiles(crossing, with(2, core::MeshFormat::Stl), 0.05, true);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(names(*partial), (std::vector<std::string>{"part-ok"}));
  EXPECT_EQ(messages(partial->report).front(),
            "WARN layer 'bad': region 1 could not be made into a closed STL mesh; layer skipped");
  EXPECT_TRUE(core::has_warnings(partial->report));
}

}  // namespace
}  // namespace corvantile
