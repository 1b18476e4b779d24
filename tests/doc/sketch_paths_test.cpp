/*
 * Checks how sketch shapes turn into 2D paths, and how options and names are derived for sketch,
 * extrude and text work. The path cases send one shape at a time through entity_paths by way of
 * one(), then compare segments directly or reduce the path to its corner points with ends(). The
 * option cases set fields first and then derive, to show which values are passed on and which are
 * overridden.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options/options_json.h"
#include "core/util/math_constants.h"
#include "doc/sketch.h"

namespace corvantile::sketch {
namespace {

using geom2d::ArcSeg;
using geom2d::CubicSeg;
using geom2d::LineSeg;
using geom2d::Path2D;
using G = geom2d::Point2;
namespace sh = doc::shape;

// A wrong path count is reported but does not stop the test, so the empty case must return a blank
// path instead of indexing into an empty list.
Path2D one(doc::Shape s, std::uint32_t id = 1) {
  auto paths = entity_paths({{id, std::move(s)}});
  EXPECT_EQ(paths.size(), 1u);
  return paths.empty() ? Path2D{} : paths[0];
}

std::vector<G> ends(const Path2D& p) {
  std::vector<G> out{p.start};
  for (const auto& s : p.segs) out.push_back(geom2d::segment_end(s));
  return out;
}

TEST(EntityPaths, LineCarriesItsLabelAndLayer) {
  const Path2D p = one(sh::Line{{0, 0}, {10, 0}}, 7);
  EXPECT_EQ(p.id, "entity 7");
  EXPECT_EQ(p.layer, "0");
  EXPECT_FALSE(p.group);
  EXPECT_FALSE(p.closed);
  EXPECT_EQ(p.start, (G{0, 0}));
  EXPECT_EQ(p.segs, (std::vector<geom2d::PathSeg>{LineSeg{{10, 0}}}));
}

TEST(EntityPaths, ThreePointArcsFindTheirDirection) {
  const Path2D ccw = one(sh::Arc{{10, 0}, {0, 10}, {-10, 0}});
  const auto& a = std::get<ArcSeg>(ccw.segs.at(0));
  EXPECT_NEAR(a.center.x, 0, 1e-12);
  EXPECT_NEAR(a.center.y, 0, 1e-12);
  EXPECT_EQ(a.radius, 10);
  EXPECT_EQ(a.start_angle, 0);
  EXPECT_EQ(a.end_angle, kPi);
  EXPECT_TRUE(a.ccw);

  // The arc is copied out because the path returned by one() is a temporary that dies with this
  // statement. Going left to right over the top, the angle falls from pi to 0, hence clockwise.
  const ArcSeg b = std::get<ArcSeg>(one(sh::Arc{{-10, 0}, {0, 10}, {10, 0}}).segs.at(0));
  EXPECT_EQ(b.start_angle, kPi);
  EXPECT_EQ(b.end_angle, 0);
  EXPECT_FALSE(b.ccw);

  // Three points in a line have no circle through them, so the arc becomes one straight line to
  // its end point.
  const Path2D flat = one(sh::Arc{{0, 0}, {1, 1}, {2, 2}});
  EXPECT_EQ(flat.segs, (std::vector<geom2d::PathSeg>{LineSeg{{2, 2}}}));
}

TEST(EntityPaths, ClosedShapes) {
  // The circle starts at angle 0, so centre (1, 2) and radius 5 give (6, 2). The second half ends
  // at 2 pi, not 0, so its angles keep rising.
  const Path2D c = one(sh::Circle{{1, 2}, 5});
  EXPECT_TRUE(c.closed);
  EXPECT_EQ(c.start, (G{6, 2}));
  EXPECT_EQ(c.segs, (std::vector<geom2d::PathSeg>{ArcSeg{{1, 2}, 5, 0, kPi, true},
                                                  ArcSeg{{1, 2}, 5, kPi, 2 * kPi, true}}));

  EXPECT_EQ(ends(one(sh::Rect{{0, 0}, {4, 3}})), (std::vector<G>{{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}}));
  // The corners are not sorted: the walk starts at the first one given and changes x first, which
  // is still counter-clockwise here.
  EXPECT_EQ(ends(one(sh::Rect{{4, 3}, {0, 0}})), (std::vector<G>{{4, 3}, {0, 3}, {0, 0}, {4, 0}, {4, 3}}));

  // A closed polyline gets a closing line only when it does not end where
  // it starts.
  EXPECT_EQ(ends(one(sh::Polyline{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, true})).size(), 4u);
  EXPECT_EQ(ends(one(sh::Polyline{{{0, 0}, {1, 0}, {1, 1}}, true})),
            (std::vector<G>{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
  EXPECT_EQ(ends(one(sh::Polyline{{{0, 0}, {1, 0}, {1, 1}}, false})).size(), 3u);
}

TEST(EntityPaths, SplinesAreCatmullRomCubics) {
  // A control lies a sixth of the way between its point's neighbours, and an end point stands in
  // for its missing neighbour: 0 + (6 - 0) / 6 = 1 and 6 - (6 - 0) / 6 = 5.
  const Path2D open = one(sh::Spline{{{0, 0}, {6, 0}}, false});
  ASSERT_EQ(open.segs.size(), 1u);
  EXPECT_EQ(std::get<CubicSeg>(open.segs[0]), (CubicSeg{{1, 0}, {5, 0}, {6, 0}}));

  const Path2D closed = one(sh::Spline{{{0, 0}, {6, 0}, {0, 6}}, true});
  ASSERT_EQ(closed.segs.size(), 3u);
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(geom2d::path_end(closed), (G{0, 0}));
  // The first span's controls lean on the last point.
  EXPECT_EQ(std::get<CubicSeg>(closed.segs[0]).c1, (G{1, -1}));

  // Fewer than two points never reach here through the shape checks; if
  // one does, nothing is read past the list.
  EXPECT_TRUE(one(sh::Spline{{}, false}).segs.empty());
  EXPECT_TRUE(one(sh::Polyline{{{3, 4}}, true}).segs.empty());
}

TEST(SketchOptions, KeyAndOutlineOptions) {
  options::OptionsJson o = options::default_options();
  o.name = "part-a";
  o.sketch.tolerance = 0.2;
  o.sketch.join_profiles = false;
  o.sketch.dxf_version = options::DxfVersion::R12;
  o.sketch.format = core::VectorFormat::Svg;
  o.sketch.union_ = true;

  // Join, DXF version and format come out at fixed values, so sketches differing only in those get
  // equal key options.
  const auto k = sketch_key_options(o.sketch);
  EXPECT_TRUE(k.join_profiles);
  EXPECT_EQ(k.dxf_version, options::DxfVersion::R2000);
  EXPECT_EQ(k.format, core::VectorFormat::Dxf);
  EXPECT_TRUE(k.union_);
  EXPECT_EQ(k.tolerance, 0.2);

  const auto out = outline_options(o);
  EXPECT_FALSE(out.union_);
  EXPECT_EQ(out.tolerance, 0.2);
  EXPECT_EQ(out.dxf_version, options::DxfVersion::R12);
  EXPECT_EQ(out.format, core::VectorFormat::Svg);
  EXPECT_EQ(out.name, "part-a");
  EXPECT_TRUE(out.join_profiles);

  EXPECT_EQ(vector_options(o).name, "part-a");
  EXPECT_FALSE(vector_options(options::default_options()).name);
}

TEST(SketchNames, ExtrudeAndTextNames) {
  options::OptionsJson o = options::default_options();
  EXPECT_EQ(command::extrude_options_named(o, "logo").name, "logo");
  o.name = "part-a";
  EXPECT_EQ(command::extrude_options_named(o, "logo").name, "part-a");

  // Only empty text gives "text"; text whose first line is empty gives "part", even when later
  // lines have words.
  EXPECT_EQ(command::text_default_name(""), "text");
  EXPECT_EQ(command::text_default_name("Hello\r\nWorld"), "Hello");
  EXPECT_EQ(command::text_default_name("\nWorld"), "part");
  EXPECT_EQ(command::text_default_name("Hi there"), core::sanitize_name("Hi there"));
}

}  // namespace
}  // namespace corvantile::sketch
