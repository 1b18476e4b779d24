/*
 * Checks the handles that sketch_handles and extrude_handles derive from a drawing's bounds or
 * from extrusion layers. Simple values are compared field by field, while compact sends handles
 * through the document serializer to compare their full JSON. A sketch with a usable size yields
 * size, origin and mirror in that order, and the tests index by it.
 */
#include "bridge/handles.h"

#include <gtest/gtest.h>

#include <string>

namespace corvantile::bridge {
namespace {

std::string compact(const std::vector<ParameterHandle>& handles) {
  ShapeDocument d;
  d.handles = handles;
  return json::write(serialize_shape_document(d)["handles"]);
}

// The box is 40 by 30 with a diagonal of 50, so the axis (0.8, -0.6) is the unit vector from (0,
// 30) to the anchor (40, 0). The scale is the driven side over the diagonal: 40 / 50 = 0.8 or 30 /
// 50 = 0.6.
TEST(SketchHandles, SizeFollowsTheSetDimension) {
  struct Case {
    bool width, height;
    const char* path;
    double value, scale;
  };
  // Height is driven when it alone is set; with both or neither, width wins.
  const Case cases[] = {
      {false, false, "sketch.width", 40.0, 0.8},
      {false, true, "sketch.height", 30.0, 0.6},
      {true, true, "sketch.width", 40.0, 0.8},
      {true, false, "sketch.width", 40.0, 0.8},
  };
  for (const Case& c : cases) {
    options::OptionsJson o;
    if (c.width) o.sketch.width = 1.0;
    if (c.height) o.sketch.height = 1.0;
    const auto h = sketch_handles({0.0, 0.0, 40.0, 30.0}, o, {0.0, 0.0});
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].id, "size");
    EXPECT_EQ(h[0].option_path, c.path);
    EXPECT_DOUBLE_EQ(h[0].value, c.value);
    EXPECT_DOUBLE_EQ(h[0].scale, c.scale);
    EXPECT_EQ(h[0].anchor_mm, (std::vector<double>{40.0, 0.0}));
    EXPECT_EQ(h[0].axis, (std::vector<double>{0.8, -0.6}));
    EXPECT_EQ(h[0].min, 0.001);
    EXPECT_EQ(h[0].step, 0.1);
  }
}

TEST(SketchHandles, OriginAndMirror) {
  options::OptionsJson o;
  o.sketch.origin = options::CanvasOrigin::Center;
  o.sketch.mirror = true;
  // The box centre is (20, 40), so after centring the canvas corner lies at (-20, -40), the first
  // snap expected below.
  const geom2d::Point2 canvas = canvas_point(o.sketch.origin, {10.0, 20.0, 30.0, 60.0});
  const auto h = sketch_handles({-10.0, -20.0, 10.0, 20.0}, o, canvas);
  EXPECT_EQ(
      compact({h[1], h[2]}),
      R"([{"anchorMm":[0.0,0.0],"axis":[],"choice":"center","id":"origin","key":null,"kind":"snapPoint",)"
      R"("label":"Origin","max":null,"min":null,"optionPath":"sketch.origin","scale":0.0,"snaps":[)"
      R"({"label":"Canvas corner","pointMm":[-20.0,-40.0],"value":"canvas"},)"
      R"({"label":"Geometry corner","pointMm":[-10.0,-20.0],"value":"min"},)"
      R"({"label":"Centre","pointMm":[0.0,0.0],"value":"center"}],"step":0.0,"value":0.0},)"
      R"({"anchorMm":[10.0,0.0],"axis":[],"choice":null,"id":"mirror","key":null,"kind":"toggle","label":"Mirror",)"
      R"("max":null,"min":null,"optionPath":"sketch.mirror","scale":0.0,"snaps":[],"step":1.0,"value":1.0}])");
}

TEST(SketchHandles, DegenerateBounds) {
  const options::OptionsJson o;
  // Without extent there is no diagonal to follow, so the size handle is dropped and origin moves
  // to index 0.
  const auto point = sketch_handles({5.0, 5.0, 5.0, 5.0}, o, {0.0, 0.0});
  ASSERT_EQ(point.size(), 2u);
  EXPECT_EQ(point[0].id, "origin");
  EXPECT_EQ(point[1].id, "mirror");
  EXPECT_TRUE(sketch_handles({}, o, {0.0, 0.0}).empty());
  EXPECT_TRUE(sketch_handles({0.0, 0.0, 1.0, 1.0, 2.0, 2.0}, o, {0.0, 0.0}).empty());
}

TEST(ExtrudeHandles, OneLayerAndKeyedLayers) {
  DisplayPolyline square;
  // The anchor is the middle of the 4 by 2 box, (2, 1); averaging the three points would give x =
  // 8 / 3 instead.
  square.points = {0.0, 0.0, 4.0, 0.0, 4.0, 2.0, 7.0};  // the lone trailing number is no point
  const auto one = extrude_handles({{"Body", std::nullopt, 3.0, {square}}}, {});
  EXPECT_EQ(
      compact(one),
      R"([{"anchorMm":[2.0,1.0,3.0],"axis":[0.0,0.0,1.0],"choice":null,"id":"depth:Body","key":null,)"
      R"("kind":"linear","label":"Depth","max":null,"min":0.0,"optionPath":"extrude.depth","scale":1.0,)"
      R"("snaps":[],"step":0.1,"value":3.0}])");

  // Entry B matches layer b regardless of case, and the key keeps the layer's own spelling. A has
  // no entry, so it drives the shared depth without a key.
  const auto two =
      extrude_handles({{"A", std::nullopt, 3.0, {square}}, {"b", std::nullopt, 5.0, {}}}, {{"B", 5.0}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].option_path, "extrude.depth");
  EXPECT_EQ(two[0].key, std::nullopt);
  EXPECT_EQ(two[0].label, "Layer A depth");
  EXPECT_EQ(two[1].option_path, "extrude.layer_depths");
  EXPECT_EQ(two[1].key, "b");
  EXPECT_EQ(two[1].label, "Layer b depth");
  // A layer without points has no centre.
  EXPECT_EQ(
      json::write(serialize_shape_document({std::nullopt, {}, {}, {}, {two[1]}})["handles"][0]["anchorMm"]),
      "[null,null,5.0]");
}

}  // namespace
}  // namespace corvantile::bridge
