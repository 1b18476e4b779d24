/*
 * Fixes the exact JSON written for shape documents and measurements by comparing it with literal
 * text. small_report and vector_document build a filled-in vector import, while the other tests
 * fill in just the parts they compare. Keys come out sorted by name, unset optionals and
 * non-finite numbers become null, and enum values become names. A renamed key or a changed default
 * in the compared parts therefore fails here and has to be matched by whatever reads the JSON.
 */
#include "bridge/shape_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace corvantile::bridge {
namespace {

std::string compact(const json::Value& v) {
  return json::write(v);
}

core::VectorReport small_report() {
  core::VectorReport r;
  r.bounds_mm = {0.0, 0.0, 40.0, 30.0};
  // The flag marks a warning: false is written as level "info" and true as "warn". Counters not
  // set here keep their defaults and are still written, as 0.
  r.notes = {{"joined 2 paths", false}, {"1 open path", true}};
  r.input_elements = 3;
  r.output_entities = 2;
  r.closed_profiles = 1;
  r.open_paths = 1;
  return r;
}

ShapeDocument vector_document() {
  ShapeDocument d;
  ShapeAnalysis a;
  a.kind = core::InputFormat::Svg;
  a.size_mm = {40.0, 30.0};
  a.clean = false;
  // The flag beside the report is written inside the report object as hasWarnings.
  a.report = {small_report(), true};
  core::VectorAnalysis v;
  v.elements = 3;
  v.closed_profiles = 1;
  v.open_paths = 1;
  v.fonts = {"Sans"};
  // The gap's point (1, 2) is written as separate x and y keys, and the final flag as closes.
  v.gaps = {{"p1", 0.5, {1.0, 2.0}, false}};
  a.vector = v;
  d.analysis = a;
  // The pipeline is held as a number and written as a name: 0 is "sketch" here and 1 is "extrude"
  // in the next test.
  d.run.pipeline = 0;
  d.run.report = {small_report(), true};
  // The bytes are written as an array of unsigned numbers, 0, 127 and 255; signed handling would
  // turn the last into -1.
  d.run.files = {{"logo.dxf", "logo", {0x00, 0x7F, 0xFF}, {small_report(), true}}};
  d.run.has_warnings = true;
  // The geometry's own report is left at its defaults, so the expected text shows an empty one
  // with all its keys present.
  SketchGeometry g;
  DisplayPolyline p;
  p.points = {0.0, 0.0, 10.0, 0.0, 10.0, 5.0};
  // Each segment pairs a start point with a kind, 0 for a line and 1 for an arc. Starts count
  // points, not numbers: start 1 is (10, 0), which begins at position 2 of the flat list.
  p.segments = {{0, 0}, {1, 1}};
  p.layer = "CUT";
  p.id = "path1";
  g.polylines = {p};
  g.layers = {{"CUT", LayerColor{255, 0, 16}}, {"0", std::nullopt}};
  // JSON has no NaN, so the second bound is written as null and the others keep their places.
  g.bounds_mm = {0.0, std::numeric_limits<double>::quiet_NaN(), 10.0, 5.0};
  d.geometry = g;
  // The kind is left unset and comes out as "linear"; max is unset too and is written as null.
  ParameterHandle size;
  size.id = "size";
  size.anchor_mm = {40.0, 0.0};
  size.axis = {0.8, -0.6};
  size.option_path = "sketch.width";
  size.value = 40.0;
  size.scale = 0.8;
  size.min = 0.001;
  size.step = 0.1;
  size.label = "Width";
  ParameterHandle origin;
  origin.id = "origin";
  origin.kind = HandleKind::SnapPoint;
  origin.anchor_mm = {0.0, 0.0};
  origin.option_path = "sketch.origin";
  origin.choice = "min";
  // Each snap lists its point, then the value for the option, then the label shown.
  origin.snaps = {{{0.0, 0.0}, "canvas", "Canvas corner"}};
  origin.label = "Origin";
  d.handles = {size, origin};
  return d;
}

// The literal pieces join into one line without spaces. Keys are sorted at each level, which is
// why a colour reads b, g, r.
TEST(ShapeDocumentJson, VectorImportGolden) {
  EXPECT_EQ(
      compact(serialize_shape_document(vector_document())),
      R"({"analysis":{"clean":false,"kind":"svg","parts":null,"report":{"arcsRecognized":0,"boundsMm":[0.0,0.0,40.0,30.0],)"
      R"("closedProfiles":1,"decimatedFrom":0,"decimatedTo":0,"duplicatesRemoved":0,"hasWarnings":true,"inputElements":3,)"
      R"("notes":[{"level":"info","message":"joined 2 paths"},{"level":"warn","message":"1 open path"}],"openPaths":1,)"
      R"("outputEntities":2,"pointsSimplified":0,"snappedClosed":0},"sizeMm":[40.0,30.0],"vector":{"clippedGroups":0,)"
      R"("closedProfiles":1,"elements":3,"fonts":["Sans"],"gaps":[{"closes":false,"gapMm":0.5,"id":"p1","x":1.0,"y":2.0}],)"
      R"("openPaths":1,"rasterImages":0,"textElements":0}},)"
      R"("geometry":{"sketch":{"boundsMm":[0.0,null,10.0,5.0],"layers":[{"color":{"b":16,"g":0,"r":255},"name":"CUT"},)"
      R"({"color":null,"name":"0"}],"polylines":[{"closed":false,"id":"path1","layer":"CUT","points":[0.0,0.0,10.0,0.0,10.0,5.0],)"
      R"("segments":[{"kind":"line","startPoint":0},{"kind":"arc","startPoint":1}]}],"report":{"arcsRecognized":0,)"
      R"("boundsMm":[],"closedProfiles":0,"decimatedFrom":0,"decimatedTo":0,"duplicatesRemoved":0,)"
      R"("hasWarnings":false,"inputElements":0,"notes":[],"openPaths":0,"outputEntities":0,"pointsSimplified":0,)"
      R"("snappedClosed":0}},"type":"sketch"},)"
      R"("handles":[{"anchorMm":[40.0,0.0],"axis":[0.8,-0.6],"choice":null,"id":"size","key":null,"kind":"linear",)"
      R"("label":"Width","max":null,"min":0.001,"optionPath":"sketch.width","scale":0.8,"snaps":[],"step":0.1,"value":40.0},)"
      R"({"anchorMm":[0.0,0.0],"axis":[],"choice":"min","id":"origin","key":null,"kind":"snapPoint","label":"Origin",)"
      R"("max":null,"min":null,"optionPath":"sketch.origin","scale":0.0,"snaps":[{"label":"Canvas corner",)"
      R"("pointMm":[0.0,0.0],"value":"canvas"}],"step":0.0,"value":0.0}],"planes":[],)"
      R"("run":{"files":[{"data":[0,127,255],"fileName":"logo.dxf","name":"logo","report":{"arcsRecognized":0,)"
      R"("boundsMm":[0.0,0.0,40.0,30.0],"closedProfiles":1,"decimatedFrom":0,"decimatedTo":0,"duplicatesRemoved":0,)"
      R"("hasWarnings":true,"inputElements":3,"notes":[{"level":"info","message":"joined 2 paths"},{"level":"warn",)"
      R"("message":"1 open path"}],"openPaths":1,"outputEntities":2,"pointsSimplified":0,"snappedClosed":0}}],)"
      R"("hasWarnings":true,"pipeline":"sketch","report":{"arcsRecognized":0,"boundsMm":[0.0,0.0,40.0,30.0],)"
      R"("closedProfiles":1,"decimatedFrom":0,"decimatedTo":0,"duplicatesRemoved":0,"hasWarnings":true,"inputElements":3,)"
      R"("notes":[{"level":"info","message":"joined 2 paths"},{"level":"warn","message":"1 open path"}],"openPaths":1,)"
      R"("outputEntities":2,"pointsSimplified":0,"snappedClosed":0}}})");
}

TEST(ShapeDocumentJson, ExtrusionGolden) {
  ShapeDocument d;
  d.run.pipeline = 1;
  ExtrusionGeometry g;
  DisplayPolyline square;
  // Four points are enough for the square: closed implies the side back to the first, so that
  // point is not repeated.
  square.points = {0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0};
  // Kind 2 is written as "spline", and this one entry, starting at point 0, covers the whole
  // outline.
  square.segments = {{0, 2}};
  square.closed = true;
  square.layer = "Body";
  g.layers = {{"Body", std::nullopt, 3.0, {square}}};
  d.geometry = g;
  SketchPlane plane;
  plane.layer = "Z_12.5";
  plane.origin_mm = {0.0, 0.0, 12.5};
  plane.u = {1.0, 0.0, 0.0};
  plane.v = {0.0, 1.0, 0.0};
  d.planes = {plane};
  const json::Value v = serialize_shape_document(d);
  // No analysis was set, and the key is still there with null instead of being left out.
  EXPECT_EQ(compact(v["analysis"]), "null");
  EXPECT_EQ(
      compact(v["geometry"]),
      R"({"extrusion":{"boundsMm":[],"layers":[{"color":null,"depthMm":3.0,"name":"Body","outlines":[{"closed":true,)"
      R"("id":"","layer":"Body","points":[0.0,0.0,1.0,0.0,1.0,1.0,0.0,1.0],"segments":[{"kind":"spline",)"
      R"("startPoint":0}]}]}],"report":{"arcsRecognized":0,"boundsMm":[],"closedProfiles":0,"decimatedFrom":0,)"
      R"("decimatedTo":0,"duplicatesRemoved":0,"hasWarnings":false,"inputElements":0,"notes":[],"openPaths":0,)"
      R"("outputEntities":0,"pointsSimplified":0,"snappedClosed":0}},"type":"extrusion"})");
  EXPECT_EQ(compact(v["planes"]),
            R"([{"layer":"Z_12.5","originMm":[0.0,0.0,12.5],"u":[1.0,0.0,0.0],"v":[0.0,1.0,0.0]}])");
  EXPECT_EQ(compact(v["run"]["pipeline"]), R"("extrude")");
}

TEST(ShapeDocumentJson, MeshGolden) {
  ShapeDocument d;
  d.run.pipeline = 3;
  ShapeAnalysis a;
  a.kind = core::InputFormat::ThreeMf;
  a.size_mm = {1.0, 2.0, 3.0};
  // The second part covers the unset cases: no colour and a NaN volume both become null, while its
  // three open edges go with watertight false.
  a.parts = std::vector<PartSummary>{
      {"1", "Cube", 12, 1, 0, 0, true, "#FF0010", {1.0, 2.0, 3.0}, 6.0},
      {"2", "Open", 1, 1, 3, 0, false, std::nullopt, {1.0, 1.0, 0.0}, std::nan("")},
  };
  d.analysis = a;
  MeshGeometry m;
  // The positions are floats, so 0.1f widens to 0.10000000149011612 in the text. The face origin
  // below is a double and prints as 0.1.
  m.positions = {0.1f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  m.indices = {0, 1, 2};
  m.bodies = {{"Open", LayerColor{1, 2, 3}, 0, 3}};
  m.triangle_face = {0};
  // One face stored as parallel lists: normal and origin take three numbers per face, the other
  // columns one.
  m.faces = {{0}, {0}, {0.0, 0.0, 1.0}, {0.1, 0.0, 0.0}, {0.0}, {0.5}};
  // One segment: six numbers for its two ends, two faces and one loop id. kNoFace is written as
  // 4294967295, the largest 32-bit unsigned value, so a reader has to know it as a marker.
  m.edges = {{0.1f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {0, kNoFace}, {0}};
  d.geometry = m;
  const json::Value v = serialize_shape_document(d);
  EXPECT_EQ(
      compact(v["analysis"]["parts"]),
      R"([{"color":"#FF0010","id":"1","name":"Cube","nonmanifoldEdges":0,"openEdges":0,"shells":1,)"
      R"("sizeMm":[1.0,2.0,3.0],"triangles":12,"volumeMm3":6.0,"watertight":true},{"color":null,"id":"2",)"
      R"("name":"Open","nonmanifoldEdges":0,"openEdges":3,"shells":1,"sizeMm":[1.0,1.0,0.0],"triangles":1,)"
      R"("volumeMm3":null,"watertight":false}])");
  EXPECT_EQ(compact(v["analysis"]["kind"]), R"("threemf")");
  EXPECT_EQ(compact(v["analysis"]["vector"]), "null");
  // A copy, because v is const and the report is removed to keep the expected text to the mesh
  // itself.
  json::Value geometry = v["geometry"];
  geometry["mesh"].erase("report");
  EXPECT_EQ(
      compact(geometry),
      R"({"mesh":{"bodies":[{"color":{"b":3,"g":2,"r":1},"indexCount":3,"indexStart":0,"name":"Open"}],)"
      R"("boundsMm":[],"edges":{"faces":[0,4294967295],"loopId":[0],"points":[0.10000000149011612,0.0,0.0,1.0,0.0,0.0]},)"
      R"("faces":{"areaMm2":[0.5],"body":[0],"kind":["plane"],"normalOrAxis":[0.0,0.0,1.0],"origin":[0.1,0.0,0.0],)"
      R"("radiusMm":[0.0]},"indices":[0,1,2],"positions":[0.10000000149011612,0.0,0.0,1.0,0.0,0.0,0.0,1.0,0.0],)"
      R"("triangleFace":[0]},"type":"mesh"})");
}

TEST(MeasureInfoJson, KeysSortedAndNonFiniteNull) {
  // The values are given as min, max, size, volume and area. The infinite area comes last here but
  // first in the text, since keys are sorted, and is written as null.
  MeasureInfo m{
      {0.0, 0.0, 0.0}, {10.0, 20.0, 5.0}, {10.0, 20.0, 5.0}, 1000.0, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(
      compact(serialize_measure_info(m)),
      R"({"areaMm2":null,"max":[10.0,20.0,5.0],"min":[0.0,0.0,0.0],"size":[10.0,20.0,5.0],"volumeMm3":1000.0})");
}

}  // namespace
}  // namespace corvantile::bridge
