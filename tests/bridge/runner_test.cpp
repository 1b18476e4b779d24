/*
 * Runs import nodes through run_node and checks the resulting document: geometry, analysis, output
 * files, planes and handles, or the error for input that cannot be run. one_import builds most of
 * the projects; the split test makes its own so that two nodes can share one asset. Several tests
 * fetch the input's run state from the document to see what its memos hold after a run. File
 * naming and extrusion geometry are also tested directly, without a project.
 */
#include "bridge/runner.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "bridge/bridge_document.h"
#include "core/progress.h"
#include "runner_fixtures.h"

namespace corvantile::bridge {
namespace {

using runner_fixtures::add_asset;
using runner_fixtures::import_node;
using V = doc::NodeView;
using K = doc::InputKind;

// A handle on a project of one import node (id 1) over `file`.
std::unique_ptr<BridgeDocument> one_import(const std::string& file, std::string bytes, K kind, V view,
                                           options::OptionsJson o = options::default_options()) {
  // The asset is stored under the same "assets/" path that the node refers to; the two must agree
  // for the node to find its bytes. The finished model is then moved into the document.
  doc::ProjectModel p;
  add_asset(p, file, std::move(bytes));
  p.nodes.push_back(import_node(1, "shape", "assets/" + file, file, kind, view, std::move(o)));
  return std::make_unique<BridgeDocument>(std::move(p));
}

TEST(RunPipeline, ViewsThatDoNotSuitTheInputAreRefused) {
  struct Case {
    const char* file;
    std::string bytes;
    K kind;
    V view;
    const char* message;
  };
  const std::string svg = runner_fixtures::kLogoSvg;
  const std::string stl = runner_fixtures::cube_stl();
  // The DXF case has no bytes at all and still gets the message about its view, so the check on
  // kind and view must come before the file is parsed.
  const Case cases[] = {
      {"c.stl", stl, K::Stl, V::Sketch, "this pipeline takes vector art (SVG, DXF)"},
      {"c.stl", stl, K::Stl, V::Extrude, "extrude takes vector art (SVG, DXF); a mesh is already a solid"},
      {"l.svg", svg, K::Svg, V::Solidify, "this pipeline takes a mesh (STL, 3MF, OBJ, PLY, glTF)"},
      {"l.dxf", "", K::Dxf, V::Split, "split only applies to meshes; vector art is always one sketch"},
      {"l.svg", svg, K::Svg, V::Section, "section takes a mesh; vector art is already a sketch"},
      {"l.svg", svg, K::Svg, V::Project, "project takes a mesh; vector art is already a sketch"},
      {"l.svg", svg, K::Svg, V::TextSketch, "text pipelines take text, not a file; use a text node"},
      {"c.stl", stl, K::Stl, V::ExtrudedText, "text pipelines take text, not a file; use a text node"},
  };
  for (const Case& c : cases) {
    auto handle = one_import(c.file, c.bytes, c.kind, c.view);
    auto r = run_node(*handle, 1);
    // Stops the test if the run succeeds, because the lines below read the error.
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, bridge::BridgeErrorCode::Unsupported);
    EXPECT_EQ(r.error().message, c.message);
    // Nothing was computed.
    auto state = handle->input_run(handle->node(1).value());
    EXPECT_TRUE((*state)->analysis_memo.keys().empty());
  }
}

TEST(OutputFileName, ExtensionReplacedOrAppended) {
  // Just the last extension is replaced, and a leading dot does not start one. Both slash styles
  // separate folders, and a trailing slash is ignored, so "x/" yields x. Names that leave nothing
  // usable, such as "" and "..", fall back to "part".
  const std::pair<const char*, const char*> cases[] = {
      {"logo.final.svg", "logo.final.svgz"},
      {".hidden", ".hidden.svgz"},
      {"dir/model.stl", "model.svgz"},
      {"a\\b.dxf", "b.svgz"},
      {"", "part.svgz"},
      {"..", "part.svgz"},
      {"x/", "x.svgz"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(output_file_name(in, "svgz"), out) << in;
  options::OptionsJson o;
  o.mesh_to_solid.format = core::MeshFormat::StlAscii;
  // The extension follows the chosen mesh format, so ASCII STL output keeps the name model.stl.
  EXPECT_EQ(output_file_name("model.stl", view_extension(V::Solidify, o)), "model.stl");
}

TEST(RunPipeline, SketchRunListsItsFileWithoutDataAndOffersHandles) {
  options::OptionsJson o = options::default_options();
  o.sketch.format = core::VectorFormat::Svg;
  o.sketch.origin = options::CanvasOrigin::Min;
  auto handle = one_import("logo.svg", runner_fixtures::kLogoSvg, K::Svg, V::Sketch, o);
  auto r = run_node(*handle, 1);
  ASSERT_TRUE(r) << r.error().message;
  const json::Value v = serialize_shape_document(*r);
  ASSERT_EQ(v["run"]["files"].size(), 1u);
  EXPECT_EQ(v["run"]["files"][0]["fileName"], "logo.svg");
  // The run lists the file but leaves its bytes out, so data is an empty array.
  EXPECT_EQ(v["run"]["files"][0]["data"], json::Value::array());
  EXPECT_EQ(v["run"]["pipeline"], "sketch");
  EXPECT_EQ(v["geometry"]["type"], "sketch");
  // One polyline is the closed rectangle and the other the open line; a sketch keeps both, while
  // an extrusion drops the open one.
  EXPECT_EQ(v["geometry"]["sketch"]["polylines"].size(), 2u);
  EXPECT_EQ(v["analysis"]["kind"], "svg");
  // Comparing with nullptr tests for JSON null: vector art has no parts list, which differs from
  // an empty one.
  EXPECT_EQ(v["analysis"]["parts"], nullptr);
  EXPECT_EQ(v["planes"], json::Value::array());
  ASSERT_EQ(v["handles"].size(), 3u);
  // The rectangle's canvas corner is (10, 20) (y up), so under the min
  // origin the canvas lies at (−10, −20).
  EXPECT_EQ(json::write(v["handles"][1]["snaps"][0]["pointMm"]), "[-10.0,-20.0]");
  EXPECT_EQ(v["handles"][1]["choice"], "min");
}

TEST(ExtrusionGeometry, LayerDepthsChooseAndDropPaths) {
  geom2d::VectorSketch sketch;
  // Two segments from (0, 0) through (1, 0) to (1, 1); when closed is set, the side back to the
  // start is implied and not stored.
  const auto square = [](std::string layer, bool closed) {
    geom2d::Path2D p;
    p.layer = std::move(layer);
    p.start = {0.0, 0.0};
    p.segs = {geom2d::LineSeg{{1.0, 0.0}}, geom2d::LineSeg{{1.0, 1.0}}};
    p.closed = closed;
    return p;
  };
  // The two cuts layers differ in case, and the Body paths are not adjacent, so the grouping has
  // to ignore case for depths and gather paths by layer over the whole list.
  sketch.paths = {square("cuts", true),  square("Body", true), square("CUTS", true),
                  square("Body", false), square("Deep", true), square("Body", true)};
  sketch.layers = {{"Body", 1, 2, 3}};
  sketch.bounds = {0.0, 0.0, 1.0, 1.0};
  options::ExtrudeOptions settings;
  settings.depth = 2.0;
  // A depth of 0 removes a layer: "Cuts" drops both "cuts" and "CUTS". "deep" gives Deep 7 mm, and
  // Body, which has no entry, falls back to the general depth of 2.
  settings.layer_depths = {{"Cuts", 0.0}, {"deep", 7.0}};
  const ExtrusionGeometry g = extrusion_geometry(sketch, settings);
  ASSERT_EQ(g.layers.size(), 2u);
  EXPECT_EQ(g.layers[0].name, "Body");
  EXPECT_EQ(g.layers[0].depth_mm, 2.0);
  EXPECT_EQ(g.layers[0].outlines.size(), 2u);  // the open path is left out
  EXPECT_EQ(g.layers[0].color, (LayerColor{1, 2, 3}));
  EXPECT_EQ(g.layers[1].name, "Deep");
  EXPECT_EQ(g.layers[1].depth_mm, 7.0);
  // Deep is absent from the sketch's layer table, so it has no colour; that does not keep it from
  // being extruded.
  EXPECT_EQ(g.layers[1].color, std::nullopt);
  EXPECT_EQ(g.bounds_mm, (std::vector<double>{0.0, 0.0, 1.0, 1.0}));

  // One infinite side empties the whole bounds list, so a caller has to expect either four numbers
  // or none. A sketch without paths gives none as well.
  sketch.bounds.max_x = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(extrusion_geometry(sketch, settings).bounds_mm.empty());
  EXPECT_TRUE(sketch_geometry(geom2d::VectorSketch{}).bounds_mm.empty());
}

TEST(RunPipeline, ExtrudeRunHasOneDepthHandlePerLayer) {
  auto handle = one_import("logo.svg", runner_fixtures::kLogoSvg, K::Svg, V::Extrude);
  auto r = run_node(*handle, 1);
  ASSERT_TRUE(r) << r.error().message;
  const auto& g = std::get<ExtrusionGeometry>(r->geometry);
  ASSERT_EQ(g.layers.size(), 1u);
  // Only the closed rectangle can become a solid, so the open line yields no outline.
  EXPECT_EQ(g.layers[0].outlines.size(), 1u);
  ASSERT_EQ(r->handles.size(), 1u);
  EXPECT_EQ(r->handles[0].id, "depth:" + g.layers[0].name);
  // With a single layer the label is plain "Depth"; the layer name stays in the id.
  EXPECT_EQ(r->handles[0].label, "Depth");
  EXPECT_EQ(r->run.files[0].file_name, "logo.step");
  EXPECT_TRUE(r->analysis.has_value());
}

TEST(RunPipeline, PlanesOfSectionsAndSilhouettes) {
  options::OptionsJson o = options::default_options();
  o.section.axis = options::SectionAxis::Z;
  // Both heights lie inside the cube, which spans 0 to 10, so each cut gives a plane. The layer
  // name joins the axis and the height, and the origin sits on the axis at that height.
  o.section.at = {2.5, 7.5};
  auto section = one_import("c.stl", runner_fixtures::cube_stl(), K::Stl, V::Section, o);
  auto r = run_node(*section, 1);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(json::write(serialize_shape_document(*r)["planes"]),
            R"([{"layer":"Z_2.5","originMm":[0.0,0.0,2.5],"u":[1.0,0.0,0.0],"v":[0.0,1.0,0.0]},)"
            R"({"layer":"Z_7.5","originMm":[0.0,0.0,7.5],"u":[1.0,0.0,0.0],"v":[0.0,1.0,0.0]}])");
  EXPECT_EQ(r->run.files[0].file_name, "c.dxf");

  // The silhouette takes its direction from the section axis but not the heights still set in o:
  // it has one plane, through zero.
  o.section.axis = options::SectionAxis::X;
  auto silhouette = one_import("c.stl", runner_fixtures::cube_stl(), K::Stl, V::Project, o);
  auto s = run_node(*silhouette, 1);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(json::write(serialize_shape_document(*s)["planes"]),
            R"([{"layer":"OUTLINE_X","originMm":[0.0,0.0,0.0],"u":[0.0,1.0,0.0],"v":[0.0,0.0,1.0]}])");
  // In X, Y, Z order each axis takes the next one as u, wrapping round: X takes Y, Y takes Z and Z
  // takes X. A swapped pair would mirror the drawing on its plane.
  EXPECT_EQ(plane_frame(options::SectionAxis::Y, "Y_1", 1.0).u, (std::array<double, 3>{0.0, 0.0, 1.0}));
}

TEST(RunPipeline, SplitNamesOneFilePerPartAndTheAnalysisIsShared) {
  // Two tetrahedra as named objects. OBJ numbers vertices from 1 across the whole file, so the
  // second object's faces use 5 to 8.
  const std::string obj =
      "o d/e\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"
      "o b c\nv 5 0 0\nv 6 0 0\nv 5 1 0\nv 5 0 1\nf 5 7 6\nf 5 6 8\nf 5 8 7\nf 6 7 8\n";
  options::OptionsJson o = options::default_options();
  o.mesh_to_solid.format = core::MeshFormat::StlAscii;
  doc::ProjectModel p;
  add_asset(p, "parts.obj", obj);
  p.nodes.push_back(import_node(1, "split", "assets/parts.obj", "parts.obj", K::Obj, V::Split, o));
  p.nodes.push_back(import_node(2, "solid", "assets/parts.obj", "parts.obj", K::Obj, V::Solidify, o));
  BridgeDocument handle(std::move(p));
  auto split = run_node(handle, 1);
  ASSERT_TRUE(split) << split.error().message;
  ASSERT_EQ(split->run.files.size(), 2u);
  // Bodies are named "{file stem}-{object}"; the file name is made safe.
  EXPECT_EQ(split->run.files[0].file_name, "parts-d_e.stl");
  // The display name keeps the slash, which in a file name would read as a folder; there it
  // becomes an underscore. The space in the other name is kept.
  EXPECT_EQ(split->run.files[0].name, "parts-d/e");
  EXPECT_EQ(split->run.files[1].file_name, "parts-b c.stl");
  EXPECT_EQ(serialize_pipeline_run(split->run)["pipeline"], "split");

  auto solid = run_node(handle, 2);
  ASSERT_TRUE(solid) << solid.error().message;
  // Both nodes refer to the same asset, so the document holds one run state for the two of them.
  EXPECT_EQ(handle.input_run_count(), 1u);
  auto state = handle.input_run(handle.node(2).value());
  // One analysis for both views, read from the memo the second time.
  EXPECT_EQ((*state)->analysis_memo.keys().size(), 1u);
  EXPECT_EQ(json::write(serialize_shape_analysis(*split->analysis)),
            json::write(serialize_shape_analysis(*solid->analysis)));
  EXPECT_EQ(solid->analysis->parts->size(), 2u);
}

TEST(RunPipeline, StepInputsRunEveryMeshView) {
  const std::string step = runner_fixtures::cube_step();
  for (const V view : {V::Solidify, V::Split, V::Section, V::Project}) {
    options::OptionsJson o = options::default_options();
    // Height 5 cuts the 10 mm cube halfway up, so the section view has something to find.
    o.section.at = {5.0};
    auto handle = one_import("cube.step", step, K::Step, view, o);
    auto r = run_node(*handle, 1);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->analysis->kind, core::InputFormat::Step);
    if (view == V::Solidify) {
      EXPECT_EQ(r->run.files[0].file_name, "cube.step");
      // std::get throws if the geometry is of another type. The six rows are the cube's sides.
      EXPECT_EQ(std::get<MeshGeometry>(r->geometry).faces.kind.size(), 6u);
    }
  }
}

TEST(RunPipeline, ACancelledRunKeepsNoAnalysis) {
  auto handle = one_import("logo.svg", runner_fixtures::kLogoSvg, K::Svg, V::Sketch);
  // The state is fetched before the run and read again afterwards, which works because the
  // document keeps using the same one for this node.
  auto state = handle->input_run(handle->node(1).value());
  ASSERT_TRUE(state);
  {
    auto scope =
        progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
    // Confirms that the stop request is in force; otherwise the run below would be an ordinary
    // one.
    ASSERT_TRUE(progress::progress_stage("x", 0.0));
    (void)run_node(*handle, 1);
  }
  // Neither the analysis nor the outlines cached with the input may survive a cancelled run, or
  // the next run would pick up partial data. The run after the block then fills the memo normally.
  EXPECT_TRUE((*state)->analysis_memo.keys().empty());
  EXPECT_TRUE((*state)->input->outlines.keys().empty());
  auto r = run_node(*handle, 1);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*state)->analysis_memo.keys().size(), 1u);
}

TEST(RunPipeline, ABrokenFileFailsTheRunWithItsKind) {
  // The tag is cut off, but kind and view suit each other, so the run gets as far as the parser
  // and returns its error kind instead of Unsupported.
  auto handle = one_import("bad.svg", "<svg", K::Svg, V::Sketch);
  auto r = run_node(*handle, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, bridge::BridgeErrorCode::SvgParse);
}

}  // namespace
}  // namespace corvantile::bridge
