/*
 * Checks how vector_input_report sums up an imported drawing. It takes both the original bytes and
 * the sketch: text, fonts, images and clips are counted from the SVG source, while profiles, gaps,
 * size and cleanness follow from the sketch. One test runs a real import first; the other builds a
 * sketch by hand so that gap distances and notes are known exactly.
 */
#include "core/vector/input_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vector/svg.h"

namespace corvantile {
namespace {

using geom2d::LineSeg;
using geom2d::Path2D;

// Builds a path of one straight segment. The id is optional because only some paths need a label
// to be recognised by in the gap list.
Path2D line(double x0, double y0, double x1, double y1, std::string id = "") {
  Path2D p;
  p.start = {x0, y0};
  p.segs = {LineSeg{{x1, y1}}};
  p.id = std::move(id);
  p.layer = "0";
  return p;
}

TEST(VectorInputReport, SvgTreeFeatures) {
  const std::string svg =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm" viewBox="0 0 100 100">
<defs><clipPath id="c"><rect width="50" height="50"/></clipPath></defs>
<rect x="10" y="10" width="20" height="20"/>
<text x="10" y="60" font-family="Inter, sans-serif" font-size="8">A</text>
<text x="10" y="80" font-family="sans-serif" font-size="8">B</text>
<image x="0" y="0" width="10" height="10" href="data:image/png;base64,iVBORw0KGgo="/>
<g clip-path="url(#c)"><rect x="60" y="60" width="10" height="10"/></g>
</svg>)svg";
  const options::VectorOptions o;
  const auto sketch = svg::import_vector(svg, core::InputFormat::Svg, o, {});
  ASSERT_TRUE(sketch.has_value()) << core::display_core_error(sketch.error());
  // The same text goes in again beside the sketch, since the font, image and clip counts come from
  // the SVG tree.
  const core::InputAnalysis a = svg::vector_input_report(svg, core::InputFormat::Svg, *sketch, o);
  ASSERT_TRUE(a.vector.has_value());
  EXPECT_EQ(a.vector->text_elements, 2u);
  // The two text elements name three families between them, with sans-serif in both, but it must
  // be listed only once.
  EXPECT_EQ(a.vector->fonts, (std::vector<std::string>{"Inter", "sans-serif"}));
  EXPECT_EQ(a.vector->raster_images, 1u);
  EXPECT_EQ(a.vector->clipped_groups, 1u);
  EXPECT_EQ(a.vector->elements, sketch->report.input_elements);
  EXPECT_EQ(a.vector->closed_profiles, sketch->report.closed_profiles);
  EXPECT_EQ(a.kind, core::InputFormat::Svg);
  EXPECT_EQ(a.size_mm.size(), 2u);
  EXPECT_EQ(a.clean, !core::has_warnings(sketch->report));
  EXPECT_FALSE(a.mesh.has_value());
}

TEST(VectorInputReport, GapsAndDxf) {
  geom2d::VectorSketch s;
  // Ends 0.5 mm apart make one gap record; 2 mm apart, none.
  s.paths = {line(0, 0, 10, 0, "a"), line(10.5, 0, 20, 5, "b"), line(0, 30, 10, 30), line(12, 30, 20, 40)};
  s.bounds = {0, 0, 20, 40};
  s.report.open_paths = 4;
  s.report.notes = {{"something to check", true}};
  // The bytes are not DXF at all, yet the report must succeed: for this kind it relies on the
  // sketch alone.
  const core::InputAnalysis a = svg::vector_input_report("not parsed", core::InputFormat::Dxf, s, {});
  ASSERT_TRUE(a.vector.has_value());
  ASSERT_EQ(a.vector->gaps.size(), 1u);
  EXPECT_EQ(a.vector->gaps[0].label, "a");
  EXPECT_DOUBLE_EQ(a.vector->gaps[0].gap, 0.5);
  EXPECT_EQ(a.vector->text_elements, 0u);
  EXPECT_TRUE(a.vector->fonts.empty());
  EXPECT_EQ(a.vector->open_paths, 4u);
  EXPECT_EQ(a.size_mm, (std::vector<double>{20, 40}));
  // The one note set above is flagged as a warning, and that is enough to make the result not
  // clean.
  EXPECT_FALSE(a.clean);

  // An SVG that does not read again leaves the tree counts at zero.
  const core::InputAnalysis broken = svg::vector_input_report("<svg", core::InputFormat::Svg, s, {});
  EXPECT_EQ(broken.vector->text_elements, 0u);
  // The gap is still found, because it comes from the sketch and not from the unreadable text.
  EXPECT_EQ(broken.vector->gaps.size(), 1u);
}

}  // namespace
}  // namespace corvantile
